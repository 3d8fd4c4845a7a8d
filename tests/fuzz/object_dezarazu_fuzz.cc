// The Dezarazu object's own image, fed through its entry table as the system
// would: lifecycle requests 0 to 3 with any LifecycleMessage, the service
// manager's connect requests (6) with the subjects' control replies, notify
// messages (7) lending a region that holds an OSensorFrameVectorData whose
// numData, descriptors, data offsets and frames come from the input, forged
// messages to the subject's entries (4, 5), and console input.
//
// The object's globals live as long as the process, as they do on the robot;
// after each input the harness lets go of everything the input made (links,
// held records, observers of the object's subject) through the object's own
// entries, so that memory stays bounded and an input's outcome does not hang
// on the inputs before it. Checked besides what the sanitizers see: after
// that, no region descriptor is alive, no region stays attached and no
// in-object call is left pending.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/dezarazu_image.cc"  // the very image the loader gets
#include "app/sensor_table.h"
#include "objectcomm/memory_map_agent.h"
#include "objectcomm/region_handles.h"
#include "objectcomm/self_delivery.h"
#include "testkit/fake_kernel.h"
#include "tests/fuzz/object_fuzz_input.h"
#include "wire/sensor_frame_vector_data.h"

namespace {

using fake::Bytes;
using fake::Kernel;
using objfuzz::Input;

constexpr Selector kInit = 0;
constexpr Selector kStart = 1;
constexpr Selector kSubjectControl = Dezarazu5::kSubjectControlSelector;
constexpr Selector kSubjectReady = Dezarazu5::kSubjectReadySelector;
constexpr Selector kObserverConnect = Dezarazu5::kObserverConnectSelector;
constexpr Selector kObserverNotify = Dezarazu5::kObserverNotifySelector;
constexpr OID kPublisher = objfuzz::kPeerA;
const ServiceEntry kPublisherControl{kPublisher, 4};
const ServiceEntry kPublisherReady{kPublisher, 5};

constexpr int32_t PrimitiveOf(size_t row) {
  return 0x4000 + static_cast<int32_t>(row);
}

struct System {
  OID logger = 0;
  OID virtualRobot = 0;
};

const System& TheSystem() {
  static const System system = [] {
    System s;
    Kernel().RunPrologue(&VizezImagePrologue, 16384);
    Kernel().Reset();
    Kernel().AddObject("OServiceManager");
    s.logger = Kernel().AddObject("OSystemLogger");
    s.virtualRobot = Kernel().AddObject("OVirtualRobot");
    Kernel().AddObject("OPowerManager");
    Kernel().AddObject("SensorPublisher", kPublisher);
    Kernel().AddObject("OtherPublisher", objfuzz::kPeerB);
    return s;
  }();
  return system;
}

const objfuzz::ForeignRegions& Regions() {
  static const objfuzz::ForeignRegions regions(kPublisher);
  return regions;
}

// Sensor rows whose primitive the virtual robot refuses to open (once the
// index is built, the object asks no more).
uint64_t refusedRows = 0;

// The logger and the virtual robot answer as they do on the robot.
void InstallScripts() {
  const System& s = TheSystem();
  Kernel().OnCall(s.logger, 4, fake::CallReply{fake::Words({2, 0}), 0});
  Kernel().OnCall(s.virtualRobot, 4, [](const Bytes& request) {
    std::string locator;
    if (request.size() > 4) {
      const char* text = reinterpret_cast<const char*>(request.data() + 4);
      locator.assign(text, strnlen(text, request.size() - 4));
    }
    for (size_t row = 0; row < kNumberOfSensors; ++row) {
      if (locator != kZOD5Sensors[row].locator) continue;
      const bool refused = (refusedRows >> row) & 1;
      return fake::CallReply{
          fake::Words({1025, refused ? 7u : 0u, static_cast<uint32_t>(PrimitiveOf(row))}), 0};
    }
    return fake::CallReply{fake::Words({1025, 99, 0}), 0};
  });
}

void FreshKernel() {
  Kernel().Reset();
  InstallScripts();
}

// What the input named, for the clean-up after it.
std::vector<ServiceEntry> notifySubjects;
std::vector<ServiceEntry> subjectObservers;

void Remember(std::vector<ServiceEntry>& list, const ServiceEntry& entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
}

fake::Delivery Deliver(Selector selector, const Bytes& message) {
  if (selector == kObserverNotify) {
    const uint32_t code = objfuzz::Word(message, 0);
    if (code == kNotifyMessageCode || code == kONotifyMessageCode) {
      Remember(notifySubjects, objfuzz::EntryAt(message, 4));
    }
  }
  if (selector == kSubjectControl) Remember(subjectObservers, objfuzz::EntryAt(message, 8));
  fake::Delivery delivery = Kernel().DeliverTo(selector, message);
  // An in-object call that reached an entry which ends the delivery (a
  // lifecycle entry, the notify entry) leaves its box behind.
  if (!pendingSelfCalls.empty()) objfuzz::DropAbandonedSelfCalls();
  return delivery;
}

void Lifecycle(Input& in) {
  const Selector selector = in.U8() % 4;
  Bytes m;
  objfuzz::Put32(m, in.U32());
  objfuzz::Put32(m, in.U32());
  objfuzz::Put32(m, in.Small32());  // payloadSize: any claim
  objfuzz::PutBytes(m, in.Take(in.U8() % 64));
  Deliver(selector, m);
}

// A subject's control reply accepting the connection, with its ready entry
// and the current form.
void QueueAccept(const ServiceEntry& ready) {
  Bytes reply;
  objfuzz::Put32(reply, kControlReplyMessageCode);
  objfuzz::Put32(reply, 0);
  objfuzz::PutEntry(reply, ready);
  objfuzz::Put32(reply, kProtocolCurrent);
  Kernel().QueueReceivedReply(reply);
}

void Connect(Input& in) {
  const uint32_t command = objfuzz::PickConnectCommand(in);
  const uint8_t s = in.U8();
  const ServiceEntry subject = s < 0xA0 ? kPublisherControl : objfuzz::PickEntry(in);
  const Bytes request = objfuzz::ConnectRequestBytes(in, command, subject);
  if (in.U8() < 0xA0) {
    QueueAccept(kPublisherReady);  // the publisher's usual answer
  } else {
    objfuzz::QueueControlReplies(in);
  }
  Deliver(kObserverConnect, request);
}

ServiceEntry PickNotifySubject(Input& in) {
  const uint8_t s = in.U8();
  if (s < 0xB0) return kPublisherReady;
  if (s < 0xD0) return {objfuzz::kPeerB, 5};
  return objfuzz::PickEntry(in);
}

template <typename T>
void PutAt(Bytes& bytes, size_t offset, T value) {
  if (offset + sizeof value <= bytes.size())
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// An OSensorFrameVectorData as the publisher would write it, with every field
// the object reads open to the input.
Bytes Record(Input& in) {
  const uint8_t n = in.U8();
  const size_t entries = n < 0xC0 ? kNumberOfSensors : n % 40;
  Bytes record(SensorFrameVectorDataSize(entries), 0);
  const uint8_t d = in.U8();
  const uint32_t numData = d < 0xC0 ? static_cast<uint32_t>(entries) : d < 0xF0 ? d % 48 : in.U32();
  PutAt(record, kSensorFrameTypeTagOffset, kSensorFrameVectorDataTag);
  PutAt(record, kSensorFrameLayoutVersionOffset, kSensorFrameVectorDataVersion);
  PutAt(record, kSensorFrameNumDataOffset, numData);
  for (size_t j = 0; j < entries; ++j) {
    const size_t at = SensorFrameDescriptorOffset(j);
    const uint8_t p = in.U8();
    const int32_t primitive = p < 0xC0   ? PrimitiveOf(j)
                              : p < 0xF0 ? PrimitiveOf(p % kNumberOfSensors)
                                         : static_cast<int32_t>(in.U32());
    PutAt(record, at + kDescriptorPrimitiveIDOffset, primitive);
    PutAt(record, at + kDescriptorFrameNumberOffset, in.U16() * 4u);
    PutAt(record, at + kDescriptorNumFramesOffset, static_cast<uint32_t>(kSensorFramesPerEntry));
    const uint8_t o = in.U8();
    const uint32_t natural = static_cast<uint32_t>(SensorFrameEntryDataOffset(entries, j));
    const uint32_t dataOffset = o < 0xC0 ? natural : o < 0xE0 ? in.Small32() : in.U32();
    PutAt(record, at + kDescriptorDataOffsetOffset, dataOffset);
    PutAt(record, at + kDescriptorDataSizeOffset, static_cast<uint32_t>(kSensorFrameEntryDataSize));
    const Bytes frames = in.Take(in.U8() % (kSensorFrameEntryDataSize + 1));
    std::copy(frames.begin(), frames.end(), record.begin() + natural);
  }
  return record;
}

// The publisher lends a record in one of its regions: where it puts it and
// what the message says about it are both the input's.
void NotifyRecord(Input& in, bool v10) {
  const int r = in.U8() % objfuzz::ForeignRegions::kCount;
  const uint8_t o = in.U8();
  const uint32_t offset = o < 0xC0 ? (o % 4) * 0x40 : in.Small32();
  const Bytes record = Record(in);
  uint8_t* region = Regions().Data(r);
  std::memset(region, 0, Regions().Size(r));
  if (offset < Regions().Size(r)) {
    std::memcpy(region + offset, record.data(),
                std::min<size_t>(record.size(), Regions().Size(r) - offset));
  }
  const uint8_t i = in.U8();
  const uint32_t id = i < 0xE0 ? Regions().Id(r) : Regions().PickId(in);

  Bytes m;
  const ServiceEntry subject = PickNotifySubject(in);
  if (v10) {
    objfuzz::Put32(m, kONotifyMessageCode);
    objfuzz::PutEntry(m, subject);
    const uint8_t c = in.U8();
    objfuzz::Put32(m, c < 0xE0 ? 1 : c % 20);
    objfuzz::Put32(m, kONotifySharedEntrySize);
    for (uint32_t word : {kONotifyShared, id, offset}) objfuzz::Put32(m, word);
    m.resize(sizeof(ONotifyMessage), 0);
  } else {
    objfuzz::Put32(m, kNotifyMessageCode);
    objfuzz::PutEntry(m, subject);
    const uint8_t c = in.U8();
    objfuzz::Put16(m, c < 0xE0 ? 1 : c % 16);
    objfuzz::Put16(m, c < 0xE0 ? 1 : in.U16());
    objfuzz::Put32(m, in.U32());  // the publisher's handle
    objfuzz::Put32(m, id);
    objfuzz::Put32(m, offset);
    const uint8_t s = in.U8();
    objfuzz::Put32(m, s < 0xC0 ? static_cast<uint32_t>(record.size()) : in.Small32());
  }
  Deliver(kObserverNotify, m);
}

ServiceEntry PickObserver(Input& in) {
  const uint8_t o = in.U8();
  switch (o % 4) {
    case 0:
      return {objfuzz::kPeerB, 7};
    case 1:
      return {Kernel().SelfOID(), kObserverNotify};
    case 2:
      return {objfuzz::kPeerA, 9};
    default:
      return objfuzz::PickEntry(in);
  }
}

void SubjectControl(Input& in) {
  Bytes m;
  const uint8_t code = in.U8();
  objfuzz::Put32(m, code < 0xE0 ? kControlMessageCode : in.U32());
  const uint8_t c = in.U8();
  static constexpr uint32_t kCommands[] = {1, 2, 5, 6, 7, 8, 0, 9};
  objfuzz::Put32(m, c < 0xF8 ? kCommands[c % 8] : in.U32());
  objfuzz::PutEntry(m, PickObserver(in));
  objfuzz::Put32(m, in.U8() % 3);
  objfuzz::Put32(m, in.U8() % 3);
  const uint8_t maxSize = in.U8();
  objfuzz::Put32(m, maxSize < 0xF0 ? maxSize % 4 : in.U32());
  objfuzz::PutBytes(m, in.Take(in.U8() % 140));
  m.resize(std::max<size_t>(m.size(), sizeof(ControlMessage)), 0);
  Deliver(kSubjectControl, m);
}

void SubjectReady(Input& in) {
  Bytes m;
  const uint8_t code = in.U8();
  objfuzz::Put32(m, code < 0x70   ? kReadyMessageCode
                    : code < 0xE0 ? kReadyMessageV10Code
                                  : in.U32());
  objfuzz::Put32(m, in.U8() < 0x80 ? kReadyCommandReady : kReadyCommandNotReady);
  objfuzz::PutEntry(m, PickObserver(in));
  const uint8_t n = in.U8();
  objfuzz::Put32(m, n < 0xF0 ? n % 15 : in.U32());
  objfuzz::PutBytes(m, in.Take(in.U8() % 240));
  Deliver(kSubjectReady, m);
}

void Failures(Input& in) {
  const uint8_t f = in.U8();
  if (f & 1) Kernel().FailSend(-11);
  if (f & 2) Kernel().FailReply(-9);
  if (f & 4) Kernel().FailConsoleReadAfter(in.U8() % 4, -3);
  if (f & 8) Kernel().FailCall(TheSystem().logger, 4, -5);
  if (f & 16) Kernel().FailNextAttach(-4);
}

Bytes ConnectRequestTo(uint32_t command, const ServiceEntry& subject) {
  Bytes m;
  objfuzz::Put32(m, kConnectRequestCode);
  objfuzz::Put32(m, command);
  objfuzz::PutEntry(m, subject);
  for (char c : std::string("Cleanup.S")) m.push_back(static_cast<uint8_t>(c));
  m.push_back(0);
  return m;
}

// The entries the object's start sends a ready message to: one per link.
std::vector<ServiceEntry> LinkedSubjects() {
  FreshKernel();
  Deliver(kStart, fake::Words({0, 0, 0}));
  std::vector<ServiceEntry> linked;
  for (const fake::Message& m : Kernel().Messages()) {
    if (m.transfer == fake::Transfer::kSend) linked.push_back({m.to, m.selector});
  }
  return linked;
}

void LetGoOfEverything() {
  // Records held for a subject without a link: a link to it lets the
  // disconnect below drop them.
  for (const ServiceEntry& subject : notifySubjects) {
    FreshKernel();
    QueueAccept(subject);
    Deliver(kObserverConnect, ConnectRequestTo(kConnectCommandConnect, kPublisherControl));
  }
  for (int round = 0; round < 8; ++round) {
    const std::vector<ServiceEntry> linked = LinkedSubjects();
    if (linked.empty()) break;
    for (const ServiceEntry& subject : linked) {
      FreshKernel();
      QueueAccept(subject);
      Deliver(kObserverConnect, ConnectRequestTo(kConnectCommandDisconnect, subject));
    }
  }
  // Observers of the object's subject: disconnect each until the subject
  // says it has no such observer.
  Remember(subjectObservers, {Kernel().SelfOID(), kObserverNotify});
  for (const ServiceEntry& observer : subjectObservers) {
    for (int i = 0; i < 64; ++i) {
      FreshKernel();
      Bytes m;
      objfuzz::Put32(m, kControlMessageCode);
      objfuzz::Put32(m, kControlDisconnect);
      objfuzz::PutEntry(m, observer);
      m.resize(sizeof(ControlMessage), 0);
      Deliver(kSubjectControl, m);
      if (Kernel().ConsoleOutput().find("No such observer registered") != std::string::npos) break;
    }
  }
  notifySubjects.clear();
  subjectObservers.clear();
  MemoryMapAgent agent;
  agent.ClearMemoryID();
}

}  // namespace

constexpr fuzzing::Operation kOperations[] = {
    Lifecycle,
    Connect,
    Connect,
    [](Input& in) { NotifyRecord(in, false); },
    [](Input& in) { NotifyRecord(in, false); },
    [](Input& in) { NotifyRecord(in, true); },
    [](Input& in) { Deliver(kObserverNotify, in.Take(in.U16() % 600)); },
    SubjectControl,
    SubjectReady,
    [](Input& in) {
      const Bytes b = in.Take(in.U8() % 16);
      Kernel().FeedConsole(std::string(b.begin(), b.end()));
    },
    Failures,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const size_t liveRegionsAtStart = [] {
    TheSystem();
    Regions();
    FreshKernel();
    Kernel().DeliverTo(kInit, fake::Words({0, 0, 0}));  // the system initialises the object first
    return regionHandles.Live();
  }();
  Input in(data, size);
  FreshKernel();
  refusedRows = 0;
  if (in.U8() >= 0xF0) {
    refusedRows = in.U32();
    refusedRows |= uint64_t{in.U32()} << 32;
  }

  objfuzz::RunOperations(in, kOperations);

  LetGoOfEverything();
  Regions().CheckDetached();
  objfuzz::CheckNothingLeft(liveRegionsAtStart);
  Kernel().Reset();
  return 0;
}
