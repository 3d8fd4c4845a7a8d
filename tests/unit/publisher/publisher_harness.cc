/*
 * Plays the robot, the service manager and the observers around the publisher, so that a test
 * drives it purely by delivering messages. The constructor registers the fake objects and routes
 * the robot's Calls to AnswerList, AnswerOpen and AnswerRecord, which read the script fields when
 * a Call arrives, so a test may change them between deliveries. Boot takes the publisher through
 * its start sequence, after which Control, Ready and Tick act as the observer and the timer. What
 * the publisher did is then read from the recorded messages and from the memory they point to.
 */
#include "tests/unit/publisher/publisher_harness.h"

#include <algorithm>
#include <cstring>

#include "objectcomm/messages.h"
#include "proxies/virtual_robot_proxy.h"
#include "publisher/sensor_publisher.h"
#include "wire/sensor_frame_vector_data.h"

// With C linkage the linker matches the name alone, so a change to the parameter must be repeated
// here by hand.
extern "C" void VizezImagePrologue(void* startupBlock);

namespace publisher_test {
namespace {

using fake::Kernel;

// Copies in host byte order and works at unaligned offsets. The buffer must already be large
// enough, as nothing is checked.
void Put32(Bytes& bytes, size_t offset, uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

void Put16(Bytes& bytes, size_t offset, uint16_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// A field that does not fit completely reads as zero, so a short message cannot cause a read past
// its end: a 4-byte value at offset 12 of a 14-byte message gives 0.
template <typename T>
T Read(const Bytes& bytes, size_t offset) {
  T value{};
  if (offset + sizeof value <= bytes.size())
    std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace

// Builds a complete record: header, one descriptor for each id, then the data blocks in the same
// order. Bytes that are not set below stay zero. The seed marks the values, so a test can tell
// which record it is looking at.
Bytes MakeRecord(const std::vector<int32_t>& ids, uint32_t frameNumber, uint32_t seed) {
  const size_t n = ids.size();
  Bytes record(SensorFrameVectorDataSize(n), 0);
  Put32(record, kSensorFrameTypeTagOffset, kSensorFrameVectorDataTag);
  Put32(record, kSensorFrameLayoutVersionOffset, kSensorFrameVectorDataVersion);
  Put32(record, kSensorFrameTotalSizeOffset, static_cast<uint32_t>(record.size()));
  Put32(record, kSensorFrameHeaderSizeOffset, kSensorFrameDescriptorsOffset);
  // Integer division: frame numbers 8 to 11 all give 2.
  Put32(record, kSensorFrameRecordOffset, frameNumber / 4);
  Put32(record, kSensorFrameFramesPerEntryOffset, kSensorFramesPerEntry);
  Put32(record, kSensorFrameFrameSizeOffset, kSensorFrameSize);
  Put32(record, kSensorFrameNumDataOffset, static_cast<uint32_t>(n));
  Put32(record, kSensorFrameDescriptorSizeOffset, kSensorFrameDescriptorSize);
  Put32(record, kSensorFrameDataStartOffset, static_cast<uint32_t>(SensorFrameDataStart(n)));
  for (size_t j = 0; j < n; ++j) {
    const size_t d = SensorFrameDescriptorOffset(j);
    const size_t data = SensorFrameEntryDataOffset(n, j);
    Put32(record, d + kDescriptorPrimitiveIDOffset, static_cast<uint32_t>(ids[j]));
    Put32(record, d + kDescriptorFrameNumberOffset, frameNumber);
    Put32(record, d + kDescriptorNumFramesOffset, kSensorFramesPerEntry);
    // Links the descriptor to its own data block; the frames below are written from this same
    // offset.
    Put32(record, d + kDescriptorDataOffsetOffset, static_cast<uint32_t>(data));
    Put32(record, d + kDescriptorDataSizeOffset, kSensorFrameEntryDataSize);
    for (size_t k = 0; k < kSensorFramesPerEntry; ++k) {
      const size_t f = data + k * kSensorFrameSize;
      // Seed, entry and frame can be read off the decimal value: seed 3, entry 2, frame 1 gives
      // 300021. This wraps from seed 42950 on.
      const auto base = static_cast<uint32_t>(seed * 100000 + j * 10 + k);
      Put32(record, f + kFrameValueOffset, base);
      Put16(record, f + kFrameSignalOffset, static_cast<uint16_t>(k));
      // The negated entry index as 16 bits, so entry 3 stores 0xFFFD and a reader that drops the
      // sign is noticed.
      Put16(record, f + kFramePwmOffset, static_cast<uint16_t>(-static_cast<int16_t>(j)));
      Put32(record, f + kFrameRefValueOffset, base + 7);
      Put16(record, f + kFrameRefSignalOffset, static_cast<uint16_t>(seed));
    }
  }
  return record;
}

std::vector<std::string> TestLocators(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back("PRM:/test/p" + std::to_string(i) + "-Sensor:" + std::to_string(i));
  }
  return out;
}

// A header of six words, then the data. The length is written as given and not taken from the
// data, so a reply can be scripted whose fields disagree with its contents.
Bytes RecordReplyBytes(uint32_t code, int32_t status, uint32_t size, uint32_t offset,
                       uint32_t length, uint32_t sequence, const Bytes& data) {
  Bytes reply = fake::Words({code, static_cast<uint32_t>(status), size, offset, length, sequence});
  reply.insert(reply.end(), data.begin(), data.end());
  return reply;
}

PublisherHarness::PublisherHarness() {
  // Comes first, so that traffic from an earlier harness is gone before this one registers its
  // answers.
  Kernel().Reset();
  self = Kernel().SelfOID();
  // Fixed OIDs: the object's proxies keep what they looked up, also across
  // the harnesses of one test.
  robot = Kernel().AddObject(kVirtualRobotName, kRobotOID);
  serviceManager = Kernel().AddObject("OServiceManager", kServiceManagerOID);
  Kernel().OnCall(serviceManager, 4, fake::CallReply{fake::Words({2, 0}), 0});
  // The handlers hold this pointer, so the harness must stay alive, and at the same address, while
  // the publisher can still call the robot.
  Kernel().OnCall(robot, kListPrimitivesSelector,
                  [this](const Bytes& request) { return AnswerList(request); });
  Kernel().OnCall(robot, kOpenPrimitiveSelector,
                  [this](const Bytes& request) { return AnswerOpen(request); });
  Kernel().OnCall(robot, kReadSensorRecordSelector,
                  [this](const Bytes& request) { return AnswerRecord(request); });
}

// Serves the list in pages: the caller asks from an index and gets the total with each reply. An
// index equal to the total is valid and gives an empty page; one beyond it is refused.
fake::CallReply PublisherHarness::AnswerList(const Bytes& request) const {
  const uint32_t first = Read<uint32_t>(request, 4);
  const auto total = static_cast<uint32_t>(locators.size());
  if (Read<uint32_t>(request, 0) != kListPrimitivesRequestCode || first > total) {
    return {fake::Words({kListPrimitivesReplyCode, kSensorSourceBadRequest, total, 0}), 0};
  }
  // Cannot wrap, because an index above the total has already been turned away.
  const uint32_t count = std::min(kMaxLocatorsPerReply, total - first);
  Bytes reply = fake::Words({kListPrimitivesReplyCode, kSensorSourceOk, total, count});
  for (uint32_t i = 0; i < count; ++i) {
    // Fixed-size fields padded with zeros. A locator that fills its field has no terminator, and a
    // longer one is cut.
    Bytes field(kSensorLocatorSize, 0);
    const std::string& locator = locators[first + i];
    std::copy_n(locator.begin(), std::min<size_t>(locator.size(), kSensorLocatorSize),
                field.begin());
    reply.insert(reply.end(), field.begin(), field.end());
  }
  return {reply, 0};
}

fake::CallReply PublisherHarness::AnswerOpen(const Bytes& request) const {
  const char* text = reinterpret_cast<const char*>(request.data() + 4);
  const std::string locator(text, strnlen(text, request.size() - 4));
  // Looked at before the list, so a locator that is in both fails with its scripted status.
  if (auto failing = failingLocators.find(locator); failing != failingLocators.end()) {
    return {fake::Words({kPrimitiveRecordCode, static_cast<uint32_t>(failing->second),
                         static_cast<uint32_t>(kNoPrimitive)}),
            0};
  }
  const auto at = std::find(locators.begin(), locators.end(), locator);
  if (at == locators.end()) return {fake::Words({kPrimitiveRecordCode, 7, 0}), 0};
  // The identifier follows from the position in the list, so reordering the locators changes the
  // ids.
  const int32_t id = IdOf(static_cast<size_t>(at - locators.begin()));
  return {fake::Words({kPrimitiveRecordCode, 0, static_cast<uint32_t>(id)}), 0};
}

// A failing Call status wins over scripted replies, and those win over the records. Scripted
// replies are sent as they are, without checking the request or moving the sequence. Otherwise
// offset 0 starts the next record, and later offsets continue it.
fake::CallReply PublisherHarness::AnswerRecord(const Bytes& request) {
  if (recordCallStatus != 0) return {{}, recordCallStatus};
  if (!scriptedRecordReplies.empty()) {
    Bytes reply = scriptedRecordReplies.front();
    scriptedRecordReplies.pop_front();
    return {reply, 0};
  }
  const uint32_t capacity = Read<uint32_t>(request, 4);
  const uint32_t offset = Read<uint32_t>(request, 8);
  const uint32_t wanted = Read<uint32_t>(request, 12);
  // The Call itself succeeds and the refusal travels in the record's status, a different path from
  // recordCallStatus.
  const auto refuse = [](int32_t status) {
    return fake::CallReply{RecordReplyBytes(kReadSensorRecordReplyCode, status, 0, 0, 0, 0, {}), 0};
  };
  if (Read<uint32_t>(request, 0) != kReadSensorRecordRequestCode) {
    return refuse(kSensorSourceBadRequest);
  }
  if (offset == 0) {
    if (records.empty()) return refuse(kSensorSourceEnded);
    // The record is kept here because its later chunks are asked for one by one. Asking for offset
    // 0 again does not repeat it but moves on to the next.
    current_ = records.front();
    records.pop_front();
    ++sequence;
    // By now the record has left the queue and been counted, so a retry at offset 0 gets the one
    // after it.
    if (current_.size() > capacity) return refuse(kSensorRecordTooLarge);
  } else if (wanted != sequence || offset >= current_.size()) {
    // A later chunk must name the current sequence and start inside the record, so chunks of two
    // records cannot be mixed.
    return refuse(kSensorSourceBadRequest);
  }
  const auto size = static_cast<uint32_t>(current_.size());
  const uint32_t length = std::min(size - offset, kMaxSensorRecordChunk);
  const Bytes chunk(current_.begin() + offset, current_.begin() + offset + length);
  return {RecordReplyBytes(kReadSensorRecordReplyCode, kSensorSourceOk, size, offset, length,
                           sequence, chunk),
          0};
}

fake::Delivery PublisherHarness::Prologue(uint32_t hostFlags, const char* arguments) {
  return Kernel().RunPrologue(&VizezImagePrologue, kDefaultHeapExtension, hostFlags, arguments);
}

fake::Delivery PublisherHarness::Init() {
  return Kernel().DeliverTo(0, fake::Words({0, 0, 0}));
}

fake::Delivery PublisherHarness::Start() {
  return Kernel().DeliverTo(1, fake::Words({0, 0, 0}));
}

fake::Delivery PublisherHarness::Stop() {
  return Kernel().DeliverTo(2, fake::Words({0, 0, 0}));
}

// The observer connects between Init and Start. The results of the four steps are dropped; a test
// that needs one calls the steps itself.
void PublisherHarness::Boot(uint32_t hostFlags, const char* arguments) {
  Prologue(hostFlags, arguments);
  Init();
  Control(kControlConnect);
  Start();
}

fake::Delivery PublisherHarness::Control(uint32_t command, ServiceEntry observer) {
  ControlMessage m;
  m.command = command;
  m.observer = observer;
  m.SetName(SensorPublisher::kSubjectServiceName);
  return Kernel().DeliverTo(SensorPublisher::kSubjectControlSelector, fake::BytesOf(m));
}

fake::Delivery PublisherHarness::Ready(uint32_t command, const std::vector<uint32_t>& handles,
                                       ServiceEntry observer) {
  ReadyMessage m;
  m.command = command;
  m.observer = observer;
  for (uint32_t h : handles) m.AddHandle(h);
  Bytes bytes = fake::BytesOf(m);
  // Cuts the message to the length its handles need, so the publisher sees the size a real sender
  // would give.
  bytes.resize(m.Size());
  return Kernel().DeliverTo(SensorPublisher::kSubjectReadySelector, bytes);
}

// Goes to the same selector as Ready, with id and offset pairs in place of handles, so the
// receiver has to tell the layouts apart from the message.
fake::Delivery PublisherHarness::ReadyV10(uint32_t command,
                                          const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                          ServiceEntry observer) {
  ReadyMessageV10 m;
  m.command = command;
  m.observer = observer;
  for (const auto& [id, offset] : pairs) m.AddPair(id, offset);
  Bytes bytes = fake::BytesOf(m);
  bytes.resize(m.Size());
  return Kernel().DeliverTo(SensorPublisher::kSubjectReadySelector, bytes);
}

fake::Delivery PublisherHarness::Tick() {
  return Kernel().DeliverTo(SensorPublisher::kPublishTimerSelector, {});
}

std::vector<fake::Message> PublisherHarness::Notifies(ServiceEntry observer) const {
  return Kernel().MessagesTo(observer.oid, observer.selector);
}

// The count is a signed 16-bit value at byte 12, and entries of 16 bytes start at byte 16 with the
// handle first: the third handle is at byte 48.
std::vector<uint32_t> PublisherHarness::HandlesOf(const fake::Message& notify) {
  std::vector<uint32_t> handles;
  const auto count = Read<int16_t>(notify.bytes, 12);
  // A negative count must not reach reserve, where it would become a huge size and throw. The loop
  // then adds nothing.
  handles.reserve(std::max(0, static_cast<int>(count)));
  for (int i = 0; i < count; ++i) handles.push_back(fake::WordAt(notify.bytes, 16 + 16 * i));
  return handles;
}

// Copies what the memory holds now, so call it before a later publish can reuse the place. An
// unknown memory gives an empty result, but offset and size are not checked.
Bytes PublisherHarness::RegionBytes(uint32_t memoryID, uint32_t offset, uint32_t size) {
  const auto* base = static_cast<const uint8_t*>(Kernel().ObjectAddress(memoryID));
  if (base == nullptr) return {};
  return Bytes(base + offset, base + offset + size);
}

// Reads the first entry only: memory, offset and size follow its handle at bytes 20, 24 and 28.
// The notify must hold at least one entry.
Bytes PublisherHarness::SlotBytes(const fake::Message& notify) {
  return RegionBytes(fake::WordAt(notify.bytes, 20), fake::WordAt(notify.bytes, 24),
                     fake::WordAt(notify.bytes, 28));
}

std::vector<fake::Message> PublisherHarness::RobotCalls(Selector selector) const {
  return Kernel().MessagesTo(robot, selector);
}

}  // namespace publisher_test
