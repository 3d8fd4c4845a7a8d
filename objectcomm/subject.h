// OSubject: the publishing end of an observer/subject connection.
//
// Observers connect and disconnect with control messages; the subject keeps
// one record per observer, buffers in it the handles of the regions that the
// application sets, and lends them in a notify message whenever the observer
// has declared itself ready. A region is never copied per observer: every
// buffered or lent handle holds one reference of its RCRegion.
#ifndef OBJECTCOMM_SUBJECT_H_
#define OBJECTCOMM_SUBJECT_H_

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "objectcomm/data_manager.h"
#include "objectcomm/messages.h"
#include "objectcomm/shm_ptr.h"
#include "wire/types.h"

class RCRegion;

// The subject's record of one connected observer.
//
// The first numSlots slots hold complete notify units, oldest first, each one
// or more region handles followed by UnitEnd, and after them at most one open
// unit (handles set since the last notification). numUnits is the number of
// UnitEnd slots; every handle holds one reference of its region.
struct ObserverInfo {
  static constexpr uint32_t UnitEnd = 0xFFFFFFFFu;  // never a region handle

  // Values of `ready`.
  static constexpr int32_t kReady = 1;
  static constexpr int32_t kWaiting = 0;  // just connected, or a notify is out
  static constexpr int32_t kNotReady = -1;

  ServiceEntry entry;    // the observer's notify entry; the key of the record
  uint32_t skip = 0;     // takes the data of one period in every skip + 1
  uint32_t minSize = 0;  // complete units buffered before a notify goes out
  uint32_t maxSize = 0;  // complete units kept; at this number the oldest goes
  int32_t ready = kWaiting;
  uint32_t numUnits = 0;
  uint32_t numSlots = 0;
  uint32_t skipCount = 0;  // runs 0 ... skip
  std::unique_ptr<uint32_t[]> slots;
  uint32_t capacity = 0;  // slots, fixed at connection
  uint32_t protocol = 0;  // kProtocolCurrent or kProtocolV10: the form of its notify messages
};

// Statuses of OSubject (each operation lists the ones it returns).
inline constexpr OStatus kSubjectSendFailed = 2;      // Send of a notify failed
inline constexpr OStatus kSubjectNoSuchObserver = 4;  // the named observer is not connected
// A buffer size of 1 leaves no room for a unit and its UnitEnd.
inline constexpr OStatus kSubjectBadBufferSize = 5;
// There is no region to store: the allocator gave no unit, or the pointer is
// null. The same value as OShmPtr's Allocate.
inline constexpr OStatus kSubjectNoRegion = kShmNoMemory;
inline constexpr OStatus kSubjectUnknownReadyObserver = 6;  // a ready from no connected observer
inline constexpr OStatus kSubjectConnected = 7;     // configuration after an observer connected
inline constexpr OStatus kSubjectWrongRecord = 12;  // wrong record code, or library version 2.1
inline constexpr OStatus kSubjectReplyFailed = 16;  // the control reply could not be delivered
inline constexpr OStatus kSubjectUnknownCommand = 23;
inline constexpr OStatus kSubjectDroppedBeforeMax = 25;
inline constexpr OStatus kSubjectDroppedBeforeMin = 28;

// Slots that a capacity computed from an observer's maximum size may take;
// a larger product is cut to this, so that no message can make the subject
// allocate without bound.
inline constexpr uint32_t kMaxComputedCapacity = 0x10000;
// The capacity an observer gets at least (and a V1.0 observer always) when
// no buffer size is set.
inline constexpr uint32_t kMinComputedCapacity = 14;

class OSubject {
 public:
  // The observer's list of held regions lives with the subject's types.
  using DataManager = SubjectDataManager;
  using ObserverList = std::list<std::unique_ptr<ObserverInfo>>;
  using Position = ObserverList::iterator;
  using ConstPosition = ObserverList::const_iterator;

  OSubject();
  // Releases every buffered region and frees the records. Regions lent to
  // observers keep their references: an observer may still read them, and
  // their memory must not be handed out again under it.
  ~OSubject();
  OSubject(const OSubject&) = delete;
  OSubject& operator=(const OSubject&) = delete;

  // The protocol word of this subject's control replies: kProtocolCurrent, as
  // every subject of this library answers. A host that plays a peer of the
  // older V1.0 library sets kProtocolV10Reply, so that an observer settles on
  // the V1.0 form as it does with such a peer (it takes the form of a link
  // from the last control reply).
  void SetReplyProtocol(int32_t protocol) { replyProtocol = protocol; }

  // Configuration, allowed only while no observer is connected.
  // 0; 7 with a diagnostic once an observer has connected (nothing changes).
  // The entry also becomes the subject entry of both notify messages.
  OStatus SetReadyEntry(const ServiceEntry& e);
  // Slot capacity of every buffer made from now on; 0 computes it per
  // observer. 0; 7 (diagnostic) once an observer has connected; 5 for a size
  // of 1 (nothing changes).
  OStatus SetBufferSize(uint32_t n);
  // Data items the application sets per notification, used only for
  // computed capacities. 0; 7 (diagnostic) once an observer has connected.
  OStatus SetNotifyUnitSize(uint32_t n);

  // Connects (commands 1, 5, 7) or disconnects (2, 6, 8) the observer of
  // message and replies: through ReplyToSelf for commands 5 and 6, through
  // Reply otherwise. userStatus is the application's verdict: anything but 0
  // refuses and is the reply's status. Only offsets 0 to 27 of message are
  // read, and of them only the bytes that were received.
  //   0            done (an unknown observer's disconnect included)
  //   userStatus   refused
  //   12           wrong record code or a 2.1 message; no reply is sent
  //   16           the reply could not be delivered; the change stands
  //   23           unknown command; answered with 23
  OStatus ControlHandler(const ControlMessage& message, OStatus userStatus);
  // A ready message of either form, told apart by its record code. message is the
  // start of a received message; a V1.0 one (code 14) is read from the same
  // bytes up to its 13th pair (124 bytes). Only the bytes the kernel says were
  // received are read (fields past them count as 0). A count outside 0..13
  // gives nothing back; a handle or pair that names no region lent by this
  // subject to that observer drops no reference.
  //   0   done (a failed notify it triggered is not reported)
  //   6   no such observer; nothing is given back
  //   12  wrong record code or a 2.1 message
  OStatus ReadyHandler(const ReadyMessage& message);

  // Called by the application.
  // Stores the region of p for every observer that is ready or waiting and
  // in phase. The last non-zero status over the observers, or 0:
  //   6   p names no region (nothing stored)
  //   25  an observer's oldest unit was dropped before its maximum size
  //   28  an observer's oldest unit was dropped before its minimum size
  OStatus SetData(const OShmPtrBase& p);
  // The same for the observer e only; 4 when e is not connected.
  OStatus SetData(const ServiceEntry& e, const OShmPtrBase& p);
  // Copies size bytes (data points at them) into one new region and stores
  // it for every observer; a region that nobody stored is freed before the
  // call returns. Statuses as above; 6 when the allocator gives no unit, or
  // data is null with a size above 0 (nothing stored).
  OStatus SetData(const void* data, uint32_t size);
  // The same for the observer e only; 4 when e is not connected (no region
  // is made).
  OStatus SetData(const ServiceEntry& e, const void* data, uint32_t size);
  // Ends the current notification period for every observer and sends
  // where possible. The last non-zero status, or 0: 2 when a notify's Send
  // failed.
  OStatus NotifyObservers();
  // The same for the observer e only; 4 when e is not connected.
  OStatus NotifyObserver(const ServiceEntry& e);
  // Empties every observer's buffer; 0.
  OStatus ClearBuffer();
  // Empties the buffer of e; 0, or 4 when e is not connected.
  OStatus ClearBuffer(const ServiceEntry& e);

  // Queries; an entry that is not connected prints the lookup diagnostic.
  uint32_t NumberOfObservers() const;
  uint32_t NumberOfReadyObservers() const;
  // 0 if any observer is waiting; otherwise the number of ready observers.
  uint32_t AllReadyCount() const;
  bool IsReady(const ServiceEntry& e) const;           // false for an unknown e
  int32_t GetReadyState(const ServiceEntry& e) const;  // 0 for an unknown e
  // capacity - numSlots - 1, never below 0; 0 for an unknown e.
  uint32_t RemainingSlots(const ServiceEntry& e) const;
  // The smallest RemainingSlots; 0 without observers.
  uint32_t MinRemainingSlots() const;
  // The first record whose entry equals e (the newest of several), or the
  // end of Observers() after printing the lookup diagnostic.
  Position findObserver(const ServiceEntry& e);
  ConstPosition findObserver(const ServiceEntry& e) const;

  const ServiceEntry& ReadyEntry() const { return readyEntry; }
  // Most recently connected first.
  const ObserverList& Observers() const { return observers; }
  uint32_t BufferSize() const { return bufferSize; }
  uint32_t NotifyUnitSize() const { return notifyUnitSize; }
  // Regions lent to observers of the V1.0 form, newest first.
  const std::list<RCRegion*>& LentRegions() const { return lentRegions; }
  // Handles lent to observers of the current form and not given back.
  size_t LentHandleCount() const { return lentHandles.size(); }

 private:
  enum class Form { kCurrent, kV10 };

  // A handle sent in a notify of the current form; it holds one reference
  // until the observer it was sent to gives it back.
  struct LentHandle {
    ServiceEntry observer;
    uint32_t handle = 0;
  };

  OStatus AddObserver(const ControlMessage& m, OStatus userStatus, Form form);
  OStatus RemoveObserver(const ControlMessage& m, OStatus userStatus);
  void ReadyHandlerV10(const uint8_t* message, int32_t count);
  void GiveBack(const ServiceEntry& observer, uint32_t handle);
  OStatus StoreForAll(uint32_t handle);
  OStatus Store(ObserverInfo& r, uint32_t handle);
  OStatus EndPeriod(ObserverInfo& r);
  OStatus SendDecision(ObserverInfo& r);
  OStatus SendNotify(ObserverInfo& r);
  static void ReleaseSlots(ObserverInfo& r);
  void LendV10(RCRegion* region);
  void PrintConfigurationError(const char* operation) const;
  void PrintLookupFailure(const ServiceEntry& e) const;
  ObserverInfo* Lookup(const ServiceEntry& e) const;

  ServiceEntry readyEntry;
  int32_t replyProtocol = kProtocolCurrent;
  ObserverList observers;  // most recently added first
  NotifyMessage notifyMessage;
  uint32_t bufferSize = 0;
  uint32_t notifyUnitSize = 1;
  std::list<RCRegion*> lentRegions;  // each element holds one reference; newest first
  ONotifyMessage notifyMessageV10;

  // Nodes for lentRegions, so that lending and giving back allocate nothing
  // once warm.
  std::list<RCRegion*> spareLentNodes;
  // Its capacity grows at connection time, so that lending allocates nothing
  // while each observer gives back what it was sent.
  std::vector<LentHandle> lentHandles;
};

#endif  // OBJECTCOMM_SUBJECT_H_
