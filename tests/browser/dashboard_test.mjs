// The dashboard in a real browser: robothost replays a recording in real
// time with --serve 0, headless Chromium opens the page robothost serves, and
// the page must show what the recording holds, keep up with it, pause and
// resume, hide a primitive's series, and log no error.
//
//   node dashboard_test.mjs --robothost ROBOTHOST --modules NODE_MODULES --work DIR
//                           [--records N]
//
// Exits 77 (skipped) when no chromium is on PATH.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { parseArgs } from "node:util";

const { values: args } = parseArgs({
  options: {
    robothost: { type: "string" },
    modules: { type: "string" },
    work: { type: "string" },
    records: { type: "string", default: "700" },
  },
});
const kRecords = Number(args.records);
const kFramesPerRecord = 4;
const kFields = ["record", "frame_number", "value", "signal", "pwm", "ref_value", "ref_signal"];

const failures = [];
const started = Date.now();
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${((Date.now() - started) / 1000).toFixed(1).padStart(5)} s  ${what}`);
  if (!ok) failures.push(what);
}

function which(name) {
  for (const dir of (process.env.PATH ?? "").split(":")) {
    const candidate = path.join(dir || ".", name);
    if (spawnSync("test", ["-x", candidate]).status === 0) return candidate;
  }
  return null;
}

const chromium = which("chromium") ?? which("chromium-browser");
if (!chromium) {
  console.log("no chromium on PATH: skipped");
  process.exit(77);
}
const { chromium: browserType } = createRequire(path.join(path.resolve(args.modules), "..", "package.json"))(
  "playwright-core");

mkdirSync(args.work, { recursive: true });
const csvPath = path.join(args.work, "replay.csv");

// A recording long enough to watch for a while: the synthetic robot, run on
// the virtual clock.
{
  const made = spawnSync(args.robothost, ["--fast", "--records", String(kRecords), "--record", csvPath],
                         { input: "\n".repeat(kRecords), stdio: ["pipe", "ignore", "inherit"] });
  if (made.status !== 0) throw new Error(`recording failed: status ${made.status}`);
}
// One primitive more than the robot model has: a replay may carry any
// locator, and the page shows the unknown ones under "other".
const kExtraLocator = "PRM:/r9/c1-Sensor:x9";
const kPrimitives = 35;
const lines = readFileSync(csvPath, "utf8").trim().split("\n");
const recorded = lines.slice(1).map((line) => line.split(","));
const rows = [];
for (const [i, row] of recorded.entries()) {
  rows.push(row);
  const [record, frameNumber] = row;
  const next = recorded[i + 1];
  if (next && next[0] === record) continue;
  // After a record's last row: the extra primitive's four frames.
  const first = Number(frameNumber) - 3;
  for (let frame = 0; frame < kFramesPerRecord; ++frame) {
    rows.push([record, String(first + frame), kExtraLocator, String(frame),
               String(Number(record) * 10 + frame), "0", "0", "0", "0"]);
  }
}
writeFileSync(csvPath, [lines[0], ...rows.map((row) => row.join(","))].join("\n") + "\n");
const lastRecord = rows[rows.length - 1][0];
// The newest frame of each locator in the last record: frame 3.
const expected = new Map();
for (const [record, frameNumber, locator, frame, value, signal, pwm, refValue, refSignal] of rows) {
  if (record === lastRecord && frame === "3") {
    expected.set(locator, { record, frame_number: frameNumber, value, signal, pwm, ref_value: refValue, ref_signal: refSignal });
  }
}
check(expected.size === kPrimitives, `the replay's last record has ${kPrimitives} primitives`);

// robothost in real time, serving on a free port; its standard input stays
// open, so the replay runs to the end and the server stays up until the test
// closes it.
function startRobot(extra) {
  const robot = spawn(args.robothost, ["--replay", csvPath, "--serve", "0", ...extra],
                      { stdio: ["pipe", "ignore", "pipe"] });
  robot.errText = "";
  robot.stdin.on("error", () => {});  // a robot that has gone takes no more input
  robot.port = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no port announced: ${robot.errText}`)), 10000);
    robot.stderr.on("data", (chunk) => {
      robot.errText += chunk;
      const match = /live server on ws:\/\/127\.0\.0\.1:(\d+)/.exec(robot.errText);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    robot.on("exit", (code) => reject(new Error(`robothost exited ${code}: ${robot.errText}`)));
  });
  robot.ended = new Promise((resolve) => robot.on("exit", resolve));
  return robot;
}
async function stopRobot(robot) {
  robot.stdin.end();
  robot.kill("SIGTERM");
  await robot.ended;
}

const profile = mkdtempSync(path.join(args.work, "profile-"));
const context = await browserType.launchPersistentContext(profile, {
  executablePath: chromium,
  headless: true,
  chromiumSandbox: process.getuid?.() !== 0,
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
  // Tall enough that every plot is on screen while the page keeps up.
  viewport: { width: 1920, height: 2300 },
});
const errors = [];
async function openPage(port) {
  const opened = await context.newPage();
  opened.on("console", (message) => { if (message.type() === "error") errors.push(message.text()); });
  opened.on("pageerror", (error) => errors.push(String(error)));
  opened.on("requestfailed", (request) => errors.push(`request failed: ${request.url()}`));
  const response = await opened.goto(`http://127.0.0.1:${port}/`);
  check(response.status() === 200, "GET / answers 200");
  return opened;
}
await Promise.all(context.pages().map((blank) => blank.close()));
let page = null;

const status = () => page.locator("#status").evaluate((el) => ({ ...el.dataset, text: el.textContent }));
const tableSnapshot = () => page.locator("#table tbody tr").evaluateAll((trs) => trs.map((tr) => {
  const row = { topic: tr.dataset.topic };
  for (const td of tr.cells) row[td.dataset.field] = td.textContent;
  return row;
}));
const legendLabels = (group) => page.locator(`.plot[data-group="${group}"] .u-legend .u-series .u-label`).allTextContents();

// The controls, on a replay that loops, so that they may take their time.
let robot = startRobot(["--loop"]);
try {
  page = await openPage(await robot.port);
  await page.waitForFunction(() => {
    const plots = [...document.querySelectorAll(".plot:not([hidden])")];
    return plots.length >= 11 && plots.every((plot) => Number(plot.dataset.frames) > 0);
  }, null, { timeout: 15000 });
  check(true, "every group's plot shows frames");
  const groups = await page.locator(".plot:not([hidden])").evaluateAll((els) => els.map((el) => el.dataset.group));
  check(JSON.stringify(groups) === JSON.stringify(["acc", "distance", "head_sensor", "switches", "rfleg", "lfleg",
                                                   "rrleg", "lrleg", "head", "tail", "other"]),
        `the plots are the robot's groups (${groups.join(" ")})`);
  const rfLabels = await legendLabels("rfleg");
  check(rfLabels.includes("RFLEG J1") && rfLabels.includes("RFLEG J1 ref") && rfLabels.includes("RFLEG J1 pwm"),
        "a leg's plot has each joint's value, ref_value and pwm");
  check(JSON.stringify(await legendLabels("other")) === JSON.stringify(["t", "PRM R9 C1 SENSOR X9"]),
        "the primitive the robot model does not know is plotted under other");
  const titles = await page.locator(".plot:not([hidden]) h2").allTextContents();
  check(titles[0] === "Body acceleration (m/s²)" && titles[4] === "Right front leg (°; pwm in 1/512)",
        `the plots say their units (${titles[0]}; ${titles[4]})`);

  // Pause: the table and the plots stay as they are while frames go on arriving.
  await page.click("#pause");
  const pausedTable = await tableSnapshot();
  const pausedNewest = await page.locator(".plot").first().getAttribute("data-newest");
  const receivedAtPause = Number((await status()).framesReceived);
  await page.waitForTimeout(800);
  const stillTable = await tableSnapshot();
  const stillNewest = await page.locator(".plot").first().getAttribute("data-newest");
  const receivedLater = Number((await status()).framesReceived);
  check(receivedLater > receivedAtPause, "frames go on arriving while paused");
  check(JSON.stringify(stillTable) === JSON.stringify(pausedTable) && stillNewest === pausedNewest,
        "pausing stops the table's and the plots' updates");
  await page.click("#pause");
  await page.waitForFunction((before) => document.querySelector(".plot").dataset.newest !== before,
                             pausedNewest, { timeout: 3000 });
  check(JSON.stringify(await tableSnapshot()) !== JSON.stringify(pausedTable), "resuming restarts the updates");

  // The window: the frames drawn span the window (once that much has come).
  const spanOf = (el) => Number(el.dataset.newest) - Number(el.dataset.oldest);
  const accSpan = () => page.locator('.plot[data-group="acc"]').evaluate(spanOf);
  await page.waitForFunction(() => {
    const acc = document.querySelector('.plot[data-group="acc"]');
    return Number(acc.dataset.newest) - Number(acc.dataset.oldest) > 4.5;
  }, null, { timeout: 15000 });
  await page.selectOption("#window", "2");
  await page.waitForTimeout(300);
  const short = await accSpan();
  check(short >= 1.9 && short <= 2, `a 2 s window shows 2 s of frames (${short.toFixed(3)} s)`);
  await page.selectOption("#window", "10");
  await page.waitForTimeout(300);
  const long = await accSpan();
  check(long > 4.5 && long <= 10, `the 10 s window shows more again (${long.toFixed(3)} s)`);

  // Hiding a primitive removes its series; showing it brings it back.
  await page.click("#selector summary");
  await page.uncheck('#selector-list input[data-topic="/sensors/acc_x"]');
  const hidden = await legendLabels("acc");
  check(!hidden.includes("ACC X") && hidden.includes("ACC Y") && hidden.includes("ACC Z"),
        `hiding ACC X removes its series (${hidden.join(", ")})`);
  await page.check('#selector-list input[data-topic="/sensors/acc_x"]');
  check((await legendLabels("acc")).includes("ACC X"), "showing ACC X brings its series back");
  await page.click("#selector summary");

  // A page left alone, on a robot of its own from the start of the replay to
  // its end.
  await page.close();
  await stopRobot(robot);
  robot = startRobot([]);
  page = await openPage(await robot.port);

  // The console channel: a typed line makes the object print its report.
  await page.waitForFunction(() => document.querySelector("#status").dataset.connection === "connected");
  // (The report's first line goes on the prompt's, which was printed before
  // the page came, so the server leaves that line out.)
  robot.stdin.write("\n");
  const reportLine = /^TAIL PAN {3}\| \[ ?\d+\] val {4}(-?\d+ ){3}-?\d+$/m;
  await page.waitForFunction((source) => new RegExp(source, "m").test(document.querySelector("#console").innerText),
                             reportLine.source, { timeout: 5000 });
  const consoleText = await page.locator("#console").innerText();
  check(/^ACC X {6}\| \[ ?\d+\] val {4}(-?\d+ ){3}-?\d+$/m.test(consoleText) && reportLine.test(consoleText),
        "the console shows the object's report as it scrolls");

  // The status line at the real-time rate, and a picture of a full window,
  // a second before the replay ends.
  await page.waitForFunction((near) => Number(document.querySelector("#status").dataset.newestRecord) >= near,
                             Number(lastRecord) - 32, { timeout: (kRecords * 32) + 20000 });
  const streaming = await status();
  const rate = Number(/([\d.]+) records\/s/.exec(streaming.text)?.[1]);
  check(rate >= 28 && rate <= 34, `the status line says the record rate (${streaming.text})`);
  check(/^connected to robothost at 127\.0\.0\.1:\d+ · [\d.]+ records\/s · 0 records dropped$/.test(streaming.text),
        `the status line says the connection and the records dropped (${streaming.text})`);
  await page.screenshot({ path: path.join(args.work, "dashboard.png"), clip: { x: 0, y: 0, width: 1920, height: 1080 } });

  // The end of the replay: the table holds the recording's last record.
  await page.waitForFunction((last) => {
    const cell = document.querySelector('#table tbody tr td[data-field="record"]');
    return cell && cell.textContent === last;
  }, lastRecord, { timeout: (kRecords * 32) + 20000 });
  await page.waitForTimeout(500);
  const table = await tableSnapshot();
  check(table.length === kPrimitives, `the table has a row for each of the ${kPrimitives} primitives`);
  const wrong = table.filter((row) => {
    const want = expected.get(row.locator);
    return !want || kFields.some((field) => row[field] !== want[field]);
  });
  check(wrong.length === 0, `the table's newest values are the recording's last record` +
        (wrong.length ? ` (differ: ${wrong.map((row) => row.name).join(", ")})` : ""));

  // Keeping up: every frame sent since this page connected was received and
  // drawn, with every plot on screen. The record under way at connection may
  // be partial.
  const offScreen = await page.locator(".plot").evaluateAll((plots) =>
    plots.filter((plot) => plot.getBoundingClientRect().bottom > innerHeight).map((plot) => plot.dataset.group));
  check(offScreen.length === 0, `every plot is on screen${offScreen.length ? ` (not: ${offScreen.join(", ")})` : ""}`);
  const end = await status();
  const first = BigInt(end.firstRecord);
  const newest = BigInt(end.newestRecord);
  const whole = Number(newest - first) * kFramesPerRecord * kPrimitives;
  const received = Number(end.framesReceived);
  console.log(`frames: received ${received}, shown ${end.framesShown}, records ${first}..${newest}, ` +
              `dropped ${end.recordsDropped} records (server: ${end.serverDropped} messages), ` +
              `draw ${end.drawMillisMean} ms mean, ${end.drawMillisMax} ms max`);
  check(received >= whole && received <= whole + kFramesPerRecord * kPrimitives,
        "every frame of every record since the connection was received");
  check(end.framesShown === end.framesReceived, "every received frame was shown");
  check(end.recordsDropped === "0" && end.serverDropped === "0", "no record was dropped for the page");

  await page.screenshot({ path: path.join(args.work, "dashboard-full.png"), fullPage: true });
  check(errors.length === 0, `the page logs no error${errors.length ? `: ${errors.join("; ")}` : ""}`);
} catch (error) {
  failures.push(String(error));
  console.log(`FAIL ${error.stack ?? error}`);
  await page?.screenshot({ path: path.join(args.work, "dashboard-failed.png"), fullPage: true }).catch(() => {});
  console.log(`robothost's standard error:\n${robot.errText}`);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  await stopRobot(robot);
}
console.log(failures.length === 0 ? "dashboard: all checks passed" : `dashboard: ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
