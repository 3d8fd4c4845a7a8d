// The standard ROS 2 channels of a recording, read with the libraries
// Foxglove uses: each schema parses to the ROS 2 Jazzy definitions of
// @foxglove/rosmsg-msgs-common, and each message decodes to what the
// recording's own SensorFrame messages of the same frame hold, in the
// standard units. The replayed file has a primitive the description does
// not know, which is said once and stays on its own channel.
//
//   node standard_messages_test.mjs ROBOTHOST CSV_FILE URDF_FILE WORKDIR
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { parse } from "@foxglove/rosmsg";
import { ros2jazzy } from "@foxglove/rosmsg-msgs-common";
import { MessageReader } from "@foxglove/rosmsg2-serialization";
import { McapIndexedReader } from "@mcap/core";
import { loadDecompressHandlers } from "@mcap/support";

const [robothost, csvFile, urdfFile, work] = process.argv.slice(2);
mkdirSync(work, { recursive: true });

let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures += 1;
    console.error(`FAIL: ${what}`);
  }
  return ok;
}
const near = (a, b) => Math.abs(a - b) <= 1e-9;

// The joints in the file's order and the primitive each reads.
const kJoints = [
  ["neck_tilt", "PRM:/r1/c1-Joint2:11"],
  ["head_pan", "PRM:/r1/c1/c2-Joint2:12"],
  ["head_tilt", "PRM:/r1/c1/c2/c3-Joint2:13"],
  ["mouth", "PRM:/r1/c1/c2/c3/c4-Joint2:14"],
  ["lf_hip_pitch", "PRM:/r2/c1-Joint2:21"],
  ["lf_hip_roll", "PRM:/r2/c1/c2-Joint2:22"],
  ["lf_knee", "PRM:/r2/c1/c2/c3-Joint2:23"],
  ["rf_hip_pitch", "PRM:/r4/c1-Joint2:41"],
  ["rf_hip_roll", "PRM:/r4/c1/c2-Joint2:42"],
  ["rf_knee", "PRM:/r4/c1/c2/c3-Joint2:43"],
  ["lr_hip_pitch", "PRM:/r3/c1-Joint2:31"],
  ["lr_hip_roll", "PRM:/r3/c1/c2-Joint2:32"],
  ["lr_knee", "PRM:/r3/c1/c2/c3-Joint2:33"],
  ["rr_hip_pitch", "PRM:/r5/c1-Joint2:51"],
  ["rr_hip_roll", "PRM:/r5/c1/c2-Joint2:52"],
  ["rr_knee", "PRM:/r5/c1/c2/c3-Joint2:53"],
  ["tail_tilt", "PRM:/r6/c1-Joint2:61"],
  ["tail_pan", "PRM:/r6/c2-Joint2:62"],
];
const kRanges = [
  ["/range/body_psd", "PRM:/p1-Sensor:p1", "body_psd_link", 0.1, 0.9],
  ["/range/psd_near", "PRM:/r1/c1/c2/c3/p1-Sensor:p1", "psd_near_link", 0.05, 0.5],
  ["/range/psd_far", "PRM:/r1/c1/c2/c3/p2-Sensor:p2", "psd_far_link", 0.2, 1.5],
];
const kUnknown = "PRM:/r9/c1-Joint2:91";
const kNearPsd = kRanges[1][1];
const kFarPsd = kRanges[2][1];

// The URDF's joints, read with a pattern: the file is ours and regular.
const urdf = readFileSync(urdfFile, "utf8");
const urdfJoints = new Map();
for (const [, name, type, body] of urdf.matchAll(
  /<joint name="([^"]+)" type="([^"]+)">([\s\S]*?)<\/joint>/g,
)) {
  const numbers = (tag, key) =>
    body
      .match(new RegExp(`<${tag}[^>]* ${key}="([^"]+)"`))[1]
      .split(" ")
      .map(Number);
  urdfJoints.set(name, {
    type,
    parent: body.match(/<parent link="([^"]+)"/)[1],
    child: body.match(/<child link="([^"]+)"/)[1],
    xyz: numbers("origin", "xyz"),
    rpy: numbers("origin", "rpy"),
    axis: type === "revolute" ? numbers("axis", "xyz") : null,
  });
}
check(
  JSON.stringify([...urdfJoints].filter(([, j]) => j.type === "revolute").map(([n]) => n)) ===
    JSON.stringify(kJoints.map(([n]) => n)),
  "the URDF's moving joints are not the joints in this order",
);

// The replayed file: the test file with a joint of another robot beside the
// others, the far distance sensor nearer than its minimum once and the near
// one with nothing in its range once.
const csvPath = join(work, "replayed.csv");
{
  const lines = readFileSync(csvFile, "latin1").trimEnd().split("\n");
  const out = [lines[0]];
  let record = null;
  const extra = (r, f0) =>
    [0, 1, 2, 3].map((k) => `${r},${f0 + k},${kUnknown},${k},${1000 * k},0,0,0,0`);
  let frame0 = 0;
  for (const line of lines.slice(1)) {
    const fields = line.split(",");
    if (record !== null && fields[0] !== record) out.push(...extra(record, frame0));
    if (fields[0] !== record) frame0 = Number(fields[1]);
    record = fields[0];
    if (fields[2] === kFarPsd && fields[0] === "1" && fields[3] === "2") {
      fields[4] = "200000";
      fields[5] = "1";
    }
    if (fields[2] === kNearPsd && fields[0] === "2" && fields[3] === "1") {
      fields[4] = "500000";
      fields[5] = "1";
    }
    out.push(fields.join(","));
  }
  out.push(...extra(record, frame0));
  writeFileSync(csvPath, out.join("\n") + "\n");
}
const mcapPath = join(work, "standard.mcap");
const result = spawnSync(
  robothost,
  ["--fast", "--quiet", "--replay", csvPath, "--record", mcapPath],
  { cwd: work, input: "\n\n\n", timeout: 60_000 },
);
check(result.status === 0, `robothost: exit ${result.status}: ${result.stderr}`);
check(
  result.stderr.toString() ===
    `robothost: --replay ${csvPath}: ${kUnknown} is not in the robot description: its readings ` +
      "go on its SensorFrame channel only\n",
  `standard error: ${result.stderr}`,
);

const bytes = new Uint8Array(readFileSync(mcapPath));
const reader = await McapIndexedReader.Initialize({
  readable: {
    size: async () => BigInt(bytes.length),
    read: async (offset, length) => bytes.subarray(Number(offset), Number(offset + length)),
  },
  decompressHandlers: await loadDecompressHandlers(),
});

// Each schema against the distribution's definitions, dependencies too.
const kStandard = [
  "sensor_msgs/msg/JointState",
  "sensor_msgs/msg/Imu",
  "sensor_msgs/msg/Range",
  "std_msgs/msg/String",
  "tf2_msgs/msg/TFMessage",
  "rosgraph_msgs/msg/Clock",
];
const readers = new Map();
const schemaNames = new Set();
for (const [id, schema] of reader.schemasById) {
  const definitions = parse(new TextDecoder().decode(schema.data), { ros2: true });
  readers.set(id, new MessageReader(definitions));
  schemaNames.add(schema.name);
  if (!kStandard.includes(schema.name)) continue;
  const [root, ...dependencies] = definitions;
  const want = ros2jazzy[schema.name.replace("/msg/", "/")];
  check(
    JSON.stringify(root.definitions) === JSON.stringify(want.definitions),
    `${schema.name}: ${JSON.stringify(root.definitions)}`,
  );
  for (const dependency of dependencies) {
    check(
      JSON.stringify(dependency.definitions) ===
        JSON.stringify(ros2jazzy[dependency.name]?.definitions),
      `${schema.name}: ${dependency.name}: ${JSON.stringify(dependency.definitions)}`,
    );
  }
}
for (const name of kStandard) check(schemaNames.has(name), `no schema ${name}`);

// Every message by topic, decoded, in log time order.
const byTopic = new Map();
let first = null;
for await (const message of reader.readMessages({ validateCrcs: true })) {
  const channel = reader.channelsById.get(message.channelId);
  const decoded = readers.get(channel.schemaId).readMessage(message.data);
  const entry = { logTime: message.logTime, decoded, channel };
  first ??= entry;
  if (!byTopic.has(channel.topic)) byTopic.set(channel.topic, []);
  byTopic.get(channel.topic).push(entry);
}
const frames = new Map(); // "locator/logTime" -> SensorFrame
for (const [topic, messages] of byTopic) {
  if (!topic.startsWith("/sensors/")) continue;
  for (const { logTime, decoded, channel } of messages) {
    frames.set(`${channel.metadata.get("locator")}/${logTime}`, decoded);
  }
}
const frameOf = (locator, logTime) => frames.get(`${locator}/${logTime}`);
const nanosOf = (stamp) => BigInt(stamp.sec) * 1_000_000_000n + BigInt(stamp.nanosec);
const kFrames = 12;

check(first?.channel.topic === "/robot_description", `first message on ${first?.channel.topic}`);
const description = byTopic.get("/robot_description") ?? [];
check(description.length === 1 && description[0].decoded.data === urdf, "/robot_description");
check(frames.size === 35 * kFrames, `${frames.size} sensor frames`);
check(byTopic.has("/sensors/prm_r9_c1_joint2_91"), "the unknown joint's own channel");

function checkJointStates(topic, field, withVelocity) {
  const messages = byTopic.get(topic) ?? [];
  check(messages.length === kFrames, `${topic}: ${messages.length} messages`);
  let last = null;
  for (const { logTime, decoded } of messages) {
    const what = `${topic} at ${logTime}`;
    check(nanosOf(decoded.header.stamp) === logTime, `${what}: stamp`);
    check(
      JSON.stringify(decoded.name) === JSON.stringify(kJoints.map(([n]) => n)),
      `${what}: names`,
    );
    const want = kJoints.map(([, locator]) => frameOf(locator, logTime)[field] / 1e6);
    check(JSON.stringify([...decoded.position]) === JSON.stringify(want), `${what}: position`);
    check(decoded.effort.length === 0, `${what}: effort`);
    if (!withVelocity || last === null) {
      check(decoded.velocity.length === 0, `${what}: velocity on a first frame`);
    } else {
      const seconds = Number(logTime - last.logTime) / 1e9;
      check(
        decoded.velocity.length === want.length &&
          want.every((p, i) => near(decoded.velocity[i], (p - last.want[i]) / seconds)),
        `${what}: velocity ${decoded.velocity}`,
      );
    }
    last = { logTime, want };
  }
}
checkJointStates("/joint_states", "value", true);
checkJointStates("/joint_commands", "ref_value", false);

for (const { logTime, decoded } of byTopic.get("/imu") ?? []) {
  const what = `/imu at ${logTime}`;
  const axis = (locator) => frameOf(locator, logTime).value / 1e6;
  const a = decoded.linear_acceleration;
  check(a.x === axis("PRM:/a2-Sensor:a2"), `${what}: x`);
  check(a.y === axis("PRM:/a1-Sensor:a1"), `${what}: y`);
  check(a.z === axis("PRM:/a3-Sensor:a3"), `${what}: z`);
  check(decoded.header.frame_id === "imu_link", `${what}: frame`);
  check(decoded.orientation_covariance[0] === -1, `${what}: orientation unknown`);
  check(decoded.angular_velocity_covariance[0] === -1, `${what}: angular velocity unknown`);
  check(decoded.linear_acceleration_covariance.length === 9, `${what}: covariance`);
}
check(byTopic.get("/imu")?.length === kFrames, "/imu messages");

const seenInf = new Set();
for (const [topic, locator, link, min, max] of kRanges) {
  const messages = byTopic.get(topic) ?? [];
  check(messages.length === kFrames, `${topic}: ${messages.length} messages`);
  for (const { logTime, decoded } of messages) {
    const what = `${topic} at ${logTime}`;
    const frame = frameOf(locator, logTime);
    let want = Math.fround(frame.value / 1e6);
    if (frame.signal & 1) want = frame.value <= (min + max) * 5e5 ? -Infinity : Infinity;
    if (!Number.isFinite(want)) seenInf.add(want);
    check(decoded.range === want, `${what}: range ${decoded.range}, want ${want}`);
    check(decoded.min_range === Math.fround(min) && decoded.max_range === Math.fround(max), what);
    check(decoded.radiation_type === 1 && decoded.header.frame_id === link, `${what}: type, link`);
    check(nanosOf(decoded.header.stamp) === logTime, `${what}: stamp`);
  }
}
check(seenInf.has(Infinity) && seenInf.has(-Infinity), "out of range either way");

// The transforms: each joint's origin, turned by its angle about its axis.
function checkTransform(t, joint, angle, what) {
  check(t.header.frame_id === joint.parent && t.child_frame_id === joint.child, `${what}: frames`);
  const { x, y, z } = t.transform.translation;
  check(near(x, joint.xyz[0]) && near(y, joint.xyz[1]) && near(z, joint.xyz[2]), `${what}: xyz`);
  const q = t.transform.rotation;
  if (joint.axis === null) {
    // The fixed joints turn about y alone, if at all.
    const half = joint.rpy[1] / 2;
    check(near(q.y, Math.sin(half)) && near(q.w, Math.cos(half)), `${what}: rotation`);
    return;
  }
  const s = Math.sin(angle / 2);
  check(
    near(q.x, joint.axis[0] * s) &&
      near(q.y, joint.axis[1] * s) &&
      near(q.z, joint.axis[2] * s) &&
      near(q.w, Math.cos(angle / 2)),
    `${what}: rotation ${JSON.stringify(q)} at ${angle}`,
  );
}
const tfs = byTopic.get("/tf") ?? [];
check(tfs.length === kFrames, `/tf: ${tfs.length} messages`);
for (const { logTime, decoded } of tfs) {
  check(decoded.transforms.length === kJoints.length, `/tf at ${logTime}: count`);
  decoded.transforms.forEach((t, i) => {
    const [name, locator] = kJoints[i];
    check(nanosOf(t.header.stamp) === logTime, `/tf ${name}: stamp`);
    checkTransform(t, urdfJoints.get(name), frameOf(locator, logTime).value / 1e6, `/tf ${name}`);
  });
}
const statics = byTopic.get("/tf_static") ?? [];
const fixed = [...urdfJoints].filter(([, j]) => j.type === "fixed");
check(statics.length === 1 && statics[0].decoded.transforms.length === fixed.length, "/tf_static");
statics[0]?.decoded.transforms.forEach((t, i) => {
  checkTransform(t, fixed[i][1], 0, `/tf_static ${fixed[i][0]}`);
});

const clocks = byTopic.get("/clock") ?? [];
check(clocks.length === kFrames, `/clock: ${clocks.length} messages`);
for (const { logTime, decoded } of clocks) {
  check(nanosOf(decoded.clock) === logTime, `/clock at ${logTime}`);
}

process.exit(failures === 0 ? 0 : 1);
