#include "objectcomm/observer.h"

#include <cstddef>
#include <cstring>
#include <ostream>

#include "objectcomm/rc_region.h"
#include "objectcomm/received_message.h"
#include "objectcomm/self_delivery.h"
#include "platform/service_entry_text.h"
#include "platform/std_streams.h"
#include "wire/kernel_calls.h"
#include "wire/status_reply.h"

namespace {

// The record handed to ReceiveReply: {15, 0, reply entry}.
struct ReceiveReplyRecord {
  uint32_t code = 15;
  uint32_t zero = 0;
  ServiceEntry replyEntry;
};
static_assert(sizeof(ReceiveReplyRecord) == 16);

// What ReceiveFromSelf returns for a buffer smaller than the reply.
constexpr OStatus kSelfBufferTooSmall = 24;

int32_t ItemsWithin(int32_t count) {
  if (count < 0) return 0;
  return count > NotifyDelivery::kMaxItems ? NotifyDelivery::kMaxItems : count;
}

}  // namespace

// The stored V1.0 ready message's pairs start as {-1, -1} (UnlockPair's
// default).
OObserver::OObserver() = default;

OObserver::~OObserver() {
  // The held items are dropped here, before the members go, so that the data
  // manager's clearing finds none to detach. Its detach per item would unmap
  // regions that the object-wide table still lists as attached while another
  // holder (the allocator, another observer) keeps the table: a later notify
  // on such a region would be given an address that is no longer mapped. The
  // regions stay attached until the table is cleared by its last holder.
  while (!heldRegions.Items().empty()) heldRegions.RemoveAll(heldRegions.Items().front().subject);
}

OStatus OObserver::SetNotify(const ServiceEntry& entry) {
  if (!links.empty()) {
    std::ostream& out = VIZEZ::StdOut();
    out << "Error ! OObserver" << NotifyEntry << "::SetNotify()" << std::endl;
    out << "\tCannot set entry after connection is established.\n";
    return kObserverConnected;
  }
  NotifyEntry = entry;
  readyMessage.observer = entry;
  readyMessageV10.observer = entry;
  return 0;
}

OStatus OObserver::ConnectHandler(const ConnectRequest& request, OStatus userStatus) {
  // Only the bytes that were received are read: a name cut off by the end of
  // the request ends there.
  ConnectRequest m;
  ReceivedMessage(&request).CopyTo(&m, sizeof m);
  std::ostream& out = VIZEZ::StdOut();
  if (m.recordCode != kConnectRequestCode) {
    out << "Fatal Error ! OObserver" << NotifyEntry << "::ConnectHandler()\n";
    out << "\tWrong type of message" << std::endl;
    return kObserverWrongRecord;
  }
  if (NotifyEntry.oid == kNoOID || NotifyEntry.selector == kNoSelector) {
    out << "Error ! OObserver" << NotifyEntry << "::ConnectHandler()" << std::endl;
    out << "\tNotifyEntry is not set yet." << std::endl;
    return kObserverNoNotifyEntry;
  }

  if (m.command == kConnectCommandConnect) {
    if (userStatus == 0) (void)Connect(m);
  } else if (m.command == kConnectCommandDisconnect) {
    auto link = FindLink(m.subject);
    // A copy: the disconnect drops the element.
    if (link != links.end()) (void)Disconnect(m, SubjectLink(*link));
  }

  const StatusReply reply{kStatusReplyCode, userStatus};
  if (VIZEZ::Reply(&reply, sizeof reply) != 0) {
    out << "Fatal Error ! OObserver" << NotifyEntry << "::ConnectHandler()\n";
    out << "\tReply for ServiceManager failed." << std::endl;
    return kObserverReplyFailed;
  }
  return 0;
}

std::list<SubjectLink>::iterator OObserver::FindLink(const ServiceEntry& named) {
  for (auto it = links.begin(); it != links.end(); ++it) {
    if (it->subject == named || it->control == named) return it;
  }
  return links.end();
}

OStatus OObserver::Connect(const ConnectRequest& m) {
  ControlReplyMessage reply;
  if (m.subject.oid == NotifyEntry.oid) {
    const OStatus status = Exchange(m, m.subject, kControlConnectSelf, Peer::kThisObject, &reply);
    if (status != 0) return status;
  } else {
    OStatus status = Exchange(m, m.subject, kControlConnect, Peer::kOtherObject, &reply);
    // A subject of the older library answers {0, protocol -1}: ask again in
    // its form, into the same buffer.
    if (status == 0 && reply.status == 0 && reply.protocol == kProtocolV10Reply) {
      status = Exchange(m, m.subject, kControlConnectV10, Peer::kOtherObject, &reply);
    }
    if (status != 0) return status;
  }

  if (reply.status != 0) {
    std::ostream& out = VIZEZ::StdOut();
    out << "Error ! OObserver" << NotifyEntry << "::ConnectHandler" << std::endl;
    out << "\tAddObserver refused by Subject. OStatus = " << static_cast<uint32_t>(reply.status)
        << std::endl;
    return kRefused;
  }
  const int32_t protocol = reply.protocol == kProtocolV10Reply ? kProtocolV10 : kProtocolCurrent;
  links.push_front(SubjectLink{reply.subject, protocol, m.subject});
  return 0;
}

OStatus OObserver::Disconnect(const ConnectRequest& m, const SubjectLink& link) {
  // The request goes to the control entry that made the link, whichever of
  // the subject's entries the disconnect request named: a ready entry would
  // not take a control message.
  const ServiceEntry& to = link.control;
  ControlReplyMessage reply;
  OStatus status;
  if (to.oid == NotifyEntry.oid) {
    status = Exchange(m, to, kControlDisconnectSelf, Peer::kThisObject, &reply);
  } else if (link.protocol == kProtocolV10) {
    status = Exchange(m, to, kControlDisconnectV10, Peer::kOtherObject, &reply);
  } else if (link.protocol == kProtocolCurrent) {
    status = Exchange(m, to, kControlDisconnect, Peer::kOtherObject, &reply);
  } else {
    return kNoLink;
  }
  // The link, the held items and the region table stay as they were.
  if (status != 0) return status;

  if (reply.status != 0) {
    std::ostream& out = VIZEZ::StdOut();
    out << "Error! OObserver" << NotifyEntry << "::ConnectHandler()" << std::endl;
    out << "\tRemoveObserver subject status abnormal." << std::endl;
    out << "\tstatus = " << static_cast<uint32_t>(reply.status) << std::endl;
  }
  // Dropped on this side whatever the subject answered.
  for (auto it = links.begin(); it != links.end(); ++it) {
    if (it->subject == reply.subject) {
      links.erase(it);
      break;
    }
  }
  heldRegions.RemoveAll(reply.subject);
  SHManager.ClearMemoryID();
  return reply.status;
}

OStatus OObserver::Exchange(const ConnectRequest& m, const ServiceEntry& to, uint32_t command,
                            Peer peer, ControlReplyMessage* reply) {
  ControlMessage message;
  message.command = command;
  message.observer = NotifyEntry;
  message.skip = skip;
  message.minSize = minSize;
  message.maxSize = maxSize;
  // A name of more than 127 characters is cut to fit the field.
  (void)message.SetName(m.name);

  std::ostream& out = VIZEZ::StdOut();
  if (peer == Peer::kThisObject) {
    SelfCallBox* box = nullptr;
    const OStatus sent = SendToSelf(to.selector, &message, message.Size(), &box);
    if (sent != 0) {
      out << "Error ! OObsever" << NotifyEntry << "::ConnectHandler()" << std::endl;
      out << "\tSending ControlMessage myself failed. sError = " << sent << std::endl;
      return kSendFailed;
    }
    const OStatus received = ReceiveFromSelf(box, reply, reply->Size(), nullptr);
    if (received != 0) {
      out << "Error ! OObsever" << NotifyEntry << "::ConnectHandler()" << std::endl;
      out << "\tReceive ControlReplyMessage from myself failed. sError = " << received << std::endl;
      if (received == kSelfBufferTooSmall) (void)DiscardSelfReply(box);
      return kReceiveFailed;
    }
    return 0;
  }

  ServiceEntry replyEntry{kNoOID, 0};
  const int32_t sError =
      VIZEZ::SendWithReplyEntry(to.oid, to.selector, &message, message.Size(), &replyEntry);
  if (sError != 0) {
    out << "Error ! OObsever" << NotifyEntry << "::ConnectHandler()" << std::endl;
    out << "\tSending ControlMessage failed. sError = " << sError << std::endl;
    return kSendFailed;
  }
  uint8_t unread[8] = {};
  const ReceiveReplyRecord record{15, 0, replyEntry};
  const int32_t rError = VIZEZ::ReceiveReply(replyEntry.oid, replyEntry.selector, reply,
                                             reply->Size(), unread, &record);
  if (rError != 0) {
    out << "Error ! OObsever" << NotifyEntry << "::ConnectHandler()" << std::endl;
    out << "\tReceive ControlReplyMessage failed. sError = " << rError << std::endl;
    return kReceiveFailed;
  }
  return 0;
}

OStatus OObserver::NotifyHandler(const void* m, NotifyDelivery* d) {
  const ReceivedMessage received(m);
  const uint32_t code = received.Code();
  // A count or a byte total that names more than was sent is taken down to
  // what was: an announced slot that never came is no item, so it is neither
  // attached, delivered nor given back.
  if (code == kNotifyMessageCode) {
    NotifyMessage message;
    received.CopyTo(&message, sizeof message);
    constexpr uint32_t kSlotsAt = offsetof(NotifyMessage, slots);
    const uint32_t sent = received.ReceivedOf(sizeof message);
    const auto slotsSent =
        static_cast<int16_t>(sent < kSlotsAt ? 0 : (sent - kSlotsAt) / sizeof(NotifySlot));
    if (message.count > slotsSent) message.count = slotsSent;
    HandleNotify(message, d);
    return 0;
  }
  if (code == kONotifyMessageCode) {
    ONotifyMessage message;
    received.CopyTo(&message, sizeof message);
    constexpr uint32_t kDataAt = offsetof(ONotifyMessage, data);
    const uint32_t sent = received.ReceivedOf(sizeof message);
    const uint32_t dataSent = sent < kDataAt ? 0 : sent - kDataAt;
    if (message.bytesUsed > dataSent) message.bytesUsed = dataSent;
    HandleNotifyV10(message, d);
    return 0;
  }
  std::ostream& out = VIZEZ::StdOut();
  out << "Error ! OObserver" << NotifyEntry << "::NotifyHandler()" << std::endl;
  out << "\tWrong type of message[" << code << "]" << std::endl;
  return kObserverWrongRecord;
}

RCRegion* OObserver::AttachedRegion(uint32_t id, uint32_t offset, uint32_t size,
                                    ItemSize itemSize) {
  void* base = nullptr;
  // A failed attach is printed by the table; the item is still held and given
  // back, but it has no data address to show.
  (void)SHManager.GetBaseAddress(id, &base);
  // Where the kernel tells a region's size, an item that the subject says lies
  // (partly) outside its region gets no data address either: reading it would
  // leave the mapping. A V1.0 entry carries no size; it may use the rest of
  // its region.
  // Its size stays 0, as the wire form has it; what may be read of it goes in
  // a field of its own.
  uint32_t regionSize = 0;
  uint32_t readable = itemSize == ItemSize::kCarried ? size : 0;
  if (base != nullptr && VIZEZ::RegionSize(id, &regionSize) == 0) {
    const bool inside = itemSize == ItemSize::kCarried
                            ? offset <= regionSize && size <= regionSize - offset
                            : offset < regionSize;
    if (!inside) base = nullptr;
    if (itemSize == ItemSize::kRestOfRegion && inside) readable = regionSize - offset;
  }
  void* data = base == nullptr ? nullptr : static_cast<uint8_t*>(base) + offset;
  return new RCRegion(id, offset, data, size, data == nullptr ? 0 : readable);
}

void OObserver::HandleNotify(const NotifyMessage& m, NotifyDelivery* d) {
  d->subject = m.subject;
  d->protocol = kProtocolCurrent;
  // Slots past the 13 that the record has room for lie outside it: they are
  // neither read nor delivered.
  d->itemCount = ItemsWithin(m.count);
  d->unitCount = m.units;
  for (int32_t i = 0; i < d->itemCount; ++i) {
    const NotifySlot& slot = m.slots[i];
    RCRegion* region = AttachedRegion(slot.memoryID, slot.offset, slot.size, ItemSize::kCarried);
    heldRegions.Add(m.subject, region, slot.handle);
    d->regions[i] = region;
  }
}

void OObserver::HandleNotifyV10(const ONotifyMessage& m, NotifyDelivery* d) {
  d->subject = m.subject;
  d->protocol = kProtocolV10;
  d->unitCount = 1;
  d->itemCount = ItemsWithin(m.count);
  for (int32_t i = 0; i < d->itemCount; ++i) d->regions[i] = nullptr;

  uint32_t position = 0;
  for (int32_t i = 0; i < m.count; ++i) {
    ONotifyEntry entry;
    uint32_t next = 0;
    // An unknown kind or an entry cut off by the bytes in use ends the walk:
    // this item and every later one get no region.
    if (m.ReadEntry(position, &entry, &next) != 0) break;
    position = next;
    if (i >= NotifyDelivery::kMaxItems) {
      // Past the delivery: a shared entry is held to be given back (an inline
      // one has nothing to give back and is not copied).
      if (entry.kind != kONotifyShared) continue;
      if (heldRegions.CountOf(m.subject) >= kHeldBoundV10) break;
      heldRegions.Add(m.subject,
                      AttachedRegion(entry.memoryID, entry.offset, 0, ItemSize::kRestOfRegion), 0);
      continue;
    }
    RCRegion* region = nullptr;
    if (entry.kind == kONotifyShared) {
      region = AttachedRegion(entry.memoryID, entry.offset, 0, ItemSize::kRestOfRegion);
    } else {
      region = new RCRegion(entry.size);
      if (!region->IsAllocated()) {
        // No unit for the copy: the item has nothing to show or give back.
        region->RemoveReference();
        continue;
      }
      if (entry.size != 0) std::memcpy(region->Base(), entry.data, entry.size);
    }
    heldRegions.Add(m.subject, region, 0);
    d->regions[i] = region;
  }
}

OStatus OObserver::SendReady(uint32_t command) {
  if (links.empty()) return kNoLink;
  for (const SubjectLink& link : links) (void)SendReadyTo(link, command);
  return 0;
}

OStatus OObserver::SendReady(uint32_t command, const ServiceEntry& subject) {
  for (const SubjectLink& link : links) {
    if (link.subject == subject) return SendReadyTo(link, command);
  }
  return kNoLink;
}

OStatus OObserver::SendReadyTo(const SubjectLink& link, uint32_t command) {
  heldRegions.ResetCursor();
  int32_t sError;
  if (link.protocol == kProtocolCurrent) {
    int32_t n = 0;
    while (n < kMaxReadyHandles) {
      const HeldRegion item = heldRegions.TakeReleasable(link.subject);
      if (item.region == nullptr) break;
      item.region->RemoveReference();
      readyMessage.handles[n++] = item.handle;
    }
    readyMessage.command = command;
    readyMessage.count = n;
    sError =
        VIZEZ::Send(link.subject.oid, link.subject.selector, &readyMessage, readyMessage.Size());
  } else {
    int32_t n = 0;
    while (n < kMaxReadyPairs) {
      const HeldRegion item = heldRegions.TakeReleasable(link.subject);
      if (item.region == nullptr) break;
      // A copy of inline data is this object's own memory: nothing to unlock.
      if (!item.region->IsAllocated()) {
        readyMessageV10.pairs[n++] = UnlockPair{item.region->MemoryID(), item.region->Offset()};
      }
      item.region->RemoveReference();
    }
    readyMessageV10.command = command;
    readyMessageV10.count = n;
    sError = VIZEZ::Send(link.subject.oid, link.subject.selector, &readyMessageV10,
                         readyMessageV10.Size());
  }
  if (sError != 0) {
    std::ostream& out = VIZEZ::StdOut();
    out << "Error ! OObserver" << NotifyEntry << "::SendReady()" << std::endl;
    out << "\tSending Ready failed. sError = " << sError << std::endl;
    return kObserverSendFailed;
  }
  return 0;
}
