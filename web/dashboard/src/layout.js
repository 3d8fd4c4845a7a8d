// Which plot shows which primitive, and in which unit. Channels are found by
// topic (/sensors/<name>); a topic no group names goes to "other", so a
// replay of a robot with more primitives still shows everything.

export const kSensorTopicPrefix = "/sensors/";

// kind: "signal" plots value; "switch" plots value in lanes of its own;
// "joint" plots value against ref_value, with pwm on a second axis.
// (One group a line: the table is kept as written.)
// prettier-ignore
export const kGroups = [
  { id: "acc", title: "Body acceleration", kind: "signal", topics: ["acc_x", "acc_y", "acc_z"] },
  { id: "distance", title: "Distance sensors", kind: "signal", topics: ["body_psd", "psd_near", "psd_far"] },
  { id: "head_sensor", title: "Head sensor", kind: "signal", topics: ["head_sensor"] },
  {
    id: "switches",
    title: "Switches",
    kind: "switch",
    topics: ["wlan_sw", "back_sw_f", "back_sw_m", "back_sw_r", "chin_sw",
             "rfleg_sw", "lfleg_sw", "rrleg_sw", "lrleg_sw"],
  },
  { id: "rfleg", title: "Right front leg", kind: "joint", topics: ["rfleg_j1", "rfleg_j2", "rfleg_j3"] },
  { id: "lfleg", title: "Left front leg", kind: "joint", topics: ["lfleg_j1", "lfleg_j2", "lfleg_j3"] },
  { id: "rrleg", title: "Right rear leg", kind: "joint", topics: ["rrleg_j1", "rrleg_j2", "rrleg_j3"] },
  { id: "lrleg", title: "Left rear leg", kind: "joint", topics: ["lrleg_j1", "lrleg_j2", "lrleg_j3"] },
  { id: "head", title: "Head", kind: "joint", topics: ["head_tilt1", "head_pan", "head_tilt2", "mouth"] },
  { id: "tail", title: "Tail", kind: "joint", topics: ["tail_tilt", "tail_pan"] },
  { id: "other", title: "Other", kind: "signal", topics: [] },
];

const kGroupOfName = new Map();
kGroups.forEach((group, index) =>
  group.topics.forEach((name, order) => kGroupOfName.set(name, { group, index, order })),
);

// The robot's integer units, the unit each is plotted and shown in, and the
// digits after the point worth showing there.
const kUnits = {
  "um/s2": { axis: "m/s²", scale: 1e-6, digits: 3 },
  um: { axis: "mm", scale: 1e-3, digits: 1 },
  urad: { axis: "°", scale: 180e-6 / Math.PI, digits: 2 },
  mN: { axis: "mN", scale: 1, digits: 0 },
};

// The plotted unit of a channel's unit: a known one is converted, any other
// is plotted as sent.
export function plotUnit(unit) {
  return kUnits[unit] ?? { axis: unit || "value", scale: 1, digits: 0 };
}

// A value in the channel's unit as text in its plotted unit; "-0.00" shows
// as "0.00".
export function formatValue(unit, raw) {
  const text = (raw * unit.scale).toFixed(unit.digits);
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
}

// "/sensors/rfleg_j1" -> "rfleg_j1"; another topic keeps its whole name.
export function channelName(topic) {
  return topic.startsWith(kSensorTopicPrefix) ? topic.slice(kSensorTopicPrefix.length) : topic;
}

// "rfleg_j1" -> "RFLEG J1", as the console report spells it.
export function channelLabel(topic) {
  return channelName(topic).replaceAll("_", " ").toUpperCase();
}

// Where a sensor channel is shown: its group, and the order of groups and of
// the channels in a group (the order of the report; others after, by topic).
export function placeOf(topic) {
  const known = kGroupOfName.get(channelName(topic));
  if (known) return known;
  return { group: kGroups[kGroups.length - 1], index: kGroups.length - 1, order: Infinity };
}

export function compareChannels(a, b) {
  const pa = placeOf(a.topic);
  const pb = placeOf(b.topic);
  if (pa.index !== pb.index) return pa.index - pb.index;
  if (pa.order !== pb.order) return pa.order < pb.order ? -1 : 1;
  return a.topic < b.topic ? -1 : a.topic > b.topic ? 1 : 0;
}
