// robothost --serve with the Foxglove WebSocket client library: a client
// that keeps up receives every record of a replayed file from the one it
// first sees to the last, with the file's values, each at its frame's time,
// and the console's lines; a second client that stops reading gets drop
// warnings and never holds the first one up.
//
//   node foxglove_client_test.mjs ROBOTHOST WORKDIR
import { readFileSync } from "node:fs";

import { parse } from "@foxglove/rosmsg";
import { MessageReader } from "@foxglove/rosmsg2-serialization";
import foxglove from "@foxglove/ws-protocol";
import WebSocket from "ws";

import { check, failed, recordRun, runMain, serve, until, withTimeout } from "./live_robot.mjs";

const { FoxgloveClient } = foxglove;

const [robothost, work] = process.argv.slice(2);
const kRecords = 200;
const kRecordNanos = 32_000_000n;
const kFrameNanos = 8_000_000n;
const kAccX = "/sensors/acc_x";
// The recording's primitives, the console and the standard channels (no
// /clock on the real-time clock).
const kChannels = 44;
// How long the slow client reads nothing.
const kStallMs = 3000;

// The recording the replay is checked against: "record,frame" -> row, per locator.
function readCsv(path) {
  const rows = new Map();
  const lines = readFileSync(path, "utf8").trimEnd().split("\n");
  for (const line of lines.slice(1)) {
    const [record, frameNumber, locator, frame, value] = line.split(",");
    rows.set(`${locator} ${record} ${frame}`, {
      frameNumber: Number(frameNumber),
      value: Number(value),
    });
  }
  return rows;
}

function stampNanos(stamp) {
  return BigInt(stamp.sec) * 1_000_000_000n + BigInt(stamp.nanosec);
}

// A client over ws; it subscribes to the topics named (all when null) once
// they are advertised and decodes what it gets with each channel's schema.
function connect(url, protocol, topics) {
  const ws = new WebSocket(url, [protocol]);
  const client = new FoxgloveClient({ ws });
  const state = {
    ws,
    client,
    protocol: null,
    serverInfo: null,
    channels: new Map(), // id -> channel
    subscriptions: new Map(), // subscription id -> channel
    time: null, // the latest Time, as the client's current time
    messages: [], // {topic, logTime, time, decoded}
    statuses: [],
    errors: [],
    closed: null,
  };
  const readers = new Map();
  client.on("open", () => {
    state.protocol = ws.protocol;
  });
  client.on("serverInfo", (info) => {
    state.serverInfo = info;
  });
  client.on("advertise", (channels) => {
    for (const channel of channels) {
      state.channels.set(channel.id, channel);
      readers.set(channel.id, new MessageReader(parse(channel.schema, { ros2: true })));
      if (topics === null || topics.includes(channel.topic)) {
        state.subscriptions.set(client.subscribe(channel.id), channel);
      }
    }
  });
  client.on("time", (event) => {
    state.time = event.timestamp;
  });
  client.on("message", (event) => {
    const channel = state.subscriptions.get(event.subscriptionId);
    const decoded = readers.get(channel.id).readMessage(event.data);
    state.messages.push({
      topic: channel.topic,
      logTime: event.timestamp,
      time: state.time,
      decoded,
    });
  });
  client.on("status", (status) => state.statuses.push(status));
  client.on("error", (error) => state.errors.push(String(error)));
  state.closed = new Promise((resolve) => client.on("close", resolve));
  state.opened = new Promise((resolve, reject) => {
    client.on("open", resolve);
    ws.on("error", reject);
  });
  return state;
}

async function main() {
  // A recording of the synthetic robot, then the same records replayed in
  // real time, served live.
  const csv = recordRun(robothost, work, kRecords);
  const rows = readCsv(csv);
  const run = await serve(robothost, work, ["--replay", csv]);
  const { robot, url, exited } = run;

  const fast = connect(url, "foxglove.websocket.v1", [kAccX, "/console"]);
  const slow = connect(url, "foxglove.sdk.v1", null);
  await withTimeout(Promise.all([fast.opened, slow.opened]), 10_000, "both handshakes");
  check(fast.protocol === "foxglove.websocket.v1", `fast client's subprotocol ${fast.protocol}`);
  check(slow.protocol === "foxglove.sdk.v1", `slow client's subprotocol ${slow.protocol}`);

  // The slow client stops reading once its subscriptions are out: every
  // channel has been advertised once the first record has gone by.
  await until(
    () => slow.subscriptions.size === kChannels,
    10_000,
    "the slow client's subscriptions",
  );
  slow.ws.pause();
  setTimeout(() => slow.ws.resume(), kStallMs);

  // One typed line once the fast client is taking records (and so the
  // console, which it subscribed to first): the object prints its report.
  const accX = () => fast.messages.filter((m) => m.topic === kAccX);
  await until(() => accX().length > 0, 10_000, "the fast client's first frame");
  robot.stdin.write("\n");

  const isLast = (m) =>
    m && Number(m.decoded.record) === kRecords - 1 && m.decoded.frame_number % 4 === 3;
  await until(() => isLast(accX().at(-1)), kRecords * 32 + 15_000, "the fast client's last record");
  // The slow client reads its backlog, whose newest messages it keeps; then
  // the run ends.
  await until(
    () => isLast(slow.messages.filter((m) => m.topic === kAccX).at(-1)),
    15_000,
    "the slow client's last record",
  );
  robot.stdin.end();
  const code = await withTimeout(exited, 15_000, "robothost's exit");
  check(code === 0, `robothost exit status ${code}: ${run.stderr}`);
  await withTimeout(Promise.all([fast.closed, slow.closed]), 5_000, "the server's close");

  // serverInfo and advertise.
  check(fast.serverInfo?.name === "robothost", "serverInfo name");
  check(
    JSON.stringify(fast.serverInfo?.capabilities) ===
      JSON.stringify(["time", "playbackControl", "rangedPlayback"]),
    `capabilities ${JSON.stringify(fast.serverInfo?.capabilities)}`,
  );
  const channels = [...fast.channels.values()];
  check(channels.length === kChannels, `${channels.length} channels advertised`);
  const accXChannel = channels.find((c) => c.topic === kAccX);
  check(accXChannel?.schemaName === "robothost_msgs/msg/SensorFrame", "acc_x schema name");
  check(
    accXChannel?.encoding === "cdr" && accXChannel?.schemaEncoding === "ros2msg",
    "acc_x encodings",
  );
  const consoleChannel = channels.find((c) => c.topic === "/console");
  check(consoleChannel?.schemaName === "rcl_interfaces/msg/Log", "console schema name");

  // Every record from the first one seen to the last, four frames each, with
  // the file's values, each at its frame's time.
  const frames = accX();
  const first = Number(frames[0]?.decoded.record);
  check(
    frames.length === (kRecords - first) * 4,
    `${frames.length} acc_x frames from record ${first}`,
  );
  const locator = accXChannel?.metadata?.locator;
  check(
    locator === "PRM:/a2-Sensor:a2" && accXChannel?.metadata?.unit === "um/s2",
    `acc_x metadata ${JSON.stringify(accXChannel?.metadata)}`,
  );
  let start = 0n;
  let frame0 = 0n;
  let clock = 0n;
  frames.forEach((m, i) => {
    const record = first + Math.floor(i / 4);
    const frame = i % 4;
    const row = rows.get(`${locator} ${record} ${frame}`);
    const what = `acc_x message ${i}`;
    check(
      Number(m.decoded.record) === record,
      `${what}: record ${m.decoded.record}, not ${record}`,
    );
    check(
      m.decoded.frame_number === row?.frameNumber,
      `${what}: frame number ${m.decoded.frame_number}`,
    );
    check(m.decoded.value === row?.value, `${what}: value ${m.decoded.value}, not ${row?.value}`);
    // Frames are 8 ms apart and records 32 ms: a frame's time is its number
    // in the run times the frame period, however late a busy machine hands
    // its record out.
    const stamp = stampNanos(m.decoded.stamp);
    if (frame === 0) {
      if (i === 0) start = stamp;
      const off = stamp - (start + BigInt(record - first) * kRecordNanos);
      check(off === 0n, `${what}: ${off} ns off its record's time in the run`);
      frame0 = stamp;
    }
    check(
      stamp === frame0 + BigInt(frame) * kFrameNanos,
      `${what}: stamp ${stamp}, not frame ${frame}'s`,
    );
    check(m.logTime === stamp, `${what}: log time ${m.logTime} is not the stamp ${stamp}`);
    // The server's clock never goes back: a late record's frames may come
    // at the time of the record before's last frame (for the first frame
    // seen, of frames sent before the subscription).
    if (i === 0 && m.time > stamp) clock = m.time;
    if (stamp > clock) clock = stamp;
    check(m.time === clock, `${what}: server time ${m.time} when it came, not ${clock}`);
    check(m.time - stamp < kRecordNanos, `${what}: server time ${m.time} a record past its stamp`);
  });

  // The console's lines since the client subscribed: the tail of what the
  // terminal showed, the report of the typed line in it.
  const lines = fast.messages.filter((m) => m.topic === "/console").map((m) => m.decoded.msg);
  check(
    lines.some((line) => line.startsWith("ACC X")),
    "the report's ACC X line on /console",
  );
  // A last line end is the end of the last line, not an empty line after it.
  const shown = run.stdout.endsWith("\n") ? run.stdout.slice(0, -1) : run.stdout;
  check(
    lines.length > 0 && shown.endsWith(lines.join("\n")),
    "console lines are the terminal's tail",
  );

  // The slow client was warned of drops and lost some of its records.
  const warnings = slow.statuses.filter(
    (s) => s.level === 1 && /^Send buffer limit reached: \d+ messages dropped/.test(s.message),
  );
  check(warnings.length > 0, `slow client warnings: ${JSON.stringify(slow.statuses)}`);
  const slowFrames = slow.messages.filter((m) => m.topic === kAccX);
  check(
    slowFrames.length < frames.length,
    `slow client got ${slowFrames.length} acc_x frames of ${frames.length}`,
  );
  check(fast.statuses.length === 0, `fast client statuses: ${JSON.stringify(fast.statuses)}`);
  check(
    fast.errors.length === 0 && slow.errors.length === 0,
    `client errors: ${fast.errors} ${slow.errors}`,
  );

  if (failed()) return;
  console.log(
    `ok: ${frames.length} frames from record ${first}, ${lines.length} console lines, ` +
      `slow client ${slowFrames.length} frames and ${warnings.length} warnings`,
  );
}

runMain(main);
