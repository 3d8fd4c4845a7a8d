// The dashboard in a real browser: robothost replays a recording in real
// time with --serve 0, headless Chromium opens the page robothost serves, and
// the page must show what the recording holds, keep up with it, pause and
// resume, hide a primitive's series, show the newest record and the
// console's last screen at once when it comes while the object waits at
// its prompt, and log no error. Each case has a robot and a page of its
// own, and every wait is on a condition, with a bound.
//
//   node dashboard_test.mjs --robothost ROBOTHOST --modules NODE_MODULES --work DIR
//                           [--records N] [--only CASE]
//
// The whole-replay case prints the page's record rate beside the robot's
// (bench/dashboard_rate.sh reports it); the test does not judge it.
//
// Exits 77 (skipped) when no chromium is on PATH.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { parseArgs } from "node:util";

import { formatValue, plotUnit } from "../../web/dashboard/src/layout.js";

const { values: args } = parseArgs({
  options: {
    robothost: { type: "string" },
    modules: { type: "string" },
    work: { type: "string" },
    records: { type: "string", default: "700" },
    only: { type: "string" },
  },
});
const kRecords = Number(args.records);
const kFramesPerRecord = 4;
const kFields = ["record", "frame_number", "value", "signal", "pwm", "ref_value", "ref_signal"];

const failures = [];
const started = Date.now();
function check(ok, what) {
  console.log(
    `${ok ? "ok  " : "FAIL"} ${((Date.now() - started) / 1000).toFixed(1).padStart(5)} s  ${what}`,
  );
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
  // CI has chromium: a run there without it would pass on a smaller suite.
  console.log(
    process.env.CI ? "no chromium on PATH, under CI: failed" : "no chromium on PATH: skipped",
  );
  process.exit(process.env.CI ? 1 : 77);
}
const { chromium: browserType } = createRequire(
  path.join(path.resolve(args.modules), "..", "package.json"),
)("playwright-core");

mkdirSync(args.work, { recursive: true });
const csvPath = path.join(args.work, "replay.csv");

// A recording long enough to watch for a while: the synthetic robot, run on
// the virtual clock.
{
  const made = spawnSync(
    args.robothost,
    ["--fast", "--records", String(kRecords), "--record", csvPath],
    { input: "\n".repeat(kRecords), stdio: ["pipe", "ignore", "inherit"] },
  );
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
    rows.push([
      record,
      String(first + frame),
      kExtraLocator,
      String(frame),
      String(Number(record) * 10 + frame),
      "0",
      "0",
      "0",
      "0",
    ]);
  }
}
writeFileSync(csvPath, [lines[0], ...rows.map((row) => row.join(","))].join("\n") + "\n");
const lastRecord = rows[rows.length - 1][0];
// The newest frame of each locator in the last record: frame 3.
const expected = new Map();
for (const [record, frameNumber, locator, frame, value, signal, pwm, refValue, refSignal] of rows) {
  if (record === lastRecord && frame === "3") {
    expected.set(locator, {
      record,
      frame_number: frameNumber,
      value,
      signal,
      pwm,
      ref_value: refValue,
      ref_signal: refSignal,
    });
  }
}
check(expected.size === kPrimitives, `the replay's last record has ${kPrimitives} primitives`);
// The first record's newest frames, for a page that comes while the object
// waits at its first prompt.
const firstRecord = rows[0][0];
const expectedFirst = new Map(
  rows
    .filter(([record, , , frame]) => record === firstRecord && frame === "3")
    .map(([, frameNumber, locator, , value, signal, pwm, refValue, refSignal]) => [
      locator,
      {
        record: firstRecord,
        frame_number: frameNumber,
        value,
        signal,
        pwm,
        ref_value: refValue,
        ref_signal: refSignal,
      },
    ]),
);

// Resolves once cond() holds, checked every 20 ms; throws after ms.
async function until(cond, ms, what) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// robothost in real time, serving on a free port; its standard input stays
// open, so the replay runs to the end and the server stays up until the case
// closes it. robot.out is the end of its console.
function startRobot(extra) {
  const robot = spawn(args.robothost, ["--replay", csvPath, "--serve", "0", ...extra], {
    stdio: ["pipe", "pipe", "pipe"],
  });
  robot.out = "";
  robot.stdout.on("data", (chunk) => {
    robot.out = (robot.out + chunk).slice(-16384);
  });
  robot.errText = "";
  robot.stdin.on("error", () => {}); // a robot that has gone takes no more input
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
  args: [
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
  // Tall enough that every plot is on screen while the page keeps up.
  viewport: { width: 1920, height: 2300 },
});
await Promise.all(context.pages().map((blank) => blank.close()));

// A page on the robot's port; its errors go to `errors`.
async function openPage(port, errors) {
  const opened = await context.newPage();
  opened.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  opened.on("pageerror", (error) => errors.push(String(error)));
  opened.on("requestfailed", (request) => errors.push(`request failed: ${request.url()}`));
  const response = await opened.goto(`http://127.0.0.1:${port}/`);
  check(response.status() === 200, "GET / answers 200");
  return opened;
}

const status = (page) =>
  page.locator("#status").evaluate((el) => ({ ...el.dataset, text: el.textContent }));
// Each row's fields as sent: a number shown in its plot's unit has the
// integer in its title.
const tableSnapshot = (page) =>
  page.locator("#table tbody tr").evaluateAll((trs) =>
    trs.map((tr) => {
      const row = { topic: tr.dataset.topic };
      for (const td of tr.cells) {
        const raw = td.classList.contains("number") && td.title;
        row[td.dataset.field] = raw ? td.title.split(" ")[0] : td.textContent;
      }
      return row;
    }),
  );
// Each row's cells as shown: {field: {text, title}}.
const tableCells = (page) =>
  page
    .locator("#table tbody tr")
    .evaluateAll((trs) =>
      trs.map((tr) =>
        Object.fromEntries(
          [...tr.cells].map((td) => [td.dataset.field, { text: td.textContent, title: td.title }]),
        ),
      ),
    );
const legendLabels = (page, group) =>
  page.locator(`.plot[data-group="${group}"] .u-legend .u-series .u-label`).allTextContents();
const framesReceived = (page) =>
  page.locator("#status").evaluate((el) => Number(el.dataset.framesReceived));
async function everyPlotHasFrames(page) {
  await page.waitForFunction(
    () => {
      const plots = [...document.querySelectorAll(".plot:not([hidden])")];
      return plots.length >= 11 && plots.every((plot) => Number(plot.dataset.frames) > 0);
    },
    null,
    { timeout: 15000 },
  );
}
// Waits until the acc plot's drawn frames span the range [low, high] seconds.
const accSpanWithin = (page, low, high) =>
  page.waitForFunction(
    ([lo, hi]) => {
      const acc = document.querySelector('.plot[data-group="acc"]');
      const span = Number(acc.dataset.newest) - Number(acc.dataset.oldest);
      return span >= lo && span <= hi;
    },
    [low, high],
    { timeout: 30000 },
  );

// Each case: its robot's options, and what it does with a page on it.
const cases = [
  {
    name: "plots",
    robot: ["--loop"],
    async run(page) {
      await everyPlotHasFrames(page);
      check(true, "every group's plot shows frames");
      const groups = await page
        .locator(".plot:not([hidden])")
        .evaluateAll((els) => els.map((el) => el.dataset.group));
      check(
        JSON.stringify(groups) ===
          JSON.stringify([
            "acc",
            "distance",
            "head_sensor",
            "switches",
            "rfleg",
            "lfleg",
            "rrleg",
            "lrleg",
            "head",
            "tail",
            "other",
          ]),
        `the plots are the robot's groups (${groups.join(" ")})`,
      );
      const rfLabels = await legendLabels(page, "rfleg");
      check(
        rfLabels.includes("RFLEG J1") &&
          rfLabels.includes("RFLEG J1 ref") &&
          rfLabels.includes("RFLEG J1 pwm"),
        "a leg's plot has each joint's value, ref_value and pwm",
      );
      check(
        JSON.stringify(await legendLabels(page, "other")) ===
          JSON.stringify(["t", "PRM R9 C1 SENSOR X9"]),
        "the primitive the robot model does not know is plotted under other",
      );
      const titles = await page.locator(".plot:not([hidden]) h2").allTextContents();
      check(
        titles[0] === "Body acceleration (m/s²)" &&
          titles[4] === "Right front leg (°; pwm in 1/512)",
        `the plots say their units (${titles[0]}; ${titles[4]})`,
      );
    },
  },
  {
    name: "pause",
    robot: ["--loop"],
    async run(page) {
      await everyPlotHasFrames(page);
      // Paused, the table and the plots stay as they are while frames go on
      // arriving.
      await page.click("#pause");
      const pausedTable = await tableSnapshot(page);
      const pausedNewest = await page.locator(".plot").first().getAttribute("data-newest");
      const receivedAtPause = await framesReceived(page);
      // Two records' worth more, and a draw's interval (the status line is
      // written by the same draw that would update the plots).
      await page.waitForFunction(
        (before) =>
          Number(document.querySelector("#status").dataset.framesReceived) > before + 2 * 4 * 35,
        receivedAtPause,
        { timeout: 10000 },
      );
      check(true, "frames go on arriving while paused");
      check(
        JSON.stringify(await tableSnapshot(page)) === JSON.stringify(pausedTable) &&
          (await page.locator(".plot").first().getAttribute("data-newest")) === pausedNewest,
        "pausing stops the table's and the plots' updates",
      );
      await page.click("#pause");
      await page.waitForFunction(
        (before) => document.querySelector(".plot").dataset.newest !== before,
        pausedNewest,
        { timeout: 10000 },
      );
      check(
        JSON.stringify(await tableSnapshot(page)) !== JSON.stringify(pausedTable),
        "resuming restarts the updates",
      );
    },
  },
  {
    name: "window",
    robot: ["--loop"],
    async run(page) {
      // The frames drawn span the window, once that much has come.
      await accSpanWithin(page, 3, 10);
      await page.selectOption("#window", "2");
      await accSpanWithin(page, 1.9, 2);
      check(true, "a 2 s window shows 2 s of frames");
      await page.selectOption("#window", "10");
      await accSpanWithin(page, 3, 10);
      check(true, "the 10 s window shows more again");
    },
  },
  {
    name: "selector",
    robot: ["--loop"],
    async run(page) {
      await everyPlotHasFrames(page);
      // Hiding a primitive removes its series; showing it brings it back.
      await page.click("#selector summary");
      await page.uncheck('#selector-list input[data-topic="/sensors/acc_x"]');
      const hidden = await legendLabels(page, "acc");
      check(
        !hidden.includes("ACC X") && hidden.includes("ACC Y") && hidden.includes("ACC Z"),
        `hiding ACC X removes its series (${hidden.join(", ")})`,
      );
      await page.check('#selector-list input[data-topic="/sensors/acc_x"]');
      check(
        (await legendLabels(page, "acc")).includes("ACC X"),
        "showing ACC X brings its series back",
      );
    },
  },
  {
    name: "console",
    robot: ["--loop"],
    async run(page, robot) {
      // The console channel: a typed line makes the object print its report,
      // from its first line to its last, below the end of the report before,
      // which the page was shown when it came.
      await everyPlotHasFrames(page);
      robot.stdin.write("\n");
      const report =
        /^ZOD-5 numData \d+ frameNumber \d+\n(.*\n)*ACC X {6}\| \[ ?\d+\] val {4}(-?\d+ ){3}-?\d+\n(.*\n)*TAIL PAN {3}\| \[ ?\d+\] val {4}(-?\d+ ){3}-?\d+$/m;
      await page
        .waitForFunction(
          (source) => new RegExp(source, "m").test(document.querySelector("#console").innerText),
          report.source,
          { timeout: 10000 },
        )
        .catch(() => {});
      const consoleText = await page.locator("#console").innerText();
      check(report.test(consoleText), "the console shows the object's report as it scrolls");
    },
  },
  {
    name: "replay",
    robot: [],
    async run(page) {
      // A page left alone, from the start of the replay to its end.
      await page.waitForFunction(
        () => document.querySelector("#status").dataset.connection === "connected",
        null,
        { timeout: 10000 },
      );
      const startedAt = Date.now();
      await page.waitForFunction(
        (near) => Number(document.querySelector("#status").dataset.newestRecord) >= near,
        Number(lastRecord) - 32,
        { timeout: kRecords * 32 + 30000 },
      );
      const streaming = await status(page);
      check(
        /^connected to robothost at 127\.0\.0\.1:\d+ · [\d.]+ records\/s · \d+ records dropped/.test(
          streaming.text,
        ),
        `the status line says the connection, the rate and the records dropped (${streaming.text})`,
      );
      const rate = Number(/([\d.]+) records\/s/.exec(streaming.text)?.[1]);
      const robotRate =
        ((Number(streaming.newestRecord) - Number(streaming.firstRecord)) * 1000) /
        (Date.now() - startedAt);
      console.log(
        `rate: page ${rate.toFixed(2)} records/s, robot ${robotRate.toFixed(2)} records/s, ` +
          `ratio ${(rate / robotRate).toFixed(3)}`,
      );
      await page.screenshot({
        path: path.join(args.work, "dashboard.png"),
        clip: { x: 0, y: 0, width: 1920, height: 1080 },
      });

      // The end of the replay: the table holds the recording's last record ...
      await page.waitForFunction(
        (last) => {
          const cell = document.querySelector('#table tbody tr td[data-field="record"]');
          return cell && cell.textContent === last;
        },
        lastRecord,
        { timeout: 30000 },
      );
      // ... once every channel's last frame has been drawn: every frame
      // received reached a draw.
      await page
        .waitForFunction(
          () => {
            const s = document.querySelector("#status").dataset;
            return (
              Number(s.framesShown) + Number(s.framesAgedOut) + Number(s.framesCleared) ===
              Number(s.framesReceived)
            );
          },
          null,
          { timeout: 30000 },
        )
        .catch(() => {});
      const table = await tableSnapshot(page);
      check(
        table.length === kPrimitives,
        `the table has a row for each of the ${kPrimitives} primitives`,
      );
      const wrong = table.filter((row) => {
        const want = expected.get(row.locator);
        return !want || kFields.some((field) => row[field] !== want[field]);
      });
      check(
        wrong.length === 0,
        `the table's newest values are the recording's last record` +
          (wrong.length ? ` (differ: ${wrong.map((row) => row.name).join(", ")})` : ""),
      );

      const offScreen = await page
        .locator(".plot")
        .evaluateAll((plots) =>
          plots
            .filter((plot) => plot.getBoundingClientRect().bottom > innerHeight)
            .map((plot) => plot.dataset.group),
        );
      check(
        offScreen.length === 0,
        `every plot is on screen${offScreen.length ? ` (not: ${offScreen.join(", ")})` : ""}`,
      );
      const end = await status(page);
      const first = BigInt(end.firstRecord);
      const newest = BigInt(end.newestRecord);
      // Sent to this page: every frame of the records after the one under way
      // at connection (which may be partial), but for records the server
      // reported it left out.
      const framesPerRecord = kFramesPerRecord * kPrimitives;
      const whole = Number(newest - first) * framesPerRecord;
      const received = Number(end.framesReceived);
      const dropped = Number(end.serverDropped);
      const lost = Number(end.serverLostRecords);
      console.log(
        `frames: received ${received}, shown ${end.framesShown}, aged out ${end.framesAgedOut}, ` +
          `cleared ${end.framesCleared} (${end.restarts} restarts), ` +
          `records ${first}..${newest}, dropped ${end.recordsDropped} records (server: ${dropped} ` +
          `messages dropped, ${lost} records left out), draw ${end.drawMillisMean} ms mean, ` +
          `${end.drawMillisMax} ms max`,
      );
      // Conservation: no frame comes twice or from nowhere, and each one
      // missing was reported, dropped from the page's queue (a message each
      // at least) or left out with its record.
      check(
        received <= whole + framesPerRecord,
        `no more frames received than sent (${received} of ${whole})`,
      );
      check(
        whole - received <= dropped + lost * framesPerRecord,
        `every frame not received was reported dropped (${whole - received} missing)`,
      );
      check(
        Number(end.framesShown) + Number(end.framesAgedOut) + Number(end.framesCleared) ===
          received,
        "every frame received was drawn, aged out or cleared",
      );
      check(end.framesAgedOut === "0", "the page drew every frame while it was in the window");
      // A channel whose times go back is taken for a source that started
      // again, and its frames are cleared: frame times never go back.
      check(end.restarts === "0", `no channel's times went back (${end.restarts} times)`);
      await page.screenshot({ path: path.join(args.work, "dashboard-full.png"), fullPage: true });
    },
  },
  {
    name: "late",
    robot: ["--fast"],
    // Under --fast the object prints its first report and waits at its
    // prompt, and nothing more happens: the page comes then.
    async before(robot) {
      await until(() => robot.out.endsWith("Hit return key> "), 10000, "the object's first prompt");
    },
    async run(page, robot) {
      // It shows the record the object printed, in every plot and the
      // table, and the console's last screen.
      await page.waitForFunction(
        (n) => {
          const records = document.querySelectorAll('#table tbody td[data-field="record"]');
          return records.length === n && [...records].every((td) => td.textContent !== "");
        },
        kPrimitives,
        { timeout: 10000 },
      );
      await everyPlotHasFrames(page);
      const table = await tableSnapshot(page);
      const wrong = table.filter((row) => {
        const want = expectedFirst.get(row.locator);
        return !want || kFields.some((field) => row[field] !== want[field]);
      });
      check(
        table.length === kPrimitives && wrong.length === 0,
        `the table holds the record the object waits on` +
          (wrong.length ? ` (differ: ${wrong.map((row) => row.name).join(", ")})` : ""),
      );
      const screen = robot.out.slice(0, -"Hit return key> ".length).split("\n").slice(-61, -1);
      const shown = (await page.locator("#console").innerText()).split("\n");
      check(
        JSON.stringify(shown) === JSON.stringify(screen),
        `the console shows the terminal's last 60 lines (${shown.length} lines, ending ${shown.at(-1)})`,
      );

      // The values are in the plots' units, the integers on hover.
      const cells = await tableCells(page);
      const unscaled = cells.filter((row) =>
        ["value", "ref_value"].some((field) => {
          const [raw, unit = ""] = row[field].title.split(" ");
          return (
            unit !== row.unit.title || row[field].text !== formatValue(plotUnit(unit), Number(raw))
          );
        }),
      );
      const acc = cells.find((row) => row.name.text === "ACC X");
      check(
        unscaled.length === 0 && acc?.unit.text === "m/s²" && acc?.unit.title === "um/s2",
        `the table shows values in the plots' units (ACC X ${acc?.value.text} ${acc?.unit.text}, ` +
          `title ${acc?.value.title})`,
      );

      // The time axes start at 0, the run's first frame.
      const axes = await page
        .locator(".plot:not([hidden])")
        .evaluateAll((els) => els.map((el) => [el.dataset.axisMin, Number(el.dataset.oldest)]));
      const origin = Number((await status(page)).origin);
      check(
        // (to a microsecond: the page's times are seconds in doubles)
        axes.every(([min, oldest]) => min === "0" && Math.abs(oldest - origin) < 1e-6),
        `every time axis starts at the run's first frame (${JSON.stringify(axes[0])}, origin ${origin})`,
      );

      // A legend shows the values under the cursor, and nothing without it.
      const legendValues = (group) =>
        page.locator(`.plot[data-group="${group}"] .u-legend .u-value`).allTextContents();
      await page.mouse.move(1, 1);
      const away = await page.locator(".u-legend .u-value").allTextContents();
      check(
        away.length > 0 && away.every((text) => text === ""),
        `no legend shows a value without the cursor (${JSON.stringify(away.slice(0, 3))})`,
      );
      const over = await page.locator('.plot[data-group="acc"] .u-over').boundingBox();
      await page.mouse.move(over.x + over.width / 2, over.y + over.height / 2);
      await page
        .waitForFunction(
          () =>
            [...document.querySelectorAll('.plot[data-group="acc"] .u-legend .u-value')].every(
              (v) => v.textContent !== "",
            ),
          null,
          { timeout: 5000 },
        )
        .catch(() => {});
      const under = await legendValues("acc");
      check(
        under.length === 4 && under.every((text) => /^-?\d+\.\d+$/.test(text)),
        `the acc legend shows the values under the cursor (${under.join(", ")})`,
      );

      // Nothing in the table is cut off, whether it sits beside the plots
      // or, at 1280 px, below them.
      for (const width of [1920, 1440, 1280]) {
        await page.setViewportSize({ width, height: 800 });
        await page.waitForFunction((w) => innerWidth === w, width, { timeout: 5000 });
        const cut = await page
          .locator("#table th, #table td")
          .evaluateAll((els) =>
            els.filter((el) => el.scrollWidth > el.clientWidth).map((el) => el.textContent),
          );
        const fits = await page
          .locator("#table")
          .evaluate(
            (el) =>
              el.getBoundingClientRect().right <= el.parentElement.getBoundingClientRect().right,
          );
        check(
          cut.length === 0 && fits,
          `at ${width} px every table cell shows whole` +
            (cut.length ? ` (cut: ${cut.slice(0, 5).join(", ")})` : "") +
            (fits ? "" : " (the table is wider than its place)"),
        );
      }
      await page.screenshot({ path: path.join(args.work, "dashboard-late.png"), fullPage: true });
    },
  },
];

for (const c of cases) {
  if (args.only && c.name !== args.only) continue;
  console.log(`case ${c.name}`);
  const robot = startRobot(c.robot);
  const errors = [];
  let page = null;
  try {
    const port = await robot.port;
    await c.before?.(robot);
    page = await openPage(port, errors);
    await c.run(page, robot);
    check(
      errors.length === 0,
      `the page logs no error${errors.length ? `: ${errors.join("; ")}` : ""}`,
    );
  } catch (error) {
    failures.push(`${c.name}: ${error}`);
    console.log(`FAIL ${c.name}: ${error.stack ?? error}`);
    await page
      ?.screenshot({ path: path.join(args.work, `dashboard-${c.name}-failed.png`), fullPage: true })
      .catch(() => {});
    console.log(`robothost's standard error:\n${robot.errText}`);
  } finally {
    await page?.close().catch(() => {});
    await stopRobot(robot);
  }
}
await context.close();
rmSync(profile, { recursive: true, force: true });
console.log(
  failures.length === 0 ? "dashboard: all checks passed" : `dashboard: ${failures.length} failed`,
);
process.exit(failures.length === 0 ? 0 : 1);
