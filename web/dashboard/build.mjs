// Bundles the dashboard into the files robothost serves (index.html,
// dashboard.js, dashboard.css in OUT) and writes them into a C++ source (CC)
// that robothost is linked with, so the binary serves the page on its own.
//
//   node build.mjs --modules NODE_MODULES --out OUT --cc CC
//
// The npm packages come from NODE_MODULES (installed by `npm ci` in the build
// tree, so the source tree stays as checked out).
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const here = path.dirname(fileURLToPath(import.meta.url));
const { values: args } = parseArgs({
  options: { modules: { type: "string" }, out: { type: "string" }, cc: { type: "string" } },
});
if (!args.modules || !args.out || !args.cc) {
  console.error("usage: node build.mjs --modules NODE_MODULES --out OUT --cc CC");
  process.exit(2);
}
const modules = path.resolve(args.modules);
const require = createRequire(path.join(modules, "..", "package.json"));
const esbuild = require("esbuild");

await mkdir(args.out, { recursive: true });
await esbuild.build({
  entryPoints: { dashboard: path.join(here, "src", "main.js") },
  bundle: true,
  minify: true,
  format: "iife",
  target: ["chrome109", "firefox115", "safari16"],
  nodePaths: [modules],
  outdir: args.out,
  logLevel: "warning",
});
const html = await readFile(path.join(here, "src", "index.html"));
await writeFile(path.join(args.out, "index.html"), html);

const assets = [
  { path: "/", file: "index.html", type: "text/html; charset=utf-8" },
  { path: "/dashboard.js", file: "dashboard.js", type: "text/javascript; charset=utf-8" },
  { path: "/dashboard.css", file: "dashboard.css", type: "text/css; charset=utf-8" },
];
const arrays = [];
const rows = [];
for (const [i, asset] of assets.entries()) {
  const bytes = await readFile(path.join(args.out, asset.file));
  const lines = [];
  for (let at = 0; at < bytes.length; at += 24) {
    lines.push(
      "    " +
        Array.from(
          bytes.subarray(at, at + 24),
          (b) => `0x${b.toString(16).padStart(2, "0")},`,
        ).join(""),
    );
  }
  arrays.push(
    `// ${asset.file}\nconstexpr unsigned char kAsset${i}[] = {\n${lines.join("\n")}\n};`,
  );
  rows.push(`    {"${asset.path}", "${asset.type}", Bytes(kAsset${i}, sizeof kAsset${i})},`);
}
const source = `// Made by web/dashboard/build.mjs from the dashboard's bundle.
#include "host/dashboard/dashboard_assets.h"

namespace dashboard {
namespace {

std::string_view Bytes(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

${arrays.join("\n\n")}

}  // namespace

std::span<const Asset> Assets() {
  static const Asset assets[] = {
${rows.join("\n")}
  };
  return assets;
}

}  // namespace dashboard
`;
await writeFile(args.cc, source);
