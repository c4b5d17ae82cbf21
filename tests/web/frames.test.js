// Drawing on demand: frames only while the page can be seen and something changed, and meters
// that write to their elements only when what they show changes.
import assert from "node:assert/strict";
import { test } from "node:test";

import { setLanguage } from "../../web/js/strings.js";
import { FrameScheduler } from "../../web/js/views/frames.js";
import { LevelMeter } from "../../web/js/views/meters.js";

// requestAnimationFrame standing in: frames run when the test says the display refreshed.
function display() {
  const queued = [];
  return {
    request: (callback) => queued.push(callback),
    get queued() {
      return queued.length;
    },
    refresh(now) {
      const due = queued.splice(0);
      for (const callback of due) callback(now);
      return due.length;
    },
  };
}

test("frames come once per refresh however often the page is woken, and stop when nothing moves", () => {
  const screen = display();
  const drawn = [];
  let moving = false;
  const frames = new FrameScheduler({ request: screen.request, visible: () => true, draw: (now) => (drawn.push(now), moving) });

  for (let i = 0; i < 5; i += 1) frames.wake(); // five messages before the next refresh
  assert.equal(screen.queued, 1);
  assert.equal(screen.refresh(16), 1);
  assert.deepEqual(drawn, [16]);
  assert.equal(screen.refresh(33), 0, "an idle page asks for no frame");

  moving = true; // a meter falls: a frame per refresh until it has settled
  frames.wake();
  screen.refresh(50);
  screen.refresh(66);
  moving = false;
  screen.refresh(83);
  assert.equal(screen.refresh(100), 0);
  assert.deepEqual(drawn, [16, 50, 66, 83]);
});

test("a hidden page draws nothing, not even a frame asked for before it was hidden", () => {
  const screen = display();
  let visible = true;
  let draws = 0;
  const frames = new FrameScheduler({ request: screen.request, visible: () => visible, draw: () => ((draws += 1), true) });

  frames.wake();
  visible = false;
  screen.refresh(16); // the engine may still run a frame asked for before the page was hidden
  frames.wake();
  assert.equal(screen.refresh(33), 0);
  assert.equal(draws, 0);

  visible = true; // shown again: the page wakes itself and draws
  frames.wake();
  screen.refresh(50);
  assert.equal(draws, 1);
  assert.equal(screen.queued, 1, "still moving: the next frame is asked for");
});

// An element whose writes are counted.
function element(value) {
  const element = { writes: 0 };
  Object.defineProperty(element, "value", {
    get: () => value,
    set: (v) => {
      value = v;
      element.writes += 1;
    },
  });
  return element;
}

test("a level meter writes its elements only when what they show changes", () => {
  setLanguage("en-GB");
  const meter = element(0);
  const readout = element("—");
  const level = new LevelMeter(meter, readout);

  // Silence: the figure is written once, the meter never; nothing more to draw.
  assert.equal(level.draw(0, 16, 1000), false);
  assert.equal(readout.value, "−∞ dB");
  for (let now = 1016; now < 1200; now += 16) assert.equal(level.draw(0, 16, now), false);
  assert.deepEqual([meter.writes, readout.writes], [0, 1]);

  // A peak at −6 dB: the meter jumps to it; the same peak again writes nothing.
  assert.equal(level.draw(0.5, 16, 1200), false);
  assert.ok(Math.abs(meter.value - 0.9) < 0.001, String(meter.value));
  assert.equal(readout.value, "−6.0 dB");
  level.draw(0.5, 16, 1216);
  assert.deepEqual([meter.writes, readout.writes], [1, 2]);

  // Silence after it: the meter falls frame by frame and asks for more until it has settled; the
  // figure waits for its turn.
  let draws = 0;
  for (let now = 1232, more = true; more; now += 16) {
    more = level.draw(0, 16, now);
    if (draws === 0) assert.equal(readout.value, "−6.0 dB", "the figure changes at most every 100 ms");
    draws += 1;
    assert.ok(draws < 200, "the meter settles");
  }
  assert.ok(draws > 50, String(draws)); // about two seconds for the whole scale
  assert.equal(meter.value, 0);
  assert.equal(readout.value, "−∞ dB");
  assert.equal(meter.writes, 1 + draws, "one write per frame while falling");
  assert.equal(readout.writes, 3);
});
