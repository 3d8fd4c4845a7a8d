// The recent frames of one channel, in arrival order, as columns: time in
// seconds, value, ref_value and pwm. When a column is full the older half is
// dropped by one move, so a push costs O(1) on average. A plot gets copies:
// it redraws from them on its own (a hover, a resize) while the columns move.

export class Trace {
  constructor(capacity) {
    this.capacity = capacity;
    this.time = new Float64Array(capacity);
    this.value = new Float64Array(capacity);
    this.ref = new Float64Array(capacity);
    this.pwm = new Float64Array(capacity);
    this.start = 0;
    this.end = 0;
  }

  get length() {
    return this.end - this.start;
  }

  clear() {
    this.start = 0;
    this.end = 0;
  }

  push(time, value, ref, pwm) {
    if (this.end === this.capacity) this.#compact();
    const i = this.end++;
    this.time[i] = time;
    this.value[i] = value;
    this.ref[i] = ref;
    this.pwm[i] = pwm;
  }

  newestTime() {
    return this.end > this.start ? this.time[this.end - 1] : -Infinity;
  }

  // Forgets frames older than `since` (times only increase within a trace).
  dropBefore(since) {
    while (this.start < this.end && this.time[this.start] < since) ++this.start;
  }

  // Index of the first frame at or after `since`.
  firstAtOrAfter(since) {
    return this.#search((time) => time < since);
  }

  // Index of the first frame after `since`.
  firstAfter(since) {
    return this.#search((time) => time <= since);
  }

  // The first index whose time is not `before` (times only increase).
  #search(before) {
    let lo = this.start;
    let hi = this.end;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (before(this.time[mid])) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // A copy of one column ("time", "value", "ref" or "pwm") from frame `from`
  // to the newest.
  column(name, from) {
    return this[name].slice(from, this.end);
  }

  #compact() {
    const keep = Math.min(this.length, this.capacity >>> 1);
    const from = this.end - keep;
    for (const column of [this.time, this.value, this.ref, this.pwm])
      column.copyWithin(0, from, this.end);
    this.start = Math.max(0, this.start - from);
    this.end = keep;
  }
}
