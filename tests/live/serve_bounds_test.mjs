// robothost --serve holds a bounded number of clients: with the limit's
// worth connected (all subscribed to every channel, all but one never
// reading), ten more are refused with 503 and one line a second on standard
// error, the client that reads gets every frame it was not told it lost,
// and robothost's memory grows by no more than the README says the server
// can hold. A client that leaves frees its place.
//
//   node serve_bounds_test.mjs ROBOTHOST WORKDIR README
import { readFileSync } from "node:fs";

import foxglove from "@foxglove/ws-protocol";
import WebSocket from "ws";

import { check, recordRun, runMain, serve, until } from "./live_robot.mjs";

const { FoxgloveClient } = foxglove;

const [robothost, work, readme] = process.argv.slice(2);
const kMaxClients = 16;
const kRefused = 10;
const kAccX = "/sensors/acc_x";

function rssBytes(pid) {
  const found = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return Number(found[1]) * 1024;
}

// A client that subscribes to every channel it is told of and then reads
// nothing more: its outbox on the server fills to its bounds.
function idleClient(url) {
  const ws = new WebSocket(url, ["foxglove.websocket.v1"]);
  const state = { ws, subscribed: false, closed: false };
  ws.on("message", (data, binary) => {
    if (binary) return;
    const message = JSON.parse(data.toString());
    if (message.op !== "advertise") return;
    const subscriptions = message.channels.map((c) => ({ id: c.id, channelId: c.id }));
    ws.send(JSON.stringify({ op: "subscribe", subscriptions }));
    state.subscribed = true;
    ws.pause();
  });
  ws.on("close", () => (state.closed = true));
  ws.on("error", () => {});
  return state;
}

// A client the server refuses: the status of its upgrade's answer.
function refusedClient(url) {
  return new Promise((resolve) => {
    const ws = new WebSocket(url, ["foxglove.websocket.v1"]);
    ws.on("unexpected-response", (_, response) => {
      let body = "";
      response.on("data", (chunk) => (body += chunk));
      response.on("end", () => resolve({ status: response.statusCode, body }));
    });
    ws.on("open", () => resolve({ status: 101, body: "" }));
    ws.on("error", (error) => resolve({ status: 0, body: String(error) }));
  });
}

// A client that reads along, subscribed to acc_x: what it got, and what the
// server told it was dropped (by its outbox or before the server took it).
function goodClient(url) {
  const ws = new WebSocket(url, ["foxglove.websocket.v1"]);
  const client = new FoxgloveClient({ ws });
  const state = { records: [], dropped: 0, lostRecords: 0, statuses: [] };
  let accX = null;
  client.on("advertise", (channels) => {
    for (const channel of channels) {
      if (channel.topic === kAccX) accX = client.subscribe(channel.id);
    }
  });
  client.on("message", (event) => {
    if (event.subscriptionId !== accX) return;
    // SensorFrame in CDR: after the 4-byte encapsulation and the stamp
    // (8 bytes), the record number (u64).
    const view = new DataView(event.data.buffer, event.data.byteOffset, event.data.byteLength);
    state.records.push(Number(view.getBigUint64(12, true)));
  });
  client.on("status", (status) => {
    state.statuses.push(status.message);
    const dropped = /^Send buffer limit reached: (\d+) messages dropped/.exec(status.message);
    if (dropped) state.dropped += Number(dropped[1]);
    const lost = /^The live server fell behind the robot: (\d+) records/.exec(status.message);
    if (lost) state.lostRecords += Number(lost[1]);
  });
  state.opened = new Promise((resolve, reject) => {
    client.on("open", resolve);
    ws.on("error", reject);
  });
  state.client = client;
  return state;
}

async function main() {
  // The README's figure for the most the live server holds.
  const quoted = /the server\s+holds\s+at\s+most\s+(\d+)\s+MiB/.exec(readFileSync(readme, "utf8"));
  if (!quoted) throw new Error("the README states no bound for the live server");
  const serverBound = Number(quoted[1]) * 1024 * 1024;

  const csv = recordRun(robothost, work, 300);
  const run = await serve(robothost, work, [
    "--replay",
    csv,
    "--loop",
    "--serve-max-clients",
    String(kMaxClients),
  ]);
  const { robot, url, exited } = run;

  const good = goodClient(url);
  await good.opened;
  await until(() => good.records.length > 0, 10_000, "the good client's first frame");
  const rssBefore = rssBytes(robot.pid);

  const idle = [];
  for (let i = 0; i < kMaxClients - 1; ++i) idle.push(idleClient(url));
  await until(() => idle.every((c) => c.subscribed), 10_000, "the idle clients' subscriptions");

  const refusedAt = Date.now();
  const refused = [];
  for (let i = 0; i < kRefused; ++i) refused.push(await refusedClient(url));
  const refusedSeconds = Math.floor((Date.now() - refusedAt) / 1000);
  const body = `Too many clients: this server takes ${kMaxClients} at a time; try again later\n`;
  check(
    refused.every((r) => r.status === 503 && r.body === body),
    `refusals: ${JSON.stringify(refused)}`,
  );

  // Long enough for every idle client's outbox to fill (a few records do).
  const seen = good.records.length;
  await until(
    () => good.records.length >= seen + 4 * 60,
    30_000,
    "60 more records for the good client",
  );
  const grown = rssBytes(robot.pid) - rssBefore;
  check(
    grown <= serverBound + 20 * 1024 * 1024,
    `robothost grew by ${(grown / 1048576).toFixed(1)} MiB with ${kMaxClients} clients`,
  );

  const line =
    `robothost: live server: refused a WebSocket client: ${kMaxClients} clients are ` +
    "connected, the most it takes";
  const lines = run.stderr
    .split("\n")
    .filter((l) => l.startsWith("robothost: live server: refused"));
  check(
    lines.length >= 1 && lines.length <= refusedSeconds + 2 && lines[0] === line,
    `refusal lines: ${JSON.stringify(lines)}`,
  );

  // One idle client leaves: the next one is let in.
  idle[0].ws.terminate();
  await until(() => idle[0].closed, 5_000, "the idle client's close");
  let admitted = null;
  await until(
    () => {
      if (admitted === null) {
        admitted = "trying";
        refusedClient(url).then((r) => (admitted = r.status === 101 ? "in" : null));
      }
      return admitted === "in";
    },
    10_000,
    "a new client after one left",
  );

  robot.kill("SIGINT");
  const code = await Promise.race([
    exited,
    new Promise((r) => setTimeout(() => r("no exit"), 15_000)),
  ]);
  check(code === 130, `robothost exit status ${code}: ${run.stderr}`);

  // Conservation for the client that read along: each acc_x frame missing
  // between the first it got and the last (a record with fewer than four,
  // or a record skipped) was reported, dropped from its outbox or left out
  // before the server. The replay loops: a record number that goes down
  // starts again.
  const groups = [];
  for (const record of good.records) {
    const last = groups.at(-1);
    if (last && last.record === record) {
      last.frames += 1;
    } else {
      groups.push({ record, frames: 1 });
    }
  }
  let missing = 0;
  for (let i = 1; i < groups.length - 1; ++i) missing += 4 - groups[i].frames;
  for (let i = 1; i < groups.length; ++i) {
    const step = groups[i].record - groups[i - 1].record;
    if (step > 1) missing += 4 * (step - 1);
  }
  check(good.records.length > 4 * 60, `the good client got ${good.records.length} frames`);
  check(
    missing <= good.dropped + 4 * good.lostRecords,
    `${missing} frames missing, ${good.dropped} messages dropped, ${good.lostRecords} records lost`,
  );
  console.log(
    `ok: good client ${good.records.length} frames (${missing} missing, ${good.dropped} ` +
      `dropped, ${good.lostRecords} records lost); robothost grew ` +
      `${(grown / 1048576).toFixed(1)} MiB (bound ${quoted[1]} MiB); ${lines.length} refusal lines`,
  );
}

runMain(main);
