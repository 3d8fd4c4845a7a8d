// OObserver's connect and notify entries, fed as the kernel delivers them:
// connect and disconnect requests of the service manager with the control
// replies of the subjects taken from the input too, notify messages of both
// forms with any counts, kinds, region IDs, offsets and sizes (some naming
// real regions of another object, so attaches succeed), and SendReady in
// between. Each input runs on a fresh observer; the object's region table and
// the allocator live on, as they do in the object.
//
// Checked besides what the sanitizers see: every delivered item that has data
// lies inside the object's mapping of its region; a ready message gives back
// only what that subject lent and not yet given back (each handle or unlock
// pair once per time it was received); once the observer is gone no region
// stays attached, no in-object call is left pending and no region descriptor
// is left alive.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "objectcomm/memory_map_agent.h"
#include "objectcomm/messages.h"
#include "objectcomm/notify_delivery.h"
#include "objectcomm/observer.h"
#include "objectcomm/rc_region.h"
#include "objectcomm/region_handles.h"
#include "objectcomm/self_delivery.h"
#include "objectcomm/subject.h"
#include "runtime/object_image.h"
#include "testkit/fake_kernel.h"
#include "tests/fuzz/object_fuzz_input.h"

namespace {

using fake::Bytes;
using fake::Kernel;
using objfuzz::Input;

constexpr Selector kNotifySelector = 7;

OObserver* observer = nullptr;
// The subject of this same object that an in-object connect reaches (row 4).
OSubject* selfSubject = nullptr;
OStatus userStatus = 0;
NotifyDelivery lastDelivery;

void ConnectEntry(void* message) {
  observer->ConnectHandler(*static_cast<const ConnectRequest*>(message), userStatus);
}

void NotifyEntry(void* message) {
  NotifyDelivery delivery;
  observer->NotifyHandler(message, &delivery);
  lastDelivery = delivery;
}

const objfuzz::ForeignRegions& Regions() {
  static const objfuzz::ForeignRegions regions(objfuzz::kPeerA);
  return regions;
}

void CheckDelivery(const NotifyDelivery& d) {
  objfuzz::Check(d.itemCount >= 0 && d.itemCount <= NotifyDelivery::kMaxItems,
                 "itemCount outside 0..13");
  for (int32_t i = 0; i < d.itemCount; ++i) {
    const RCRegion* region = d.Region(i);
    if (region == nullptr || d.Data(i) == nullptr) continue;
    if (region->Kind() == RCRegion::kAttached) {
      objfuzz::CheckInsideMapping(region->MemoryID(), d.Data(i), d.ReadableSize(i));
    }
  }
}

void Connect(Input& in, bool raw) {
  userStatus = in.U8() < 0xE0 ? 0 : static_cast<OStatus>(in.U32());
  Bytes request;
  if (raw) {
    request = in.Take(in.U16() % 600);
  } else {
    const uint32_t command = objfuzz::PickConnectCommand(in);
    const ServiceEntry subject = objfuzz::PickEntry(in);
    request = objfuzz::ConnectRequestBytes(in, command, subject);
  }
  objfuzz::QueueControlReplies(in);
  const uint8_t failures = in.U8();
  if (failures & 0x10) Kernel().FailSendWithReplyEntry(-7);
  if (failures & 0x20) Kernel().FailReply(-9);
  // The entry returns; it ends with ExitEntry only when its in-object call
  // reached an entry of this object that ends the delivery (a lifecycle
  // entry), which abandons the call's frames and leaves its box waiting.
  if (Kernel().Deliver(&ConnectEntry, request).end == fake::EntryEnd::kExitEntry) {
    objfuzz::DropAbandonedSelfCalls();
  }
  Kernel().FailSendWithReplyEntry(0);
  Kernel().FailReply(0);
}

Bytes NotifyCurrent(Input& in) {
  Bytes m;
  objfuzz::Put32(m, kNotifyMessageCode);
  objfuzz::PutEntry(m, objfuzz::PickEntry(in));
  const uint8_t c = in.U8();
  const int16_t count = c <= kMaxNotifySlots ? c : static_cast<int16_t>(in.U16());
  objfuzz::Put16(m, static_cast<uint16_t>(count));
  objfuzz::Put16(m, in.U16());
  for (int i = 0; i < kMaxNotifySlots && i < count; ++i) {
    objfuzz::Put32(m, in.U32());  // the subject's handle
    objfuzz::Put32(m, Regions().PickId(in));
    objfuzz::Put32(m, in.Small32());
    objfuzz::Put32(m, in.Small32());
  }
  return m;
}

Bytes NotifyV10(Input& in) {
  Bytes m;
  objfuzz::Put32(m, kONotifyMessageCode);
  objfuzz::PutEntry(m, objfuzz::PickEntry(in));
  Bytes area;
  const int entries = in.U8() % 24;
  for (int i = 0; i < entries; ++i) {
    switch (in.U8() % 4) {
      case 0:
      case 1:
        objfuzz::Put32(area, kONotifyShared);
        objfuzz::Put32(area, Regions().PickId(in));
        objfuzz::Put32(area, in.Small32());
        break;
      case 2: {
        const uint8_t length = in.U8();
        objfuzz::Put32(area, kONotifyInline);
        // The length said may differ from the bytes that follow.
        objfuzz::Put32(area, length < 0xF0 ? length : in.U32());
        objfuzz::PutBytes(area, in.Take(length % 64));
        break;
      }
      default:
        objfuzz::Put32(area, in.U32());
        break;
    }
  }
  const uint8_t c = in.U8();
  objfuzz::Put32(m, c < 0xF0 ? c % 24 : in.U32());
  const uint8_t used = in.U8();
  objfuzz::Put32(m, used < 0xF0 ? static_cast<uint32_t>(area.size()) : in.U32());
  area.resize(kONotifyDataSize, 0);
  objfuzz::PutBytes(m, area);
  return m;
}

// One item the observer holds for a subject, as the notify message said: a
// ready message of the current form gives it back by its handle, one of the
// V1.0 form by its unlock pair (a copy of inline data has none).
struct Lent {
  ServiceEntry subject;
  uint32_t handle = 0;
  bool hasPair = false;
  uint32_t memoryID = 0;
  uint32_t offset = 0;
};
std::vector<Lent> lent;

// What the observer holds after the message, read from the bytes as the
// kernel delivers them.
void RecordLent(Bytes message) {
  message.resize(std::max<size_t>(message.size(), vizez::kMinimumDelivery), 0);
  const uint32_t code = objfuzz::Word(message, 0);
  const ServiceEntry subject = objfuzz::EntryAt(message, 4);
  if (code == kNotifyMessageCode) {
    const auto count = static_cast<int16_t>(objfuzz::Word(message, 12) & 0xFFFF);
    for (int i = 0; i < count && i < kMaxNotifySlots; ++i) {
      const size_t slot = 16 + 16 * static_cast<size_t>(i);
      lent.push_back({subject, objfuzz::Word(message, slot), true, objfuzz::Word(message, slot + 4),
                      objfuzz::Word(message, slot + 8)});
    }
  } else if (code == kONotifyMessageCode) {
    ONotifyMessage m;
    std::memcpy(&m, message.data(), sizeof m);
    uint32_t position = 0;
    for (int32_t i = 0; i < m.count; ++i) {
      ONotifyEntry entry;
      if (m.ReadEntry(position, &entry, &position) != 0) break;
      if (entry.kind == kONotifyShared) {
        lent.push_back({subject, 0, true, entry.memoryID, entry.offset});
      } else if (i < NotifyDelivery::kMaxItems) {
        lent.push_back({subject, 0, false, 0, 0});
      }
    }
  }
}

// The observer gives a subject's items back newest first, so of several items
// that a handle or pair could name, it is the newest one that went back.
void GiveBack(const ServiceEntry& subject, bool byPair, uint32_t first, uint32_t second) {
  const auto it = std::find_if(lent.rbegin(), lent.rend(), [&](const Lent& l) {
    if (!(l.subject == subject)) return false;
    return byPair ? l.hasPair && l.memoryID == first && l.offset == second : l.handle == first;
  });
  objfuzz::Check(it != lent.rend(), "a ready message gives back what the subject did not lend");
  lent.erase(std::next(it).base());
}

void CheckReady(OID to, Selector selector, const void* message, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(message);
  const Bytes m(bytes, bytes + size);
  const uint32_t code = objfuzz::Word(m, 0);
  const auto count = static_cast<int32_t>(objfuzz::Word(m, 16));
  const bool v10 = code == kReadyMessageV10Code;
  objfuzz::Check(code == kReadyMessageCode || v10, "the observer sends something else than ready");
  objfuzz::Check(count >= 0 && count <= kMaxReadyHandles, "a ready message counts outside 0..13");
  objfuzz::Check(size == 20u + (v10 ? 8u : 4u) * static_cast<uint32_t>(count),
                 "a ready message's size does not match its count");
  for (int32_t i = 0; i < count; ++i) {
    const size_t at = 20 + (v10 ? 8 : 4) * static_cast<size_t>(i);
    GiveBack({to, selector}, v10, objfuzz::Word(m, at), objfuzz::Word(m, at + 4));
  }
}

void Notify(Input& in, int form) {
  const Bytes message = form == 0   ? NotifyCurrent(in)
                        : form == 1 ? NotifyV10(in)
                                    : in.Take(in.U16() % 600);
  lastDelivery = NotifyDelivery{};
  Kernel().Deliver(&NotifyEntry, message);
  RecordLent(message);
  CheckDelivery(lastDelivery);
}

void SendReady(Input& in) {
  const uint8_t c = in.U8();
  const uint32_t command = c < 0x80   ? kReadyCommandReady
                           : c < 0xF0 ? kReadyCommandNotReady
                                      : in.U32();
  const uint8_t how = in.U8();
  if (how & 0x40) Kernel().FailSend(-11);
  if (how & 1) {
    observer->SendReady(command, objfuzz::PickEntry(in));
  } else {
    observer->SendReady(command);
  }
  Kernel().FailSend(0);
}

// The object's region table outlives the observer (the allocator holds it
// too); forgetting it after each input keeps runs independent.
void ForgetRegions() {
  MemoryMapAgent agent;
  agent.ClearMemoryID();
}

}  // namespace

class ObserverFuzzObject : public OObject {};

namespace {

// Row 4: the subject's control entry, reached by in-object delivery; it
// returns to its caller as such an entry does. Row 5 never replies.
void SelfSubjectControl(void* message) {
  if (selfSubject != nullptr && message != nullptr) {
    selfSubject->ControlHandler(*static_cast<const ControlMessage*>(message), 0);
  }
}
void SilentRow(void*) {}

}  // namespace

VIZEZ_OBJECT_IMAGE(ObserverFuzzObject, {4, &SelfSubjectControl}, {5, &SilentRow});

constexpr fuzzing::Operation kOperations[] = {
    [](Input& in) { Connect(in, false); },
    [](Input& in) { Connect(in, false); },
    [](Input& in) { Connect(in, true); },
    [](Input& in) { Notify(in, 0); },
    [](Input& in) { Notify(in, 1); },
    [](Input& in) { Notify(in, 2); },
    [](Input& in) { SendReady(in); },
    [](Input& in) { observer->SetNotify(objfuzz::PickEntry(in)); },
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const size_t liveRegionsAtStart = regionHandles.Live();
  Regions();
  Input in(data, size);
  const OID self = Kernel().SelfOID();
  lent.clear();
  Kernel().OnSend(&CheckReady);
  auto fresh = std::make_unique<OObserver>();
  auto subject = std::make_unique<OSubject>();
  observer = fresh.get();
  selfSubject = subject.get();
  subject->SetReadyEntry({self, 5});
  // A few inputs run without a notify entry, which every connect refuses.
  if (in.U8() != 0xFF) observer->SetNotify({self, kNotifySelector});

  objfuzz::RunOperations(in, kOperations);

  observer = nullptr;
  selfSubject = nullptr;
  fresh.reset();
  subject.reset();
  ForgetRegions();
  Regions().CheckDetached();
  objfuzz::CheckNothingLeft(liveRegionsAtStart);
  Kernel().Reset();
  return 0;
}
