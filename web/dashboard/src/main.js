// The dashboard: subscribes to every channel robothost's live server
// advertises on the page's own address, decodes each message with its
// channel's schema text, and shows the sensor channels in plots and a table
// and the console channel as text.
import "uplot/dist/uPlot.min.css";
import "./dashboard.css";

import { parse } from "@foxglove/rosmsg";
import { MessageReader } from "@foxglove/rosmsg2-serialization";

import { FoxgloveClient } from "./foxglove_client.js";
import {
  channelLabel,
  compareChannels,
  formatValue,
  kGroups,
  placeOf,
  plotUnit,
} from "./layout.js";
import { Plot } from "./plots.js";
import { StreamStats } from "./stream_stats.js";
import { Trace } from "./trace.js";

const kMaxWindowSeconds = 60;
const kDrawIntervalMillis = 200;
const kReconnectMillis = 1000;
const kConsoleLines = 2000;
const kTableFields = [
  "record",
  "frame_number",
  "value",
  "signal",
  "pwm",
  "ref_value",
  "ref_signal",
];
// Shown in the plots' unit, the integer sent on hover.
const kScaledFields = new Set(["value", "ref_value"]);
// The standard ROS 2 channels, which carry what the /sensors/ channels show
// for other viewers' panels: not shown here, and not worth a note.
const kStandardSchemas = new Set([
  "sensor_msgs/msg/JointState",
  "sensor_msgs/msg/Imu",
  "sensor_msgs/msg/Range",
  "std_msgs/msg/String",
  "tf2_msgs/msg/TFMessage",
  "rosgraph_msgs/msg/Clock",
]);

const $ = (id) => document.getElementById(id);

const state = {
  client: null,
  connection: "connecting",
  channels: new Map(), // channel id -> channel
  byTopic: new Map(), // topic -> sensor channel, kept across reconnects
  hidden: new Set(), // topics not plotted
  paused: false,
  windowSeconds: Number($("window").value),
  // Where the time axes start: the run's first frame, in seconds of the
  // frames' clock.
  origin: null,
  newestTime: -Infinity,
  // Sensor frames taken in, never reset: a draw is due when it has grown.
  // (Times do not tell: the channels of one record share their frames' times.)
  arrived: 0,
  stats: new StreamStats(),
  serverDropped: 0,
  serverLostRecords: 0,
  framesShown: 0,
  // Frames of plotted channels received and never drawn: older than the
  // window when a draw came (aged out), or cleared when a channel's times
  // went back (restarts counts those). With nothing hidden, shown + aged out
  // + cleared = received.
  framesAgedOut: 0,
  framesCleared: 0,
  restarts: 0,
  drawMillis: { last: 0, max: 0, total: 0, count: 0 },
  pendingConsole: [],
  readers: new Map(), // schema name + text -> MessageReader
  dirtyLayout: true,
  framesPerRecord: 0, // of every sensor channel together
  problems: [],
};

const plots = kGroups.map((group) => new Plot(group, $("plots")));

function readerFor(schemaName, schema) {
  const key = `${schemaName}\n${schema}`;
  let reader = state.readers.get(key);
  if (!reader) {
    reader = new MessageReader(parse(schema, { ros2: true }));
    state.readers.set(key, reader);
  }
  return reader;
}

function note(text) {
  if (state.problems.includes(text)) return;
  state.problems.push(text);
  appendConsole(`[dashboard] ${text}`, "note");
}

// --- connection -----------------------------------------------------------

function connect() {
  const url = `${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/`;
  state.connection = "connecting";
  state.client = new FoxgloveClient(url, {
    onOpen() {
      state.connection = "connected";
    },
    onClose() {
      state.connection = "disconnected";
      state.channels.clear();
      countSensors();
      setTimeout(connect, kReconnectMillis);
    },
    onServerInfo(info) {
      if (state.sessionId !== undefined && info.sessionId !== state.sessionId) startOver();
      state.sessionId = info.sessionId;
      state.serverName = info.name;
    },
    onAdvertise: advertise,
    onUnadvertise(ids) {
      for (const id of ids) state.channels.delete(id);
      countSensors();
    },
    onStatus(status) {
      const dropped = /(\d+) messages dropped/.exec(status.message ?? "");
      if (dropped) state.serverDropped += Number(dropped[1]);
      const lost = /fell behind the robot: (\d+) records/.exec(status.message ?? "");
      if (lost) state.serverLostRecords += Number(lost[1]);
      if (status.level >= 1)
        appendConsole(`[server] ${status.message}`, status.level >= 2 ? "error" : "warn");
    },
    onMessage: receive,
    onProtocolError: note,
  });
}

// A new server run: its records start again, so the old traces go.
function startOver() {
  for (const channel of state.byTopic.values()) {
    channel.trace.clear();
    channel.drawnUpTo = -Infinity;
  }
  state.stats.reset();
  state.origin = null;
  state.newestTime = -Infinity;
  state.serverDropped = 0;
  state.serverLostRecords = 0;
}

function advertise(advertised) {
  const subscribe = [];
  for (const info of advertised) {
    const channel = makeChannel(info);
    if (!channel) continue;
    state.channels.set(info.id, channel);
    subscribe.push(info.id);
  }
  state.client.subscribe(subscribe);
  countSensors();
  state.dirtyLayout = true;
}

function makeChannel(info) {
  if (info.encoding !== "cdr" || (info.schemaEncoding ?? "ros2msg") !== "ros2msg") {
    note(`${info.topic}: encoding ${info.encoding} is not shown`);
    return null;
  }
  let reader;
  try {
    reader = readerFor(info.schemaName, info.schema);
  } catch (error) {
    note(`${info.topic}: schema ${info.schemaName} cannot be read (${error.message})`);
    return null;
  }
  if (info.schemaName === "rcl_interfaces/msg/Log")
    return { kind: "log", topic: info.topic, reader };
  if (!info.topic.startsWith("/sensors/")) {
    if (!kStandardSchemas.has(info.schemaName))
      note(`${info.topic}: ${info.schemaName} is not shown`);
    return null;
  }
  const metadata = info.metadata ?? {};
  // The stream's clock comes with the channel: the frames' stamps alone do
  // not tell how many frames a record holds.
  const framePeriodMicros = Number(metadata.frame_period_us);
  const recordPeriodMicros = Number(metadata.record_period_us);
  if (!(framePeriodMicros > 0 && recordPeriodMicros >= framePeriodMicros)) {
    note(`${info.topic}: no frame and record periods in its metadata, not shown`);
    return null;
  }
  // Room for two of the longest windows of frames.
  const capacity = 2 * Math.ceil((kMaxWindowSeconds * 1e6) / framePeriodMicros) + 1024;
  let sensor = state.byTopic.get(info.topic);
  if (!sensor || sensor.trace.capacity !== capacity) {
    sensor = {
      kind: "sensor",
      topic: info.topic,
      trace: new Trace(capacity),
      newest: null,
      row: null,
      drawnUpTo: -Infinity,
    };
    state.byTopic.set(info.topic, sensor);
  }
  // The server says where the run began, so that a page that comes late
  // counts from there too.
  const firstFrame = Number(metadata.first_frame_ns);
  if (
    state.origin === null &&
    metadata.first_frame_ns !== undefined &&
    Number.isFinite(firstFrame)
  ) {
    state.origin = firstFrame * 1e-9;
  }
  sensor.framesPerRecord = Math.round(recordPeriodMicros / framePeriodMicros);
  sensor.reader = reader;
  sensor.locator = metadata.locator ?? "";
  sensor.rawUnit = metadata.unit ?? "";
  sensor.unit = plotUnit(sensor.rawUnit);
  return sensor;
}

function receive(channelId, bytes) {
  const channel = state.channels.get(channelId);
  if (!channel) return;
  let message;
  try {
    message = channel.reader.readMessage(bytes);
  } catch (error) {
    note(`${channel.topic}: a message that does not decode (${error.message})`);
    return;
  }
  if (channel.kind === "log") {
    const kind = message.level >= 40 ? "error" : message.level >= 30 ? "warn" : "";
    for (const line of String(message.msg).split("\n")) appendConsole(line, kind);
    return;
  }
  const time = message.stamp.sec + message.stamp.nanosec * 1e-9;
  // Record numbers stay far below 2^53 in any run.
  const record = Number(message.record);
  if (state.origin === null) state.origin = time < 1e6 ? 0 : Math.floor(time);
  const newest = channel.trace.newestTime();
  // A source that starts again (a new run on the same server) restarts its times.
  if (time < newest) {
    state.framesCleared += channel.trace.end - channel.trace.firstAfter(channel.drawnUpTo);
    ++state.restarts;
    channel.trace.clear();
    channel.drawnUpTo = -Infinity;
  }
  channel.trace.push(time, message.value, message.ref_value, message.pwm);
  channel.newest = message;
  if (time > state.newestTime) state.newestTime = time;
  ++state.arrived;
  state.stats.frame(record, performance.now(), state.framesPerRecord);
}

function countSensors() {
  let frames = 0;
  for (const channel of state.channels.values()) {
    if (channel.kind === "sensor") frames += channel.framesPerRecord;
  }
  state.framesPerRecord = frames;
}

// --- drawing --------------------------------------------------------------

function layout() {
  const sensors = [...state.byTopic.values()].sort(compareChannels);
  for (const plot of plots) {
    plot.setChannels(
      sensors.filter((c) => placeOf(c.topic).group === plot.group && !state.hidden.has(c.topic)),
    );
  }
  buildTable(sensors);
  buildSelector(sensors);
  resizePlots();
  state.dirtyLayout = false;
}

function resizePlots() {
  for (const plot of plots) plot.resize(plot.body.clientWidth || 600);
}

function buildTable(sensors) {
  const body = $("table").tBodies[0];
  body.replaceChildren();
  for (const channel of sensors) {
    const row = body.insertRow();
    row.dataset.topic = channel.topic;
    row.classList.toggle("hidden-series", state.hidden.has(channel.topic));
    const cells = {};
    for (const [key, text, title] of [
      ["name", channelLabel(channel.topic), channel.topic],
      ["locator", channel.locator, ""],
      ["unit", channel.rawUnit ? channel.unit.axis : "", channel.rawUnit],
    ]) {
      const cell = row.insertCell();
      cell.dataset.field = key;
      cell.textContent = text;
      if (title) cell.title = title;
    }
    for (const field of kTableFields) {
      const cell = row.insertCell();
      cell.dataset.field = field;
      cell.className = "number";
      cells[field] = cell;
    }
    channel.row = { cells, shown: null };
  }
}

function buildSelector(sensors) {
  const list = $("selector-list");
  list.replaceChildren();
  for (const group of kGroups) {
    const members = sensors.filter((c) => placeOf(c.topic).group === group);
    if (members.length === 0) continue;
    const fieldset = document.createElement("fieldset");
    const legend = document.createElement("legend");
    legend.textContent = group.title;
    fieldset.append(legend);
    for (const channel of members) {
      const label = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = !state.hidden.has(channel.topic);
      box.dataset.topic = channel.topic;
      box.addEventListener("change", () => {
        if (box.checked) state.hidden.delete(channel.topic);
        else state.hidden.add(channel.topic);
        state.dirtyLayout = true;
        draw(true);
      });
      label.append(box, ` ${channelLabel(channel.topic)}`);
      fieldset.append(label);
    }
    list.append(fieldset);
  }
}

function updateTable() {
  for (const channel of state.byTopic.values()) {
    const message = channel.newest;
    if (!channel.row || !message || channel.row.shown === message) continue;
    channel.row.shown = message;
    for (const field of kTableFields) {
      const raw = message[field];
      const cell = channel.row.cells[field];
      const text = kScaledFields.has(field) ? formatValue(channel.unit, raw) : String(raw);
      if (cell.textContent !== text) cell.textContent = text;
      if (kScaledFields.has(field)) {
        const title = channel.rawUnit ? `${raw} ${channel.rawUnit}` : String(raw);
        if (cell.title !== title) cell.title = title;
      }
    }
  }
}

function appendConsole(line, kind) {
  state.pendingConsole.push({ line, kind });
}

function flushConsole() {
  if (state.pendingConsole.length === 0) return;
  const view = $("console");
  const atBottom = view.scrollTop + view.clientHeight >= view.scrollHeight - 4;
  const fragment = document.createDocumentFragment();
  for (const item of state.pendingConsole) {
    const div = document.createElement("div");
    div.textContent = item.line;
    if (item.kind) div.className = item.kind;
    fragment.append(div);
  }
  state.pendingConsole = [];
  view.append(fragment);
  while (view.childElementCount > kConsoleLines) view.firstElementChild.remove();
  if (atBottom) view.scrollTop = view.scrollHeight;
}

function updateStatus() {
  const now = performance.now();
  const stats = state.stats;
  const rate = stats.rate(now);
  const status = $("status");
  const parts = [
    `${state.connection}${state.serverName ? ` to ${state.serverName}` : ""} at ${location.host}`,
    `${rate.toFixed(1)} records/s`,
    `${stats.recordsDropped} records dropped`,
  ];
  if (state.serverDropped > 0)
    parts.push(`server dropped ${state.serverDropped} messages for this page`);
  if (state.paused) parts.push("paused");
  status.textContent = parts.join(" · ");
  status.dataset.connection = state.connection;
  Object.assign(status.dataset, {
    framesReceived: String(stats.framesReceived),
    framesShown: String(state.framesShown),
    framesAgedOut: String(state.framesAgedOut),
    framesCleared: String(state.framesCleared),
    restarts: String(state.restarts),
    firstRecord: String(stats.firstRecord ?? ""),
    newestRecord: String(stats.newestRecord ?? ""),
    recordsComplete: String(stats.recordsComplete),
    recordsDropped: String(stats.recordsDropped),
    serverDropped: String(state.serverDropped),
    serverLostRecords: String(state.serverLostRecords),
    origin: String(state.origin ?? ""),
    drawMillisMean: (state.drawMillis.total / Math.max(1, state.drawMillis.count)).toFixed(2),
    drawMillisMax: state.drawMillis.max.toFixed(2),
  });
}

let lastDrawnTime = -Infinity;
let lastDrawnArrival = 0;

function draw(force) {
  const started = performance.now();
  if (state.dirtyLayout) layout();
  flushConsole();
  if (state.paused && force) {
    // A changed selection or window while paused: the same frozen moment.
    for (const plot of plots) plot.draw(lastDrawnTime, state.windowSeconds, state.origin ?? 0);
  } else if (!state.paused) {
    if (state.arrived > lastDrawnArrival || force) {
      // Frames shown: those of a plotted channel newer than its newest drawn
      // before, which this draw still has in its window.
      const windowStart = state.newestTime - state.windowSeconds;
      for (const channel of state.byTopic.values()) {
        const trace = channel.trace;
        if (!state.hidden.has(channel.topic)) {
          const from = trace.firstAtOrAfter(windowStart);
          const fresh = trace.firstAfter(channel.drawnUpTo);
          state.framesShown += trace.end - Math.max(from, fresh);
          state.framesAgedOut += Math.max(0, from - fresh);
        }
        channel.drawnUpTo = trace.newestTime();
      }
      for (const plot of plots) plot.draw(state.newestTime, state.windowSeconds, state.origin ?? 0);
      updateTable();
      lastDrawnTime = state.newestTime;
      lastDrawnArrival = state.arrived;
    }
    // Keep only what the longest window can show.
    for (const channel of state.byTopic.values())
      channel.trace.dropBefore(state.newestTime - kMaxWindowSeconds);
  }
  updateStatus();
  const spent = performance.now() - started;
  state.drawMillis.total += spent;
  state.drawMillis.count += 1;
  state.drawMillis.max = Math.max(state.drawMillis.max, spent);
  state.drawMillis.last = spent;
}

// Draws every kDrawIntervalMillis, and less often when a draw takes long (a
// slow machine, a software-rendered canvas), so that drawing never takes more
// than a quarter of the page's time from receiving. No animation frame is
// asked for in between: an idle frame still costs the page a commit.
function scheduleDraw() {
  const interval = Math.max(kDrawIntervalMillis, 4 * state.drawMillis.last);
  setTimeout(
    () =>
      requestAnimationFrame(() => {
        draw(false);
        scheduleDraw();
      }),
    interval,
  );
}

// --- controls -------------------------------------------------------------

$("pause").addEventListener("click", () => {
  state.paused = !state.paused;
  $("pause").textContent = state.paused ? "Resume" : "Pause";
  $("pause").setAttribute("aria-pressed", String(state.paused));
  draw(false);
});
$("window").addEventListener("change", () => {
  state.windowSeconds = Number($("window").value);
  draw(true);
});
new ResizeObserver(resizePlots).observe($("plots"));

connect();
scheduleDraw();
