// --dds-publish TOPIC: a sink on the record tap that sends every record on a
// DDS topic (record_topic.h). The kernel thread only copies the record into
// the hand-over (host/sinks/sink_handover.h) and never waits; a thread of the
// sink's own sends from it. A record that finds no room is dropped and
// counted, and Close says how many were.
#ifndef HOST_DDS_DDS_SINK_H_
#define HOST_DDS_DDS_SINK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "host/dds/record_topic.h"
#include "host/sinks/record_sink.h"
#include "host/sinks/sink_handover.h"

namespace host {

class DdsSink : public RecordSink {
 public:
  // What the hand-over holds: a burst of a fast run, some 300 records of 34
  // entries, may run this far ahead of the sending thread.
  static constexpr size_t kHandoverBytes = 1024 * 1024;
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
  DdsSink(std::string topic, std::unique_ptr<DdsRecordWriter> writer);
  void Send();

  std::string topic_;
  std::unique_ptr<DdsRecordWriter> writer_;
  SinkHandover handover_{kHandoverBytes, Overflow::kDrop};
  // The sender's, read after it has ended.
  uint64_t refused_ = 0;
  uint64_t frameNumbersMerged_ = 0;
  std::string firstRefusal_;
  bool closed_ = false;
  std::thread sender_;
};

}  // namespace host

#endif  // HOST_DDS_DDS_SINK_H_
