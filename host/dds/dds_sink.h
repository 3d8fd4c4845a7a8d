// --dds-publish TOPIC: a sink on the record tap that sends every record on a
// DDS topic (record_topic.h). The kernel thread only copies the record into
// a bounded ring and never waits; a thread of the sink's own sends from the
// ring. A record that finds the ring full is dropped and counted, and Close
// says how many were.
#ifndef HOST_DDS_DDS_SINK_H_
#define HOST_DDS_DDS_SINK_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "host/dds/record_topic.h"
#include "host/sinks/record_sink.h"

namespace host {

class DdsSink : public RecordSink {
 public:
  // Records the ring holds: a burst of a fast run may run this far ahead of
  // the sending thread.
  static constexpr size_t kRingSize = 256;
  // How long Close waits for the matched readers to have every record.
  static constexpr int64_t kLingerNanos = 2'000'000'000;

  // Joins the domain and makes the writer; null and error set on failure.
  static std::unique_ptr<DdsSink> Create(uint32_t domain, const std::string& topic,
                                         std::string& error);
  ~DdsSink() override;

  std::string WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) override;
  // Sends what the ring holds, waits for the readers (kLingerNanos at most)
  // and says what was not sent as made, in one line
  //   dds: TOPIC: WHAT: N[; WHAT: N]...
  // of records dropped at a full ring, records the middleware refused, and
  // records whose entries had frame numbers other than the first entry's
  // (the topic carries one frame number a record). Any of them makes the
  // run's output failed.
  std::string Close() override;

 private:
  struct Slot {
    robot::SensorRecord record;
    uint64_t frame0Micros = 0;
    int64_t tapNanos = 0;
  };

  DdsSink(std::string topic, std::unique_ptr<DdsRecordWriter> writer);
  void Send();

  std::string topic_;
  std::unique_ptr<DdsRecordWriter> writer_;
  std::unique_ptr<std::array<Slot, kRingSize>> ring_;
  // Counters of records put in (kernel thread) and taken out (the sender).
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
  // Changes on every record put in and at close: what the sender waits on.
  std::atomic<uint64_t> events_{0};
  std::atomic<bool> closing_{false};
  uint64_t dropped_ = 0;  // kernel thread
  // The sender's, read after it has ended.
  uint64_t refused_ = 0;
  uint64_t frameNumbersMerged_ = 0;
  std::string firstRefusal_;
  bool closed_ = false;
  std::thread sender_;
};

}  // namespace host

#endif  // HOST_DDS_DDS_SINK_H_
