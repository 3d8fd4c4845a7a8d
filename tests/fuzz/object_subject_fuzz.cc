// OSubject's control and ready entries, fed as the kernel (or, for the
// in-object commands, an observer of this object) delivers them, interleaved
// with the application's SetData, NotifyObservers and ClearBuffer, so that
// handles are out on loan when forged ready messages come. Ready messages
// name handles and unlock pairs that the subject really lent (taken from its
// notify messages) as well as made-up ones. Each input runs on a fresh
// subject.
//
// Checked besides what the sanitizers see: once every observer that was sent
// data gives back what it was sent, nothing is still on loan, and once the
// subject and the application's pointers are gone no region descriptor is
// left alive.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "objectcomm/messages.h"
#include "objectcomm/rc_region.h"
#include "objectcomm/region_handles.h"
#include "objectcomm/self_delivery.h"
#include "objectcomm/shm_ptr.h"
#include "objectcomm/subject.h"
#include "runtime/object_image.h"
#include "testkit/fake_kernel.h"
#include "tests/fuzz/object_fuzz_input.h"

namespace {

using fake::Bytes;
using fake::Kernel;
using objfuzz::Input;

constexpr Selector kControlSelector = 4;
constexpr Selector kReadySelector = 5;

OSubject* subject = nullptr;
OStatus userStatus = 0;

// What the subject lent, as its notify messages said: handles per observer
// (current form) and unlock pairs (V1.0 form).
struct Lent {
  ServiceEntry observer;
  uint32_t first = 0;   // handle, or memory region ID
  uint32_t second = 0;  // offset of a pair
};
std::vector<Lent> lentHandles;
std::vector<Lent> lentPairs;

void RecordNotify(OID to, Selector selector, const void* message, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(message);
  const Bytes m(bytes, bytes + size);
  const ServiceEntry observer{to, selector};
  if (objfuzz::Word(m, 0) == kNotifyMessageCode) {
    const uint32_t count = objfuzz::Word(m, 12) & 0xFFFF;
    for (uint32_t i = 0; i < count && i < kMaxNotifySlots; ++i) {
      lentHandles.push_back({observer, objfuzz::Word(m, 16 + 16 * i), 0});
    }
  } else if (objfuzz::Word(m, 0) == kONotifyMessageCode) {
    const uint32_t used = objfuzz::Word(m, 16);
    for (uint32_t at = 20; at + kONotifySharedEntrySize <= 20 + used && at + 12 <= m.size();
         at += kONotifySharedEntrySize) {
      if (objfuzz::Word(m, at) != kONotifyShared) break;
      lentPairs.push_back({observer, objfuzz::Word(m, at + 4), objfuzz::Word(m, at + 8)});
    }
  }
}

void ControlEntry(void* message) {
  subject->ControlHandler(*static_cast<const ControlMessage*>(message), userStatus);
}

void ReadyEntry(void* message) {
  subject->ReadyHandler(*static_cast<const ReadyMessage*>(message));
}

// An observer of this object: its in-object call reaches row 4.
Bytes selfCallMessage;
void SelfCallerEntry(void*) {
  uint8_t reply[sizeof(ControlReplyMessage)] = {};
  CallSelf(kControlSelector, selfCallMessage.data(), static_cast<uint32_t>(selfCallMessage.size()),
           reply, sizeof reply);
}

Bytes ControlBytes(Input& in, uint32_t command, const ServiceEntry& observer) {
  Bytes m;
  const uint8_t code = in.U8();
  objfuzz::Put32(m, code < 0xE0   ? kControlMessageCode
                    : code < 0xF0 ? kControlMessageV21Code
                                  : in.U32());
  objfuzz::Put32(m, command);
  objfuzz::PutEntry(m, observer);
  const uint8_t skip = in.U8();
  objfuzz::Put32(m, skip < 0xF0 ? skip % 3 : in.U32());
  objfuzz::Put32(m, in.U8() % 4);
  const uint8_t maxSize = in.U8();
  objfuzz::Put32(m, maxSize < 0xF0 ? maxSize % 6 : in.U32());
  Bytes name = in.Take(in.U8() % 140);
  name.resize(kNameSize, 0);
  objfuzz::PutBytes(m, name);
  return m;
}

uint32_t PickControlCommand(Input& in) {
  static constexpr uint32_t kCommands[] = {kControlConnect,
                                           kControlDisconnect,
                                           kControlConnectV10,
                                           kControlDisconnectV10,
                                           kControlConnectSelf,
                                           kControlDisconnectSelf,
                                           0,
                                           9};
  const uint8_t c = in.U8();
  return c < 0xF8 ? kCommands[c % 8] : in.U32();
}

// Observers: three in other objects, one of this object, or any entry.
ServiceEntry PickObserver(Input& in) {
  const uint8_t o = in.U8();
  switch (o % 6) {
    case 0:
      return {objfuzz::kPeerA, 7};
    case 1:
      return {objfuzz::kPeerB, 7};
    case 2:
      return {objfuzz::kPeerA, 8};
    case 3:
      return {Kernel().SelfOID(), 7};
    case 4:
      return objfuzz::PickEntry(in);
    default:
      return {objfuzz::kPeerB, 7};
  }
}

void Control(Input& in, int how) {
  userStatus = in.U8() < 0xE8 ? 0 : static_cast<OStatus>(in.U32());
  const bool failReply = in.U8() >= 0xF0;
  if (how == 2) {
    const Bytes m = in.Take(in.U16() % 400);
    if (failReply) Kernel().FailReply(-9);
    Kernel().Deliver(&ControlEntry, m);
    Kernel().FailReply(0);
    return;
  }
  const uint32_t command = PickControlCommand(in);
  const Bytes m = ControlBytes(in, command, PickObserver(in));
  if (failReply) Kernel().FailReply(-9);
  if (how == 1) {
    selfCallMessage = m;
    Kernel().Deliver(&SelfCallerEntry, {});
  } else {
    Kernel().Deliver(&ControlEntry, m);
  }
  Kernel().FailReply(0);
}

// A handle or pair the subject lent, or a made-up one.
uint32_t PickHandle(Input& in) {
  const uint8_t h = in.U8();
  if (h < 0xC0 && !lentHandles.empty()) return lentHandles[h % lentHandles.size()].first;
  if (h < 0xE0) return 0;
  return h < 0xF0 ? 0xFFFFFFFFu : in.U32();
}

void Ready(Input& in, bool v10) {
  Bytes m;
  const uint8_t code = in.U8();
  const uint32_t form = v10 ? kReadyMessageV10Code : kReadyMessageCode;
  objfuzz::Put32(m, code < 0xE0 ? form : code < 0xF0 ? kReadyMessageV21Code : in.U32());
  const uint8_t c = in.U8();
  objfuzz::Put32(m, c < 0x80 ? kReadyCommandReady : c < 0xF0 ? kReadyCommandNotReady : in.U32());
  objfuzz::PutEntry(m, PickObserver(in));
  const uint8_t n = in.U8();
  objfuzz::Put32(m, n < 0xF0 ? n % 15 : in.U32());
  for (int i = 0; i < (v10 ? kReadyPairRoom : kMaxReadyHandles); ++i) {
    if (!v10) {
      objfuzz::Put32(m, PickHandle(in));
      continue;
    }
    const uint8_t p = in.U8();
    if (p < 0xC0 && !lentPairs.empty()) {
      const Lent& pair = lentPairs[p % lentPairs.size()];
      objfuzz::Put32(m, pair.first);
      objfuzz::Put32(m, pair.second);
    } else {
      objfuzz::Put32(m, p < 0xE0 ? 0xFFFFFFFFu : in.U32());
      objfuzz::Put32(m, p < 0xE0 ? 0xFFFFFFFFu : in.U32());
    }
  }
  Kernel().Deliver(&ReadyEntry, m);
}

// Regions the application keeps pointers to while the subject holds them too.
OShmPtr<uint8_t> held[4];

void Data(Input& in) {
  const uint8_t how = in.U8();
  OShmPtr<uint8_t>& p = held[how % 4];
  const uint32_t size = in.U8() < 0xF0 ? in.U8() : in.U16() % 0x3000;
  const Bytes bytes = in.Take(size % 64);
  switch ((how >> 2) % 5) {
    case 0:
      subject->SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
      break;
    case 1:
      subject->SetData(PickObserver(in), bytes.data(), static_cast<uint32_t>(bytes.size()));
      break;
    case 2:
      if (p.Allocate(size) == 0 && !bytes.empty())
        std::memcpy(p.Data(), bytes.data(), std::min<size_t>(size, bytes.size()));
      subject->SetData(p);
      break;
    case 3:
      subject->SetData(PickObserver(in), p);
      break;
    default:
      p.Reset();
      break;
  }
}

void Notify(Input& in) {
  const uint8_t how = in.U8();
  if (how & 0x40) Kernel().FailSend(-11);
  switch (how % 4) {
    case 0:
      subject->NotifyObservers();
      break;
    case 1:
      subject->NotifyObserver(PickObserver(in));
      break;
    case 2:
      subject->ClearBuffer();
      break;
    default:
      subject->ClearBuffer(PickObserver(in));
      break;
  }
  Kernel().FailSend(0);
  // The queries only read; they must stay inside every record.
  (void)subject->MinRemainingSlots();
  (void)subject->AllReadyCount();
  (void)subject->RemainingSlots(PickObserver(in));
}

// Every observer that was sent data connects again (if it went away) and
// gives back, without asking for more, what it was sent.
void GiveEverythingBack() {
  std::vector<ServiceEntry> observers;
  for (const auto* list : {&lentHandles, &lentPairs}) {
    for (const Lent& l : *list) {
      if (std::find(observers.begin(), observers.end(), l.observer) == observers.end()) {
        observers.push_back(l.observer);
      }
    }
  }
  for (const ServiceEntry& observer : observers) {
    Bytes connect;
    objfuzz::Put32(connect, kControlMessageCode);
    objfuzz::Put32(connect, kControlConnect);
    objfuzz::PutEntry(connect, observer);
    for (uint32_t word : {0u, 1u, 1u}) objfuzz::Put32(connect, word);
    connect.resize(sizeof(ControlMessage), 0);
    userStatus = 0;
    Kernel().Deliver(&ControlEntry, connect);

    const auto giveBack = [&](const std::vector<Lent>& lent, bool v10) {
      std::vector<const Lent*> mine;
      for (const Lent& l : lent) {
        if (l.observer == observer) mine.push_back(&l);
      }
      for (size_t at = 0; at < mine.size(); at += kMaxReadyHandles) {
        const size_t n = std::min<size_t>(kMaxReadyHandles, mine.size() - at);
        Bytes m;
        objfuzz::Put32(m, v10 ? kReadyMessageV10Code : kReadyMessageCode);
        objfuzz::Put32(m, kReadyCommandNotReady);
        objfuzz::PutEntry(m, observer);
        objfuzz::Put32(m, static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; ++i) {
          objfuzz::Put32(m, mine[at + i]->first);
          if (v10) objfuzz::Put32(m, mine[at + i]->second);
        }
        Kernel().Deliver(&ReadyEntry, m);
      }
    };
    giveBack(lentHandles, false);
    giveBack(lentPairs, true);
  }
}

}  // namespace

class SubjectFuzzObject : public OObject {};

namespace {

// Row 4: the subject's control entry reached by in-object delivery; it
// returns to its caller.
void SelfControlRow(void* message) {
  if (subject != nullptr && message != nullptr) {
    subject->ControlHandler(*static_cast<const ControlMessage*>(message), userStatus);
  }
}

}  // namespace

VIZEZ_OBJECT_IMAGE(SubjectFuzzObject, {kControlSelector, &SelfControlRow});

constexpr fuzzing::Operation kOperations[] = {
    [](Input& in) { Control(in, 0); },
    [](Input& in) { Control(in, 0); },
    [](Input& in) { Control(in, 1); },
    [](Input& in) { Control(in, 2); },
    [](Input& in) { Ready(in, false); },
    [](Input& in) { Ready(in, true); },
    Data,
    Data,
    Notify,
    [](Input& in) { Kernel().Deliver(&ReadyEntry, in.Take(in.U16() % 400)); },
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const size_t liveRegionsAtStart = regionHandles.Live();
  Input in(data, size);
  auto fresh = std::make_unique<OSubject>();
  subject = fresh.get();
  lentHandles.clear();
  lentPairs.clear();
  Kernel().OnSend(&RecordNotify);
  subject->SetReadyEntry({Kernel().SelfOID(), kReadySelector});
  const uint8_t config = in.U8();
  if (config & 1) subject->SetBufferSize(in.U8() < 0xF0 ? in.U8() % 40 : in.U32() % 0x20000);
  if (config & 2) subject->SetNotifyUnitSize(in.U8() < 0xF0 ? in.U8() % 14 : in.U32());

  objfuzz::RunOperations(in, kOperations);

  Kernel().FailSend(0);
  Kernel().FailReply(0);
  GiveEverythingBack();
  objfuzz::Check(subject->LentHandleCount() == 0, "a handle stays on loan after it was given back");
  objfuzz::Check(subject->LentRegions().empty(), "a region stays on loan after it was unlocked");
  subject = nullptr;
  fresh.reset();
  for (auto& p : held) p.Reset();
  objfuzz::CheckNothingLeft(liveRegionsAtStart);
  Kernel().Reset();
  return 0;
}
