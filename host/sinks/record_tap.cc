/*
 * Fans records and console text out to the owned sinks and drops a sink at its first failed write.
 * Record numbers the stream and stamps it from the origin; Close, which the destructor also calls,
 * ends the sinks that remain.
 */
#include "host/sinks/record_tap.h"

#include <cstdio>

namespace host {

RecordTap::~RecordTap() {
  if (!closed_ && !report_) {
    report_ = [](const std::string& fault) { std::fprintf(stderr, "%s\n", fault.c_str()); };
  }
  Close();
}

void RecordTap::Add(std::unique_ptr<RecordSink> sink, std::string what) {
  if (sink != nullptr) sinks_.push_back({std::move(sink), std::move(what)});
}

void RecordTap::Fail(const Tapped& tapped, const std::string& fault) {
  failed_ = true;
  if (report_) report_(tapped.what + fault);
}

bool RecordTap::Record(const robot::SensorRecord& record, uint64_t nowMicros) {
  if (!started_) {
    origin_ = nowMicros;
    started_ = true;
  }
  // The stamp comes from the count, not from nowMicros: the records at positions 0, 1 and 2 get
  // the origin plus 0, 1 and 2 record periods.
  const uint64_t frame0Micros = origin_ + records_++ * kRecordPeriodMicros;
  sought_ = false;
  bool written = true;
  for (Tapped& tapped : sinks_) {
    if (tapped.sink == nullptr) continue;
    const std::string fault = tapped.sink->WriteRecord(record, frame0Micros);
    if (fault.empty()) continue;
    // What is lost cannot be made good: the sink takes nothing more and
    // is let go unclosed, its first fault the one reported.
    tapped.sink.reset();
    Fail(tapped, fault);
    written = false;
  }
  return written;
}

void RecordTap::Console(std::string_view text, uint64_t nowMicros) {
  for (const Tapped& tapped : sinks_) {
    if (tapped.sink != nullptr) tapped.sink->WriteConsole(text, nowMicros);
  }
}

bool RecordTap::Close() {
  if (!closed_) {
    closed_ = true;
    for (Tapped& tapped : sinks_) {
      if (tapped.sink == nullptr) continue;
      const std::string fault = tapped.sink->Close();
      // The entry stays in the list with a null sink, so its words still serve Fail.
      tapped.sink.reset();
      if (!fault.empty()) Fail(tapped, fault);
    }
  }
  return !failed_;
}

}  // namespace host
