#include "publisher/sensor_publisher.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "objectcomm/messages.h"
#include "objectcomm/received_message.h"
#include "platform/std_streams.h"
#include "proxies/virtual_robot_proxy.h"
#include "runtime/startup_block.h"
#include "wire/kernel_calls.h"
#include "wire/sensor_frame_vector_data.h"

namespace {

uint32_t ReadWord(const uint8_t* bytes, size_t offset) {
  uint32_t word;
  std::memcpy(&word, bytes + offset, sizeof word);
  return word;
}

// A locator field holds 1 to 127 characters and its NUL.
bool LocatorFits(const char (&field)[kSensorLocatorSize]) {
  const void* nul = std::memchr(field, '\0', sizeof field);
  return nul != nullptr && nul != field;
}

// Whether the bytes of a record hold together: the header's tag and size, the
// descriptors inside the record, and every entry's four frames inside it, so
// that an observer reading the record by its descriptors stays inside it.
bool RecordHoldsTogether(const uint8_t* record, uint32_t size) {
  if (size < sizeof(OSensorFrameVectorData)) return false;
  if (ReadWord(record, kSensorFrameTypeTagOffset) != kSensorFrameVectorDataTag) return false;
  if (ReadWord(record, kSensorFrameTotalSizeOffset) != size) return false;
  const uint32_t numData = ReadWord(record, kSensorFrameNumDataOffset);
  if (numData > kMaxSensorPrimitives || SensorFrameDescriptorOffset(numData) > size) return false;
  for (uint32_t j = 0; j < numData; ++j) {
    const size_t descriptor = SensorFrameDescriptorOffset(j);
    const uint64_t dataOffset = ReadWord(record, descriptor + kDescriptorDataOffsetOffset);
    if (dataOffset + kSensorFrameEntryDataSize > size) return false;
  }
  return true;
}

}  // namespace

OStatus SensorPublisher::OnInit(const LifecycleEvent&) {
  pacing_ = HostHasVirtualClock() ? Pacing::kVirtualClock : Pacing::kRealTime;
  const auto legacy = StartupSetting(kLegacySetting);
  connectForm_ =
      legacy.has_value() && *legacy == "1" ? ConnectForm::kLegacy : ConnectForm::kCurrent;

  const OStatus listed = ListAndOpenPrimitives();
  subject_.SetReadyEntry({oid, kSubjectReadySelector});
  // An older subject names no protocol in any control reply: the observer's
  // second connect (command 1) must come back with -1 too, or it would take
  // the link for the current form while the subject records V1.0.
  subject_.SetReplyProtocol(connectForm_ == ConnectForm::kLegacy ? kProtocolV10Reply
                                                                 : kProtocolCurrent);
  RegisterServiceEntry({oid, kSubjectControlSelector}, kSubjectServiceName);
  return listed;
}

OStatus SensorPublisher::OnStart(const LifecycleEvent&) {
  running_ = true;
  if (pacing_ == Pacing::kVirtualClock) {
    nextRecordMicros_ = VIZEZ::ClockMicros() + kRecordPeriodMicros;
    return ScheduleIfObserversReady();
  }
  const int32_t e =
      VIZEZ::StartTimer(kPublishTimerSelector, kRecordPeriodMicros, kRecordPeriodMicros);
  if (e != 0) {
    VIZEZ::StdOut() << "Error ! SensorPublisher::OnStart()" << std::endl
                    << "\tStartTimer() failed[" << e << "]" << std::endl;
    return kPublisherTimerRefused;
  }
  return 0;
}

OStatus SensorPublisher::OnStop(const LifecycleEvent&) {
  running_ = false;
  VIZEZ::CancelTimer(kPublishTimerSelector);
  subject_.ClearBuffer();
  return 0;
}

OStatus SensorPublisher::HandleControl(const void* message) {
  ControlMessage m;
  ReceivedMessage(message).CopyTo(&m, sizeof m);
  if (connectForm_ == ConnectForm::kLegacy && m.recordCode == kControlMessageCode &&
      m.command == kControlConnect) {
    // An older subject accepts the connect but names no protocol: the
    // observer then asks again with command 1, which records the V1.0 link.
    ControlReplyMessage reply;
    reply.status = 0;
    reply.subject = subject_.ReadyEntry();
    reply.protocol = kProtocolV10Reply;
    const int32_t e = VIZEZ::Reply(&reply, reply.Size());
    if (e != 0) {
      VIZEZ::StdOut() << "Error ! SensorPublisher::HandleControl()" << std::endl
                      << "\tReply() failed. sError = " << e << std::endl;
    }
    return e;
  }
  return subject_.ControlHandler(*static_cast<const ControlMessage*>(message), 0);
}

OStatus SensorPublisher::HandleReady(const void* message) {
  const OStatus status = subject_.ReadyHandler(*static_cast<const ReadyMessage*>(message));
  if (pacing_ == Pacing::kVirtualClock) ScheduleIfObserversReady();
  return status;
}

OStatus SensorPublisher::HandleTimer() {
  if (pacing_ == Pacing::kRealTime) return PublishNext();
  // A tick while an observer still holds a record (one that was on its way
  // when the observer handed it back late, or the host's) publishes nothing.
  if (!ObserversReady()) return running_ ? 0 : kPublisherNotRunning;
  const OStatus status = PublishNext();
  nextRecordMicros_ = VIZEZ::ClockMicros() + kRecordPeriodMicros;
  return status;
}

bool SensorPublisher::ObserversReady() const {
  // No observer waits for a notify and at least one is ready: all the
  // buffered data (none, under this pacing) is out, so the next record may go.
  return running_ && !sourceEnded_ && subject_.AllReadyCount() > 0;
}

OStatus SensorPublisher::ScheduleIfObserversReady() {
  if (!ObserversReady()) return 0;
  // The next record is due a record period after the last one, as on the
  // robot; the virtual clock gets there once every object is idle.
  const uint64_t now = VIZEZ::ClockMicros();
  const uint64_t delay = nextRecordMicros_ > now ? nextRecordMicros_ - now : 0;
  const int32_t e = VIZEZ::StartTimer(kPublishTimerSelector, delay, 0);
  if (e != 0) {
    VIZEZ::StdOut() << "Error ! SensorPublisher::ScheduleRecord()" << std::endl
                    << "\tStartTimer() failed[" << e << "]" << std::endl;
    return kPublisherTimerRefused;
  }
  return 0;
}

OStatus SensorPublisher::PublishNext() {
  if (!running_) return kPublisherNotRunning;
  if (sourceEnded_) return kSensorSourceEnded;
  OShmPtr<char> record;
  const OStatus status = ReadRecord(&record);
  if (status != 0) return status;
  readFailing_ = false;
  subject_.SetData(record);
  subject_.NotifyObservers();
  ++published_;
  return 0;
}

OStatus SensorPublisher::ReadRecord(OShmPtr<char>* record) {
  OID robot = kNoOID;
  if (const OStatus found = ResolveVirtualRobot(&robot); found != 0) {
    ReportReadFailure(found, "OVirtualRobot not found");
    return found;
  }
  uint32_t size = 0;
  uint32_t received = 0;
  uint32_t sequence = 0;
  do {
    const OStatus status = ReadChunk(robot, received, size, sequence);
    if (status != 0) {
      record->Reset();
      return status;
    }
    const ReadSensorRecordReply& reply = recordReply_;
    if (received == 0) {
      size = reply.size;
      sequence = reply.sequence;
      if (record->Allocate(size) != 0) {
        ReportReadFailure(kPublisherNoMemory, "Cannot allocate shared memory");
        return kPublisherNoMemory;
      }
    }
    std::memcpy(record->Data() + received, reply.data, reply.length);
    received += reply.length;
  } while (received < size);

  if (!RecordHoldsTogether(reinterpret_cast<const uint8_t*>(record->Data()), size)) {
    record->Reset();
    ReportReadFailure(kPublisherBadRecord, "Malformed record");
    return kPublisherBadRecord;
  }
  return 0;
}

// One reply of ReadSensorRecord into recordReply_, checked: offset 0 starts
// the next record, any other offset continues the record of that size and
// sequence.
OStatus SensorPublisher::ReadChunk(OID robot, uint32_t offset, uint32_t size, uint32_t sequence) {
  ReadSensorRecordRequest request;
  request.capacity = kMaxSensorRecordSize;
  request.offset = offset;
  request.sequence = sequence;
  ReadSensorRecordReply& reply = recordReply_;
  reply.recordCode = 0;
  reply.status = kSensorSourceNoStatus;
  reply.size = 0;
  reply.offset = 0xFFFFFFFFu;
  reply.length = 0;
  reply.sequence = 0;

  const int32_t e =
      VIZEZ::Call(robot, kReadSensorRecordSelector, &request, sizeof request, &reply, sizeof reply);
  if (e != 0) {
    ReportReadFailure(e, "Call() failed");
    return kPublisherCallFailed;
  }
  if (reply.recordCode != kReadSensorRecordReplyCode) {
    ReportReadFailure(static_cast<OStatus>(reply.recordCode), "Wrong Message Type");
    return kPublisherBadReply;
  }
  if (reply.status != kSensorSourceOk) {
    if (reply.status == kSensorSourceEnded) {
      // The end of a replay or of the run: nothing more will come, so stop
      // asking, and a record an observer has not been sent yet stays unsent.
      sourceEnded_ = true;
      subject_.ClearBuffer();
      VIZEZ::CancelTimer(kPublishTimerSelector);
      return kSensorSourceEnded;
    }
    if (reply.status == kSensorSourceNoRecord) return kSensorSourceNoRecord;
    ReportReadFailure(reply.status, "Virtual robot status");
    return reply.status;
  }
  const bool first = offset == 0;
  const bool sizeFits = first ? reply.size >= sizeof(OSensorFrameVectorData) &&
                                    reply.size <= kMaxSensorRecordSize && reply.sequence != 0
                              : reply.size == size && reply.sequence == sequence;
  const bool chunkFits = sizeFits && reply.offset == offset && reply.length != 0 &&
                         reply.length <= kMaxSensorRecordChunk &&
                         reply.length <= reply.size - offset;
  if (!chunkFits) {
    ReportReadFailure(kPublisherBadReply, "Malformed reply");
    return kPublisherBadReply;
  }
  return 0;
}

void SensorPublisher::ReportReadFailure(OStatus status, const char* what) {
  // A robot that keeps failing would otherwise fill the console every 32 ms.
  if (readFailing_) return;
  readFailing_ = true;
  VIZEZ::StdOut() << "Error ! SensorPublisher::ReadSensorRecord()" << std::endl
                  << "\t" << what << "[" << status << "]" << std::endl;
}

OStatus SensorPublisher::ResolveVirtualRobot(OID* oid) {
  OVirtualRobotProxy& robot = VIZEZ::VirtualRobot();
  if (robot.Oid() == kNoOID && robot.LookupSystemObject() != 0) return kPublisherNoVirtualRobot;
  *oid = robot.Oid();
  return 0;
}

OStatus SensorPublisher::ListAndOpenPrimitives() {
  primitiveCount_ = 0;
  OID robot = kNoOID;
  OStatus status = ResolveVirtualRobot(&robot);
  // What went wrong, and the number that says more about it.
  const char* what = "OVirtualRobot not found";
  int32_t detail = status;
  uint32_t total = 0;
  while (status == 0) {
    ListPrimitivesRequest request;
    request.firstIndex = primitiveCount_;
    ListPrimitivesReply& reply = listReply_;
    reply.recordCode = 0;
    reply.status = kSensorSourceNoStatus;
    reply.total = 0;
    reply.count = 0;
    std::memset(reply.locators, 0, sizeof reply.locators);

    const int32_t e =
        VIZEZ::Call(robot, kListPrimitivesSelector, &request, sizeof request, &reply, sizeof reply);
    if (e != 0) {
      status = kPublisherCallFailed;
      what = "Call() failed";
      detail = e;
      break;
    }
    if (reply.recordCode != kListPrimitivesReplyCode) {
      status = kPublisherBadReply;
      what = "Wrong Message Type";
      detail = static_cast<int32_t>(reply.recordCode);
      break;
    }
    if (reply.status != kSensorSourceOk) {
      status = reply.status;
      what = "Virtual robot status";
      detail = reply.status;
      break;
    }
    // The total may not change between replies, and each reply carries as
    // many locators as fit.
    const bool totalFits =
        reply.total <= kMaxSensorPrimitives && (primitiveCount_ == 0 || reply.total == total);
    if (!totalFits ||
        reply.count != std::min(kMaxLocatorsPerReply, reply.total - primitiveCount_)) {
      status = kPublisherBadReply;
      what = "Malformed reply";
      detail = static_cast<int32_t>(reply.count);
      break;
    }
    total = reply.total;
    if (!std::all_of(reply.locators, reply.locators + reply.count, LocatorFits)) {
      status = kPublisherBadReply;
      what = "Malformed locator";
      detail = static_cast<int32_t>(reply.count);
      break;
    }
    OpenListed(reply);
    if (primitiveCount_ == total) return 0;
  }
  VIZEZ::StdOut() << "Error ! SensorPublisher::ListPrimitives()" << std::endl
                  << "\t" << what << "[" << detail << "]" << std::endl;
  return status;
}

OStatus SensorPublisher::OpenListed(const ListPrimitivesReply& reply) {
  OStatus last = 0;
  for (uint32_t i = 0; i < reply.count; ++i) {
    int32_t id = kNoPrimitive;
    const OStatus status = VIZEZ::OpenPrimitive(reply.locators[i], &id);
    if (status != 0) {
      VIZEZ::StdOut() << "Error ! SensorPublisher::OpenPrimitives()" << std::endl
                      << "\tVIZEZ::OpenPrimitive(" << reply.locators[i] << ") failed[" << status
                      << "]" << std::endl;
      id = kNoPrimitive;
      last = status;
    }
    primitiveIds_[primitiveCount_++] = id;
  }
  return last;
}

void EntryPublisherControl(void* message) {
  applicationObject.HandleControl(message);
  VIZEZ::ExitEntry();
}

void EntryPublisherReady(void* message) {
  applicationObject.HandleReady(message);
  VIZEZ::ExitEntry();
}

void EntryPublishTimer(void*) {
  applicationObject.HandleTimer();
  VIZEZ::ExitEntry();
}
