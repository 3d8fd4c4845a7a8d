/*
 * Plays the kernel for object code under test, within one process. Slot and Direct answer gate
 * calls from state a test has scripted and, while recording is on, note them for later inspection.
 * Deliver, DeliverTo and RunPrologue run object code on a second context; control comes back to
 * the test when that code returns or makes a call that ends it. Region and heap requests get real
 * mappings. Reset clears scripts, queues and records between tests, but not the named objects, the
 * regions or the registered entry table.
 */
#include "testkit/fake_kernel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "host/kernel/context.h"

namespace fake {

// Lowest byte first, whatever the machine's own order: Words({0x01020304}) gives 04 03 02 01.
Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes bytes;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

uint32_t WordAt(const Bytes& bytes, size_t offset) {
  // A word that would run past the end reads as 0, so a short message cannot be told here from one
  // that holds a zero.
  if (offset + 4 > bytes.size()) return 0;
  uint32_t w;
  std::memcpy(&w, bytes.data() + offset, 4);
  return w;
}

const char* TransferName(Transfer transfer) {
  switch (transfer) {
    case Transfer::kCall:
      return "Call";
    case Transfer::kSend:
      return "Send";
    case Transfer::kSendWithReplyEntry:
      return "SendWithReplyEntry";
    case Transfer::kReply:
      return "Reply";
  }
  return "?";
}

// The entry runs on a context of the host kernel's kind; the test's thread is
// the other side. One entry context serves every delivery (they never
// overlap): making a fresh stack each time was most of a delivery's cost.
struct FakeKernel::Context {
  static constexpr size_t kStackSize = 1 << 20;
  static host::Context& Test() {
    static host::Context* test = new host::Context();
    return *test;
  }
  static host::Context& Entry() {
    static host::Context* entry = new host::Context(kStackSize);
    return *entry;
  }
  void (*entry)(void*) = nullptr;
  void* argument = nullptr;
  EntryEnd end = EntryEnd::kReturned;
};

namespace {

// The bytes of a message as recorded; one the kernel refuses for its size is
// recorded empty rather than read past what the caller may own.
Bytes CopyIn(const void* data, uintptr_t size) {
  if (data == nullptr || size == 0 || size > vizez::kMaxMessageSize) return {};
  const auto* p = static_cast<const uint8_t*>(data);
  return Bytes(p, p + size);
}

// Bottom frame of the entry context, started by RunOnEntryContext. Control gets past the call to
// entry only when the object code returns by itself; ExitEntry, ExitPrologue and Abort leave
// through LeaveEntry and abandon this frame too.
void EntryStart(void* context) {
  auto* c = static_cast<FakeKernel::Context*>(context);
  c->entry(c->argument);
  c->end = EntryEnd::kReturned;
  host::Context::SwitchAbandoning(FakeKernel::Context::Entry(), FakeKernel::Context::Test());
}

// Tells Direct how many bytes of a request's block to copy into the record. A request not listed,
// such as the host start-up or region size one, gives 0 and is recorded with an empty block, so a
// new request needs a case here before its arguments show up in the record.
size_t DirectBlockSize(uint32_t serviceClass, uint32_t function) {
  if (serviceClass == VIZEZ_CLASS_OBJECT && function == VIZEZ_FN_REGISTER_ENTRY_TABLE) {
    return sizeof(VizezRegisterEntryTableBlock);
  }
  if (serviceClass == VIZEZ_CLASS_OBJECT && function == VIZEZ_FN_STARTUP_NOTE) {
    return sizeof(VizezStartupNoteBlock);
  }
  if (serviceClass == VIZEZ_CLASS_OBJECT && function == VIZEZ_FN_RECEIVE_REPLY) {
    return sizeof(VizezReceiveReplyBlock);
  }
  if (serviceClass == VIZEZ_CLASS_CONSOLE &&
      (function == VIZEZ_FN_CONSOLE_WRITE || function == VIZEZ_FN_CONSOLE_READ)) {
    return sizeof(VizezConsoleBlock);
  }
  if (serviceClass == VIZEZ_CLASS_HOST &&
      (function == VIZEZ_FN_HOST_TIMER || function == VIZEZ_FN_HOST_CANCEL_TIMER)) {
    return sizeof(VizezTimerBlock);
  }
  return 0;
}

}  // namespace

FakeKernel& FakeKernel::Instance() {
  // Built on first use: object code calls the gate from static constructors.
  static FakeKernel* kernel = new FakeKernel();
  return *kernel;
}

// Clears scripts, forced statuses, queues and records. Heap grants and the OID and region counters
// are left alone, so the counters do not hand out again an id given before the reset.
void FakeKernel::Reset() {
  findFailures_.clear();
  callScripts_.clear();
  rawCallScripts_.clear();
  timerStatus_ = 0;
  receivedReplies_.clear();
  sendWithReplyStatus_ = 0;
  sendStatus_ = 0;
  replyStatus_ = 0;
  recording_ = true;
  sendHook_ = nullptr;
  failRegister_ = false;
  newRegionStatus_ = 0;
  attachStatus_ = 0;
  allowStatus_ = 0;
  console_.clear();
  input_.clear();
  consoleReadStatus_ = 0;
  consoleWriteStatus_ = 0;
  consoleReadDelay_ = 0;
  messages_.clear();
  calls_.clear();
  deliveryStale_.clear();
  hostStartupKnown_ = false;
}

OID FakeKernel::AddObject(const std::string& name, OID oid) {
  if (oid == 0) oid = nextOid_++;
  objects_[name] = oid;
  return oid;
}

void FakeKernel::RemoveObject(const std::string& name) {
  objects_.erase(name);
}

// Look-ups of that name use up the count: with times 2 the first two answer kErrNotFound and the
// third goes to the named objects again.
void FakeKernel::FailFindObject(const std::string& name, int times) {
  findFailures_[name] = times;
}

void FakeKernel::OnCall(OID oid, Selector selector, CallReply reply) {
  // The reply is kept in the handler and copied out at each call, so it is given again and again
  // until another OnCall or a Reset replaces it.
  callScripts_[{oid, selector}] = [reply = std::move(reply)](const Bytes&) { return reply; };
}

void FakeKernel::OnCall(OID oid, Selector selector, CallHandler handler) {
  callScripts_[{oid, selector}] = std::move(handler);
}

// A raw handler works on the caller's own buffers instead of copies, and wins over an OnCall
// handler for the same object and selector.
void FakeKernel::OnRawCall(OID oid, Selector selector, RawCallHandler handler) {
  rawCallScripts_[{oid, selector}] = std::move(handler);
}

void FakeKernel::FailCall(OID oid, Selector selector, int32_t status) {
  OnCall(oid, selector, CallReply{{}, status});
}

void FakeKernel::QueueReceivedReply(Bytes reply, int32_t result) {
  receivedReplies_.emplace_back(std::move(reply), result);
}

// Builds what the entry sees: the message, then the stale bytes a test has set, then zeros up to
// kMinimumDelivery. Through the stale bytes an entry that reads past its message can meet
// something other than zeros. The buffer is a local, so a pointer into it that the object keeps is
// dead once the entry ends.
Delivery FakeKernel::Deliver(void (*entry)(void*), const Bytes& message) {
  Bytes buffer = message;
  buffer.insert(buffer.end(), deliveryStale_.begin(), deliveryStale_.end());
  if (buffer.size() < vizez::kMinimumDelivery) buffer.resize(vizez::kMinimumDelivery, 0);
  deliveredMessage_ = buffer.data();
  // The sender's size, without the stale bytes and the fill; the host message-size request reports
  // it.
  deliveredSize_ = static_cast<uint32_t>(message.size());
  Delivery delivery = RunOnEntryContext(entry, buffer.data());
  deliveredMessage_ = nullptr;
  return delivery;
}

Delivery FakeKernel::DeliverTo(Selector selector, const Bytes& message) {
  // The walk ends at selector -1 and does not look at the registered count, so the table must have
  // its terminator. The first row that matches wins.
  for (uint32_t i = 0; entryTable_ != nullptr && entryTable_[i].selector != -1; ++i) {
    if (entryTable_[i].selector == selector) return Deliver(entryTable_[i].entry, message);
  }
  std::fprintf(stderr, "fake kernel: no entry for selector %d\n", selector);
  return Delivery{};
}

Delivery FakeKernel::RunPrologue(void (*prologue)(void*), uint32_t minimumHeapExtension,
                                 uint32_t hostFlags, const char* arguments) {
  // A block of exactly one word: reading past it is an error the sanitizer sees.
  auto block = std::make_unique<uint32_t>(minimumHeapExtension);
  // Set before the prologue runs, because KeepStartupBlock asks for them during it. The arguments
  // pointer is passed on as it is, so the text has to live as long as a request may return it.
  hostStartupKnown_ = true;
  hostFlags_ = hostFlags;
  hostArguments_ = arguments;
  return RunOnEntryContext(prologue, block.get());
}

// Runs one entry to its end and collects its replies. A non-null context_ marks a delivery in
// progress: a second one would reset the single entry stack while frames on it are still live, so
// it aborts.
Delivery FakeKernel::RunOnEntryContext(void (*entry)(void*), void* argument) {
  if (context_ != nullptr) {
    std::fprintf(stderr, "fake kernel: a delivery is already running\n");
    std::abort();
  }
  Context c;
  c.entry = entry;
  c.argument = argument;
  if (!Context::Entry().Valid()) {
    std::fprintf(stderr, "fake kernel: no stack for the entry context\n");
    std::abort();
  }
  Context::Entry().Reset(&EntryStart, &c);

  Delivery delivery;
  // Both are set before the switch, since the entry's first gate call may already need them. They
  // point at locals of this frame, which stays in place until Switch returns, and are cleared
  // right after it.
  context_ = &c;
  currentReplies_ = &delivery.replies;
  host::Context::Switch(Context::Test(), Context::Entry());
  context_ = nullptr;
  currentReplies_ = nullptr;
  delivery.end = c.end;
  return delivery;
}

// Ends the running entry from inside a gate call. Control resumes in RunOnEntryContext after its
// Switch, and the object code never gets past the call. Outside a delivery there is no frame to go
// back to, hence the abort.
void FakeKernel::LeaveEntry(EntryEnd end) {
  if (context_ == nullptr) {
    std::fprintf(stderr, "fake kernel: the entry ended outside a delivery\n");
    std::abort();
  }
  context_->end = end;
  // The entry's frames are abandoned, as the kernel abandons them.
  host::Context::SwitchAbandoning(Context::Entry(), Context::Test());
}

// Makes a region as if another object had created and allowed it. The test's mapping is shared and
// writable, so what the test writes there is seen through the read-only mapping AttachRegion gives
// the object. A failure here belongs to the test's set-up and is no kernel answer, so it aborts.
uint32_t FakeKernel::CreateForeignRegion(size_t size, OID owner) {
  Region r;
  r.fd = memfd_create("fake-foreign-region", MFD_CLOEXEC);
  r.size = RoundToPages(size);
  if (r.fd < 0 || ftruncate(r.fd, static_cast<off_t>(r.size)) != 0) std::abort();
  r.owner = owner;
  r.allowMode = 1;
  r.foreignMapping = mmap(nullptr, r.size, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0);
  if (r.foreignMapping == MAP_FAILED) std::abort();
  const uint32_t id = nextRegion_++;
  regions_[id] = r;
  return id;
}

uint8_t* FakeKernel::ForeignAddress(uint32_t region) {
  auto it = regions_.find(region);
  return it == regions_.end() ? nullptr : static_cast<uint8_t*>(it->second.foreignMapping);
}

void* FakeKernel::ObjectAddress(uint32_t region) const {
  auto it = regions_.find(region);
  return it == regions_.end() ? nullptr : it->second.objectMapping;
}

bool FakeKernel::RegionExists(uint32_t region) const {
  return regions_.count(region) != 0;
}

int FakeKernel::AttachCount(uint32_t region) const {
  auto it = regions_.find(region);
  return it == regions_.end() ? 0 : it->second.attachCount;
}

uint32_t FakeKernel::AllowMode(uint32_t region) const {
  auto it = regions_.find(region);
  return it == regions_.end() ? 0 : it->second.allowMode;
}

size_t FakeKernel::LiveRegionCount() const {
  return regions_.size();
}

std::vector<Message> FakeKernel::MessagesTo(OID oid, Selector selector) const {
  std::vector<Message> out;
  for (const Message& m : messages_) {
    // Replies are left out because they are recorded with kNoOID and selector 0, which a look-up
    // by those values would match.
    if (m.transfer != Transfer::kReply && m.to == oid && m.selector == selector) out.push_back(m);
  }
  return out;
}

int FakeKernel::CountSlot(int slot) const {
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [slot](const GateCall& c) { return c.slot == slot; }));
}

// The checks and the statuses follow the host kernel's (the gate conformance
// test runs one table of cases against both), so an object tested here meets
// the same answers when it runs on the host.
int32_t FakeKernel::Slot(int slot, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                         uintptr_t a4, uintptr_t a5) {
  GateCall record;
  record.slot = slot;
  const uintptr_t args[6] = {a0, a1, a2, a3, a4, a5};
  std::copy(args, args + 6, record.args);
  // Recorded before the checks below, so a refused call shows up too, with its arguments as they
  // came.
  if (recording_) calls_.push_back(record);

  const auto known = [this](OID oid) {
    if (oid == selfOid_) return true;
    for (const auto& [name, o] : objects_) {
      if (o == oid) return true;
    }
    return false;
  };
  const auto fits32 = [](uintptr_t value) { return value <= UINT32_MAX; };
  // A transfer's common checks, in the host kernel's order. The fake knows
  // only the objects a test names, and those are the ones a test scripts
  // Calls for: a Send or a SendWithReplyEntry goes out to any OID.
  const auto checkTransfer = [&](uintptr_t oid, uintptr_t selector, uintptr_t bytes, uintptr_t size,
                                 bool mustBeKnown) -> int32_t {
    if (!fits32(oid) || !fits32(selector) || !fits32(size)) return vizez::kErrBadArgument;
    if (bytes == 0 && size > 0) return vizez::kErrBadArgument;
    if (mustBeKnown && !known(static_cast<OID>(oid))) return vizez::kErrUnknownObject;
    if (size > vizez::kMaxMessageSize) return vizez::kErrMessageTooLarge;
    return vizez::kOk;
  };

  switch (slot) {
    case VIZEZ_SLOT_STARTUP_GUARD_ENTER:
    case VIZEZ_SLOT_STARTUP_GUARD_LEAVE:
      return vizez::kOk;

    case VIZEZ_SLOT_CALL: {
      const OID oid = static_cast<OID>(a0);
      const auto selector = static_cast<Selector>(static_cast<uint32_t>(a1));
      const auto checkCall = [&]() -> int32_t {
        // The reply buffer is checked before the request, and the call to oneself last: a self
        // call with a message over the limit answers kErrMessageTooLarge, not kErrDeadlock.
        if (!fits32(a5) || (a4 == 0 && a5 > 0)) return vizez::kErrBadArgument;
        if (int32_t status = checkTransfer(a0, a1, a2, a3, true)) return status;
        return oid == selfOid_ ? vizez::kErrDeadlock : vizez::kOk;
      };
      if (auto raw = rawCallScripts_.find({oid, selector}); raw != rawCallScripts_.end()) {
        if (recording_) {
          messages_.push_back(
              {Transfer::kCall, oid, selector, CopyIn(reinterpret_cast<const void*>(a2), a3)});
        }
        if (int32_t status = checkCall()) return status;
        return raw->second(reinterpret_cast<const void*>(a2), static_cast<uint32_t>(a3),
                           reinterpret_cast<void*>(a4), static_cast<uint32_t>(a5));
      }
      const Bytes request = CopyIn(reinterpret_cast<const void*>(a2), a3);
      if (recording_) messages_.push_back({Transfer::kCall, oid, selector, request});
      if (int32_t status = checkCall()) return status;
      auto it = callScripts_.find({oid, selector});
      if (it == callScripts_.end()) return vizez::kOk;
      const CallReply reply = it->second(request);
      auto* out = reinterpret_cast<uint8_t*>(a4);
      // An empty reply has no data pointer to copy from.
      if (out != nullptr && !reply.reply.empty()) {
        // Cut to the caller's buffer without a change of status: a 12-byte reply into 8 bytes
        // copies the first 8.
        std::memcpy(out, reply.reply.data(), std::min<size_t>(reply.reply.size(), a5));
      }
      return reply.status;
    }

    case VIZEZ_SLOT_SEND: {
      const auto to = static_cast<OID>(a0);
      const auto selector = static_cast<Selector>(static_cast<uint32_t>(a1));
      if (recording_) {
        messages_.push_back(
            {Transfer::kSend, to, selector, CopyIn(reinterpret_cast<const void*>(a2), a3)});
      }
      if (int32_t status = checkTransfer(a0, a1, a2, a3, false)) return status;
      if (sendHook_) {
        sendHook_(to, selector, reinterpret_cast<const void*>(a2), static_cast<uint32_t>(a3));
      }
      return sendStatus_;
    }

    case VIZEZ_SLOT_SEND_WITH_REPLY_ENTRY: {
      if (recording_) {
        messages_.push_back({Transfer::kSendWithReplyEntry, static_cast<OID>(a0),
                             static_cast<Selector>(static_cast<uint32_t>(a1)),
                             CopyIn(reinterpret_cast<const void*>(a2), a3)});
      }
      auto* out = reinterpret_cast<ServiceEntry*>(a4);
      if (out == nullptr) return vizez::kErrBadArgument;
      if (int32_t status = checkTransfer(a0, a1, a2, a3, false)) return status;
      if (sendWithReplyStatus_ != 0) return sendWithReplyStatus_;
      *out = replyEntry_;
      return vizez::kOk;
    }

    case VIZEZ_SLOT_REPLY: {
      Bytes bytes = CopyIn(reinterpret_cast<const void*>(a0), a1);
      if (recording_) messages_.push_back({Transfer::kReply, kNoOID, 0, bytes});
      if (!fits32(a1) || (a0 == 0 && a1 > 0)) return vizez::kErrBadArgument;
      // A forced status comes ahead of the size check and keeps the reply out of the delivery's
      // list, though it is already in messages_ when recording is on.
      if (replyStatus_ != 0) return replyStatus_;
      if (a1 > vizez::kMaxMessageSize) return vizez::kErrMessageTooLarge;
      if (currentReplies_ != nullptr) currentReplies_->push_back(bytes);
      return vizez::kOk;
    }

    // LeaveEntry does not come back, so none of these three cases runs into the next.
    case VIZEZ_SLOT_EXIT_ENTRY:
      LeaveEntry(EntryEnd::kExitEntry);
    case VIZEZ_SLOT_EXIT_PROLOGUE:
      LeaveEntry(EntryEnd::kExitPrologue);
    case VIZEZ_SLOT_ABORT:
      LeaveEntry(EntryEnd::kAborted);

    case VIZEZ_SLOT_FIND_OBJECT: {
      const char* name = reinterpret_cast<const char*>(a0);
      auto* out = reinterpret_cast<OID*>(a1);
      if (name == nullptr || out == nullptr) return vizez::kErrBadArgument;
      auto failing = findFailures_.find(name);
      if (failing != findFailures_.end() && failing->second > 0) {
        --failing->second;
        return vizez::kErrNotFound;
      }
      auto it = objects_.find(name);
      if (it == objects_.end()) return vizez::kErrNotFound;
      *out = it->second;
      return vizez::kOk;
    }

    case VIZEZ_SLOT_GET_SELF_OID: {
      auto* out = reinterpret_cast<OID*>(a0);
      if (out == nullptr) return vizez::kErrBadArgument;
      *out = selfOid_;
      return vizez::kOk;
    }

    case VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION:
      if (!fits32(a0) || !fits32(a1)) return vizez::kErrBadArgument;
      // Each forced region status serves one request: exchange hands it out and sets it back to 0.
      // The send and reply statuses stay until they are changed.
      if (newRegionStatus_ != 0) return std::exchange(newRegionStatus_, 0);
      return NewRegion(static_cast<uint32_t>(a0), static_cast<uint32_t>(a1),
                       reinterpret_cast<uint32_t*>(a2), reinterpret_cast<void**>(a3));

    case VIZEZ_SLOT_ALLOW_TO_ATTACH_MEMORY_REGION:
      if (!fits32(a0) || !fits32(a1)) return vizez::kErrBadArgument;
      if (allowStatus_ != 0) return std::exchange(allowStatus_, 0);
      return AllowRegion(static_cast<uint32_t>(a0), static_cast<uint32_t>(a1));

    case VIZEZ_SLOT_ATTACH_MEMORY_REGION:
      if (!fits32(a0) || !fits32(a1)) return vizez::kErrBadArgument;
      if (attachStatus_ != 0) return std::exchange(attachStatus_, 0);
      return AttachRegion(static_cast<uint32_t>(a0), static_cast<uint32_t>(a1),
                          reinterpret_cast<void**>(a2));

    case VIZEZ_SLOT_DETACH_MEMORY_REGION:
      if (!fits32(a0)) return vizez::kErrBadArgument;
      return DetachRegion(static_cast<uint32_t>(a0));

    case VIZEZ_SLOT_DELETE_SHARED_MEMORY_REGION:
      if (!fits32(a0)) return vizez::kErrBadArgument;
      return DeleteRegion(static_cast<uint32_t>(a0));

    case VIZEZ_SLOT_HEAP_GROW: {
      auto* out = reinterpret_cast<void**>(a1);
      if (!fits32(a0) || out == nullptr || a0 == 0) return vizez::kErrBadArgument;
      // heap_ keeps the rounded length. With 4096-byte pages a grant of 5000 is noted as 8192, and
      // a release naming 5000 or 8192 is accepted while 4096 is refused.
      const size_t length = RoundToPages(a0);
      void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (map == MAP_FAILED) return vizez::kErrNoMemory;
      heap_[map] = length;
      *out = map;
      return vizez::kOk;
    }

    case VIZEZ_SLOT_HEAP_RELEASE: {
      // Only memory granted by HeapGrow, given back whole.
      auto* address = reinterpret_cast<void*>(a0);
      if (!fits32(a1) || address == nullptr || a1 == 0) return vizez::kErrBadArgument;
      auto it = heap_.find(address);
      if (it == heap_.end() || RoundToPages(a1) != it->second) return vizez::kErrBadArgument;
      munmap(it->first, it->second);
      heap_.erase(it);
      return vizez::kOk;
    }

    case VIZEZ_SLOT_PAGE_SIZE: {
      auto* out = reinterpret_cast<uint32_t*>(a0);
      if (out == nullptr) return vizez::kErrBadArgument;
      *out = static_cast<uint32_t>(PageBytes());
      return vizez::kOk;
    }

    default:
      return vizez::kErrUnknownRequest;
  }
}

size_t FakeKernel::PageBytes() {
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t FakeKernel::RoundToPages(size_t size) {
  const size_t page = PageBytes();
  // Rounds up: with pages of 4096 bytes, 1 and 4096 give 4096 and 4097 gives 8192; 0 stays 0.
  return (size + page - 1) / page * page;
}

// Creates a region owned by the object under test and maps it for writing at once, so the owner
// has an address without attaching. Both outputs are written after the last step that can fail,
// and a failure once the descriptor is open closes it.
int32_t FakeKernel::NewRegion(uint32_t size, uint32_t constant, uint32_t* outRegion,
                              void** outAddress) {
  if (constant != 2 || outRegion == nullptr || outAddress == nullptr) {
    return vizez::kErrBadArgument;
  }
  if (size == 0 || size > kMaxRegionSize) return vizez::kErrBadArgument;
  Region r;
  r.fd = memfd_create("fake-region", MFD_CLOEXEC);
  if (r.fd < 0) return vizez::kErrNoMemory;
  // Whole pages, as the host kernel makes them and tells their size.
  r.size = RoundToPages(size);
  r.owner = selfOid_;
  if (ftruncate(r.fd, static_cast<off_t>(r.size)) != 0) {
    close(r.fd);
    return vizez::kErrNoMemory;
  }
  r.objectMapping = mmap(nullptr, r.size, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0);
  if (r.objectMapping == MAP_FAILED) {
    close(r.fd);
    return vizez::kErrNoMemory;
  }
  // Ids only count up, which keeps one in deletedOwnRegions_ from naming a newer region.
  const uint32_t id = nextRegion_++;
  regions_[id] = r;
  *outRegion = id;
  *outAddress = r.objectMapping;
  return vizez::kOk;
}

int32_t FakeKernel::AllowRegion(uint32_t region, uint32_t mode) {
  auto it = regions_.find(region);
  if (it == regions_.end()) return vizez::kErrUnknownRegion;
  if (it->second.owner != selfOid_) return vizez::kErrNotPermitted;
  if (mode != 1 && mode != 2) return vizez::kErrBadArgument;
  it->second.allowMode = mode;
  return vizez::kOk;
}

// objectMapping and attachCount describe the object's one mapping of a region: a repeated attach
// adds to the count and returns the same address, skipping the permission check. A first attach by
// another object than the owner needs an allowed mode and gets the memory read-only, whichever
// mode was allowed.
int32_t FakeKernel::AttachRegion(uint32_t region, uint32_t constant, void** outAddress) {
  if (constant != 1 || outAddress == nullptr) return vizez::kErrBadArgument;
  auto it = regions_.find(region);
  if (it == regions_.end()) return vizez::kErrUnknownRegion;
  Region& r = it->second;
  // The owner, and an object attaching again, get the mapping they have.
  if (r.objectMapping != nullptr) {
    ++r.attachCount;
    *outAddress = r.objectMapping;
    return vizez::kOk;
  }
  if (r.allowMode == 0) return vizez::kErrNotPermitted;
  void* mapping = mmap(nullptr, r.size, PROT_READ, MAP_SHARED, r.fd, 0);
  if (mapping == MAP_FAILED) return vizez::kErrNoMemory;
  r.objectMapping = mapping;
  r.attachCount = 1;
  *outAddress = mapping;
  return vizez::kOk;
}

int32_t FakeKernel::DetachRegion(uint32_t region) {
  auto it = regions_.find(region);
  if (it == regions_.end()) {
    // An owner's mapping went with its delete: nothing is left to detach.
    return deletedOwnRegions_.count(region) != 0 ? vizez::kOk : vizez::kErrUnknownRegion;
  }
  // Two attaches of a foreign region need two detaches: the first lowers the count to 1, the
  // second to 0 and unmaps it, and a third answers kErrNotAttached. The region itself stays known
  // and can be attached again.
  Region& r = it->second;
  const bool own = r.owner == selfOid_;
  if (r.attachCount == 0) return own ? vizez::kOk : vizez::kErrNotAttached;
  // The owner's mapping stays until it deletes the region.
  if (--r.attachCount == 0 && !own) {
    munmap(r.objectMapping, r.size);
    r.objectMapping = nullptr;
  }
  return vizez::kOk;
}

int32_t FakeKernel::DeleteRegion(uint32_t region) {
  auto it = regions_.find(region);
  if (it == regions_.end()) return vizez::kErrUnknownRegion;
  Region& r = it->second;
  if (r.owner != selfOid_) return vizez::kErrNotPermitted;
  // Unmaps whatever the attach count is, so addresses the object still holds go dead.
  if (r.objectMapping != nullptr) munmap(r.objectMapping, r.size);
  close(r.fd);
  regions_.erase(it);
  // Remembered so that a detach after the delete answers kOk.
  deletedOwnRegions_.insert(region);
  return vizez::kOk;
}

// Like the host kernel, a request answers with the status it writes into the
// block's result.
int32_t FakeKernel::Direct(uint32_t serviceClass, uint32_t function, void* block) {
  GateCall record;
  record.serviceClass = serviceClass;
  record.function = function;
  record.args[0] = reinterpret_cast<uintptr_t>(block);
  if (recording_) {
    // Copied before the request is served, so the record shows the block as the caller filled it,
    // not the result.
    if (block != nullptr) record.block = CopyIn(block, DirectBlockSize(serviceClass, function));
    calls_.push_back(record);
  }
  // Without a block there is no result word to write.
  if (block == nullptr) return vizez::kErrBadArgument;

  if (serviceClass == VIZEZ_CLASS_OBJECT && function == VIZEZ_FN_REGISTER_ENTRY_TABLE) {
    auto* b = static_cast<VizezRegisterEntryTableBlock*>(block);
    // A failing registration leaves the caller's preset result alone.
    if (failRegister_) return b->result;
    // The pointer is kept, not a copy: DeliverTo reads the object's own table as it is at that
    // moment.
    entryTable_ = b->table;
    entryTableCount_ = b->count;
    return b->result = vizez::kOk;
  }
  if (serviceClass == VIZEZ_CLASS_OBJECT && function == VIZEZ_FN_STARTUP_NOTE) {
    return static_cast<VizezStartupNoteBlock*>(block)->result = vizez::kOk;
  }
  if (serviceClass == VIZEZ_CLASS_OBJECT && function == VIZEZ_FN_RECEIVE_REPLY) {
    auto* b = static_cast<VizezReceiveReplyBlock*>(block);
    if (b->buffer == nullptr && b->bufferSize > 0) return b->result = vizez::kErrBadArgument;
    if (receivedReplies_.empty()) return b->result = vizez::kErrUnknownSelector;
    auto [reply, result] = receivedReplies_.front();
    // The reply is used up whatever follows, also when the caller's buffer proves too small.
    receivedReplies_.pop_front();
    if (result == vizez::kOk && reply.size() > b->bufferSize) {
      return b->result = vizez::kErrReplyBufferTooSmall;
    }
    if (result == vizez::kOk && !reply.empty()) std::memcpy(b->buffer, reply.data(), reply.size());
    return b->result = result;
  }
  if (serviceClass == VIZEZ_CLASS_HOST && function == VIZEZ_FN_HOST_MESSAGE_SIZE) {
    auto* b = static_cast<VizezMessageSizeBlock*>(block);
    // Only the pointer the running entry was given has a size; a pointer into the middle of the
    // message, or a request during the prologue, gets kErrNotFound.
    if (deliveredMessage_ == nullptr || b->message != deliveredMessage_) {
      return b->result = vizez::kErrNotFound;
    }
    b->size = deliveredSize_;
    return b->result = vizez::kOk;
  }
  if (serviceClass == VIZEZ_CLASS_HOST && function == VIZEZ_FN_HOST_STARTUP) {
    auto* b = static_cast<VizezHostStartupBlock*>(block);
    // Before RunPrologue the fake plays a kernel without host requests.
    if (!hostStartupKnown_) return vizez::kErrUnknownRequest;
    b->hostFlags = hostFlags_;
    b->arguments = hostArguments_;
    return b->result = vizez::kOk;
  }
  if (serviceClass == VIZEZ_CLASS_HOST && function == VIZEZ_FN_HOST_REGION_SIZE) {
    // Only for a region the caller has mapped, as the host kernel answers.
    auto* b = static_cast<VizezRegionSizeBlock*>(block);
    auto it = regions_.find(b->region);
    if (it == regions_.end()) return b->result = vizez::kErrUnknownRegion;
    if (it->second.objectMapping == nullptr) return b->result = vizez::kErrNotAttached;
    b->size = static_cast<uint32_t>(it->second.size);
    return b->result = vizez::kOk;
  }
  if (serviceClass == VIZEZ_CLASS_CONSOLE && function == VIZEZ_FN_CONSOLE_WRITE) {
    auto* b = static_cast<VizezConsoleBlock*>(block);
    if (consoleWriteStatus_ != 0) return b->result = std::exchange(consoleWriteStatus_, 0);
    if (b->stream != 0 || (b->buffer == nullptr && b->length != 0)) {
      return b->result = vizez::kErrBadArgument;
    }
    console_.append(static_cast<const char*>(b->buffer), b->length);
    return b->result = static_cast<int32_t>(b->length);
  }
  if (serviceClass == VIZEZ_CLASS_CONSOLE && function == VIZEZ_FN_CONSOLE_READ) {
    auto* b = static_cast<VizezConsoleBlock*>(block);
    // The delay counts the reads served before the forced status: with a delay of 2, two reads
    // take from the input as usual and the third answers the status, once. A read refused for its
    // arguments uses up a step too.
    if (consoleReadStatus_ != 0 && consoleReadDelay_ == 0) {
      return b->result = std::exchange(consoleReadStatus_, 0);
    }
    if (consoleReadDelay_ > 0) --consoleReadDelay_;
    if (b->stream != 0 || (b->buffer == nullptr && b->length != 0)) {
      return b->result = vizez::kErrBadArgument;
    }
    uint32_t n = 0;
    auto* out = static_cast<char*>(b->buffer);
    // Stops at the shorter of buffer and input, so an empty input answers 0 at once instead of
    // waiting.
    while (n < b->length && !input_.empty()) {
      out[n++] = input_.front();
      input_.pop_front();
    }
    return b->result = static_cast<int32_t>(n);
  }
  if (serviceClass == VIZEZ_CLASS_HOST &&
      (function == VIZEZ_FN_HOST_TIMER || function == VIZEZ_FN_HOST_CANCEL_TIMER)) {
    // No timer is started; a test sees the request in the record, and a forced status is used
    // once.
    return static_cast<VizezTimerBlock*>(block)->result = std::exchange(timerStatus_, 0);
  }
  // A block of unknown layout is left alone.
  return vizez::kErrUnknownRequest;
}

}  // namespace fake
