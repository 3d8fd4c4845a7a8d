// A sink on the record tap that hands everything to a sink the caller keeps
// (a test or a benchmark reads what it collected after the run, while the
// tap owns what it is given and lets it go when it closes).
#ifndef TESTS_SUPPORT_SHARED_SINK_H_
#define TESTS_SUPPORT_SHARED_SINK_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host/sinks/record_sink.h"

namespace testsupport {

class SharedSink final : public host::RecordSink {
 public:
  explicit SharedSink(std::shared_ptr<host::RecordSink> sink) : sink_(std::move(sink)) {}
  std::string WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) override {
    return sink_->WriteRecord(record, frame0Micros);
  }
  void WriteConsole(std::string_view text, uint64_t nowMicros) override {
    sink_->WriteConsole(text, nowMicros);
  }
  std::string Close() override { return sink_->Close(); }

  // What TapConfig::more takes: a maker of a SharedSink of sink.
  static std::function<std::unique_ptr<host::RecordSink>()> Of(
      std::shared_ptr<host::RecordSink> sink) {
    return [sink = std::move(sink)] { return std::make_unique<SharedSink>(sink); };
  }

 private:
  std::shared_ptr<host::RecordSink> sink_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SHARED_SINK_H_
