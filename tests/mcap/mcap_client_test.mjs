// robothost's MCAP recordings read by the MCAP and ROS 2 libraries that
// Foxglove itself uses: for each compression, the indexed reader and the
// streaming reader (CRCs checked) read the file; each message, decoded with
// the schema text the file carries, holds the values of the CSV file
// recorded in the same run, at its frame's time; the console's Log messages
// are the run's console text line by line. A file cut short keeps every
// whole chunk readable.
//
//   node mcap_client_test.mjs ROBOTHOST CSV_FILE WORKDIR
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";

import { parse } from "@foxglove/rosmsg";
import { MessageReader } from "@foxglove/rosmsg2-serialization";
import { McapIndexedReader, McapStreamReader } from "@mcap/core";
import { loadDecompressHandlers } from "@mcap/support";

const [robothost, csvFile, work] = process.argv.slice(2);

let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures += 1;
    console.error(`FAIL: ${what}`);
  }
  return ok;
}

function run(name, args, input) {
  const result = spawnSync(robothost, args, { cwd: work, input, timeout: 60_000 });
  if (result.status !== 0) {
    throw new Error(`${name}: exit ${result.status}: ${result.stderr}`);
  }
  return result.stdout.toString("latin1");
}

// CSV rows by "locator/record/frame": the values as text, as the file has them.
function csvRows(path) {
  const rows = new Map();
  const lines = readFileSync(path, "latin1").trimEnd().split("\n").slice(1);
  for (const line of lines) {
    const [record, frameNumber, locator, frame, value, signal, pwm, refValue, refSignal] =
      line.split(",");
    rows.set(
      `${locator}/${record}/${frame}`,
      [frameNumber, value, signal, pwm, refValue, refSignal].join(","),
    );
  }
  return rows;
}

function readable(bytes) {
  return {
    size: async () => BigInt(bytes.length),
    read: async (offset, length) => bytes.subarray(Number(offset), Number(offset + length)),
  };
}

function decoders(schemasById) {
  const readers = new Map();
  for (const [id, schema] of schemasById) {
    check(schema.encoding === "ros2msg", `schema ${schema.name} encoding ${schema.encoding}`);
    const text = new TextDecoder().decode(schema.data);
    readers.set(id, new MessageReader(parse(text, { ros2: true })));
  }
  return readers;
}

const nanosOf = (stamp) => BigInt(stamp.sec) * 1_000_000_000n + BigInt(stamp.nanosec);

async function checkRecording(compression, handlers) {
  const mcapPath = join(work, `${compression}.mcap`);
  const csvPath = join(work, `${compression}.csv`);
  const console_ = run(
    compression,
    [
      "--fast",
      "--replay",
      csvFile,
      "--record",
      csvPath,
      "--record",
      mcapPath,
      "--mcap-compression",
      compression,
    ],
    "\n\n\n",
  );
  const bytes = new Uint8Array(readFileSync(mcapPath));

  const reader = await McapIndexedReader.Initialize({
    readable: readable(bytes),
    decompressHandlers: handlers,
  });
  check(reader.header.profile === "ros2", `${compression}: profile ${reader.header.profile}`);
  check(reader.header.library === "robothost", `${compression}: library`);
  check(reader.chunkIndexes.length >= 1, `${compression}: no chunk index`);
  for (const index of reader.chunkIndexes) {
    check(
      index.compression === (compression === "none" ? "" : compression),
      `${compression}: chunk compression '${index.compression}'`,
    );
  }
  const readers = decoders(reader.schemasById);
  const rows = csvRows(csvPath);
  const seen = new Set();
  const lines = [];
  const counts = new Map();
  let messages = 0;
  for await (const message of reader.readMessages({ validateCrcs: true })) {
    messages += 1;
    counts.set(message.channelId, (counts.get(message.channelId) ?? 0) + 1);
    const channel = reader.channelsById.get(message.channelId);
    const schema = reader.schemasById.get(channel.schemaId);
    check(message.publishTime === message.logTime, `${channel.topic}: publish time`);
    // The standard channels have a test of their own.
    if (!["rcl_interfaces/msg/Log", "robothost_msgs/msg/SensorFrame"].includes(schema.name)) {
      continue;
    }
    const decoded = readers.get(channel.schemaId).readMessage(message.data);
    check(nanosOf(decoded.stamp) === message.logTime, `${channel.topic}: stamp is not log time`);
    if (schema.name === "rcl_interfaces/msg/Log") {
      check(channel.topic === "/console", `Log on ${channel.topic}`);
      check(decoded.level === 20 && decoded.name === "console", "Log level and name");
      lines.push(decoded.msg);
      continue;
    }
    check(schema.name === "robothost_msgs/msg/SensorFrame", `schema ${schema.name}`);
    const locator = channel.metadata.get("locator");
    // Frames of a record are 8 ms apart: frame k's stamp is k steps after
    // the record's first frame, whose frame number it follows.
    const key = `${locator}/${decoded.record}/${decoded.frame_number % 4}`;
    const values = [
      decoded.frame_number,
      decoded.value,
      decoded.signal,
      decoded.pwm,
      decoded.ref_value,
      decoded.ref_signal,
    ].join(",");
    if (check(rows.has(key), `${compression}: ${key} is not in the CSV file`)) {
      check(rows.get(key) === values, `${compression}: ${key}: ${values} vs ${rows.get(key)}`);
    }
    check(!seen.has(key), `${compression}: ${key} twice`);
    seen.add(key);
  }
  check(seen.size === rows.size, `${compression}: ${seen.size} frames, the CSV has ${rows.size}`);
  const expected = console_.endsWith("\n") ? console_.slice(0, -1) : console_;
  check(lines.join("\n") === expected, `${compression}: the Log lines are not the console text`);
  check(reader.statistics.messageCount === BigInt(messages), `${compression}: message count`);
  for (const [id, count] of counts) {
    check(
      reader.statistics.channelMessageCounts.get(id) === BigInt(count),
      `${compression}: channel ${id} count`,
    );
  }

  const stream = new McapStreamReader({ decompressHandlers: handlers, validateCrcs: true });
  stream.append(bytes);
  let streamed = 0;
  for (let record; (record = stream.nextRecord());) {
    if (record.type === "Message") streamed += 1;
  }
  check(stream.done(), `${compression}: the streaming reader did not reach the end`);
  check(streamed === messages, `${compression}: streamed ${streamed} of ${messages} messages`);
}

// Messages per chunk, as the streaming reader meets them.
function streamChunks(bytes, handlers) {
  const stream = new McapStreamReader({
    decompressHandlers: handlers,
    validateCrcs: true,
    includeChunks: true,
  });
  stream.append(bytes);
  const perChunk = [];
  for (let record; (record = stream.nextRecord());) {
    if (record.type === "Chunk") perChunk.push(0);
    if (record.type === "Message") perChunk[perChunk.length - 1] += 1;
  }
  return { perChunk, done: stream.done() };
}

// A longer run makes several chunks (1 MiB each); cut inside the last, the
// file still streams every message of the chunks before it.
async function checkCutShort(handlers) {
  const path = join(work, "long.mcap");
  run(
    "long",
    ["--fast", "--replay", csvFile, "--loop", "--records", "120", "--record", path],
    "\n".repeat(120),
  );
  const bytes = new Uint8Array(readFileSync(path));
  const reader = await McapIndexedReader.Initialize({
    readable: readable(bytes),
    decompressHandlers: handlers,
  });
  const chunks = reader.chunkIndexes;
  if (!check(chunks.length >= 3, `only ${chunks.length} chunks in a run of 120 records`)) return;
  const whole = streamChunks(bytes, handlers);
  check(whole.done && whole.perChunk.length === chunks.length, "the whole file streamed");
  const last = chunks[chunks.length - 1];
  const cut = streamChunks(
    bytes.subarray(0, Number(last.chunkStartOffset + last.chunkLength / 2n)),
    handlers,
  );
  check(!cut.done, "a cut file read to its end");
  check(
    JSON.stringify(cut.perChunk) === JSON.stringify(whole.perChunk.slice(0, -1)),
    `cut file: chunks ${cut.perChunk} of ${whole.perChunk}`,
  );
}

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const handlers = await loadDecompressHandlers();
for (const compression of ["none", "zstd", "lz4"]) await checkRecording(compression, handlers);
await checkCutShort(handlers);
if (failures > 0) {
  console.error(`${failures} checks failed`);
  process.exit(1);
}
console.log("mcap interop: ok");
