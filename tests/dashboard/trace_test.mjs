import assert from "node:assert/strict";
import { test } from "node:test";

import { Trace } from "../../web/dashboard/src/trace.js";

// A full trace drops its older half: at least half of its capacity stays.
test("a full trace keeps its newest frames in order", () => {
  const trace = new Trace(8);
  for (let i = 0; i < 21; ++i) trace.push(i, 10 * i, 100 * i, -i);
  assert.deepEqual(Array.from(trace.column("time", trace.start)), [16, 17, 18, 19, 20]);
  assert.deepEqual(Array.from(trace.column("value", trace.start)), [160, 170, 180, 190, 200]);
  assert.deepEqual(Array.from(trace.column("ref", trace.start)), [1600, 1700, 1800, 1900, 2000]);
  assert.deepEqual(Array.from(trace.column("pwm", trace.start)), [-16, -17, -18, -19, -20]);
  assert.equal(trace.newestTime(), 20);
});

test("frames are found by time, and the dropped ones are gone", () => {
  const trace = new Trace(16);
  for (const time of [1, 2, 2, 3, 5]) trace.push(time, 0, 0, 0);
  const cases = [
    [0, 0, 0],
    [1, 0, 1],
    [2, 1, 3],
    [4, 4, 4],
    [5, 4, 5],
    [6, 5, 5],
  ];
  for (const [since, atOrAfter, after] of cases) {
    assert.equal(trace.firstAtOrAfter(since), atOrAfter, `at or after ${since}`);
    assert.equal(trace.firstAfter(since), after, `after ${since}`);
  }
  trace.dropBefore(3);
  assert.equal(trace.length, 2);
  assert.equal(trace.firstAtOrAfter(0), 3);
  trace.clear();
  assert.equal(trace.newestTime(), -Infinity);
});
