/*
 * Stands in for the kernel in tests by answering the gate that object code calls through a table
 * of function pointers. Slot calls reach FakeKernel::Slot through numbered thunks and block calls
 * reach FakeKernel::Direct, both on one shared instance. A test sets up objects, scripted replies
 * and failures first, then uses Deliver, DeliverTo or RunPrologue to run an entry on a stack of
 * its own. An exit call can therefore abandon the entry's frames and still come back to the test.
 * Afterwards the test reads the returned Delivery and the recorded calls and messages; Reset
 * clears the scripts and records between tests.
 */
#include "tests/support/fake_kernel.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__ below. The
// test is nested because a preprocessor without __has_feature could not parse both conditions on
// one line.
#define FAKE_KERNEL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FAKE_KERNEL_ASAN 1
#endif

#ifdef FAKE_KERNEL_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace fake {

// Lays each word out low byte first, whatever the host's order: 0x01020304 becomes 04 03 02 01.
Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes bytes;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

// Copies with memcpy because the offset need not be aligned for a uint32_t. A word that does not
// fit wholly gives 0, the same as a stored zero: with 8 bytes, offset 4 is read but offset 5 is
// not.
uint32_t WordAt(const Bytes& bytes, size_t offset) {
  if (offset + 4 > bytes.size()) return 0;
  uint32_t w;
  std::memcpy(&w, bytes.data() + offset, 4);
  return w;
}

const char* TransferName(Transfer transfer) {
  switch (transfer) {
    case Transfer::Call: return "Call";
    case Transfer::Send: return "Send";
    case Transfer::SendWithReplyEntry: return "SendWithReplyEntry";
    case Transfer::Reply: return "Reply";
  }
  return "?";
}

// State of one delivery. It is a local of RunOnEntryContext, so pointers to it (context_,
// gRunning) hold only until the switch back to the test.
struct FakeKernel::Context {
  static constexpr size_t kStackSize = 1 << 20;
  ucontext_t testContext{};
  ucontext_t entryContext{};
  // One stack serves every delivery (they never overlap): making and zeroing
  // a fresh one each time was most of the cost of a delivery.
  static std::vector<char>& Stack() {
    // Never deleted, so the stack stays usable until the process ends.
    static std::vector<char>* stack = new std::vector<char>(kStackSize);
    return *stack;
  }
  std::vector<char>& stack = Stack();
  void (*entry)(void*) = nullptr;
  void* argument = nullptr;
  // How the entry ended. LeaveEntry overwrites it when the entry leaves through an exit or abort
  // slot.
  EntryEnd end = EntryEnd::Returned;
  // Sanitizer bookkeeping for the test's own stack.
  void* fakeStack = nullptr;
  // Bounds of the test's stack, learned from the sanitizer on arrival in EntryTrampoline and
  // needed again to announce the switch back.
  const void* testStackBottom = nullptr;
  size_t testStackSize = 0;
};

namespace {

// Copies at once, because the caller may reuse or free its memory as soon as the gate call
// returns. Null data gives an empty result even with a nonzero size.
Bytes CopyIn(const void* data, uintptr_t size) {
  if (data == nullptr || size == 0) return {};
  const auto* p = static_cast<const uint8_t*>(data);
  return Bytes(p, p + size);
}

// Tells the sanitizer which stack is about to run, so it must come just before the context switch,
// with FinishSwitch first on the other side. A null fakeStack says that the stack being left will
// not be resumed, and lets its fake frames be freed.
void StartSwitch(void** fakeStack, const void* bottom, size_t size) {
#ifdef FAKE_KERNEL_ASAN
  __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#else
  (void)fakeStack, (void)bottom, (void)size;
#endif
}

void FinishSwitch(void* fakeStack, const void** oldBottom, size_t* oldSize) {
#ifdef FAKE_KERNEL_ASAN
  __sanitizer_finish_switch_fiber(fakeStack, oldBottom, oldSize);
#else
  (void)fakeStack, (void)oldBottom, (void)oldSize;
#endif
}

// Carries the Context to EntryTrampoline, since makecontext can portably pass only int arguments.
// RunOnEntryContext sets it before the switch.
FakeKernel::Context* gRunning = nullptr;

// First function on the entry's stack. An entry that simply returns goes back to the test from
// here; one that calls an exit slot goes back from LeaveEntry and never reaches the lines after
// the call.
void EntryTrampoline() {
  FakeKernel::Context* c = gRunning;
  // Null because this stack is entered afresh and has no saved fake stack to restore.
  FinishSwitch(nullptr, &c->testStackBottom, &c->testStackSize);
  c->entry(c->argument);
  c->end = EntryEnd::Returned;
  StartSwitch(nullptr, c->testStackBottom, c->testStackSize);
  setcontext(&c->testContext);
  // Reached only if setcontext fails. Returning instead would end the thread, as uc_link is null.
  std::abort();
}

// Tells Direct how many bytes of a block to keep in its record. Functions not listed give 0 and
// are recorded with an empty block, even ones Direct answers, such as VIZEZ_FN_HOST_REGION_SIZE.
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

int32_t GateSlot(int slot, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                 uintptr_t a5) {
  return FakeKernel::Instance().Slot(slot, a0, a1, a2, a3, a4, a5);
}

// A gate function is not told which slot it was called through, so each slot gets its own instance
// with the number built in.
template <int N>
int32_t SlotThunk(uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                  uintptr_t a5) {
  return GateSlot(N, a0, a1, a2, a3, a4, a5);
}

int32_t DirectThunk(uint32_t serviceClass, uint32_t function, void* block) {
  return FakeKernel::Instance().Direct(serviceClass, function, block);
}

// Fills slot[0], slot[1] and so on from the sequence, so its length must not exceed the slot
// array.
template <int... N>
VizezKernelGate MakeGate(std::integer_sequence<int, N...>) {
  VizezKernelGate gate{};
  ((gate.slot[N] = &SlotThunk<N>), ...);
  gate.direct = &DirectThunk;
  return gate;
}

}  // namespace

// The instance is never deleted, so calls from static destructors still find it.
FakeKernel& FakeKernel::Instance() {
  // Built on first use: object code calls the gate from static constructors.
  static FakeKernel* kernel = new FakeKernel();
  return *kernel;
}

// Leaves objects_, regions_, the registered entry table and the OID and region counters as they
// are. A table registered once thus still serves DeliverTo after a reset, and objects or regions
// added by one test remain for the next.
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

// An OID of 0 asks for the next free number. Adding a known name again replaces its OID.
OID FakeKernel::AddObject(const std::string& name, OID oid) {
  if (oid == 0) oid = nextOid_++;
  objects_[name] = oid;
  return oid;
}

void FakeKernel::RemoveObject(const std::string& name) { objects_.erase(name); }

// Counts down per lookup: with times 2 the first two lookups of the name fail and the third goes
// to objects_ as usual.
void FakeKernel::FailFindObject(const std::string& name, int times) { findFailures_[name] = times; }

// The reply is stored by value and given to every matching call until another script for the same
// OID and selector replaces it or Reset drops it.
void FakeKernel::OnCall(OID oid, Selector selector, CallReply reply) {
  callScripts_[{oid, selector}] = [reply](const Bytes&) { return reply; };
}

void FakeKernel::OnCall(OID oid, Selector selector, CallHandler handler) {
  callScripts_[{oid, selector}] = std::move(handler);
}

// The handler gets the caller's own request and reply pointers, and Slot prefers it to an OnCall
// script for the same key.
void FakeKernel::OnRawCall(OID oid, Selector selector, RawCallHandler handler) {
  rawCallScripts_[{oid, selector}] = std::move(handler);
}

// Stays in force for every later call, unlike the region and console statuses, which are used up
// by one.
void FakeKernel::FailCall(OID oid, Selector selector, int32_t status) {
  OnCall(oid, selector, CallReply{{}, status});
}

void FakeKernel::QueueReceivedReply(Bytes reply, int32_t result) {
  receivedReplies_.emplace_back(std::move(reply), result);
}

// The entry sees the message, then the stale bytes, then zeros up to kMinimumDelivery. An 8-byte
// message with 4 stale bytes has stale data at offsets 8 to 11, so an entry that reads past its
// message meets leftovers there instead of zeros.
Delivery FakeKernel::Deliver(void (*entry)(void*), const Bytes& message) {
  Bytes buffer = message;
  buffer.insert(buffer.end(), deliveryStale_.begin(), deliveryStale_.end());
  if (buffer.size() < kMinimumDelivery) buffer.resize(kMinimumDelivery, 0);
  deliveredMessage_ = buffer.data();
  // The size without stale bytes or padding, which VIZEZ_FN_HOST_MESSAGE_SIZE reports.
  deliveredSize_ = static_cast<uint32_t>(message.size());
  Delivery delivery = RunOnEntryContext(entry, buffer.data());
  // The buffer dies on return, so a later size query must not match its address.
  deliveredMessage_ = nullptr;
  return delivery;
}

// Walks the registered table to its terminating selector of -1 and does not use the registered
// count, so the terminator is required. An unknown selector is reported on stderr and gives a
// default Delivery without running anything.
Delivery FakeKernel::DeliverTo(Selector selector, const Bytes& message) {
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
  // Set before the prologue runs, so that it can ask for them through VIZEZ_FN_HOST_STARTUP. They
  // stay available until Reset, and the arguments are kept as a pointer, so the string must live
  // as long as it may be asked for.
  hostStartupKnown_ = true;
  hostFlags_ = hostFlags;
  hostArguments_ = arguments;
  return RunOnEntryContext(prologue, block.get());
}

// Runs the entry to its end on the shared stack and returns once it returns or leaves through an
// exit slot. Replies sent meanwhile are collected in the Delivery.
Delivery FakeKernel::RunOnEntryContext(void (*entry)(void*), void* argument) {
  // Deliveries share one stack, so a nested one would overwrite the frames of the one still
  // running.
  if (context_ != nullptr) {
    std::fprintf(stderr, "fake kernel: a delivery is already running\n");
    std::abort();
  }
  Context c;
  c.entry = entry;
  c.argument = argument;
  // Must come before the stack fields are set, since getcontext fills the structure that
  // makecontext then alters.
  getcontext(&c.entryContext);
#ifdef FAKE_KERNEL_ASAN
  // An entry that ended with ExitEntry left its frames' poisoning behind.
  ASAN_UNPOISON_MEMORY_REGION(c.stack.data(), c.stack.size());
#endif
  c.entryContext.uc_stack.ss_sp = c.stack.data();
  c.entryContext.uc_stack.ss_size = c.stack.size();
  c.entryContext.uc_link = nullptr;
  makecontext(&c.entryContext, &EntryTrampoline, 0);

  Delivery delivery;
  // These three are set before the switch because code inside the entry relies on them: LeaveEntry
  // on context_, the reply slot on currentReplies_ and the trampoline on gRunning.
  context_ = &c;
  currentReplies_ = &delivery.replies;
  gRunning = &c;
  StartSwitch(&c.fakeStack, c.stack.data(), c.stack.size());
  // Saves this point in testContext. Control resumes on the next line when EntryTrampoline or
  // LeaveEntry calls setcontext on it.
  swapcontext(&c.testContext, &c.entryContext);
  FinishSwitch(c.fakeStack, nullptr, nullptr);
  gRunning = nullptr;
  context_ = nullptr;
  currentReplies_ = nullptr;
  delivery.end = c.end;
  return delivery;
}

// Does not return to its caller. Destructors in the entry's frames do not run, so whatever those
// frames own is not released.
void FakeKernel::LeaveEntry(EntryEnd end) {
  if (context_ == nullptr) {
    std::fprintf(stderr, "fake kernel: the entry ended outside a delivery\n");
    std::abort();
  }
  Context* c = context_;
  c->end = end;
  // The entry's frames are abandoned, as the kernel abandons them.
  StartSwitch(nullptr, c->testStackBottom, c->testStackSize);
  setcontext(&c->testContext);
  std::abort();
}

// Backs the region with a memfd so that it can be mapped twice: the test writes through
// foreignMapping and the object sees the same bytes through the mapping it attaches. The allowMode
// of 1 lets the attach succeed at once.
uint32_t FakeKernel::CreateForeignRegion(size_t size, OID owner) {
  Region r;
  r.fd = memfd_create("fake-foreign-region", 0);
  if (r.fd < 0 || ftruncate(r.fd, static_cast<off_t>(size)) != 0) std::abort();
  r.size = size;
  r.owner = owner;
  r.allowMode = 1;
  r.foreignMapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0);
  if (r.foreignMapping == MAP_FAILED) std::abort();
  const uint32_t id = nextRegion_++;
  regions_[id] = r;
  return id;
}

uint8_t* FakeKernel::ForeignAddress(uint32_t region) {
  auto it = regions_.find(region);
  return it == regions_.end() ? nullptr : static_cast<uint8_t*>(it->second.foreignMapping);
}

// Null also for a region that exists but is not attached at present.
void* FakeKernel::ObjectAddress(uint32_t region) const {
  auto it = regions_.find(region);
  return it == regions_.end() ? nullptr : it->second.objectMapping;
}

bool FakeKernel::RegionExists(uint32_t region) const { return regions_.count(region) != 0; }

int FakeKernel::AttachCount(uint32_t region) const {
  auto it = regions_.find(region);
  return it == regions_.end() ? 0 : it->second.attachCount;
}

uint32_t FakeKernel::AllowMode(uint32_t region) const {
  auto it = regions_.find(region);
  return it == regions_.end() ? 0 : it->second.allowMode;
}

size_t FakeKernel::LiveRegionCount() const { return regions_.size(); }

// Replies are left out because they are recorded with kNoOID and selector 0, which name no real
// receiver.
std::vector<Message> FakeKernel::MessagesTo(OID oid, Selector selector) const {
  std::vector<Message> out;
  for (const Message& m : messages_) {
    if (m.transfer != Transfer::Reply && m.to == oid && m.selector == selector) out.push_back(m);
  }
  return out;
}

int FakeKernel::CountSlot(int slot) const {
  return static_cast<int>(
      std::count_if(calls_.begin(), calls_.end(), [slot](const GateCall& c) { return c.slot == slot; }));
}

// Arguments arrive as plain words, and each case casts them to what its slot expects.
int32_t FakeKernel::Slot(int slot, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                         uintptr_t a4, uintptr_t a5) {
  GateCall record;
  record.slot = slot;
  const uintptr_t args[6] = {a0, a1, a2, a3, a4, a5};
  std::copy(args, args + 6, record.args);
  // Recorded before the call is handled, so exit and abort slots, which do not come back, are in
  // the list too.
  if (recording_) calls_.push_back(record);

  const auto known = [this](OID oid) {
    if (oid == selfOid_) return true;
    for (const auto& [name, o] : objects_) {
      if (o == oid) return true;
    }
    return false;
  };

  switch (slot) {
    case VIZEZ_SLOT_STARTUP_GUARD_ENTER:
    case VIZEZ_SLOT_STARTUP_GUARD_LEAVE:
      return 0;

    case VIZEZ_SLOT_CALL: {
      const OID oid = static_cast<OID>(a0);
      // Going through uint32_t keeps just the low 32 bits, so a negative selector survives whether
      // or not the caller sign-extended it.
      const auto selector = static_cast<Selector>(static_cast<uint32_t>(a1));
      if (auto raw = rawCallScripts_.find({oid, selector}); raw != rawCallScripts_.end()) {
        if (recording_) {
          messages_.push_back(
              {Transfer::Call, oid, selector, CopyIn(reinterpret_cast<const void*>(a2), a3)});
        }
        // The message is recorded before this check, so a call to an unknown OID still shows up in
        // messages_.
        if (!known(oid)) return kUnknownOID;
        return raw->second(reinterpret_cast<const void*>(a2), static_cast<uint32_t>(a3),
                           reinterpret_cast<void*>(a4), static_cast<uint32_t>(a5));
      }
      const Bytes request = CopyIn(reinterpret_cast<const void*>(a2), a3);
      if (recording_) messages_.push_back({Transfer::Call, oid, selector, request});
      if (!known(oid)) return kUnknownOID;
      auto it = callScripts_.find({oid, selector});
      // An unscripted call to a known object succeeds and leaves the reply buffer untouched.
      if (it == callScripts_.end()) return 0;
      const CallReply reply = it->second(request);
      auto* out = reinterpret_cast<uint8_t*>(a4);
      // An empty reply has no data pointer to copy from.
      if (out != nullptr && !reply.reply.empty()) {
        // Cuts the reply to the caller's buffer without changing the status: a 12-byte reply into
        // 8 bytes copies the first 8.
        std::memcpy(out, reply.reply.data(), std::min<size_t>(reply.reply.size(), a5));
      }
      return reply.status;
    }

    case VIZEZ_SLOT_SEND: {
      const auto to = static_cast<OID>(a0);
      const auto selector = static_cast<Selector>(static_cast<uint32_t>(a1));
      if (recording_) {
        messages_.push_back({Transfer::Send, to, selector,
                             CopyIn(reinterpret_cast<const void*>(a2), a3)});
      }
      // Runs before the status is returned, so the hook sees sends that are set to fail as well,
      // with the caller's original pointer.
      if (sendHook_) {
        sendHook_(to, selector, reinterpret_cast<const void*>(a2), static_cast<uint32_t>(a3));
      }
      return sendStatus_;
    }

    case VIZEZ_SLOT_SEND_WITH_REPLY_ENTRY: {
      if (recording_) {
        messages_.push_back({Transfer::SendWithReplyEntry, static_cast<OID>(a0),
                             static_cast<Selector>(static_cast<uint32_t>(a1)),
                             CopyIn(reinterpret_cast<const void*>(a2), a3)});
      }
      // Stays set until changed or reset, and a failure leaves the caller's reply entry unwritten.
      if (sendWithReplyStatus_ != 0) return sendWithReplyStatus_;
      if (auto* out = reinterpret_cast<ServiceEntry*>(a4)) *out = replyEntry_;
      return 0;
    }

    case VIZEZ_SLOT_REPLY: {
      Bytes bytes = CopyIn(reinterpret_cast<const void*>(a0), a1);
      if (recording_) messages_.push_back({Transfer::Reply, kNoOID, 0, bytes});
      // A refused reply is in messages_ but not in the Delivery's replies.
      if (replyStatus_ != 0) return replyStatus_;
      if (currentReplies_ != nullptr) currentReplies_->push_back(bytes);
      return 0;
    }

    case VIZEZ_SLOT_EXIT_ENTRY:
      // LeaveEntry never returns, so these cases do not fall through into one another.
      LeaveEntry(EntryEnd::ExitEntry);
    case VIZEZ_SLOT_EXIT_PROLOGUE:
      LeaveEntry(EntryEnd::ExitPrologue);
    case VIZEZ_SLOT_ABORT:
      LeaveEntry(EntryEnd::Aborted);

    case VIZEZ_SLOT_FIND_OBJECT: {
      const char* name = reinterpret_cast<const char*>(a0);
      auto* out = reinterpret_cast<OID*>(a1);
      if (name == nullptr || out == nullptr) return -1;
      auto failing = findFailures_.find(name);
      if (failing != findFailures_.end() && failing->second > 0) {
        --failing->second;
        return -1;
      }
      auto it = objects_.find(name);
      if (it == objects_.end()) return -1;
      *out = it->second;
      return 0;
    }

    case VIZEZ_SLOT_GET_SELF_OID:
      if (auto* out = reinterpret_cast<OID*>(a0)) *out = selfOid_;
      return 0;

    case VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION: {
      auto* outRegion = reinterpret_cast<uint32_t*>(a2);
      auto* outAddress = reinterpret_cast<void**>(a3);
      // Fails one call and clears itself, so a retry succeeds. The allow and attach statuses work
      // the same way.
      if (newRegionStatus_ != 0) {
        const int32_t status = newRegionStatus_;
        newRegionStatus_ = 0;
        return status;
      }
      if (a0 == 0 || outRegion == nullptr || outAddress == nullptr) return -1;
      Region r;
      r.fd = memfd_create("fake-region", 0);
      if (r.fd < 0 || ftruncate(r.fd, static_cast<off_t>(a0)) != 0) return -1;
      r.size = a0;
      r.owner = selfOid_;
      r.objectMapping = mmap(nullptr, a0, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0);
      if (r.objectMapping == MAP_FAILED) return -1;
      const uint32_t id = nextRegion_++;
      regions_[id] = r;
      *outRegion = id;
      *outAddress = r.objectMapping;
      return 0;
    }

    case VIZEZ_SLOT_ALLOW_TO_ATTACH_MEMORY_REGION: {
      if (allowStatus_ != 0) {
        const int32_t status = allowStatus_;
        allowStatus_ = 0;
        return status;
      }
      auto it = regions_.find(static_cast<uint32_t>(a0));
      if (it == regions_.end() || it->second.owner != selfOid_) return -1;
      if (a1 != 1 && a1 != 2) return -1;
      it->second.allowMode = static_cast<uint32_t>(a1);
      return 0;
    }

    case VIZEZ_SLOT_ATTACH_MEMORY_REGION: {
      auto* outAddress = reinterpret_cast<void**>(a2);
      if (attachStatus_ != 0) {
        const int32_t status = attachStatus_;
        attachStatus_ = 0;
        return status;
      }
      auto it = regions_.find(static_cast<uint32_t>(a0));
      if (it == regions_.end() || outAddress == nullptr) return -1;
      Region& r = it->second;
      const bool own = r.owner == selfOid_;
      if (!own && r.allowMode == 0) return -1;
      // A region of another owner is mapped read-only, so an object that writes to it faults.
      const int prot = own ? PROT_READ | PROT_WRITE : PROT_READ;
      void* mapping = mmap(nullptr, r.size, prot, MAP_SHARED, r.fd, 0);
      if (mapping == MAP_FAILED) return -1;
      r.objectMapping = mapping;
      ++r.attachCount;
      *outAddress = mapping;
      return 0;
    }

    case VIZEZ_SLOT_DETACH_MEMORY_REGION: {
      auto it = regions_.find(static_cast<uint32_t>(a0));
      if (it == regions_.end() || it->second.attachCount == 0) return -1;
      Region& r = it->second;
      munmap(r.objectMapping, r.size);
      r.objectMapping = nullptr;
      --r.attachCount;
      return 0;
    }

    case VIZEZ_SLOT_DELETE_SHARED_MEMORY_REGION: {
      auto it = regions_.find(static_cast<uint32_t>(a0));
      if (it == regions_.end() || it->second.owner != selfOid_) return -1;
      Region& r = it->second;
      // Null after a detach, when there is no object mapping left to remove.
      if (r.objectMapping != nullptr) munmap(r.objectMapping, r.size);
      close(r.fd);
      regions_.erase(it);
      return 0;
    }

    case VIZEZ_SLOT_HEAP_GROW: {
      auto* out = reinterpret_cast<void**>(a1);
      if (out == nullptr || a0 == 0) return -1;
      *out = std::malloc(a0);
      return *out == nullptr ? -1 : 0;
    }

    case VIZEZ_SLOT_HEAP_RELEASE:
      std::free(reinterpret_cast<void*>(a0));
      return 0;

    case VIZEZ_SLOT_PAGE_SIZE:
      if (auto* out = reinterpret_cast<uint32_t*>(a0)) *out = 4096;
      return 0;

    default:
      return -1;
  }
}

// Reports on two levels: the return value is -1 for a null block or an unknown function and
// otherwise 0, while the outcome of a handled function goes into the block's result.
int32_t FakeKernel::Direct(uint32_t serviceClass, uint32_t function, void* block) {
  GateCall record;
  record.serviceClass = serviceClass;
  record.function = function;
  record.args[0] = reinterpret_cast<uintptr_t>(block);
  if (recording_) {
    // Copied before handling, so the record holds what the object passed in, not the results
    // written later.
    if (block != nullptr) record.block = CopyIn(block, DirectBlockSize(serviceClass, function));
    calls_.push_back(record);
  }
  if (block == nullptr) return -1;

  if (serviceClass == VIZEZ_CLASS_OBJECT && function == VIZEZ_FN_REGISTER_ENTRY_TABLE) {
    auto* b = static_cast<VizezRegisterEntryTableBlock*>(block);
    // Leaves b->result as the object set it, so the refusal shows only to a caller that put a
    // failure value there beforehand.
    if (failRegister_) return 0;
    entryTable_ = b->table;
    entryTableCount_ = b->count;
    b->result = 0;
    return 0;
  }
  if (serviceClass == VIZEZ_CLASS_OBJECT && function == VIZEZ_FN_STARTUP_NOTE) {
    static_cast<VizezStartupNoteBlock*>(block)->result = 0;
    return 0;
  }
  if (serviceClass == VIZEZ_CLASS_OBJECT && function == VIZEZ_FN_RECEIVE_REPLY) {
    auto* b = static_cast<VizezReceiveReplyBlock*>(block);
    if (receivedReplies_.empty()) {
      b->result = -1;
      return 0;
    }
    // Bound to a copy of the queue's front, so both names stay valid after pop_front.
    auto [reply, result] = receivedReplies_.front();
    receivedReplies_.pop_front();
    // The queued reply is used up even when refused: 16 bytes for a 12-byte buffer give -5, and
    // the next call gets the next reply. A null buffer is refused for an empty reply too.
    if (result == 0 && (b->buffer == nullptr || reply.size() > b->bufferSize)) {
      b->result = -5;  // the kernel refuses a buffer that is too small
      return 0;
    }
    if (result == 0 && !reply.empty()) std::memcpy(b->buffer, reply.data(), reply.size());
    b->result = result;
    return 0;
  }
  if (serviceClass == VIZEZ_CLASS_HOST && function == VIZEZ_FN_HOST_MESSAGE_SIZE) {
    auto* b = static_cast<VizezMessageSizeBlock*>(block);
    // Only the exact start of the message now being delivered is known; a pointer into its middle
    // is not found.
    if (deliveredMessage_ == nullptr || b->message != deliveredMessage_) {
      b->result = -11;  // the host kernel's "not found"
      return 0;
    }
    b->size = deliveredSize_;
    b->result = 0;
    return 0;
  }
  if (serviceClass == VIZEZ_CLASS_HOST && function == VIZEZ_FN_HOST_STARTUP) {
    auto* b = static_cast<VizezHostStartupBlock*>(block);
    if (!hostStartupKnown_) return 0;
    b->hostFlags = hostFlags_;
    b->arguments = hostArguments_;
    b->result = 0;
    return 0;
  }
  if (serviceClass == VIZEZ_CLASS_HOST && function == VIZEZ_FN_HOST_REGION_SIZE) {
    auto* b = static_cast<VizezRegionSizeBlock*>(block);
    auto it = regions_.find(b->region);
    if (it == regions_.end()) return 0;
    b->size = static_cast<uint32_t>(it->second.size);
    b->result = 0;
    return 0;
  }
  if (serviceClass == VIZEZ_CLASS_CONSOLE && function == VIZEZ_FN_CONSOLE_WRITE) {
    auto* b = static_cast<VizezConsoleBlock*>(block);
    // One write fails with this status and adds nothing to console_; the next one works again.
    if (consoleWriteStatus_ != 0) {
      b->result = consoleWriteStatus_;
      consoleWriteStatus_ = 0;
      return 0;
    }
    if (b->buffer == nullptr && b->length != 0) {
      b->result = -1;
      return 0;
    }
    console_.append(static_cast<const char*>(b->buffer), b->length);
    b->result = static_cast<int32_t>(b->length);
    return 0;
  }
  if (serviceClass == VIZEZ_CLASS_CONSOLE && function == VIZEZ_FN_CONSOLE_READ) {
    auto* b = static_cast<VizezConsoleBlock*>(block);
    // The delay lets that many reads run normally first: with a delay of 2, the third read returns
    // the status.
    if (consoleReadStatus_ != 0 && consoleReadDelay_ == 0) {
      b->result = consoleReadStatus_;
      consoleReadStatus_ = 0;
      return 0;
    }
    if (consoleReadDelay_ > 0) --consoleReadDelay_;
    uint32_t n = 0;
    auto* out = static_cast<char*>(b->buffer);
    // Gives what is there without waiting, so a read with no input left succeeds with 0 bytes.
    while (n < b->length && !input_.empty() && out != nullptr) {
      out[n++] = input_.front();
      input_.pop_front();
    }
    b->result = static_cast<int32_t>(n);
    return 0;
  }
  if (serviceClass == VIZEZ_CLASS_HOST &&
      (function == VIZEZ_FN_HOST_TIMER || function == VIZEZ_FN_HOST_CANCEL_TIMER)) {
    // Starting and cancelling a timer share this status, and whichever comes first uses it up. No
    // timer is run here.
    static_cast<VizezTimerBlock*>(block)->result = timerStatus_;
    timerStatus_ = 0;
    return 0;
  }
  return -1;
}

}  // namespace fake

// The table is built on the first call, so static constructors in other files can use it whatever
// their order, and its address stays the same afterwards.
extern "C" const VizezKernelGate* VizezKernelGateTable(void) {
  static const VizezKernelGate gate = fake::MakeGate(std::make_integer_sequence<int, VIZEZ_GATE_SLOTS>{});
  return &gate;
}
