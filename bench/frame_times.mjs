// Counts the time reversals of each channel in an MCAP recording: a message
// whose log time is earlier than the one before it on the same channel.
// Prints one line, "MESSAGES messages, REVERSALS reversals (worst -X ms)",
// and exits 1 if there is any reversal.
//
//   node frame_times.mjs FILE.mcap   (beside the tests' node_modules: frame_times.sh)
import { readFileSync } from "node:fs";

import { McapStreamReader } from "@mcap/core";
import { loadDecompressHandlers } from "@mcap/support";

const [path] = process.argv.slice(2);
const reader = new McapStreamReader({ decompressHandlers: await loadDecompressHandlers() });
reader.append(readFileSync(path));
const last = new Map();
let messages = 0;
let reversals = 0;
let worst = 0n;
for (let record; (record = reader.nextRecord()) !== undefined;) {
  if (record.type !== "Message") continue;
  messages += 1;
  const before = last.get(record.channelId);
  if (before !== undefined && record.logTime < before) {
    reversals += 1;
    if (before - record.logTime > worst) worst = before - record.logTime;
  }
  last.set(record.channelId, record.logTime);
}
console.log(`${messages} messages, ${reversals} reversals (worst -${Number(worst) / 1e6} ms)`);
process.exit(reversals === 0 ? 0 : 1);
