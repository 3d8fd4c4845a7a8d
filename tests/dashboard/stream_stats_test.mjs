import assert from "node:assert/strict";
import { test } from "node:test";

import { StreamStats } from "../../web/dashboard/src/stream_stats.js";

const kFrames = 8; // two channels of four frames a record

// Feeds the frames of records, each given as [record, frames of it].
function feed(records) {
  const stats = new StreamStats();
  let millis = 0;
  for (const [record, frames] of records) {
    for (let i = 0; i < frames; ++i) stats.frame(record, millis, kFrames);
    millis += 32;
  }
  return stats;
}

const range = (from, to, frames = kFrames) =>
  Array.from({ length: to - from }, (_, i) => [from + i, frames]);

test("records are judged once later ones came, and a partial first one is not", () => {
  const cases = [
    { what: "a whole stream", records: range(0, 40), dropped: 0, complete: 31 },
    { what: "joined mid-record", records: [[5, 3], ...range(6, 40)], dropped: 0, complete: 26 },
    {
      what: "the record after the first lost",
      records: [[5, 3], ...range(7, 40)],
      dropped: 1,
      complete: 25,
    },
    {
      what: "a record lost whole",
      records: [...range(0, 10), ...range(11, 40)],
      dropped: 1,
      complete: 30,
    },
    {
      what: "a frame lost",
      records: [...range(0, 10), [10, kFrames - 1], ...range(11, 40)],
      dropped: 1,
      complete: 30,
    },
    {
      what: "the last records not yet judged",
      records: [...range(0, 30), [30, 1]],
      dropped: 0,
      complete: 22,
    },
  ];
  for (const { what, records, dropped, complete } of cases) {
    const stats = feed(records);
    assert.equal(stats.recordsDropped, dropped, what);
    assert.equal(stats.recordsComplete, complete, what);
    assert.equal(
      stats.framesReceived,
      records.reduce((sum, [, frames]) => sum + frames, 0),
      what,
    );
  }
});

test("the rate counts the records of the last seconds", () => {
  const stats = feed(range(0, 200)); // 32 ms apart: 6.4 s
  assert.equal(stats.rate(200 * 32), 31.25);
  assert.equal(stats.rate(200 * 32 + 10000), 0);
  const early = feed(range(0, 40)); // 1.28 s since the first
  assert.equal(early.rate(40 * 32), 31.25);
  const first = feed([[0, kFrames]]);
  assert.equal(first.rate(0), 1);
});
