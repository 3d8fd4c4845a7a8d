// The reader of the record type's reading form (no bounds, no type
// information): every sample of the topic's type name reaches the checks.
// The names first: they rename the generated declarations.
// clang-format off
#include "host/dds/unbounded_names.h"
#include "unbounded/sensor_record.h"
// clang-format on

#include <algorithm>
#include <cstring>

#include "host/dds/dds_common.h"
#include "host/dds/record_topic.h"

namespace host {

// Subscribes to one DDS topic and copies each sample out of the middleware's memory into a
// DdsSample the caller owns. Create makes participant, topic, reader and waitset in that order; a
// failure returns null, and Impl's destructor releases what was made. A caller then alternates
// Wait, which sleeps until the reader holds something, with Take, which hands over one sample per
// call. Match counts arrive separately, through a listener.
struct DdsRecordReader::Impl {
  uint32_t domain = 0;
  dds_entity_t participant = 0;
  dds_entity_t reader = 0;
  dds_entity_t waitset = 0;
  std::function<void(uint32_t)> matchedChanged;

  // The Impl's address stays good as arg because Create moves only the unique_ptr, not the object.
  // matchedChanged is called untested since Create installs this listener only for a non-empty
  // function.
  static void OnMatched(dds_entity_t, const dds_subscription_matched_status_t status, void* arg) {
    auto* impl = static_cast<Impl*>(arg);
    if (status.current_count_change != 0) impl->matchedChanged(status.current_count);
  }

  // A handle is 0 before its creation and negative after a failed one, so only entities that exist
  // are released.
  ~Impl() {
    if (waitset > 0) dds_delete(waitset);
    if (participant > 0) LeaveDomain(domain, participant);
  }
};

DdsRecordReader::DdsRecordReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DdsRecordReader::~DdsRecordReader() = default;

std::unique_ptr<DdsRecordReader> DdsRecordReader::Create(
    uint32_t domain, const std::string& topicName,
    std::function<void(uint32_t matched)> matchedChanged, std::string& error) {
  auto impl = std::make_unique<Impl>();
  // Stored before the reader exists, as a match can be reported before Create returns.
  impl->matchedChanged = std::move(matchedChanged);
  impl->domain = domain;
  impl->participant = JoinDomain(domain, error);
  if (impl->participant < 0) return nullptr;
  dds_qos_t* qos = NewRecordQos();
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, kDdsReaderHistory);
  const dds_entity_t topic = dds_create_topic(impl->participant, &vizez_SensorRecord_desc,
                                              topicName.c_str(), qos, nullptr);
  dds_listener_t* listener = nullptr;
  if (impl->matchedChanged) {
    listener = dds_create_listener(impl.get());
    dds_lset_subscription_matched(listener, &Impl::OnMatched);
  }
  impl->reader = topic < 0 ? topic : dds_create_reader(impl->participant, topic, qos, listener);
  if (listener != nullptr) dds_delete_listener(listener);
  dds_delete_qos(qos);
  if (topic < 0 || impl->reader < 0) {
    error = DdsFault("dds: " + topicName + ": cannot subscribe", topic < 0 ? topic : impl->reader);
    return nullptr;
  }
  impl->waitset = dds_create_waitset(impl->participant);
  const dds_entity_t data = dds_create_readcondition(impl->reader, DDS_ANY_STATE);
  dds_return_t status = impl->waitset < 0 ? impl->waitset : data < 0 ? data : 0;
  if (status == 0) status = dds_waitset_attach(impl->waitset, data, 0);
  if (status < 0) {
    error = DdsFault("dds: " + topicName + ": cannot wait for samples", status);
    return nullptr;
  }
  return std::unique_ptr<DdsRecordReader>(new DdsRecordReader(std::move(impl)));
}

bool DdsRecordReader::Take(DdsSample& out) {
  for (;;) {
    void* samples[1] = {nullptr};
    dds_sample_info_t info[1];
    // The null pointer makes dds_take lend its own buffer, so whatever is taken must go back
    // through dds_return_loan, valid or not.
    const dds_return_t taken = dds_take(impl_->reader, samples, info, 1, 1);
    if (taken <= 0) return false;
    const bool valid = info[0].valid_data;
    if (valid) {
      const auto& in = *static_cast<const vizez_SensorRecord*>(samples[0]);
      out.record = in.record;
      out.frameNumber = in.frame_number;
      out.frame0Micros = in.frame0_micros;
      out.sourceNanos = info[0].source_timestamp;
      out.publisher = info[0].publication_handle;
      out.entryCount = in.entries._length;
      // With a limit of 256, a sample of 300 entries sets entryCount to 300 but copies 257.
      const size_t kept = std::min<size_t>(out.entryCount, robot::kMaxEntries + 1);
      out.entries.resize(kept);
      for (size_t j = 0; j < kept; ++j) {
        const vizez_Entry& from = in.entries._buffer[j];
        DdsSample::Entry& to = out.entries[j];
        const char* locator = from.locator != nullptr ? from.locator : "";
        to.locator.assign(locator, strnlen(locator, robot::kMaxLocatorLength + 1));
        for (size_t k = 0; k < robot::kFramesPerEntry; ++k) {
          const vizez_Frame& f = from.frames[k];
          to.frames[k] = robot::Frame{f.value, f.signal, f.pwm, f.ref_value, f.ref_signal};
        }
      }
    }
    // Must follow the copying, since in and its buffers belong to the loan.
    dds_return_loan(impl_->reader, samples, taken);
    if (valid) return true;
  }
}

// Timeout and arrival look alike to the caller; only the next Take tells whether there is a
// sample.
void DdsRecordReader::Wait(int64_t timeoutNanos) {
  dds_waitset_wait(impl_->waitset, nullptr, 0, timeoutNanos);
}

}  // namespace host
