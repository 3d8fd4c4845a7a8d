// One time-series plot per group of channels, on uPlot. A plot is rebuilt
// whenever its set of shown channels changes, so a hidden primitive has no
// series (and no legend entry) at all.
import uPlot from "uplot";

import { channelLabel } from "./layout.js";

const kPalette = [
  "#1f77b4",
  "#d62728",
  "#2ca02c",
  "#ff7f0e",
  "#9467bd",
  "#8c564b",
  "#e377c2",
  "#17becf",
  "#7f7f7f",
  "#bcbd22",
];
const kPlotHeight = 220;
const kLaneHeight = 0.7; // of a switch's lane of 1

function colour(index) {
  return kPalette[index % kPalette.length];
}

// A legend shows the value under the cursor, and nothing while the cursor
// is elsewhere.
function fixed(digits) {
  return (u, v) => (v == null ? "" : v.toFixed(digits));
}

export class Plot {
  constructor(group, container) {
    this.group = group;
    this.channels = [];
    this.element = document.createElement("section");
    this.element.className = "plot";
    this.element.dataset.group = group.id;
    this.title = document.createElement("h2");
    this.title.textContent = group.title;
    this.body = document.createElement("div");
    this.element.append(this.title, this.body);
    container.append(this.element);
    this.uplot = null;
    this.origin = 0;
  }

  // Shows these channels (already in display order), or hides the plot if
  // there are none.
  setChannels(channels) {
    const same =
      channels.length === this.channels.length &&
      channels.every((channel, i) => channel === this.channels[i]);
    if (same && this.uplot) return;
    this.channels = channels;
    this.uplot?.destroy();
    this.uplot = null;
    this.element.hidden = channels.length === 0;
    this.title.textContent = channels.length
      ? `${this.group.title} (${this.#units()})`
      : this.group.title;
    if (channels.length > 0) this.uplot = new uPlot(this.#options(), this.#emptyData(), this.body);
  }

  resize(width) {
    if (!this.uplot || this.uplot.width === width) return;
    this.uplot.setSize({ width, height: kPlotHeight });
  }

  // Draws the frames of the last `seconds` before `now` (seconds on the
  // frames' clock, `origin` subtracted from each time on the axis, which
  // starts at 0: the first `seconds` of a run fill the window from the
  // left). Returns how many frames it drew.
  draw(now, seconds, origin) {
    if (!this.uplot) return 0;
    const since = now - seconds;
    const tables = this.channels.map((channel) => this.#table(channel, since, origin));
    const data = this.#aligned(tables);
    const min = Math.max(since - origin, 0);
    this.uplot.batch(() => {
      this.uplot.setData(data, false);
      this.uplot.setScale("x", { min, max: Math.max(now - origin, min + seconds) });
    });
    let frames = 0;
    for (const table of tables) frames += table[0].length;
    this.element.dataset.frames = String(frames);
    this.element.dataset.axisMin = String(min);
    const shown = tables.length ? tables[0][0] : [];
    this.element.dataset.oldest = shown.length ? String(shown[0] + origin) : "";
    this.element.dataset.newest = shown.length ? String(shown[shown.length - 1] + origin) : "";
    return frames;
  }

  #table(channel, since, origin) {
    const trace = channel.trace;
    const from = trace.firstAtOrAfter(since);
    const time = trace.column("time", from);
    for (let i = 0; i < time.length; ++i) time[i] -= origin;
    const scale = channel.unit.scale;
    const scaled = (name) => {
      const column = trace.column(name, from);
      for (let i = 0; i < column.length; ++i) column[i] *= scale;
      return column;
    };
    if (this.group.kind === "joint")
      return [time, scaled("value"), scaled("ref"), trace.column("pwm", from)];
    if (this.group.kind === "switch") {
      const lane = this.channels.length - 1 - this.channels.indexOf(channel);
      const value = trace.column("value", from);
      for (let i = 0; i < value.length; ++i) value[i] = lane + (value[i] !== 0 ? kLaneHeight : 0);
      return [time, value];
    }
    return [time, scaled("value")];
  }

  // Every channel of a record has frames at the same times, so the tables
  // share one time column unless a channel lost frames or started later:
  // then uPlot joins them on time.
  #aligned(tables) {
    const first = tables[0][0];
    const same = tables.every(
      ([time]) =>
        time.length === first.length &&
        (time.length === 0 ||
          (time[0] === first[0] && time[time.length - 1] === first[first.length - 1])),
    );
    if (same) return [first, ...tables.flatMap((table) => table.slice(1))];
    return uPlot.join(
      tables.map((table) => [Array.from(table[0]), ...table.slice(1).map((c) => Array.from(c))]),
    );
  }

  // The units of the axes, for the title: the canvas holds the axis labels.
  #units() {
    if (this.group.kind === "switch") return "0 / 1";
    const units = [...new Set(this.channels.map((channel) => channel.unit.axis))].join(", ");
    return this.group.kind === "joint" ? `${units}; pwm in 1/512` : units;
  }

  #emptyData() {
    const perChannel = this.group.kind === "joint" ? 3 : 1;
    return [[], ...Array.from({ length: this.channels.length * perChannel }, () => [])];
  }

  #options() {
    const kind = this.group.kind;
    const unit = this.channels[0].unit;
    const mixedUnits = this.channels.some((channel) => channel.unit.axis !== unit.axis);
    const series = [{ label: "t", value: fixed(3) }];
    const axes = [{ label: "time (s)", values: (u, splits) => splits.map((v) => v.toFixed(1)) }];
    const scales = { x: { time: false } };
    this.channels.forEach((channel, i) => {
      const label = channelLabel(channel.topic);
      const stroke = colour(i);
      if (kind === "joint") {
        series.push({ label, stroke, width: 1.5, value: fixed(channel.unit.digits) });
        // Faint lines rather than dashes: dashed strokes cost far more to draw.
        series.push({
          label: `${label} ref`,
          stroke,
          width: 3,
          alpha: 0.3,
          value: fixed(channel.unit.digits),
        });
        series.push({
          label: `${label} pwm`,
          stroke,
          width: 1,
          alpha: 0.35,
          scale: "pwm",
          value: fixed(0),
        });
      } else if (kind === "switch") {
        const lane = this.channels.length - 1 - i;
        series.push({
          label,
          stroke,
          width: 1.5,
          paths: uPlot.paths.stepped({ align: 1 }),
          value: (u, v) => (v == null ? "" : v - lane > 0 ? "1" : "0"),
        });
      } else {
        series.push({ label, stroke, width: 1.5, value: fixed(channel.unit.digits) });
      }
    });
    if (kind === "switch") {
      const lanes = this.channels.length;
      scales.y = { range: [-0.2, lanes] };
      axes.push({
        label: "pressed / on",
        size: 90,
        splits: () => Array.from({ length: lanes }, (_, lane) => lane + kLaneHeight / 2),
        values: (u, splits) =>
          splits.map((v) => channelLabel(this.channels[lanes - 1 - Math.floor(v)].topic)),
      });
    } else {
      axes.push({ label: mixedUnits ? "value (units differ)" : unit.axis, size: 70 });
    }
    if (kind === "joint") {
      scales.pwm = { range: [-512, 512] };
      axes.push({ scale: "pwm", side: 1, label: "pwm (1/512)", grid: { show: false }, size: 60 });
    }
    return {
      width: Math.max(320, this.body.clientWidth || 600),
      height: kPlotHeight,
      series,
      axes,
      scales,
      legend: { live: true },
      cursor: { drag: { x: false, y: false } },
    };
  }
}
