// Playback control of a live robothost replay through a plain WebSocket
// (FoxgloveClient has no playback methods): the offer in serverInfo, the
// request (0x03) and state (0x05) bytes, pause, play, speed, seek, the
// refusals of malformed requests and the state at the replay's end.
//
//   node playback_test.mjs ROBOTHOST WORK_DIR
import WebSocket from "ws";

import { check, recordRun, runMain, serve, until, withTimeout } from "./live_robot.mjs";

const [robothost, work] = process.argv.slice(2);
const RECORDS = 300;
const RECORD_NS = 32_000_000n;

function request(command, speed, seekNs, id) {
  const idBytes = Buffer.from(id);
  const bytes = Buffer.alloc(19 + idBytes.length);
  bytes[0] = 0x03;
  bytes[1] = command;
  bytes.writeFloatLE(speed, 2);
  bytes[6] = seekNs === null ? 0 : 1;
  bytes.writeBigUInt64LE(seekNs ?? 0n, 7);
  bytes.writeUInt32LE(idBytes.length, 15);
  idBytes.copy(bytes, 19);
  return bytes;
}

function parseState(bytes) {
  const idLength = bytes.readUInt32LE(15);
  check(bytes.length === 19 + idLength, `a playback state of ${bytes.length} bytes`);
  return {
    status: bytes[1],
    current: bytes.readBigUInt64LE(2),
    speed: bytes.readFloatLE(10),
    didSeek: bytes[14],
    id: bytes.subarray(19).toString(),
  };
}

const toNs = (time) => BigInt(time.sec) * 1_000_000_000n + BigInt(time.nsec);

async function main() {
  // The sheet's request bytes, as this test's encoder makes them.
  check(
    request(0, 1.0, 123456789n, "some-id").toString("hex") ===
      "03000000803f0115cd5b070000000007000000736f6d652d6964",
    "the encoder gives the sheet's bytes",
  );
  const csv = recordRun(robothost, work, RECORDS);
  // Started at twice the speed: a request for the normal speed changes it.
  const run = await serve(robothost, work, ["--replay", csv, "--start-paused", "--rate", "2"]);
  const ws = new WebSocket(run.url, ["foxglove.websocket.v1"]);
  const got = { info: null, channels: [], statuses: [], states: [], data: [], times: [] };
  ws.on("message", (message, binary) => {
    const at = Date.now();
    if (!binary) {
      const json = JSON.parse(message.toString());
      if (json.op === "serverInfo") got.info = json;
      if (json.op === "advertise") got.channels.push(...json.channels);
      if (json.op === "status") got.statuses.push(json);
      return;
    }
    if (message[0] === 0x05) got.states.push(parseState(message));
    if (message[0] === 0x02) got.times.push({ ns: message.readBigUInt64LE(1), at });
    if (message[0] === 0x01) {
      got.data.push({
        ns: message.readBigUInt64LE(5),
        frame: message.readUInt32LE(13 + 20),
        at,
      });
    }
  });
  // A client that came during the boot is told the offer once it is made.
  await until(
    () => got.info?.capabilities.includes("playbackControl") && got.channels.length > 0,
    10_000,
    "serverInfo with the offer, advertise",
  );
  const info = got.info;
  check(info.capabilities.includes("playbackControl"), "capability playbackControl");
  check(info.capabilities.includes("rangedPlayback"), "its older name too");
  check(info.metadata["robothost.control"] === "pause resume speed seek", "the controls named");
  const start = toNs(info.dataStartTime);
  const end = toNs(info.dataEndTime);
  check(end - start === BigInt(RECORDS - 1) * RECORD_NS, `the range ${start}..${end}`);
  const answer = async (bytes, id) => {
    const before = got.states.length;
    ws.send(bytes);
    await until(() => got.states.length > before, 10_000, `the state for ${id}`);
    const state = got.states[got.states.length - 1];
    check(state.id === id, `the answer to ${id} has its id (${state.id})`);
    return state;
  };

  // Paused from the start: nothing for a second of wall time, not even the
  // channels, which the first record brings.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  check(got.data.length === 0 && got.times.length === 0, "nothing while paused");

  let state = await answer(request(0, 1.0, null, "play"), "play");
  check(state.status === 0 && state.speed === 1 && state.didSeek === 0, "playing at 1");
  check(state.current === start, `at the start (${state.current})`);
  const isFrame = (c) => c.schemaName === "robothost_msgs/msg/SensorFrame";
  await until(() => got.channels.some(isFrame), 10_000, "a SensorFrame channel");
  const channel = got.channels.find(isFrame);
  ws.send(JSON.stringify({ op: "subscribe", subscriptions: [{ id: 1, channelId: channel.id }] }));
  await until(() => got.data.length >= 8, 10_000, "data once playing");

  // Twice as fast: the server's time moves 2 s a second of wall time.
  state = await answer(request(0, 2.0, null, "fast"), "fast");
  check(state.status === 0 && state.speed === 2, `playing at 2 (${state.speed})`);
  const t0 = got.times[got.times.length - 1];
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const t1 = got.times[got.times.length - 1];
  const ratio = Number(t1.ns - t0.ns) / 1e6 / (t1.at - t0.at);
  check(ratio > 1.8 && ratio < 2.2, `time at twice the speed (${ratio.toFixed(3)})`);

  state = await answer(request(1, 2.0, null, "stop"), "stop");
  check(state.status === 1, "paused");
  await new Promise((resolve) => setTimeout(resolve, 200));
  const held = got.data.length;
  await new Promise((resolve) => setTimeout(resolve, 1000));
  check(got.data.length === held, `no data for 1 s once paused (${got.data.length - held})`);
  check(state.current > start, "the time went on");

  // Malformed or impossible requests: a status each, no state, nothing changed.
  const refusals = [
    [Buffer.from([0x03, 0x00, 0x00]), "Malformed playback control request: 3 bytes"],
    [request(2, 1.0, null, "bad"), 'Playback control request "bad": unknown command 2'],
    [request(0, NaN, null, "nan"), 'Playback control request "nan": the speed must be'],
    [request(0, -1, null, "neg"), 'Playback control request "neg": the speed must be'],
    [request(0, 1, end + 1n, "far"), 'Playback control request "far": the seek to'],
    [request(0, 1, start - 1n, "early"), 'Playback control request "early": the seek to'],
  ];
  const statesBefore = got.states.length;
  for (const [bytes, text] of refusals) {
    const before = got.statuses.length;
    ws.send(bytes);
    await until(() => got.statuses.length > before, 10_000, `a refusal of ${text}`);
    const status = got.statuses[got.statuses.length - 1];
    check(status.level === 2 && status.message.startsWith(text), `refused: ${status.message}`);
  }
  check(got.states.length === statesBefore, "no state for a refused request");
  const still = await answer(request(1, 2.0, null, "still"), "still");
  check(still.status === 1 && still.current === state.current, "the run unchanged");

  // A seek back: the state says so, the time goes back, and the first data
  // after it is the record sought (record 10: frames 40 on).
  const target = start + 10n * RECORD_NS;
  const times = got.times.length;
  const data = got.data.length;
  state = await answer(request(1, 2.0, target, "back"), "back");
  check(state.didSeek === 1 && state.status === 1, "sought, still paused");
  check(state.current === target, `the time is the one sought (${state.current})`);
  await until(() => got.times.length > times, 10_000, "the time after the seek");
  check(got.times[times].ns === target, `the time back (${got.times[times].ns})`);
  check(got.data.length === data, "no data while paused after a seek");
  state = await answer(request(0, 2.0, null, "again"), "again");
  check(state.didSeek === 0, "a play is no seek");
  await until(() => got.data.length > data, 10_000, "data after the seek");
  check(got.data[data].ns === target && got.data[data].frame === 40, "from the record sought");

  // Near the end, playing: the replay's end is told without an id.
  state = await answer(request(0, 2.0, end - 4n * RECORD_NS, "last"), "last");
  check(state.didSeek === 1, "sought near the end");
  await until(() => got.states.some((s) => s.status === 3), 20_000, "the ended state");
  const ended = got.states.find((s) => s.status === 3);
  check(ended.id === "" && ended.current === end, `ended at the last record (${ended.current})`);

  run.robot.stdin.end();
  const status = await withTimeout(run.exited, 20_000, "robothost's exit");
  check(status === 0, `robothost exited ${status}: ${run.stderr}`);
  ws.close();
}

runMain(main);
