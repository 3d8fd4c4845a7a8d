// The gate table that object images reach through VizezKernelGateTable():
// each slot checks that its arguments fit and hands them to the kernel.
// The direct requests that follow do the same for a block: read its
// fields, check them, then act and write the result.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/kernel/kernel.h"
#include "wire/kernel_gate.h"

namespace host {
namespace {

// A gate argument: pointer-wide, whatever it carries.
using Arg = uintptr_t;

// Arguments are pointer-wide; a 32-bit value with high bits set is refused
// rather than cut.
bool Fits32(Arg value) {
  // On a 64-bit host 0x100000005 would be cut to 5 and could name another object or region; here
  // it fails the test.
  return value <= UINT32_MAX;
}

// Only reinterprets the bits: null stays null, and whether the address is usable is not checked
// here.
template <typename T>
T* Ptr(Arg value) {
  return reinterpret_cast<T*>(value);
}

// Null while no kernel is active. The slots test this before anything else, so a call at such a
// time gets an error code and not a null dereference.
Kernel* Running() {
  return Kernel::Active();
}

// For the requests that do not return: their callers expect no status, so without a kernel the
// process can only end.
[[noreturn]] void NoKernel(const char* what) {
  std::fprintf(stderr, "host kernel: %s with no kernel running\n", what);
  std::abort();
}

// Enter and leave share one kernel method, told apart by its argument: 0 enters, 1 leaves.
int32_t StartupGuardEnter(Arg, Arg, Arg, Arg, Arg, Arg) {
  return Running() ? Running()->StartupGuard(0) : kErrWrongContext;
}
int32_t StartupGuardLeave(Arg, Arg, Arg, Arg, Arg, Arg) {
  return Running() ? Running()->StartupGuard(1) : kErrWrongContext;
}

// A negative selector must come as its 32-bit pattern: 0xFFFFFFFF passes, while -1 widened to 64
// bits has its high bits set and is refused. The flatten attribute asks the compiler to inline the
// calls made in here, as this is a path taken for every call between images.
__attribute__((flatten)) int32_t CallSlot(Arg oid, Arg selector, Arg request, Arg requestSize,
                                          Arg reply, Arg replySize) {
  if (!Running()) return kErrWrongContext;
  if (!Fits32(oid) || !Fits32(selector) || !Fits32(requestSize) || !Fits32(replySize)) {
    return kErrBadArgument;
  }
  return Running()->Call(static_cast<OID>(oid),
                         static_cast<Selector>(static_cast<uint32_t>(selector)),
                         Ptr<const void>(request), static_cast<uint32_t>(requestSize),
                         Ptr<void>(reply), static_cast<uint32_t>(replySize));
}

int32_t HeapReleaseSlot(Arg address, Arg length, Arg, Arg, Arg, Arg) {
  if (!Running()) return kErrWrongContext;
  if (!Fits32(length)) return kErrBadArgument;
  return Running()->HeapRelease(Ptr<void>(address), static_cast<uint32_t>(length));
}

// Has no return statement because ExitEntry does not come back: it switches away for good or
// throws InlineEntryEnd. That exception passes through this frame, so the slot must stay able to
// unwind. The int32_t is there only to match the type of the table's slots.
__attribute__((flatten)) int32_t ExitEntrySlot(Arg, Arg, Arg, Arg, Arg, Arg) {
  if (!Running()) NoKernel("ExitEntry");
  Running()->ExitEntry();
}

int32_t FindObjectSlot(Arg name, Arg oid, Arg, Arg, Arg, Arg) {
  if (!Running()) return kErrWrongContext;
  return Running()->FindObject(Ptr<const char>(name), Ptr<OID>(oid));
}

int32_t HeapGrowSlot(Arg size, Arg address, Arg, Arg, Arg, Arg) {
  if (!Running()) return kErrWrongContext;
  if (!Fits32(size)) return kErrBadArgument;
  return Running()->HeapGrow(static_cast<uint32_t>(size), Ptr<void*>(address));
}

__attribute__((flatten)) int32_t ReplySlot(Arg record, Arg size, Arg, Arg, Arg, Arg) {
  if (!Running()) return kErrWrongContext;
  if (!Fits32(size)) return kErrBadArgument;
  return Running()->Reply(Ptr<const void>(record), static_cast<uint32_t>(size));
}

int32_t AbortSlot(Arg, Arg, Arg, Arg, Arg, Arg) {
  if (!Running()) NoKernel("abort");
  Running()->Abort();
}

int32_t SendSlot(Arg oid, Arg selector, Arg message, Arg size, Arg, Arg) {
  if (!Running()) return kErrWrongContext;
  if (!Fits32(oid) || !Fits32(selector) || !Fits32(size)) return kErrBadArgument;
  return Running()->Send(static_cast<OID>(oid),
                         static_cast<Selector>(static_cast<uint32_t>(selector)),
                         Ptr<const void>(message), static_cast<uint32_t>(size));
}

// The reply entry travels as a pointer and is not read here; only the three 32-bit values are
// checked.
int32_t SendWithReplyEntrySlot(Arg oid, Arg selector, Arg message, Arg size, Arg entry, Arg) {
  if (!Running()) return kErrWrongContext;
  if (!Fits32(oid) || !Fits32(selector) || !Fits32(size)) return kErrBadArgument;
  return Running()->SendWithReplyEntry(
      static_cast<OID>(oid), static_cast<Selector>(static_cast<uint32_t>(selector)),
      Ptr<const void>(message), static_cast<uint32_t>(size), Ptr<ServiceEntry>(entry));
}

int32_t GetSelfOIDSlot(Arg oid, Arg, Arg, Arg, Arg, Arg) {
  if (!Running()) return kErrWrongContext;
  return Running()->GetSelfOID(Ptr<OID>(oid));
}

int32_t ExitPrologueSlot(Arg, Arg, Arg, Arg, Arg, Arg) {
  if (!Running()) NoKernel("ExitPrologue");
  Running()->ExitPrologue();
}

// Size and constant are values and are checked for width; region and address are where the kernel
// is to put its results.
int32_t NewRegionSlot(Arg size, Arg constant, Arg region, Arg address, Arg, Arg) {
  if (!Running()) return kErrWrongContext;
  if (!Fits32(size) || !Fits32(constant)) return kErrBadArgument;
  return Running()->NewSharedMemoryRegion(static_cast<uint32_t>(size),
                                          static_cast<uint32_t>(constant), Ptr<uint32_t>(region),
                                          Ptr<void*>(address));
}

int32_t AllowSlot(Arg region, Arg mode, Arg, Arg, Arg, Arg) {
  if (!Running()) return kErrWrongContext;
  if (!Fits32(region) || !Fits32(mode)) return kErrBadArgument;
  return Running()->AllowToAttachMemoryRegion(static_cast<uint32_t>(region),
                                              static_cast<uint32_t>(mode));
}

int32_t AttachSlot(Arg region, Arg constant, Arg address, Arg, Arg, Arg) {
  if (!Running()) return kErrWrongContext;
  if (!Fits32(region) || !Fits32(constant)) return kErrBadArgument;
  return Running()->AttachMemoryRegion(static_cast<uint32_t>(region),
                                       static_cast<uint32_t>(constant), Ptr<void*>(address));
}

int32_t DetachSlot(Arg region, Arg, Arg, Arg, Arg, Arg) {
  if (!Running()) return kErrWrongContext;
  if (!Fits32(region)) return kErrBadArgument;
  return Running()->DetachMemoryRegion(static_cast<uint32_t>(region));
}

int32_t DeleteSlot(Arg region, Arg, Arg, Arg, Arg, Arg) {
  if (!Running()) return kErrWrongContext;
  if (!Fits32(region)) return kErrBadArgument;
  return Running()->DeleteSharedMemoryRegion(static_cast<uint32_t>(region));
}

int32_t PageSizeSlot(Arg size, Arg, Arg, Arg, Arg, Arg) {
  if (!Running()) return kErrWrongContext;
  return Running()->PageSize(Ptr<uint32_t>(size));
}

// Class and function are already 32 bits wide, so there is nothing to refuse here; a null block is
// caught in Direct.
int32_t DirectRequest(uint32_t serviceClass, uint32_t function, void* block) {
  if (!Running()) return kErrWrongContext;
  return Running()->Direct(serviceClass, function, block);
}

// The gate starts zeroed and each function is placed by its slot constant, so the order of the
// assignments does not matter and a slot without one stays null.
VizezKernelGate MakeGate() {
  VizezKernelGate gate{};
  gate.slot[VIZEZ_SLOT_STARTUP_GUARD_ENTER] = &StartupGuardEnter;
  gate.slot[VIZEZ_SLOT_STARTUP_GUARD_LEAVE] = &StartupGuardLeave;
  gate.slot[VIZEZ_SLOT_CALL] = &CallSlot;
  gate.slot[VIZEZ_SLOT_HEAP_RELEASE] = &HeapReleaseSlot;
  gate.slot[VIZEZ_SLOT_EXIT_ENTRY] = &ExitEntrySlot;
  gate.slot[VIZEZ_SLOT_FIND_OBJECT] = &FindObjectSlot;
  gate.slot[VIZEZ_SLOT_HEAP_GROW] = &HeapGrowSlot;
  gate.slot[VIZEZ_SLOT_REPLY] = &ReplySlot;
  gate.slot[VIZEZ_SLOT_ABORT] = &AbortSlot;
  gate.slot[VIZEZ_SLOT_SEND] = &SendSlot;
  gate.slot[VIZEZ_SLOT_SEND_WITH_REPLY_ENTRY] = &SendWithReplyEntrySlot;
  gate.slot[VIZEZ_SLOT_GET_SELF_OID] = &GetSelfOIDSlot;
  gate.slot[VIZEZ_SLOT_EXIT_PROLOGUE] = &ExitPrologueSlot;
  gate.slot[VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION] = &NewRegionSlot;
  gate.slot[VIZEZ_SLOT_ALLOW_TO_ATTACH_MEMORY_REGION] = &AllowSlot;
  gate.slot[VIZEZ_SLOT_ATTACH_MEMORY_REGION] = &AttachSlot;
  gate.slot[VIZEZ_SLOT_DETACH_MEMORY_REGION] = &DetachSlot;
  gate.slot[VIZEZ_SLOT_DELETE_SHARED_MEMORY_REGION] = &DeleteSlot;
  gate.slot[VIZEZ_SLOT_PAGE_SIZE] = &PageSizeSlot;
  gate.direct = &DirectRequest;
  return gate;
}

// Filled once at static initialisation and constant from then on; images get its address, not a
// copy.
const VizezKernelGate kGate = MakeGate();

}  // namespace

// Takes over an image's table of count rows plus one closing row with selector -1. With count 2,
// rows 0 and 1 must be real and row 2 must be the end, so count + 1 rows have to be readable. Any
// failure leaves the table registered before as it was.
int32_t Kernel::RegisterEntryTable(VizezRegisterEntryTableBlock* block) {
  KernelObject* self;
  int32_t status = Caller(&self);
  // self may be used only once Caller has returned kOk, hence the status test in front; the other
  // requests keep to the same order.
  if (status == kOk && self->kind != ObjectKind::kImage) status = kErrBadArgument;
  if (status == kOk) {
    const uint32_t count = block->count;
    const VizezEntryPoint* table = block->table;
    // The count comes from the image, so it is bounded before it sizes the vector or drives the
    // loop.
    if (table == nullptr || count > kMaxEntryRows) {
      status = kErrBadArgument;
    } else {
      std::vector<VizezEntryPoint> rows;
      rows.reserve(count);
      for (uint32_t i = 0; i < count && status == kOk; ++i) {
        VizezEntryPoint row;
        // The row that is checked is the same copy that is kept, so a later change in the image's
        // memory cannot alter it. Copying bytes also asks no alignment of the table.
        std::memcpy(&row, &table[i], sizeof row);
        // Selector -1 is kept for the end; meeting it inside the count means that the count and
        // the table disagree.
        if (row.selector == -1 || row.entry == nullptr) status = kErrBadArgument;
        rows.push_back(row);
      }
      VizezEntryPoint end;
      if (status == kOk) {
        std::memcpy(&end, &table[count], sizeof end);
        if (end.selector != -1) status = kErrBadArgument;
      }
      if (status == kOk) {
        // Replaces an earlier table as a whole; rows are not merged.
        self->entries = std::move(rows);
        self->tableRegistered = true;
      }
    }
  }
  block->result = status;
  return status;
}

// Only checks that the caller may make requests at all and reports that; nothing else in the block
// is read.
int32_t Kernel::StartupNote(VizezStartupNoteBlock* block) {
  KernelObject* self;
  block->result = Caller(&self);
  return block->result;
}

int32_t Kernel::ReceiveReply(VizezReceiveReplyBlock* block) {
  const ServiceEntry entry{block->entryOid, block->entrySelector};
  // Fetched before ReceiveReplyFor is given the caller's buffer, so the address used afterwards is
  // the one the request came with.
  void* outRecord = block->outRecord;
  uint32_t size = 0;
  OID replier = kNoOID;
  const int32_t status = ReceiveReplyFor(entry, block->buffer, block->bufferSize, &size, &replier);
  if (status == kOk && outRecord != nullptr) {
    // Two 32-bit words, size first: a reply of 12 bytes from object 5 is recorded as 12, 5. On
    // failure the record is left as it was.
    const uint32_t record[2] = {size, replier};
    std::memcpy(outRecord, record, sizeof record);
  }
  block->result = status;
  return status;
}

// On success the result is the number of bytes taken, not a bare kOk. A block longer than
// kMaxConsoleWrite is written only up to that limit, so the caller has to compare the result with
// its length and send the rest itself.
int32_t Kernel::ConsoleWrite(VizezConsoleBlock* block) {
  KernelObject* self;
  int32_t result = Caller(&self);
  if (result == kOk) {
    // Stream 0 is the one accepted; a null buffer is fine as long as the length is 0.
    if (block->stream != 0 || (block->buffer == nullptr && block->length > 0)) {
      result = kErrBadArgument;
    } else {
      const uint32_t length = std::min(block->length, kMaxConsoleWrite);
      console_.Write(block->buffer, length);
      result = static_cast<int32_t>(length);
    }
  }
  block->result = result;
  return result;
}

// Tries buffered input first, then the end of input, and only then suspends the object. The result
// is the count of bytes read, with 0 for the end; a read of length 0 that passes the checks
// returns without looking at the input.
int32_t Kernel::ConsoleRead(VizezConsoleBlock* block) {
  KernelObject* self;
  int32_t result = Caller(&self);
  // Asked before the input is looked at, so a read that must not wait is refused whether or not
  // something has already arrived.
  if (result == kOk) result = RefuseWait(self, "a console read");
  if (result == kOk && (block->stream != 0 || (block->buffer == nullptr && block->length > 0))) {
    result = kErrBadArgument;
  }
  if (result == kOk && block->length > 0) {
    // The count goes back as an int32_t: a request for 3000000000 bytes is treated as one for
    // 2147483647.
    const uint32_t length = std::min<uint32_t>(block->length, INT32_MAX);
    if (console_.Buffered() == 0) console_.Pump();
    // Input goes to a newcomer only when no one is waiting already; otherwise it would overtake
    // the earlier readers.
    if (console_.Buffered() > 0 && consoleReaders_.empty()) {
      result = static_cast<int32_t>(console_.Take(block->buffer, length));
    } else if (console_.AtEnd() && consoleReaders_.empty()) {
      console_.TakeEnd();
      result = 0;
    } else if (!onContext_) {
      // Off its context the object has no stack of its own that could be suspended.
      result = kErrWrongContext;
    } else {
      // What was printed so far, such as a prompt, has to be out before the object waits for the
      // answer.
      console_.Flush();
      // The wait is filled in and the reader listed before Block, since nothing after Block runs
      // until the object is resumed. The count is then found in wait.result.
      self->wait.Begin(WaitKind::kConsole, nullptr, block->buffer, length);
      consoleReaders_.push_back(self);
      Block(self);
      result = self->wait.result;
    }
  }
  block->result = result;
  return result;
}

// Shared by whoever sets a timer for an object: the selector is checked now, so no timer is
// started for an entry the object lacks.
int32_t Kernel::StartTimerFor(KernelObject* object, Selector selector, uint64_t delay,
                              uint64_t period) {
  if (!HasEntry(object, selector)) return kErrUnknownSelector;
  const uint64_t now = clock_.NowMicros();
  // Keeps now + delay at or below half the 64-bit range. With now at 1000000 and a delay of
  // UINT64_MAX, the delay becomes UINT64_MAX / 2 - 1000000 and the timer is due at UINT64_MAX / 2
  // instead of wrapping into the past.
  delay = std::min<uint64_t>(delay, UINT64_MAX / 2 - now);
  // A quarter of the range on top of that half still leaves room, so adding one period to the
  // first due time cannot overflow.
  period = std::min<uint64_t>(period, UINT64_MAX / 4);
  return timers_.Start(object->oid, selector, now, delay, period) < 0 ? kErrLimit : kOk;
}

// Timers are looked up by owner and selector together, so an object cannot cancel one that belongs
// to another.
int32_t Kernel::CancelTimerFor(KernelObject* object, Selector selector) {
  return timers_.Cancel(object->oid, selector) ? kOk : kErrNotFound;
}

int32_t Kernel::StartTimer(VizezTimerBlock* block) {
  KernelObject* self;
  int32_t status = Caller(&self);
  if (status == kOk)
    status = StartTimerFor(self, block->selector, block->delayMicros, block->periodMicros);
  block->result = status;
  return status;
}

int32_t Kernel::CancelTimer(VizezTimerBlock* block) {
  KernelObject* self;
  int32_t status = Caller(&self);
  if (status == kOk) status = CancelTimerFor(self, block->selector);
  block->result = status;
  return status;
}

int32_t Kernel::ReadClock(VizezClockBlock* block) {
  KernelObject* self;
  int32_t status = Caller(&self);
  // The same clock that StartTimerFor counts from, so readings and timer delays can be compared.
  // On failure nowMicros is not written.
  if (status == kOk) block->nowMicros = clock_.NowMicros();
  block->result = status;
  return status;
}

// Only for a region the caller has mapped: what it may read is what it may
// be told the size of.
int32_t Kernel::RegionSize(VizezRegionSizeBlock* block) {
  KernelObject* self;
  int32_t status = Caller(&self);
  // No address means that the caller has not attached the region; Exists then only decides which
  // error says so.
  if (status == kOk && regions_.AddressIn(self->oid, block->region) == nullptr) {
    status = regions_.Exists(block->region) ? kErrNotAttached : kErrUnknownRegion;
  }
  if (status == kOk) block->size = static_cast<uint32_t>(regions_.SizeOf(block->region));
  block->result = status;
  return status;
}

int32_t Kernel::MessageSize(VizezMessageSizeBlock* block) {
  KernelObject* self;
  int32_t status = Caller(&self);
  // Answers only for the message being served now. The pointer is compared and not followed, so an
  // old or foreign one gives kErrNotFound, as does asking while no message is current.
  if (status == kOk && (self->current == nullptr ||
                        block->message != static_cast<const void*>(self->current->data))) {
    status = kErrNotFound;
  }
  if (status == kOk) block->size = self->current->size;
  block->result = status;
  return status;
}

// The startup values are written only on success; the result word is written either way.
int32_t Kernel::HostStartup(VizezHostStartupBlock* block) {
  KernelObject* self;
  const int32_t status = Caller(&self);
  if (status == kOk) {
    block->hostFlags = self->startup.hostFlags;
    block->arguments = self->startup.arguments;
  }
  block->result = status;
  return status;
}

// Class and function together pick the type the block is cast to. The block does not state its
// size here, so the caller must pass the layout that belongs to the pair. Function numbers count
// only within their class, and a pair not listed falls through to kErrUnknownRequest.
int32_t Kernel::Direct(uint32_t serviceClass, uint32_t function, void* block) {
  // Without a block there is no result word to write.
  if (block == nullptr) return kErrBadArgument;
  switch (serviceClass) {
    case VIZEZ_CLASS_OBJECT:
      switch (function) {
        case VIZEZ_FN_RECEIVE_REPLY:
          return ReceiveReply(static_cast<VizezReceiveReplyBlock*>(block));
        case VIZEZ_FN_STARTUP_NOTE:
          return StartupNote(static_cast<VizezStartupNoteBlock*>(block));
        case VIZEZ_FN_REGISTER_ENTRY_TABLE:
          return RegisterEntryTable(static_cast<VizezRegisterEntryTableBlock*>(block));
      }
      break;
    case VIZEZ_CLASS_CONSOLE:
      switch (function) {
        case VIZEZ_FN_CONSOLE_WRITE:
          return ConsoleWrite(static_cast<VizezConsoleBlock*>(block));
        case VIZEZ_FN_CONSOLE_READ:
          return ConsoleRead(static_cast<VizezConsoleBlock*>(block));
      }
      break;
    case VIZEZ_CLASS_HOST:
      switch (function) {
        case VIZEZ_FN_HOST_TIMER:
          return StartTimer(static_cast<VizezTimerBlock*>(block));
        case VIZEZ_FN_HOST_CANCEL_TIMER:
          return CancelTimer(static_cast<VizezTimerBlock*>(block));
        case VIZEZ_FN_HOST_CLOCK:
          return ReadClock(static_cast<VizezClockBlock*>(block));
        case VIZEZ_FN_HOST_REGION_SIZE:
          return RegionSize(static_cast<VizezRegionSizeBlock*>(block));
        case VIZEZ_FN_HOST_MESSAGE_SIZE:
          return MessageSize(static_cast<VizezMessageSizeBlock*>(block));
        case VIZEZ_FN_HOST_STARTUP:
          return HostStartup(static_cast<VizezHostStartupBlock*>(block));
      }
      break;
  }
  // A block of unknown layout is left alone.
  return kErrUnknownRequest;
}
}  // namespace host

// Has C linkage so that images find it under its plain name. It may be asked for before a kernel
// runs, because the slots look for the kernel at each call.
extern "C" const VizezKernelGate* VizezKernelGateTable(void) {
  return &host::kGate;
}
