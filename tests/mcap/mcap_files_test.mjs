// Each MCAP file named reads whole with the MCAP library Foxglove uses:
// the indexed reader opens it (summary CRC checked) and reads every
// message (chunk CRCs checked), the streaming reader reads the same
// messages to the closing magic, and the statistics count them all; the
// run's Metadata record is found through its index.
//
//   node mcap_files_test.mjs FILE...
import { readFileSync } from "node:fs";

import { McapIndexedReader, McapStreamReader } from "@mcap/core";
import { loadDecompressHandlers } from "@mcap/support";

const handlers = await loadDecompressHandlers();
let failures = 0;

for (const path of process.argv.slice(2)) {
  const bytes = readFileSync(path);
  try {
    const reader = await McapIndexedReader.Initialize({
      readable: {
        size: async () => BigInt(bytes.length),
        read: async (offset, length) => bytes.subarray(Number(offset), Number(offset + length)),
      },
      decompressHandlers: handlers,
    });
    let indexed = 0;
    for await (const message of reader.readMessages({ validateCrcs: true })) {
      if (!reader.channelsById.has(message.channelId)) throw new Error("a message without channel");
      indexed += 1;
    }
    const stream = new McapStreamReader({ decompressHandlers: handlers, validateCrcs: true });
    stream.append(bytes);
    let streamed = 0;
    let footer = false;
    for (let record; (record = stream.nextRecord());) {
      if (record.type === "Message") streamed += 1;
      if (record.type === "Footer") footer = true;
    }
    // The run's Metadata record, where there is one, is where its index says,
    // and names the run's time origin.
    const metadata = [];
    for await (const record of reader.readMetadata()) metadata.push(record);
    if (
      metadata.length !== reader.metadataIndexes.length ||
      metadata.length !== Number(reader.statistics?.metadataCount ?? -1)
    ) {
      throw new Error(
        `${metadata.length} metadata records, ${reader.metadataIndexes.length} indexed`,
      );
    }
    for (const record of metadata) {
      if (record.name === "robothost" && !/^[0-9]+$/.test(record.metadata.get("time_origin_ns"))) {
        throw new Error(`no time origin in the run's metadata`);
      }
    }
    const counted = Number(reader.statistics?.messageCount ?? -1);
    if (indexed === 0 || indexed !== streamed || indexed !== counted || !footer || !stream.done()) {
      throw new Error(`indexed ${indexed}, streamed ${streamed}, statistics ${counted}`);
    }
  } catch (error) {
    failures += 1;
    console.error(`FAIL: ${path}: ${error.message}`);
  }
}
process.exit(failures === 0 ? 0 : 1);
