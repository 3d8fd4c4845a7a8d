import assert from "node:assert/strict";
import { test } from "node:test";

import {
  channelLabel,
  compareChannels,
  formatValue,
  placeOf,
  plotUnit,
} from "../../web/dashboard/src/layout.js";

test("each primitive has its plot, and one the robot model lacks goes to other", () => {
  const cases = [
    ["/sensors/acc_z", "acc"],
    ["/sensors/psd_far", "distance"],
    ["/sensors/head_sensor", "head_sensor"],
    ["/sensors/chin_sw", "switches"],
    ["/sensors/lrleg_j3", "lrleg"],
    ["/sensors/mouth", "head"],
    ["/sensors/tail_pan", "tail"],
    ["/sensors/prm_r9_c1_sensor_x9", "other"],
    ["/sensors/", "other"],
  ];
  for (const [topic, group] of cases) assert.equal(placeOf(topic).group.id, group, topic);
});

test("channels are in the report's order, others after by topic", () => {
  const topics = [
    "/sensors/zz",
    "/sensors/tail_tilt",
    "/sensors/aa",
    "/sensors/acc_y",
    "/sensors/acc_x",
  ];
  const sorted = topics
    .map((topic) => ({ topic }))
    .sort(compareChannels)
    .map((c) => c.topic);
  assert.deepEqual(sorted, [
    "/sensors/acc_x",
    "/sensors/acc_y",
    "/sensors/tail_tilt",
    "/sensors/aa",
    "/sensors/zz",
  ]);
  assert.equal(channelLabel("/sensors/rfleg_j1"), "RFLEG J1");
});

test("the robot's integer units are plotted in readable ones", () => {
  const cases = [
    ["um/s2", 9810000, "m/s²", 9.81],
    ["um", 500000, "mm", 500],
    ["urad", Math.PI * 1e6, "°", 180],
    ["mN", 3000, "mN", 3000],
    ["", 7, "value", 7],
    ["furlong", 7, "furlong", 7],
  ];
  for (const [unit, raw, axis, plotted] of cases) {
    const { axis: shown, scale } = plotUnit(unit);
    assert.equal(shown, axis, unit);
    assert.ok(Math.abs(raw * scale - plotted) < 1e-9, `${unit}: ${raw * scale}`);
  }
});

test("a value shows in its plotted unit, to the digits that unit is worth", () => {
  const cases = [
    ["um/s2", 9806650, "9.807"],
    ["um/s2", -400, "0.000"],
    ["um", 123456, "123.5"],
    ["um", -51, "-0.1"],
    ["urad", -1570796, "-90.00"],
    ["urad", 0, "0.00"],
    ["mN", 2999, "2999"],
    ["", 1, "1"],
    ["furlong", -7, "-7"],
  ];
  for (const [unit, raw, text] of cases)
    assert.equal(formatValue(plotUnit(unit), raw), text, `${unit} ${raw}`);
});
