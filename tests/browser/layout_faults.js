// The layout check the browser tests share: what is wrong with the layout as the page shows it now,
// one line per fault.
export function layoutFaults(page, stripMinWidth) {
  return page.evaluate((stripMinWidth) => {
    const faults = [];
    const root = document.documentElement;
    if (root.scrollWidth > innerWidth) faults.push(`the page scrolls sideways: ${root.scrollWidth} > ${innerWidth}`);
    if (root.scrollHeight > innerHeight) faults.push(`the page scrolls: ${root.scrollHeight} > ${innerHeight}`);

    const label = (node) => `${node.tagName.toLowerCase()}[${node.dataset.testid || node.id || node.getAttribute('aria-label') || node.className || node.textContent.trim().slice(0, 30)}]`;
    const clips = (node) => {
      const style = getComputedStyle(node);
      return style.overflowX !== 'visible' || style.overflowY !== 'visible';
    };
    const controls = [...document.querySelectorAll('input, button, select, textarea')].filter((node) => node.checkVisibility());
    const scrollers = [...document.querySelectorAll('*')].filter((node) => /auto|scroll/.test(getComputedStyle(node).overflowY + getComputedStyle(node).overflowX));

    // Every control, scrolled into view within its panel, lies inside the window and inside every
    // box that clips it.
    const EPS = 1;
    for (const control of controls) {
      control.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = control.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) faults.push(`${label(control)} has no size`);
      if (r.left < -EPS || r.top < -EPS || r.right > innerWidth + EPS || r.bottom > innerHeight + EPS) {
        faults.push(`${label(control)} outside the window: ${JSON.stringify(r)}`);
      }
      for (let box = control.parentElement; box && box !== document.body; box = box.parentElement) {
        if (!clips(box)) continue;
        const b = box.getBoundingClientRect();
        const left = b.left + box.clientLeft;
        const top = b.top + box.clientTop;
        if (r.left < left - EPS || r.top < top - EPS || r.right > left + box.clientWidth + EPS || r.bottom > top + box.clientHeight + EPS) {
          faults.push(`${label(control)} cut by ${label(box)}`);
        }
      }
    }

    // With every panel at its start, no two controls share a pixel.
    for (const box of scrollers) box.scrollTo(0, 0);
    const rects = controls.map((control) => [control, control.getBoundingClientRect()]);
    for (let i = 0; i < rects.length; i++) {
      for (let j = i + 1; j < rects.length; j++) {
        const [p, a] = rects[i];
        const [q, b] = rects[j];
        const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (w > EPS && h > EPS) faults.push(`${label(p)} overlaps ${label(q)}`);
      }
    }

    // Nothing spills out of its box (text running into its neighbour), except where the box says
    // it cuts its text short (an ellipsis) or scrolls.
    for (const node of document.querySelectorAll('body *')) {
      if (!node.checkVisibility() || node.closest('input, select, textarea, button, canvas, meter, svg')) continue;
      const style = getComputedStyle(node);
      if (style.display.startsWith('inline') && style.display !== 'inline-flex' && style.display !== 'inline-block') continue;
      if (clips(node)) continue;
      if (node.scrollWidth > node.clientWidth + EPS) faults.push(`${label(node)} spills sideways: ${node.scrollWidth} > ${node.clientWidth}`);
    }

    for (const strip of document.querySelectorAll('[data-testid="peer-strip"]')) {
      const r = strip.getBoundingClientRect();
      const who = strip.querySelector('[data-testid="peer-name"]').textContent;
      if (r.width < stripMinWidth) faults.push(`strip ${who} ${r.width} px wide`);
      if (strip.scrollHeight > strip.clientHeight + EPS || strip.scrollWidth > strip.clientWidth + EPS) {
        faults.push(`strip ${who} cuts its content: ${strip.scrollWidth}×${strip.scrollHeight} in ${strip.clientWidth}×${strip.clientHeight}`);
      }
    }
    return faults;
  }, stripMinWidth);
}
