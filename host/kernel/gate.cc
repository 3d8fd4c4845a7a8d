// The gate table that object images reach through VizezKernelGateTable():
// each slot checks that its arguments fit and hands them to the kernel.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/kernel/kernel.h"
#include "platform/kernel_gate.h"

namespace host {
namespace {

using U = uintptr_t;

// Arguments are pointer-wide; a 32-bit value with high bits set is refused
// rather than cut.
bool Fits32(U value) {
  return value <= UINT32_MAX;
}

template <typename T>
T* Ptr(U value) {
  return reinterpret_cast<T*>(value);
}

Kernel* K() {
  return Kernel::Active();
}

[[noreturn]] void NoKernel(const char* what) {
  std::fprintf(stderr, "host kernel: %s with no kernel running\n", what);
  std::abort();
}

int32_t StartupGuardEnter(U, U, U, U, U, U) {
  return K() ? K()->StartupGuard(0) : kErrWrongContext;
}
int32_t StartupGuardLeave(U, U, U, U, U, U) {
  return K() ? K()->StartupGuard(1) : kErrWrongContext;
}

__attribute__((flatten)) int32_t CallSlot(U oid, U selector, U request, U requestSize, U reply,
                                          U replySize) {
  if (!K()) return kErrWrongContext;
  if (!Fits32(oid) || !Fits32(selector) || !Fits32(requestSize) || !Fits32(replySize)) {
    return kErrBadArgument;
  }
  return K()->Call(static_cast<OID>(oid), static_cast<Selector>(static_cast<uint32_t>(selector)),
                   Ptr<const void>(request), static_cast<uint32_t>(requestSize), Ptr<void>(reply),
                   static_cast<uint32_t>(replySize));
}

int32_t HeapReleaseSlot(U address, U length, U, U, U, U) {
  if (!K()) return kErrWrongContext;
  if (!Fits32(length)) return kErrBadArgument;
  return K()->HeapRelease(Ptr<void>(address), static_cast<uint32_t>(length));
}

__attribute__((flatten)) int32_t ExitEntrySlot(U, U, U, U, U, U) {
  if (!K()) NoKernel("ExitEntry");
  K()->ExitEntry();
}

int32_t FindObjectSlot(U name, U oid, U, U, U, U) {
  if (!K()) return kErrWrongContext;
  return K()->FindObject(Ptr<const char>(name), Ptr<OID>(oid));
}

int32_t HeapGrowSlot(U size, U address, U, U, U, U) {
  if (!K()) return kErrWrongContext;
  if (!Fits32(size)) return kErrBadArgument;
  return K()->HeapGrow(static_cast<uint32_t>(size), Ptr<void*>(address));
}

__attribute__((flatten)) int32_t ReplySlot(U record, U size, U, U, U, U) {
  if (!K()) return kErrWrongContext;
  if (!Fits32(size)) return kErrBadArgument;
  return K()->Reply(Ptr<const void>(record), static_cast<uint32_t>(size));
}

int32_t AbortSlot(U, U, U, U, U, U) {
  if (!K()) NoKernel("abort");
  K()->Abort();
}

int32_t SendSlot(U oid, U selector, U message, U size, U, U) {
  if (!K()) return kErrWrongContext;
  if (!Fits32(oid) || !Fits32(selector) || !Fits32(size)) return kErrBadArgument;
  return K()->Send(static_cast<OID>(oid), static_cast<Selector>(static_cast<uint32_t>(selector)),
                   Ptr<const void>(message), static_cast<uint32_t>(size));
}

int32_t SendWithReplyEntrySlot(U oid, U selector, U message, U size, U entry, U) {
  if (!K()) return kErrWrongContext;
  if (!Fits32(oid) || !Fits32(selector) || !Fits32(size)) return kErrBadArgument;
  return K()->SendWithReplyEntry(
      static_cast<OID>(oid), static_cast<Selector>(static_cast<uint32_t>(selector)),
      Ptr<const void>(message), static_cast<uint32_t>(size), Ptr<ServiceEntry>(entry));
}

int32_t GetSelfOIDSlot(U oid, U, U, U, U, U) {
  if (!K()) return kErrWrongContext;
  return K()->GetSelfOID(Ptr<OID>(oid));
}

int32_t ExitPrologueSlot(U, U, U, U, U, U) {
  if (!K()) NoKernel("ExitPrologue");
  K()->ExitPrologue();
}

int32_t NewRegionSlot(U size, U constant, U region, U address, U, U) {
  if (!K()) return kErrWrongContext;
  if (!Fits32(size) || !Fits32(constant)) return kErrBadArgument;
  return K()->NewSharedMemoryRegion(static_cast<uint32_t>(size), static_cast<uint32_t>(constant),
                                    Ptr<uint32_t>(region), Ptr<void*>(address));
}

int32_t AllowSlot(U region, U mode, U, U, U, U) {
  if (!K()) return kErrWrongContext;
  if (!Fits32(region) || !Fits32(mode)) return kErrBadArgument;
  return K()->AllowToAttachMemoryRegion(static_cast<uint32_t>(region), static_cast<uint32_t>(mode));
}

int32_t AttachSlot(U region, U constant, U address, U, U, U) {
  if (!K()) return kErrWrongContext;
  if (!Fits32(region) || !Fits32(constant)) return kErrBadArgument;
  return K()->AttachMemoryRegion(static_cast<uint32_t>(region), static_cast<uint32_t>(constant),
                                 Ptr<void*>(address));
}

int32_t DetachSlot(U region, U, U, U, U, U) {
  if (!K()) return kErrWrongContext;
  if (!Fits32(region)) return kErrBadArgument;
  return K()->DetachMemoryRegion(static_cast<uint32_t>(region));
}

int32_t DeleteSlot(U region, U, U, U, U, U) {
  if (!K()) return kErrWrongContext;
  if (!Fits32(region)) return kErrBadArgument;
  return K()->DeleteSharedMemoryRegion(static_cast<uint32_t>(region));
}

int32_t PageSizeSlot(U size, U, U, U, U, U) {
  if (!K()) return kErrWrongContext;
  return K()->PageSize(Ptr<uint32_t>(size));
}

int32_t DirectRequest(uint32_t serviceClass, uint32_t function, void* block) {
  if (!K()) return kErrWrongContext;
  return K()->Direct(serviceClass, function, block);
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
