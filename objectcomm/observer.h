// OObserver: the receiving end of observer/subject connections.
//
// The service manager pairs the observer with a subject and sends it a
// ConnectRequest; the observer settles the connection with the subject in a
// control handshake and keeps one link per connected subject. Subjects then
// lend it data in notify messages, which it hands the application as a
// NotifyDelivery, and it gives the data back (and asks for more) with
// SendReady.
#ifndef OBJECTCOMM_OBSERVER_H_
#define OBJECTCOMM_OBSERVER_H_

#include <cstdint>
#include <list>

#include "objectcomm/data_manager.h"
#include "objectcomm/memory_map_agent.h"
#include "objectcomm/messages.h"
#include "objectcomm/notify_delivery.h"
#include "wire/types.h"

// The observer's record of one connected subject.
struct SubjectLink {
  ServiceEntry subject;                 // the subject's ready entry, from its control reply
  int32_t protocol = kProtocolCurrent;  // kProtocolCurrent or kProtocolV10
  // The control entry that the service manager named in the connect request.
  // A disconnect request names this entry again, not the ready entry, so the
  // link is found by either.
  ServiceEntry control;
};

// Statuses of OObserver (each operation lists the ones it returns); those it
// shares with OSubject have OSubject's values.
inline constexpr OStatus kObserverConnected = 7;       // configuration after a link exists
inline constexpr OStatus kObserverWrongRecord = 12;    // a message of another record code
inline constexpr OStatus kObserverSendFailed = 13;     // the ready message could not be sent
inline constexpr OStatus kObserverReplyFailed = 16;    // the control reply could not be delivered
inline constexpr OStatus kObserverNoNotifyEntry = 18;  // SetNotify was not called

class OObserver {
 public:
  // Registers the observer as a holder of the object's region table; sends
  // nothing.
  OObserver();
  // Drops every held item, releases the region table handle (the last holder
  // detaches every region), frees the links. Tells no subject and gives
  // nothing back.
  virtual ~OObserver();
  OObserver(const OObserver&) = delete;
  OObserver& operator=(const OObserver&) = delete;

  // Sets the notify entry and the observer entry of both stored ready
  // messages. The entry's OID must be this object's own: it tells a subject in
  // this object from one in another.
  //   0                   done
  //   kObserverConnected  a link exists; diagnostic printed, nothing changes
  OStatus SetNotify(const ServiceEntry& entry);
  uint32_t NumberOfLinks() const { return static_cast<uint32_t>(links.size()); }

  // Connects to (command 0) or disconnects from (command 1) the subject named
  // in request (only the bytes that were received are read), then replies
  // {2, userStatus} to the service manager. userStatus is the caller's
  // verdict: 0 accepts; any other value skips a connect. The outcome of the
  // handshake shows only in diagnostics and in the links.
  //   0                       replied
  //   kObserverWrongRecord    the record code is not 6; nothing is replied or changed
  //   kObserverReplyFailed    the reply to the service manager failed
  //   kObserverNoNotifyEntry  the notify entry is not set; nothing is replied
  OStatus ConnectHandler(const ConnectRequest& request, OStatus userStatus);

  // Turns a notify message of either form into d, attaching its regions on
  // first use and holding one item per data item until it is given back.
  // m points at the message as the kernel delivered it; only the bytes the
  // kernel says were received are read (fields past them count as 0), and a
  // buffer whose size the kernel does not tell must hold the whole record of
  // its code. At most 13 items are delivered; see kHeldBoundV10 for the
  // shared entries of a V1.0 message past them.
  //   0                     done
  //   kObserverWrongRecord  the record code is neither 0x106 nor 15; diagnostic
  //                         printed, d and the observer unchanged
  OStatus NotifyHandler(const void* m, NotifyDelivery* d);

  // A V1.0 data area holds up to 19 shared entries; a delivery shows 13. The
  // others are held undelivered, so that later ready messages give them back,
  // while their subject has fewer than this many items held: one ready
  // message gives back 13, so a subject that always sends 19 would otherwise
  // make the held list grow by 6 a cycle. Past the bound they stay locked.
  static constexpr size_t kHeldBoundV10 = 2 * kMaxReadyPairs;

  // Sends a ready message with command (3 ready, 4 not ready) to every
  // linked subject, from the front of the links, each giving back what can
  // be given back to that subject.
  //   0  sent to every link (a failed send is printed and not counted)
  //   2  no link
  OStatus SendReady(uint32_t command);
  // The same for the first link whose subject entry equals subject.
  //   0                    sent
  //   2                    no such link
  //   kObserverSendFailed  the send failed; diagnostic printed
  OStatus SendReady(uint32_t command, const ServiceEntry& subject);

  const ServiceEntry& GetNotifyEntry() const { return NotifyEntry; }
  const std::list<SubjectLink>& Links() const { return links; }
  const SubjectDataManager& HeldRegions() const { return heldRegions; }

 private:
  enum class Peer { kOtherObject, kThisObject };

  // Statuses of the connect and disconnect steps; they stay inside
  // ConnectHandler and show in its diagnostics.
  static constexpr OStatus kNoLink = 2;
  static constexpr OStatus kSendFailed = 14;
  static constexpr OStatus kReceiveFailed = 17;
  static constexpr OStatus kRefused = 19;

  // 0, 14, 17 or 19.
  OStatus Connect(const ConnectRequest& m);
  // 2, 14, 17, or the subject's reply status.
  OStatus Disconnect(const ConnectRequest& m, const SubjectLink& link);
  // One ControlMessage with command and m's name to the control entry to,
  // and its reply into *reply. 0, 14 or 17.
  OStatus Exchange(const ConnectRequest& m, const ServiceEntry& to, uint32_t command, Peer peer,
                   ControlReplyMessage* reply);
  // The first link that m's subject entry names, as ready or control entry.
  std::list<SubjectLink>::iterator FindLink(const ServiceEntry& named);
  // 0 or kObserverSendFailed.
  OStatus SendReadyTo(const SubjectLink& link, uint32_t command);
  void HandleNotify(const NotifyMessage& m, NotifyDelivery* d);
  void HandleNotifyV10(const ONotifyMessage& m, NotifyDelivery* d);
  // A region over data at offset of region id, attached on first use; its
  // base is null when the attach failed.
  enum class ItemSize { kCarried, kRestOfRegion };
  RCRegion* AttachedRegion(uint32_t id, uint32_t offset, uint32_t size, ItemSize itemSize);

  // Members go in reverse order: SHManager first, then heldRegions (emptied by
  // the destructor's body already), then links.
  ServiceEntry NotifyEntry;
  uint32_t skip = 0;
  uint32_t minSize = 1;
  uint32_t maxSize = 1;
  std::list<SubjectLink> links;  // most recent first
  SubjectDataManager heldRegions;
  MemoryMapAgent SHManager;
  ReadyMessage readyMessage;
  ReadyMessageV10 readyMessageV10;
};

#endif  // OBJECTCOMM_OBSERVER_H_
