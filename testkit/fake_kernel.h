// A fake kernel for unit tests of one object.
//
// It provides the gate (VizezKernelGateTable) to the object code linked into
// the test binary, records every kernel call and every message with its bytes,
// answers FindObject from a table, lets a test script the reply of a Call per
// (OID, selector), delivers a message to an entry the way the kernel does, and
// captures console output / feeds console input.
//
// Entries run on a context of their own, so ExitEntry (and ExitPrologue)
// return control to the test instead of into the entry, as the real kernel's
// would. There is one fake kernel per test process (static constructors of
// the object call the gate before main); ctest runs each test in its own
// process, and Reset() gives a test a clean kernel when it wants one.
#ifndef TESTKIT_FAKE_KERNEL_H_
#define TESTKIT_FAKE_KERNEL_H_

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "wire/kernel_gate.h"
#include "wire/types.h"

namespace fake {

using Bytes = std::vector<uint8_t>;

// Builds bytes from little-endian 32-bit words: Words({2, 0}).
Bytes Words(std::initializer_list<uint32_t> words);
// The bytes of any plain record.
template <typename T>
Bytes BytesOf(const T& record) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &record, sizeof(T));
  return bytes;
}
// Reads the little-endian 32-bit word at offset (0 when out of range).
uint32_t WordAt(const Bytes& bytes, size_t offset);

enum class Transfer { kCall, kSend, kSendWithReplyEntry, kReply };
const char* TransferName(Transfer transfer);

// A message that the object sent (Call, Send, SendWithReplyEntry) or a reply
// it made to the message that started the running entry.
struct Message {
  Transfer transfer;
  OID to = kNoOID;        // not set for Reply
  Selector selector = 0;  // not set for Reply
  Bytes bytes;
};

// Every gate call and direct request, in order.
struct GateCall {
  int slot = -1;  // -1 for a direct request
  uint32_t serviceClass = 0;
  uint32_t function = 0;
  uintptr_t args[6] = {};
  // Direct requests the fake knows: the parameter block's bytes as the object
  // passed them, before the kernel wrote its result.
  Bytes block;
};

// What a scripted Call answers: the reply bytes copied into the caller's
// buffer (cut at its size) and the status that Call returns.
struct CallReply {
  Bytes reply;
  int32_t status = 0;
};
using CallHandler = std::function<CallReply(const Bytes& request)>;

// How a delivered entry ended.
enum class EntryEnd { kExitEntry, kExitPrologue, kReturned, kAborted };

struct Delivery {
  EntryEnd end = EntryEnd::kReturned;
  std::vector<Bytes> replies;  // what the entry answered with Reply
};

class FakeKernel {
 public:
  static constexpr OID kDefaultSelfOID = 0x00A10001;
  static constexpr OID kFirstOtherOID = 0x00B00001;

  static FakeKernel& Instance();

  // The Fail* switches hold until Reset (FailFindObject for its count of
  // look-ups); the FailNext* switches cover the next such request only.

  // Forgets calls, messages, console text and scripts; keeps the self OID,
  // the object table, regions and the registered entry table.
  void Reset();

  void SetSelfOID(OID oid) { selfOid_ = oid; }
  OID SelfOID() const { return selfOid_; }
  // Makes a named object findable; returns its OID (a fresh one if 0).
  OID AddObject(const std::string& name, OID oid = 0);
  void RemoveObject(const std::string& name);
  // Makes FindObject fail for this name the next `times` look-ups.
  void FailFindObject(const std::string& name, int times);

  // Without a script, a Call to a known OID returns 0 and writes no reply; a
  // Call to an unknown OID fails with vizez::kErrUnknownObject.
  void OnCall(OID oid, Selector selector, CallReply reply);
  void OnCall(OID oid, Selector selector, CallHandler handler);
  void FailCall(OID oid, Selector selector, int32_t status);
  // A Call answered in place, without copying the request or the reply, so
  // that a loop that must not allocate can call through the kernel: the
  // handler writes at most replySize bytes and returns Call's status. It
  // takes precedence over OnCall for its (OID, selector); the request is
  // recorded as a message only while recording is on.
  using RawCallHandler = std::function<int32_t(const void* request, uint32_t requestSize,
                                               void* reply, uint32_t replySize)>;
  void OnRawCall(OID oid, Selector selector, RawCallHandler handler);
  // Replies to be handed out by ReceiveReply, in order; with none queued,
  // ReceiveReply fails.
  void QueueReceivedReply(Bytes reply, int32_t result = 0);
  // The entry SendWithReplyEntry hands out, and its status.
  void SetReplyEntry(ServiceEntry entry) { replyEntry_ = entry; }
  // SendWithReplyEntry, or Send, returns this status until Reset (0: success).
  void FailSendWithReplyEntry(int32_t status) { sendWithReplyStatus_ = status; }
  void FailSend(int32_t status) { sendStatus_ = status; }
  // Reply returns this status until Reset (0: success); a failed reply is
  // recorded as a message but is not among the delivery's replies.
  void FailReply(int32_t status) { replyStatus_ = status; }

  // Runs entry(message) on an entry context, like the kernel delivering a
  // message: the bytes are copied into a kernel buffer zero-filled to at
  // least vizez::kMinimumDelivery bytes. Returns how the entry ended.
  // The entry may ask for the message's size (VIZEZ::MessageSize).
  Delivery Deliver(void (*entry)(void*), const Bytes& message);
  // Deliveries until Reset carry these bytes right after the message (then
  // zeros), as a kernel that reuses its buffers without clearing them would:
  // a handler that reads more than it was sent then sees them.
  void PadDeliveries(Bytes stale) { deliveryStale_ = std::move(stale); }
  // The same through the registered entry table; Returned with no reply when
  // the table holds no such selector (test-side failure is reported by gtest).
  Delivery DeliverTo(Selector selector, const Bytes& message);
  // Runs the prologue with a start-up block of word 0 alone, as the robot's
  // loader gives it, in a buffer of exactly that size; from then on until
  // Reset the host flags and settings are told when the object asks for them
  // (VIZEZ::HostStartup).
  Delivery RunPrologue(void (*prologue)(void*), uint32_t minimumHeapExtension,
                       uint32_t hostFlags = 0, const char* arguments = nullptr);
  // The table given with RegisterEntryTable (null before), and its count.
  const VizezEntryPoint* EntryTable() const { return entryTable_; }
  uint32_t EntryTableCount() const { return entryTableCount_; }
  void FailRegisterEntryTable(bool fail) { failRegister_ = fail; }

  // A region made by another object, with bytes written through the test's
  // own mapping; attach maps it again, read-only, at another address.
  uint32_t CreateForeignRegion(size_t size, OID owner);
  uint8_t* ForeignAddress(uint32_t region);
  // The object's own mapping of a region (created or attached), or null.
  void* ObjectAddress(uint32_t region) const;
  bool RegionExists(uint32_t region) const;
  int AttachCount(uint32_t region) const;
  uint32_t AllowMode(uint32_t region) const;  // 0: not allowed
  void FailNextNewRegion(int32_t status) { newRegionStatus_ = status; }
  void FailNextAttach(int32_t status) { attachStatus_ = status; }
  void FailNextAllowToAttach(int32_t status) { allowStatus_ = status; }
  size_t LiveRegionCount() const;

  // The console: what the object wrote, and the input its reads get.
  std::string ConsoleOutput() const { return console_; }
  void ClearConsole() { console_.clear(); }
  // Bytes handed out one read request at a time; at the end, reads return 0.
  void FeedConsole(const std::string& text) {
    input_.insert(input_.end(), text.begin(), text.end());
  }
  // The next console read fails with this result and reads nothing.
  void FailNextConsoleRead(int32_t status) { consoleReadStatus_ = status; }
  // The next console write fails with this result and writes nothing.
  void FailNextConsoleWrite(int32_t status) { consoleWriteStatus_ = status; }
  // The same for the one read request that follows `reads` more requests.
  void FailConsoleReadAfter(int reads, int32_t status) {
    consoleReadDelay_ = reads;
    consoleReadStatus_ = status;
  }

  // Timer and cancel requests are recorded among Calls() with their blocks
  // and succeed (result 0); a test delivers the timer's message itself.
  // The next one gets this result instead.
  void FailNextTimerRequest(int32_t result) { timerStatus_ = result; }

  // With recording off, gate calls and messages are not stored, so a loop
  // that must not allocate can run through the kernel; scripts and the send
  // hook still work. Reset turns recording on again.
  void SetRecording(bool on) { recording_ = on; }
  // Called with every Send's message in place (no copy) before Send returns;
  // Reset removes it.
  using SendHook =
      std::function<void(OID to, Selector selector, const void* message, uint32_t size)>;
  void OnSend(SendHook hook) { sendHook_ = std::move(hook); }

  // What the object did, in order.
  const std::vector<Message>& Messages() const { return messages_; }
  std::vector<Message> MessagesTo(OID oid, Selector selector) const;
  const std::vector<GateCall>& Calls() const { return calls_; }
  int CountSlot(int slot) const;

  // Gate entry points (used by the C table).
  int32_t Slot(int slot, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
               uintptr_t a5);
  int32_t Direct(uint32_t serviceClass, uint32_t function, void* block);

  struct Context;  // the running delivery: its entry and how it ended

 private:
  FakeKernel() = default;

  // The message of the running delivery, for VIZEZ::MessageSize.
  const void* deliveredMessage_ = nullptr;
  uint32_t deliveredSize_ = 0;
  Bytes deliveryStale_;
  // What VIZEZ::HostStartup tells once RunPrologue has run.
  bool hostStartupKnown_ = false;
  uint32_t hostFlags_ = 0;
  const char* hostArguments_ = nullptr;

  struct Region {
    int fd = -1;
    size_t size = 0;
    OID owner = kNoOID;
    uint32_t allowMode = 0;
    void* objectMapping = nullptr;   // the object's mapping: its own, or its attach
    void* foreignMapping = nullptr;  // the test's mapping of a foreign region
    int attachCount = 0;
  };

  // The host kernel's largest region.
  static constexpr uint32_t kMaxRegionSize = 64u << 20;
  static size_t PageBytes();
  static size_t RoundToPages(size_t size);
  int32_t NewRegion(uint32_t size, uint32_t constant, uint32_t* outRegion, void** outAddress);
  int32_t AllowRegion(uint32_t region, uint32_t mode);
  int32_t AttachRegion(uint32_t region, uint32_t constant, void** outAddress);
  int32_t DetachRegion(uint32_t region);
  int32_t DeleteRegion(uint32_t region);

  Delivery RunOnEntryContext(void (*entry)(void*), void* argument);
  [[noreturn]] void LeaveEntry(EntryEnd end);

  OID selfOid_ = kDefaultSelfOID;
  OID nextOid_ = kFirstOtherOID;
  std::map<std::string, OID> objects_;
  std::map<std::string, int> findFailures_;
  std::map<std::pair<OID, Selector>, CallHandler> callScripts_;
  std::map<std::pair<OID, Selector>, RawCallHandler> rawCallScripts_;
  int32_t timerStatus_ = 0;
  std::deque<std::pair<Bytes, int32_t>> receivedReplies_;
  ServiceEntry replyEntry_{0x00C00001, 99};
  int32_t sendWithReplyStatus_ = 0;
  int32_t sendStatus_ = 0;
  int32_t replyStatus_ = 0;
  bool recording_ = true;
  SendHook sendHook_;

  const VizezEntryPoint* entryTable_ = nullptr;
  uint32_t entryTableCount_ = 0;
  bool failRegister_ = false;

  std::map<uint32_t, Region> regions_;
  std::set<uint32_t> deletedOwnRegions_;  // detaching them is answered 0
  std::map<void*, size_t> heap_;          // HeapGrow's grants and their lengths
  uint32_t nextRegion_ = 0x51;
  int32_t newRegionStatus_ = 0;
  int32_t attachStatus_ = 0;
  int32_t allowStatus_ = 0;

  std::string console_;
  std::deque<char> input_;
  int32_t consoleReadStatus_ = 0;
  int32_t consoleWriteStatus_ = 0;
  int consoleReadDelay_ = 0;

  std::vector<Message> messages_;
  std::vector<GateCall> calls_;

  // The entry context: only one delivery runs at a time.
  Context* context_ = nullptr;
  std::vector<Bytes>* currentReplies_ = nullptr;
};

inline FakeKernel& Kernel() {
  return FakeKernel::Instance();
}

}  // namespace fake

#endif  // TESTKIT_FAKE_KERNEL_H_
