/*
 * Moves sensor records from the caller's thread to one sending thread, which writes them to a DDS
 * topic. WriteRecord stamps a record with the wall clock and pushes it; Send pops it, settles on
 * one frame number and calls the writer. Close reads Send's counters only after joining the
 * thread, so they need no lock.
 */
#include "host/dds/dds_sink.h"

#include <time.h>

namespace host {
namespace {

int64_t WallNanos() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

std::unique_ptr<DdsSink> DdsSink::Create(uint32_t domain, const std::string& topic,
                                         std::string& error) {
  std::unique_ptr<DdsRecordWriter> writer = DdsRecordWriter::Create(domain, topic, error);
  if (writer == nullptr) return nullptr;
  return std::unique_ptr<DdsSink>(new DdsSink(topic, std::move(writer)));
}

DdsSink::DdsSink(std::string topic, std::unique_ptr<DdsRecordWriter> writer)
    : topic_(std::move(topic)), writer_(std::move(writer)) {
  // Started in the body, when the members Send uses are already built.
  sender_ = std::thread([this] { Send(); });
}

DdsSink::~DdsSink() {
  Close();
}

// Returns an empty string even for a dropped record; Close reports the loss.
std::string DdsSink::WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) {
  // A record that finds no room is counted by the hand-over.
  (void)handover_.PushRecord(record, frame0Micros, SinkHandover::Wake::kIfWaiting, WallNanos());
  return "";
}

void DdsSink::Send() {
  robot::SensorRecord record;
  std::string unusedText;
  SinkHandover::Item item;
  while (!handover_.Ended()) {
    handover_.WaitForItems();
    while (handover_.Pop(item, record, unusedText)) {
      const auto& entries = record.entries;
      const uint32_t frameNumber = entries.empty() ? 0 : entries.front().frameNumber;
      for (const robot::Entry& entry : entries) {
        // Entries at frames 10, 10, 11 all go out as 10; the break counts such a record once.
        if (entry.frameNumber != frameNumber) {
          ++frameNumbersMerged_;
          break;
        }
      }
      const std::string fault = writer_->Write(record, frameNumber, item.micros, item.wallNanos);
      if (!fault.empty() && refused_++ == 0) firstRefusal_ = fault;
    }
  }
}

// A later call, such as the destructor's, returns an empty string, so faults are told once. The
// hand-over closes before the join because Send loops until it has ended, and the writer must
// outlive the wait for acknowledgements.
std::string DdsSink::Close() {
  if (closed_) return "";
  closed_ = true;
  handover_.Close();
  sender_.join();
  writer_->WaitForAcknowledgements(kLingerNanos);
  std::string faults;
  const auto add = [&](const std::string& what) {
    faults += (faults.empty() ? "dds: " + topic_ + ": " : "; ") + what;
  };
  if (const uint64_t dropped = handover_.TakeLostRecords(); dropped != 0) {
    add("records not sent, the sending thread having fallen behind: " + std::to_string(dropped));
  }
  if (refused_ != 0) {
    add("records the middleware refused: " + std::to_string(refused_) +
        " (the first: " + firstRefusal_ + ")");
  }
  if (frameNumbersMerged_ != 0) {
    add("records sent with every entry at the first entry's frame number: " +
        std::to_string(frameNumbersMerged_));
  }
  writer_.reset();
  return faults;
}

}  // namespace host
