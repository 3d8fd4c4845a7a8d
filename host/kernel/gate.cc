// The gate table that object images reach through VizezKernelGateTable():
// each slot checks that its arguments fit and hands them to the kernel.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/kernel/kernel.h"
#include "platform/kernel_gate.h"

namespace host {
namespace {

// A gate argument: pointer-wide, whatever it carries.
using Arg = uintptr_t;

// Arguments are pointer-wide; a 32-bit value with high bits set is refused
// rather than cut.
bool Fits32(Arg value) {
  return value <= UINT32_MAX;
}

template <typename T>
T* Ptr(Arg value) {
  return reinterpret_cast<T*>(value);
}

Kernel* Running() {
  return Kernel::Active();
}

[[noreturn]] void NoKernel(const char* what) {
  std::fprintf(stderr, "host kernel: %s with no kernel running\n", what);
  std::abort();
}

int32_t StartupGuardEnter(Arg, Arg, Arg, Arg, Arg, Arg) {
  return Running() ? Running()->StartupGuard(0) : kErrWrongContext;
}
int32_t StartupGuardLeave(Arg, Arg, Arg, Arg, Arg, Arg) {
  return Running() ? Running()->StartupGuard(1) : kErrWrongContext;
}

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

int32_t DirectRequest(uint32_t serviceClass, uint32_t function, void* block) {
  if (!Running()) return kErrWrongContext;
  return Running()->Direct(serviceClass, function, block);
}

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

const VizezKernelGate kGate = MakeGate();

}  // namespace
}  // namespace host

extern "C" const VizezKernelGate* VizezKernelGateTable(void) {
  return &host::kGate;
}
