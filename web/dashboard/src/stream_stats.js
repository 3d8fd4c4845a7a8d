// What the status line says about the stream: the record rate and the
// records that did not reach this client. A record counts as dropped when a
// frame of it is missing on any subscribed sensor channel; a record is judged
// once records well after it have arrived, since the server sends a record's
// messages together and drops the oldest queued first.

const kSettleRecords = 8;
// Long enough that the bursts in which a busy page takes its messages even out.
const kRateWindowMillis = 4000;

export class StreamStats {
  constructor() {
    this.reset();
  }

  reset() {
    this.framesOfRecord = new Map(); // record -> frames received
    this.firstRecord = null;
    this.newestRecord = null;
    this.judgedUpTo = null;
    this.recordsDropped = 0;
    this.recordsComplete = 0;
    this.framesReceived = 0;
    this.arrivals = []; // millis of each new record
    this.firstArrival = null;
  }

  // A sensor frame of `record` arrived at `millis`; `framesPerRecord` is what
  // a complete record brings (4 frames on each subscribed sensor channel).
  frame(record, millis, framesPerRecord) {
    ++this.framesReceived;
    if (this.firstRecord === null) {
      this.firstRecord = record;
      this.firstArrival = millis;
      this.newestRecord = record;
      this.arrivals.push(millis);
      this.judgedUpTo = record; // the record under way at connection may be partial
    }
    if (record <= this.judgedUpTo) return;
    const count = (this.framesOfRecord.get(record) ?? 0) + 1;
    this.framesOfRecord.set(record, count);
    if (record > this.newestRecord) {
      // Records between the newest and this one that never showed a frame
      // were lost whole.
      if (record > this.newestRecord + 1) {
        for (let r = this.newestRecord + 1; r < record; ++r) this.framesOfRecord.set(r, 0);
      }
      this.newestRecord = record;
      this.arrivals.push(millis);
      this.#judge(framesPerRecord);
    }
  }

  // Records a second over a recent window of arrivals (a shorter one just
  // after the first record, but at least a second).
  rate(millis) {
    while (this.arrivals.length > 0 && this.arrivals[0] < millis - kRateWindowMillis)
      this.arrivals.shift();
    const window = Math.max(1000, Math.min(kRateWindowMillis, millis - this.firstArrival));
    return (this.arrivals.length * 1000) / window;
  }

  #judge(framesPerRecord) {
    const settled = this.newestRecord - kSettleRecords;
    for (let r = this.judgedUpTo + 1; r <= settled; ++r) {
      const count = this.framesOfRecord.get(r) ?? 0;
      this.framesOfRecord.delete(r);
      if (count >= framesPerRecord) ++this.recordsComplete;
      else ++this.recordsDropped;
      this.judgedUpTo = r;
    }
  }
}
