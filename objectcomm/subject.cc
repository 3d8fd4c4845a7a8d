/*
 * Buffers published regions for connected observers and sends them when an observer is ready.
 * ControlHandler adds and removes observer records; SetData stores a region's handle in the open
 * unit of a record, NotifyObservers closes that unit, and SendDecision sends complete units once
 * the observer has reported ready. A buffered handle holds one region reference; SendNotify moves
 * it from the slots to lentHandles, or to lentRegions for a V1.0 observer, and ReadyHandler drops
 * it when the observer returns the region. After a notify an observer must report ready again
 * before the next one.
 */
#include "objectcomm/subject.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <utility>

#include "objectcomm/pointer_form.h"
#include "objectcomm/rc_region.h"
#include "objectcomm/received_message.h"
#include "objectcomm/self_delivery.h"
#include "platform/service_entry_text.h"
#include "platform/std_streams.h"
#include "wire/kernel_calls.h"

namespace {

// 13 shared-memory entries always fit the V1.0 data area, so a walk that
// stops at 13 regions never meets the message's own refusal.
static_assert(kMaxNotifySlots * kONotifySharedEntrySize <= kONotifyDataSize);

constexpr uint32_t kV10PairsOffset = offsetof(ReadyMessageV10, pairs);

// Lent entries made ready per connected observer: one full notify.
constexpr size_t kLentReservePerObserver = kMaxNotifySlots;

RCRegion* RegionOf(uint32_t handle) {
  RCRegion* region = RCRegion::FromHandle(handle);
  // A buffered or lent handle holds a reference, so its region is alive.
  assert(region != nullptr);
  return region;
}

// Keeps the last nonzero status, so a loop over observers carries on past a failure and a later
// success does not hide it.
void KeepLastFailure(OStatus& last, OStatus status) {
  if (status != 0) last = status;
}

// capacity - numSlots - 1, which a closed unit in the last slot would take
// below 0.
uint32_t Remaining(const ObserverInfo& r) {
  // With capacity 8, 5 used slots give 2 and 7 give 0; 8 also give 0, where the unsigned
  // subtraction would wrap. The slot held back is the one for the open unit's UnitEnd.
  return r.numSlots + 1 >= r.capacity ? 0 : r.capacity - r.numSlots - 1;
}

}  // namespace

OSubject::OSubject() {
  notifyMessage.subject = readyEntry;
  notifyMessageV10.subject = readyEntry;
}

OSubject::~OSubject() {
  for (auto& record : observers) ReleaseSlots(*record);
}

OStatus OSubject::SetReadyEntry(const ServiceEntry& e) {
  if (!observers.empty()) {
    PrintConfigurationError("::SetReadyEntry()");
    return kSubjectConnected;
  }
  readyEntry = e;
  notifyMessage.subject = e;
  notifyMessageV10.subject = e;
  return 0;
}

OStatus OSubject::SetBufferSize(uint32_t n) {
  if (!observers.empty()) {
    PrintConfigurationError("::SetBufferSize()");
    return kSubjectConnected;
  }
  // One slot could not hold a handle and the UnitEnd that closes its unit. 0 is accepted and makes
  // AddObserver choose the capacity for each observer.
  if (n == 1) return kSubjectBadBufferSize;
  bufferSize = n;
  return 0;
}

OStatus OSubject::SetNotifyUnitSize(uint32_t n) {
  if (!observers.empty()) {
    PrintConfigurationError("::SetNotifyUnitSize()");
    return kSubjectConnected;
  }
  notifyUnitSize = n;
  return 0;
}

void OSubject::PrintConfigurationError(const char* operation) const {
  std::ostream& out = VIZEZ::StdOut();
  out << "Error ! OSubject" << readyEntry << operation << std::endl;
  out << "\tCannot set entry after connection is established." << std::endl;
}

OStatus OSubject::ControlHandler(const ControlMessage& message, OStatus userStatus) {
  // Only the bytes that were received are read; the fields past them read 0.
  ControlMessage m;
  ReceivedMessage(&message).CopyTo(&m, sizeof m);
  std::ostream& out = VIZEZ::StdOut();
  if (m.recordCode == kControlMessageV21Code) {
    out << "OSubject" << readyEntry << "::ControlHandler()\n";
    out << "\tVersion mismatch : dizEdiduzIzov 2.1 is obsolete." << std::endl;
    out << "\tPlease use version 2.2 or lator." << std::endl;
    return kSubjectWrongRecord;
  }
  if (m.recordCode != kControlMessageCode) {
    out << "Fatal Error ! OSubject" << readyEntry << "::ControlHandler()\n";
    out << "\tWrong Message Type [" << m.recordCode << "]" << std::endl;
    return kSubjectWrongRecord;
  }

  OStatus status;
  switch (m.command) {
    case kControlConnectV10:
      status = AddObserver(m, userStatus, Form::kV10);
      break;
    case kControlConnectSelf:
    case kControlConnect:
      status = AddObserver(m, userStatus, Form::kCurrent);
      break;
    case kControlDisconnectV10:
    case kControlDisconnectSelf:
    case kControlDisconnect:
      status = RemoveObserver(m, userStatus);
      break;
    default:
      status = kSubjectUnknownCommand;
      break;
  }

  ControlReplyMessage reply;
  reply.status = status;
  reply.subject = readyEntry;
  reply.protocol = replyProtocol;
  // The two self commands are answered inside this object, where the sender waits on a
  // SelfCallBox, so their reply must be parked there and not go through the kernel.
  const bool inObject = m.command == kControlConnectSelf || m.command == kControlDisconnectSelf;
  const int32_t error =
      inObject ? ReplyToSelf(&reply, reply.Size()) : VIZEZ::Reply(&reply, reply.Size());
  if (error != 0) {
    out << "Error ! OSubject" << readyEntry << "::ControlHandler()\n";
    out << "\tReply() failed. sError = " << error << std::endl;
    return kSubjectReplyFailed;
  }
  return status;
}

OStatus OSubject::AddObserver(const ControlMessage& m, OStatus userStatus, Form form) {
  if (userStatus != 0) {
    VIZEZ::StdOut() << "Warning ! OSubject" << readyEntry << "ControlHandler()\n"
                    << "\tUser Method failed. Refusing connection" << std::endl;
    return userStatus;
  }

  uint32_t capacity = bufferSize;
  if (capacity == 0) {
    capacity = kMinComputedCapacity;
    if (form == Form::kCurrent) {
      // Each unit needs notifyUnitSize handles and one UnitEnd: maxSize 4 with 2 regions a unit
      // gives 4 * 3 = 12 slots before the clamp. The product is formed in 64 bits because large
      // 32-bit factors would overflow.
      const uint64_t computed = uint64_t{m.maxSize} * (uint64_t{notifyUnitSize} + 1);
      capacity = static_cast<uint32_t>(
          std::clamp<uint64_t>(computed, kMinComputedCapacity, kMaxComputedCapacity));
    }
  }

  auto record = std::make_unique<ObserverInfo>();
  record->entry = m.observer;
  record->skip = m.skip;
  if (form == Form::kCurrent) {
    record->minSize = m.minSize;
    record->maxSize = m.maxSize;
    record->protocol = kProtocolCurrent;
  } else {
    record->minSize = 1;
    record->maxSize = 1;
    record->protocol = kProtocolV10;
  }
  record->slots = std::make_unique<uint32_t[]>(capacity);
  record->capacity = capacity;

  // Room to lend this observer a full notify without growing later.
  if (form == Form::kCurrent) {
    lentHandles.reserve(lentHandles.size() + kLentReservePerObserver);
  } else {
    // Enough nodes for every V1.0 observer connected now: nodes that a
    // disconnected observer left stay in the pool and serve the next one, so
    // repeated connects do not grow it.
    size_t v10Observers = 1;
    for (const auto& o : observers) v10Observers += o->protocol == kProtocolV10 ? 1 : 0;
    const size_t wanted = v10Observers * kLentReservePerObserver;
    // Lent nodes count too, as they return to the pool. For a third V1.0 observer 39 are wanted;
    // with 20 lent and 6 spare, 13 are added.
    const size_t have = spareLentNodes.size() + lentRegions.size();
    if (have < wanted) spareLentNodes.resize(spareLentNodes.size() + (wanted - have));
  }

  observers.push_front(std::move(record));
  return 0;
}

OStatus OSubject::RemoveObserver(const ControlMessage& m, OStatus userStatus) {
  if (userStatus != 0) {
    VIZEZ::StdOut() << "Warning ! OSubject" << readyEntry << "ControlHandler()\n"
                    << "\tUser Method failed. Refusing disconnection" << std::endl;
    return userStatus;
  }
  const Position it = findObserver(m.observer);
  if (it == observers.end()) return 0;
  // Regions already lent to this observer stay with it.
  ReleaseSlots(**it);
  // Slots are plain numbers, so erasing the record would not drop the references they stand for;
  // ReleaseSlots has to come first.
  observers.erase(it);
  return 0;
}

OStatus OSubject::ReadyHandler(const ReadyMessage& message) {
  // Only the bytes that were received are read; the V1.0 form is the longer.
  const ReceivedMessage received(&message);
  constexpr uint32_t kV10Whole = kV10PairsOffset + sizeof(UnlockPair) * kMaxReadyPairs;
  const uint32_t whole = received.Code() == kReadyMessageV10Code ? kV10Whole : sizeof(ReadyMessage);
  alignas(ReadyMessageV10) uint8_t bytes[kV10Whole];
  received.CopyTo(bytes, whole);
  ReadyMessage m;
  std::memcpy(&m, bytes, sizeof m);

  std::ostream& out = VIZEZ::StdOut();
  if (m.recordCode == kReadyMessageV21Code) {
    out << "OSubject" << readyEntry << "::ReadyHandler()\n";
    out << "\tObjectComm version mismatch ! OObserver" << m.observer
        << " version 2.1 is connected to OSubject version 2.2." << std::endl;
    return kSubjectWrongRecord;
  }
  if (m.recordCode != kReadyMessageCode && m.recordCode != kReadyMessageV10Code) {
    out << "Error ! OSubject" << readyEntry << "::ReadyHandler()" << std::endl;
    out << "\tWrong Message Type [" << m.recordCode << "]" << std::endl;
    return kSubjectWrongRecord;
  }

  const Position it = findObserver(m.observer);
  if (it == observers.end()) {
    out << readyEntry << "Error:Cannot find Observer[" << m.observer << "] !!" << std::endl;
    return kSubjectUnknownReadyObserver;
  }
  ObserverInfo& r = **it;
  if (m.command == kReadyCommandReady) {
    // Units already buffered can go out at once. With too few of them the state stays ready, and
    // the EndPeriod that completes enough units sends.
    r.ready = ObserverInfo::kReady;
    SendDecision(r);
  } else if (m.command == kReadyCommandNotReady) {
    // The buffered units are dropped, the open one included; regions already lent to this observer
    // stay lent until it returns them.
    r.ready = ObserverInfo::kNotReady;
    ReleaseSlots(r);
  }

  // Both forms share the header, count included; a count outside 0..13 is
  // taken as none, and one larger than the entries that were sent is taken
  // down to those.
  const bool v10 = m.recordCode == kReadyMessageV10Code;
  const uint32_t listAt = offsetof(ReadyMessage, handles);
  const uint32_t entrySize = v10 ? sizeof(UnlockPair) : sizeof(uint32_t);
  const uint32_t sent = received.ReceivedOf(whole);
  // The division drops an entry cut short: with 10 bytes of handles received, 10 / 4 gives 2, so a
  // count of 5 becomes 2. When the size is unknown, sent equals whole, which stands for a full
  // list.
  const auto entriesSent = static_cast<int32_t>(sent < listAt ? 0 : (sent - listAt) / entrySize);
  const int32_t count = std::min(m.ValidCount(), entriesSent);
  if (!v10) {
    for (int32_t i = 0; i < count; ++i) GiveBack(m.observer, m.handles[i]);
  } else {
    ReadyHandlerV10(bytes, count);
  }
  return 0;
}

// Drops the reference held for one lending. The same region may be lent to several observers, so
// handle and observer must both match: a return under one observer's entry leaves another's
// lending alone.
void OSubject::GiveBack(const ServiceEntry& observer, uint32_t handle) {
  const auto lent =
      handle == 0 ? lentHandles.end()
                  : std::find_if(lentHandles.begin(), lentHandles.end(), [&](const LentHandle& l) {
                      return l.handle == handle && l.observer == observer;
                    });
  if (lent == lentHandles.end()) {
    VIZEZ::StdOut() << "ReadyHandler::Recceived invalid returned data." << std::endl;
    return;
  }
  *lent = lentHandles.back();
  lentHandles.pop_back();
  RegionOf(handle)->RemoveReference();
}

// V1.0 notifies carry memory ID and offset instead of handles, so regions come back by that pair.
// lentRegions does not record the borrower; entries for one region are alike, each with one
// reference, so the first match will do.
void OSubject::ReadyHandlerV10(const uint8_t* message, int32_t count) {
  std::ostream& out = VIZEZ::StdOut();
  for (int32_t i = 0; i < count; ++i) {
    UnlockPair pair;
    std::memcpy(&pair, message + kV10PairsOffset + sizeof(UnlockPair) * i, sizeof pair);
    if (pair.memoryID == 0xFFFFFFFFu && pair.offset == 0xFFFFFFFFu) {
      out << "Error ! OSubject" << readyEntry << "::ReadyHandler()" << std::endl;
      out << "\tInvalid unlock information from observer" << std::endl;
      continue;
    }
    const auto it = std::find_if(lentRegions.begin(), lentRegions.end(), [&](const RCRegion* r) {
      return r->MemoryID() == pair.memoryID && r->Offset() == pair.offset;
    });
    if (it == lentRegions.end()) {
      out << "Error ! OSubject" << readyEntry << "::ReadyHandlerV10()\n";
      out << "\tUnknow region(" << PointerForm(pair.memoryID) << ", " << pair.offset << ")"
          << std::endl;
      continue;
    }
    RCRegion* region = *it;
    // The node keeps its old pointer in the pool until LendV10 overwrites it, so the contents of
    // spareLentNodes must not be used as regions.
    spareLentNodes.splice(spareLentNodes.begin(), lentRegions, it);
    region->RemoveReference();
  }
}

OStatus OSubject::SetData(const OShmPtrBase& p) {
  const RCRegion* region = p.Region();
  if (region == nullptr || region->Handle() == 0) return kSubjectNoRegion;
  return StoreForAll(region->Handle());
}

OStatus OSubject::SetData(const ServiceEntry& e, const OShmPtrBase& p) {
  const Position it = findObserver(e);
  if (it == observers.end()) return kSubjectNoSuchObserver;
  const RCRegion* region = p.Region();
  if (region == nullptr || region->Handle() == 0) return kSubjectNoRegion;
  return Store(**it, region->Handle());
}

OStatus OSubject::SetData(const void* data, uint32_t size) {
  if (data == nullptr && size != 0) return kSubjectNoRegion;
  OShmPtr<char> copy;
  // One copy serves all observers. Store takes a reference for each slot, so when copy goes out of
  // scope the region lives on in the buffers, or is freed here if no record stored it.
  if (copy.Allocate(size) != 0) return kSubjectNoRegion;
  if (size != 0) std::memcpy(copy.Data(), data, size);
  return SetData(copy);
}

OStatus OSubject::SetData(const ServiceEntry& e, const void* data, uint32_t size) {
  const Position it = findObserver(e);
  if (it == observers.end()) return kSubjectNoSuchObserver;
  if (data == nullptr && size != 0) return kSubjectNoRegion;
  OShmPtr<char> copy;
  if (copy.Allocate(size) != 0) return kSubjectNoRegion;
  if (size != 0) std::memcpy(copy.Data(), data, size);
  const RCRegion* region = copy.Region();
  if (region->Handle() == 0) return kSubjectNoRegion;
  return Store(**it, region->Handle());
}

OStatus OSubject::StoreForAll(uint32_t handle) {
  OStatus last = 0;
  for (auto& record : observers) KeepLastFailure(last, Store(*record, handle));
  return last;
}

// Appends handle to the record's open unit, making room first by dropping the oldest data. The
// caller still holds a reference, so that drop cannot destroy the region being stored even if it
// is the same one.
OStatus OSubject::Store(ObserverInfo& r, uint32_t handle) {
  // Data for a skipped period is ignored and counts as success. With skip 2, skipCount runs 0, 1,
  // 2 and data is taken at 2, one period in three.
  if (r.ready < 0 || r.skipCount != r.skip) return 0;

  OStatus status = 0;
  // One slot is kept for the UnitEnd of the open unit: a capacity of 8 counts as full at 7 used
  // slots. Having maxSize complete units also makes the oldest one go.
  if (r.numUnits >= r.maxSize || r.numSlots >= r.capacity - 1) {
    std::ostream& out = VIZEZ::StdOut();
    // With minSize no larger than maxSize, replacing the oldest of maxSize units returns 0; the
    // two failures report a buffer that ran out of slots before that.
    if (r.numUnits < r.minSize) {
      out << "Fatal Error: Data thrown away before reaching minimum size." << std::endl;
      out << "\tSetData(" << r.entry << ")" << std::endl;
      status = kSubjectDroppedBeforeMin;
    } else if (r.numUnits < r.maxSize) {
      out << "Error: Data is thrown away before reaching maximum size." << std::endl;
      out << "\tSetData(" << r.entry << ")" << std::endl;
      status = kSubjectDroppedBeforeMax;
    }
    // An empty buffer (reachable with a maximum size of 0) has nothing to drop.
    uint32_t removed = 0;
    if (r.numUnits == 0) {
      if (r.numSlots != 0) {
        RegionOf(r.slots[0])->RemoveReference();
        removed = 1;
      }
    } else {
      while (r.slots[removed] != ObserverInfo::UnitEnd) {
        RegionOf(r.slots[removed])->RemoveReference();
        ++removed;
      }
      ++removed;  // its UnitEnd
      --r.numUnits;
    }
    // Slots a, b, UnitEnd, c, UnitEnd lose 3 entries and become c, UnitEnd. The ranges can
    // overlap, hence memmove.
    std::memmove(&r.slots[0], &r.slots[removed], sizeof(uint32_t) * (r.numSlots - removed));
    r.numSlots -= removed;
  }

  assert(r.numSlots < r.capacity);
  r.slots[r.numSlots++] = handle;
  RegionOf(handle)->AddReference();
  return status;
}

OStatus OSubject::NotifyObservers() {
  OStatus last = 0;
  for (auto& record : observers) KeepLastFailure(last, EndPeriod(*record));
  return last;
}

OStatus OSubject::NotifyObserver(const ServiceEntry& e) {
  const Position it = findObserver(e);
  if (it == observers.end()) return kSubjectNoSuchObserver;
  return EndPeriod(**it);
}

// Ends the observer's current period: moves the skip count on, closes the open unit and tries to
// send. The count moves even when nothing was stored.
OStatus OSubject::EndPeriod(ObserverInfo& r) {
  if (r.skipCount < r.skip) {
    ++r.skipCount;
  } else {
    r.skipCount = 0;
  }
  if (r.numSlots == 0 || r.slots[r.numSlots - 1] == ObserverInfo::UnitEnd) return 0;
  // Storing leaves at least one slot free, so the open unit can be closed.
  assert(r.numSlots < r.capacity);
  r.slots[r.numSlots++] = ObserverInfo::UnitEnd;
  ++r.numUnits;
  return SendDecision(r);
}

OStatus OSubject::SendDecision(ObserverInfo& r) {
  // SendNotify sets the state back to waiting, so an observer gets at most one notify for each
  // ready message, however many units pile up meanwhile.
  if (r.ready <= 0 || r.numUnits < r.minSize || r.numSlots == 0) return 0;
  return SendNotify(r);
}

OStatus OSubject::SendNotify(ObserverInfo& r) {
  const bool current = r.protocol == kProtocolCurrent;
  if (current) {
    notifyMessage.Clear();
  } else {
    notifyMessageV10.Clear();
  }

  // Take whole units from the oldest while they fit the 13 regions of one
  // message; `taken` counts the slots they occupy, UnitEnd included.
  uint32_t taken = 0;
  uint32_t units = 0;
  uint32_t regions = 0;
  while (units < r.numUnits) {
    uint32_t k = 0;
    while (taken + k < r.numSlots && r.slots[taken + k] != ObserverInfo::UnitEnd) ++k;
    assert(taken + k < r.numSlots);  // every counted unit ends with UnitEnd
    // Units of 6, 5 and 4 regions: the first two make 11, the third would make 15, over 13, so it
    // waits for a later notify; taken is then 7 + 6 = 13 slots. A unit is never split.
    if (regions + k > static_cast<uint32_t>(kMaxNotifySlots)) break;
    for (uint32_t i = 0; i < k; ++i) {
      const RCRegion* region = RegionOf(r.slots[taken + i]);
      if (current) {
        notifyMessage.AddSlot(*region);
      } else {
        notifyMessageV10.SetData(region->MemoryID(), region->Offset());
      }
    }
    regions += k;
    taken += k + 1;
    ++units;
  }
  // The oldest unit alone holds more than 13 regions: it is never sent.
  if (regions == 0) return 0;

  OStatus status = 0;
  int32_t error;
  if (current) {
    notifyMessage.units = static_cast<int16_t>(units);
    error = VIZEZ::Send(r.entry.oid, r.entry.selector, &notifyMessage, notifyMessage.Size());
  } else {
    error = VIZEZ::Send(r.entry.oid, r.entry.selector, &notifyMessageV10, notifyMessageV10.Size());
  }
  if (error != 0) {
    VIZEZ::StdOut() << "Error ! OSubject" << readyEntry << "::SendNotify()\n"
                    << "\tSend() failed.[" << error << "]" << std::endl;
    status = kSubjectSendFailed;
  }

  // Sent or not, the references of the taken handles now travel with the
  // notify.
  for (uint32_t i = 0; i < taken; ++i) {
    const uint32_t handle = r.slots[i];
    // The reference moves with the handle from the slot to the lent list, so no count changes in
    // this loop; a UnitEnd has none.
    if (handle == ObserverInfo::UnitEnd) continue;
    if (current) {
      lentHandles.push_back(LentHandle{r.entry, handle});
    } else {
      LendV10(RegionOf(handle));
    }
  }
  // Slots a, UnitEnd, b with a sent leave b: the open unit stays in the buffer, now from slot 0.
  std::memmove(&r.slots[0], &r.slots[taken], sizeof(uint32_t) * (r.numSlots - taken));
  r.numSlots -= taken;
  r.numUnits -= units;
  r.ready = ObserverInfo::kWaiting;
  return status;
}

// Takes over the slot's reference. AddObserver stocks the node pool, so a new node is made only
// when the pool has run dry.
void OSubject::LendV10(RCRegion* region) {
  if (spareLentNodes.empty()) {
    lentRegions.push_front(region);
    return;
  }
  lentRegions.splice(lentRegions.begin(), spareLentNodes, spareLentNodes.begin());
  lentRegions.front() = region;
}

OStatus OSubject::ClearBuffer() {
  for (auto& record : observers) ReleaseSlots(*record);
  return 0;
}

OStatus OSubject::ClearBuffer(const ServiceEntry& e) {
  const Position it = findObserver(e);
  if (it == observers.end()) return kSubjectNoSuchObserver;
  ReleaseSlots(**it);
  return 0;
}

// Leaves ready and skipCount alone, so the observer goes on as before with an empty buffer.
void OSubject::ReleaseSlots(ObserverInfo& r) {
  for (uint32_t i = 0; i < r.numSlots; ++i) {
    if (r.slots[i] != ObserverInfo::UnitEnd) RegionOf(r.slots[i])->RemoveReference();
  }
  r.numUnits = 0;
  r.numSlots = 0;
}

uint32_t OSubject::NumberOfObservers() const {
  return static_cast<uint32_t>(observers.size());
}

uint32_t OSubject::NumberOfReadyObservers() const {
  return static_cast<uint32_t>(std::count_if(observers.begin(), observers.end(),
                                             [](const auto& r) { return r->ready > 0; }));
}

// Tells how many observers are ready once none is still waiting. Negative states neither count nor
// hold the answer back: states 1, 1, -1 give 2, and 1, 0, -1 give 0.
uint32_t OSubject::AllReadyCount() const {
  const bool anyWaiting =
      std::any_of(observers.begin(), observers.end(), [](const auto& r) { return r->ready == 0; });
  return anyWaiting ? 0 : NumberOfReadyObservers();
}

bool OSubject::IsReady(const ServiceEntry& e) const {
  const ObserverInfo* r = Lookup(e);
  return r != nullptr && r->ready > 0;
}

int32_t OSubject::GetReadyState(const ServiceEntry& e) const {
  const ObserverInfo* r = Lookup(e);
  return r == nullptr ? 0 : r->ready;
}

uint32_t OSubject::RemainingSlots(const ServiceEntry& e) const {
  const ObserverInfo* r = Lookup(e);
  return r == nullptr ? 0 : Remaining(*r);
}

uint32_t OSubject::MinRemainingSlots() const {
  if (observers.empty()) return 0;
  uint32_t least = 0xFFFFFFFFu;
  for (const auto& r : observers) least = std::min(least, Remaining(*r));
  return least;
}

OSubject::Position OSubject::findObserver(const ServiceEntry& e) {
  // as_const selects the const overload, which does the search; without it this would call itself.
  // Erasing the empty range from it to it removes nothing and yields a writable iterator.
  const ConstPosition it = std::as_const(*this).findObserver(e);
  return observers.erase(it, it);  // the same position, writable
}

// A miss prints a diagnostic, so queries such as IsReady print one too for an unknown entry.
OSubject::ConstPosition OSubject::findObserver(const ServiceEntry& e) const {
  const auto it = std::find_if(observers.begin(), observers.end(),
                               [&](const auto& r) { return r->entry == e; });
  if (it == observers.end()) PrintLookupFailure(e);
  return it;
}

ObserverInfo* OSubject::Lookup(const ServiceEntry& e) const {
  const ConstPosition it = findObserver(e);
  return it == observers.end() ? nullptr : it->get();
}

void OSubject::PrintLookupFailure(const ServiceEntry& e) const {
  VIZEZ::StdOut() << "OSubject" << readyEntry << "::findObserver()\n"
                  << "\tNo such observer registered: " << e << std::endl;
}
