// Animation frames on demand. A frame is asked for when something the page shows may have changed
// and the page can be seen; the drawing says whether it needs the next one (a meter still falling).
// So a hidden page draws nothing, an idle one next to nothing, and a busy one at most once per
// display refresh, however many messages arrive in between.

export class FrameScheduler {
  // request(callback): asks for one animation frame, which calls callback(now).
  // visible(): whether the page can be seen.
  // draw(now): draws what changed since the last frame; true when it wants another frame.
  constructor({ request, visible, draw }) {
    this.request = request;
    this.visible = visible;
    this.draw = draw;
    this.pending = false;
  }

  // Something changed: one frame soon, however often this is called before it comes; none while
  // the page is hidden (showing it again calls this).
  wake() {
    if (this.pending || !this.visible()) return;
    this.pending = true;
    this.request((now) => this.run(now));
  }

  run(now) {
    this.pending = false;
    if (!this.visible()) return;
    if (this.draw(now)) this.wake();
  }
}
