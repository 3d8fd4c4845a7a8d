// The writer of the published form of the record type.
#include <cstring>
#include <vector>

#include "bounded/sensor_record.h"
#include "host/dds/dds_common.h"
#include "host/dds/record_topic.h"

namespace host {

// Publishes robot records on one DDS topic. Create joins the domain and makes topic and writer;
// Write then converts each record into the generated C form and sends it with the caller's
// timestamp. The converted entries live in one vector that every Write overwrites, so two calls on
// the same writer must not overlap.
struct DdsRecordWriter::Impl {
  uint32_t domain = 0;
  dds_entity_t participant = 0;
  dds_entity_t writer = 0;
  std::vector<vizez_Entry> entries;

  ~Impl() {
    if (participant > 0) LeaveDomain(domain, participant);
  }
};

DdsRecordWriter::DdsRecordWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DdsRecordWriter::~DdsRecordWriter() = default;

std::unique_ptr<DdsRecordWriter> DdsRecordWriter::Create(uint32_t domain,
                                                         const std::string& topicName,
                                                         std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->domain = domain;
  impl->participant = JoinDomain(domain, error);
  if (impl->participant < 0) return nullptr;
  dds_qos_t* qos = NewRecordQos();
  const dds_entity_t topic = dds_create_topic(impl->participant, &vizez_SensorRecord_desc,
                                              topicName.c_str(), qos, nullptr);
  // A failed topic's code is carried into writer, so no writer is attempted on it and the check
  // below reports the topic's own error.
  impl->writer = topic < 0 ? topic : dds_create_writer(impl->participant, topic, qos, nullptr);
  dds_delete_qos(qos);
  if (topic < 0 || impl->writer < 0) {
    error = DdsFault("dds: " + topicName + ": cannot publish", topic < 0 ? topic : impl->writer);
    return nullptr;
  }
  // Room for a full record up front, so that resize in Write need not reallocate up to
  // kMaxEntries.
  impl->entries.reserve(robot::kMaxEntries);
  return std::unique_ptr<DdsRecordWriter>(new DdsRecordWriter(std::move(impl)));
}

std::string DdsRecordWriter::Write(const robot::SensorRecord& record, uint32_t frameNumber,
                                   uint64_t frame0Micros, int64_t sourceNanos) {
  std::vector<vizez_Entry>& entries = impl_->entries;
  entries.resize(record.entries.size());
  for (size_t j = 0; j < record.entries.size(); ++j) {
    const robot::Entry& from = record.entries[j];
    vizez_Entry& to = entries[j];
    // The robot's sources give locators of at most 127 characters.
    const size_t length = std::min(from.locator.size(), sizeof to.locator - 1);
    // A longer locator is cut to leave room for the terminator: in a 128-byte array, 200
    // characters become 127. Bytes past the terminator may remain from an earlier record.
    std::memcpy(to.locator, from.locator.data(), length);
    to.locator[length] = '\0';
    for (size_t k = 0; k < robot::kFramesPerEntry; ++k) {
      const robot::Frame& f = from.frames[k];
      // The values are matched by position, so their order must follow the fields of vizez_Frame.
      to.frames[k] = vizez_Frame{f.value, f.signal, f.pwm, f.refValue, f.refSignal};
    }
  }
  vizez_SensorRecord sample{};
  sample.record = record.record;
  sample.frame_number = frameNumber;
  sample.frame0_micros = frame0Micros;
  sample.entries._maximum = static_cast<uint32_t>(entries.size());
  sample.entries._length = static_cast<uint32_t>(entries.size());
  sample.entries._buffer = entries.data();
  // The sequence only borrows the vector's memory; false marks the buffer as not its own to free.
  sample.entries._release = false;
  const dds_return_t written = dds_write_ts(impl_->writer, &sample, sourceNanos);
  if (written < 0) {
    return DdsFault("record " + std::to_string(record.record) + " not sent", written);
  }
  return "";
}

// The result is dropped, so a caller cannot tell a timeout from full acknowledgement.
void DdsRecordWriter::WaitForAcknowledgements(int64_t timeoutNanos) {
  dds_wait_for_acks(impl_->writer, timeoutNanos);
}

}  // namespace host
