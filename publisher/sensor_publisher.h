// SensorPublisher, the emulated robot's sensor publisher: an ordinary object
// image that reads the robot's sensor-frame records from the virtual robot
// and publishes them on a subject service, paced by its observers.
//
// At initialisation it opens every primitive the virtual robot lists (so the
// records' identifiers are those handed out to it) and registers its subject
// service. Then, per record, it asks the virtual robot for the next record,
// copies the bytes into a unit of its shared-memory allocator, sets the unit
// on the subject and ends the notification period:
//   - real time: a host timer every 32 ms (four frames of 8 ms); the subject
//     keeps the newest unit for an observer that is not ready yet (observers
//     connect with a maximum size of 1), so it gets the newest when it is;
//   - virtual clock (start-up flag VIZEZ_HOST_FLAG_VIRTUAL_CLOCK): once
//     every observer is ready and none waits for a notify, a single host
//     timer for the record's time, a record period after the last one (the
//     first a period after start); its tick publishes. Nothing is published
//     to an observer between a notify and its ready message, and the
//     records carry the times they would have in real time.
// Legacy mode (start-up setting "legacy=1") answers a connect the way a
// subject of the older library does, so the observer falls back to the V1.0
// link: command 7 gets {13, 0, ready entry, protocol -1} without recording
// the observer, and the command 1 that follows is recorded as V1.0 by
// OSubject::ControlHandler.
#ifndef PUBLISHER_SENSOR_PUBLISHER_H_
#define PUBLISHER_SENSOR_PUBLISHER_H_

#include <cstdint>

#include "objectcomm/shm_ptr.h"
#include "objectcomm/subject.h"
#include "runtime/lifecycle.h"
#include "runtime/object.h"
#include "wire/sensor_source_records.h"
#include "wire/stream_clock.h"
#include "wire/types.h"

// Statuses of the publisher's own; the virtual robot's statuses
// (wire/sensor_source_records.h) pass through unchanged.
inline constexpr OStatus kPublisherCallFailed = 2;      // a Call to the virtual robot failed
inline constexpr OStatus kPublisherNoVirtualRobot = 6;  // "OVirtualRobot" was not found
inline constexpr OStatus kPublisherBadReply = 8;        // a reply that breaks its record's rules
inline constexpr OStatus kPublisherBadRecord = 9;       // record bytes that do not hold together
inline constexpr OStatus kPublisherNoMemory = 10;       // the allocator gave no unit
inline constexpr OStatus kPublisherTimerRefused = 11;   // the kernel refused the host timer
inline constexpr OStatus kPublisherNotRunning = 12;     // not between start and stop

class SensorPublisher : public OObject {
 public:
  static constexpr Selector kSubjectControlSelector = 4;
  static constexpr Selector kSubjectReadySelector = 5;
  static constexpr Selector kPublishTimerSelector = kPublisherTimerSelector;
  static constexpr uint64_t kRecordPeriodMicros = ::kRecordPeriodMicros;
  static constexpr const char* kSubjectServiceName =
      "SensorPublisher.Sensor.OSensorFrameVectorData.S";
  // The start-up setting of the legacy mode, on with the value "1".
  static constexpr const char* kLegacySetting = "legacy";

  enum class Pacing { kRealTime, kVirtualClock };
  enum class ConnectForm { kCurrent, kLegacy };

  SensorPublisher() = default;
  ~SensorPublisher() override = default;

  // Takes pacing and connect form from the start-up block, lists and opens
  // the virtual robot's primitives, sets the subject's ready entry and
  // registers the subject service. The registration is made whatever the
  // listing gave. Returns 0, or the listing's failure: 2, 6, 8 or the virtual
  // robot's status (a primitive that fails to open is reported on standard
  // output and is not a failure).
  OStatus OnInit(const LifecycleEvent& event) override;
  // Real time: starts the 32 ms timer; 0, or 11 when the kernel refuses it.
  // Virtual clock: publishes at once if every observer is ready; 0.
  OStatus OnStart(const LifecycleEvent& event) override;
  // Cancels the timer (real time), stops publishing and clears the subject's
  // buffers. 0.
  OStatus OnStop(const LifecycleEvent& event) override;

  // The entries' handlers. A control message: command 7 in legacy mode is
  // answered here; everything else goes to OSubject::ControlHandler (its
  // statuses; a failed legacy reply gives the kernel's status).
  OStatus HandleControl(const void* message);
  // A ready message for OSubject::ReadyHandler (its status); with the
  // virtual clock, then starts the timer of the next record if every
  // observer is ready.
  OStatus HandleReady(const void* message);
  // The timer: publishes one record (under the virtual clock only when every
  // observer is ready; 0 and nothing published otherwise). PublishNext's
  // statuses.
  OStatus HandleTimer();

  // Reads the next record from the virtual robot and publishes it. Returns
  // 0; 12 when not running; 3 once the source has ended (no more requests
  // are made); 2, 6, 8, 9, 10 or the virtual robot's status, with nothing
  // published. A failure is reported on standard output once until the next
  // record is published.
  OStatus PublishNext();

  Pacing GetPacing() const { return pacing_; }
  ConnectForm GetConnectForm() const { return connectForm_; }
  bool Running() const { return running_; }
  bool SourceEnded() const { return sourceEnded_; }
  // The primitives listed at initialisation, and the identifiers that the
  // virtual robot handed out for them (-1 for one that failed to open).
  uint32_t PrimitiveCount() const { return primitiveCount_; }
  int32_t PrimitiveID(uint32_t index) const {
    return index < primitiveCount_ ? primitiveIds_[index] : -1;
  }
  uint64_t PublishedCount() const { return published_; }
  const OSubject& Subject() const { return subject_; }

 private:
  OStatus ResolveVirtualRobot(OID* oid);
  OStatus ListAndOpenPrimitives();
  OStatus OpenListed(const ListPrimitivesReply& reply);
  OStatus ReadRecord(OShmPtr<char>* record);
  OStatus ReadChunk(OID robot, uint32_t offset, uint32_t size, uint32_t sequence);
  bool ObserversReady() const;
  // Virtual clock: the timer of the next record, when every observer is
  // ready. 0, or 11 when the kernel refuses the timer (reported).
  OStatus ScheduleIfObserversReady();
  void ReportReadFailure(OStatus status, const char* what);

  OSubject subject_;
  Pacing pacing_ = Pacing::kRealTime;
  ConnectForm connectForm_ = ConnectForm::kCurrent;
  bool running_ = false;
  bool sourceEnded_ = false;
  bool readFailing_ = false;  // a failure was reported; the next one is not
  uint64_t published_ = 0;
  uint64_t nextRecordMicros_ = 0;  // virtual clock: when the next record is due
  uint32_t primitiveCount_ = 0;
  int32_t primitiveIds_[kMaxSensorPrimitives] = {};
  // The replies live here, not on the entry's stack, and are reused: a
  // record read allocates nothing but its shared-memory unit.
  ListPrimitivesReply listReply_;
  ReadSensorRecordReply recordReply_;
};

// Rows 4, 5 and 8: each forwards to its handler and ends the entry.
void EntryPublisherControl(void* message);
void EntryPublisherReady(void* message);
void EntryPublishTimer(void* message);

// Defined by the image (publisher/publisher_image.cc).
extern SensorPublisher applicationObject;

#endif  // PUBLISHER_SENSOR_PUBLISHER_H_
