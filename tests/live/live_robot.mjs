// What the live server's Node.js tests share: checks that let the run go
// on, waits with a bound, and a robothost that records a run of the
// synthetic robot and then serves it on a port of its choosing.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";

let failures = 0;
export function check(ok, what) {
  if (!ok) {
    failures += 1;
    console.error(`FAIL: ${what}`);
  }
}
export const failed = () => failures > 0;

// Resolves once cond() holds, checked every 20 ms; rejects after ms.
export function until(cond, ms, what) {
  return new Promise((resolve, reject) => {
    const end = Date.now() + ms;
    const poll = setInterval(() => {
      if (cond()) {
        clearInterval(poll);
        resolve();
      } else if (Date.now() > end) {
        clearInterval(poll);
        reject(new Error(`timed out: ${what}`));
      }
    }, 20);
  });
}

export function withTimeout(promise, ms, what) {
  return Promise.race([
    promise,
    new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out: ${what}`)), ms)),
  ]);
}

// Empties work and records `records` records of the synthetic robot there
// (a record per return key); returns the recording's path.
export function recordRun(robothost, work, records) {
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  const csv = join(work, "run.csv");
  const made = spawnSync(
    robothost,
    ["--fast", "--records", String(records), "--record", csv, "--fs-root", join(work, "fs")],
    { input: "\n".repeat(records), stdio: ["pipe", "ignore", "pipe"], timeout: 60_000 },
  );
  if (made.status !== 0)
    throw new Error(`recording failed (${made.status} ${made.error}): ${made.stderr}`);
  return csv;
}

// Starts robothost with args and --serve 0, and waits for the address it
// serves on. stdout and stderr grow as robothost writes; exited resolves
// to the exit status, or the signal that ended it.
export async function serve(robothost, work, args) {
  const robot = spawn(robothost, [...args, "--serve", "0", "--fs-root", join(work, "fs")], {
    stdio: ["pipe", "pipe", "pipe"],
  });
  const run = { robot, url: null, stdout: "", stderr: "" };
  run.exited = new Promise((resolve) =>
    robot.on("exit", (code, signal) => resolve(code ?? signal)),
  );
  robot.stdout.on("data", (chunk) => (run.stdout += chunk));
  run.url = await withTimeout(
    new Promise((resolve, reject) => {
      robot.stderr.on("data", (chunk) => {
        run.stderr += chunk;
        const found = /live server on (ws:\/\/127\.0\.0\.1:\d+)/.exec(run.stderr);
        if (found) resolve(found[1]);
      });
      robot.on("exit", (code) => reject(new Error(`robothost exited (${code}): ${run.stderr}`)));
    }),
    10_000,
    "the server's address on standard error",
  );
  return run;
}

// Runs the test's main: its error, or a failed check, fails the test.
export function runMain(main) {
  main().then(
    () => process.exit(failures > 0 ? 1 : 0),
    (error) => {
      console.error(`FAIL: ${error.message}`);
      process.exit(1);
    },
  );
}
