/*
 * Turns the typed kernel calls into calls through the kernel's gate table, which GateTable fetches
 * on first use. Simple calls go through Gate, which passes up to six integer arguments to a
 * numbered slot and returns its status. The others fill a parameter block and hand it to Direct
 * with a service class and function; their answer comes back inside the block. Where the table or
 * an entry is absent, the caller gets a failure result instead of a jump through null.
 */
#include "wire/kernel_calls.h"

namespace VIZEZ {
namespace {

// Slots take plain integers, so each pointer, whether it leads to input or to a place for output,
// passes through here.
uintptr_t Arg(const void* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}

// The kernel's table, asked for once per image: it does not move while the
// image is loaded.
const VizezKernelGate* gGate = nullptr;

// A null answer is not kept as final: the next call asks for the table again.
const VizezKernelGate* GateTable() {
  if (gGate == nullptr) gGate = VizezKernelGateTable();
  return gGate;
}

// Arguments a caller leaves out reach the slot as 0, since every slot is called with all six. slot
// itself is not range-checked and must be one of the VIZEZ_SLOT constants.
int32_t Gate(int slot, uintptr_t a0 = 0, uintptr_t a1 = 0, uintptr_t a2 = 0, uintptr_t a3 = 0,
             uintptr_t a4 = 0, uintptr_t a5 = 0) {
  const VizezKernelGate* gate = GateTable();
  // A kernel that does not offer a slot answers as a kernel would to an
  // unknown call: with a failure status, never a jump through null.
  if (gate == nullptr || gate->slot[slot] == nullptr) return vizez::kErrUnknownRequest;
  return gate->slot[slot](a0, a1, a2, a3, a4, a5);
}

// The wrappers below ignore this return value and read block.result instead. They therefore set
// that field to a failure value before the call, so that a kernel without this entry leaves a
// failure behind and not an uninitialised result.
int32_t Direct(uint32_t serviceClass, uint32_t function, void* block) {
  const VizezKernelGate* gate = GateTable();
  if (gate == nullptr || gate->direct == nullptr) return vizez::kErrUnknownRequest;
  return gate->direct(serviceClass, function, block);
}

[[noreturn]] void Never(int slot) {
  Gate(slot);
  // The kernel does not come back from these; if one ever does, the object
  // must not run on into code that believes the entry has ended.
  for (;;) {
  }
}

}  // namespace

int32_t Call(OID oid, Selector selector, const void* request, uint32_t requestSize, void* reply,
             uint32_t replySize) {
  // The one wrapper that uses all six arguments: target, selector, then address and size of the
  // request and of the reply.
  return Gate(VIZEZ_SLOT_CALL, oid, static_cast<uint32_t>(selector), Arg(request), requestSize,
              Arg(reply), replySize);
}

int32_t Send(OID oid, Selector selector, const void* message, uint32_t size) {
  return Gate(VIZEZ_SLOT_SEND, oid, static_cast<uint32_t>(selector), Arg(message), size);
}

int32_t SendWithReplyEntry(OID oid, Selector selector, const void* message, uint32_t size,
                           ServiceEntry* replyEntry) {
  return Gate(VIZEZ_SLOT_SEND_WITH_REPLY_ENTRY, oid, static_cast<uint32_t>(selector), Arg(message),
              size, Arg(replyEntry));
}

int32_t Reply(const void* record, uint32_t size) {
  return Gate(VIZEZ_SLOT_REPLY, Arg(record), size);
}

int32_t ReceiveReply(OID entryOid, Selector entrySelector, void* buffer, uint32_t bufferSize,
                     void* outRecord, const void* inRecord) {
  VizezReceiveReplyBlock block{entryOid,  entrySelector, buffer, bufferSize,
                               outRecord, inRecord,      1,      0,
                               entryOid,  entrySelector};
  // The outcome is taken from the block, which the kernel fills in through the pointer.
  Direct(VIZEZ_CLASS_OBJECT, VIZEZ_FN_RECEIVE_REPLY, &block);
  return block.result;
}

void ExitEntry() {
  Never(VIZEZ_SLOT_EXIT_ENTRY);
}
void ExitPrologue() {
  Never(VIZEZ_SLOT_EXIT_PROLOGUE);
}

int32_t FindObject(const char* name, OID* oid) {
  return Gate(VIZEZ_SLOT_FIND_OBJECT, Arg(name), Arg(oid));
}

int32_t GetSelfOID(OID* oid) {
  return Gate(VIZEZ_SLOT_GET_SELF_OID, Arg(oid));
}

int32_t NewSharedMemoryRegion(uint32_t size, uint32_t* region, void** address) {
  return Gate(VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION, size, 2, Arg(region), Arg(address));
}

int32_t AllowToAttachMemoryRegion(uint32_t region, uint32_t mode) {
  return Gate(VIZEZ_SLOT_ALLOW_TO_ATTACH_MEMORY_REGION, region, mode, 0, 0);
}

int32_t AttachMemoryRegion(uint32_t region, void** address) {
  return Gate(VIZEZ_SLOT_ATTACH_MEMORY_REGION, region, 1, Arg(address));
}

int32_t DetachMemoryRegion(uint32_t region) {
  return Gate(VIZEZ_SLOT_DETACH_MEMORY_REGION, region);
}

int32_t DeleteSharedMemoryRegion(uint32_t region) {
  return Gate(VIZEZ_SLOT_DELETE_SHARED_MEMORY_REGION, region);
}

int32_t HeapGrow(uint32_t size, void** address) {
  return Gate(VIZEZ_SLOT_HEAP_GROW, size, Arg(address));
}

int32_t HeapRelease(void* address, uint32_t length) {
  return Gate(VIZEZ_SLOT_HEAP_RELEASE, Arg(address), length);
}

uint32_t PageSize() {
  uint32_t size = 0;
  // Falls back to 4096 when the slot is absent, fails or reports 0, so callers can divide or round
  // by the result without testing it.
  if (Gate(VIZEZ_SLOT_PAGE_SIZE, Arg(&size)) != 0 || size == 0) return 4096;
  return size;
}

void Abort() {
  // The loop after the gate keeps the caller from going on even when the slot is absent and Gate
  // simply returns.
  Gate(VIZEZ_SLOT_ABORT, 0, 0);
  for (;;) {
  }
}

int32_t StartupGuardEnter() {
  return Gate(VIZEZ_SLOT_STARTUP_GUARD_ENTER, 0);
}
int32_t StartupGuardLeave() {
  return Gate(VIZEZ_SLOT_STARTUP_GUARD_LEAVE, 0);
}

int32_t RegisterEntryTable(const VizezEntryPoint* table, uint32_t count) {
  // The last value is the preset result: 1 stays in place, as a failure, unless the kernel
  // overwrites it.
  VizezRegisterEntryTableBlock block{count, table, 1};
  Direct(VIZEZ_CLASS_OBJECT, VIZEZ_FN_REGISTER_ENTRY_TABLE, &block);
  return block.result;
}

int32_t StartupNote(uint32_t count) {
  VizezStartupNoteBlock block{13, count, 1};
  Direct(VIZEZ_CLASS_OBJECT, VIZEZ_FN_STARTUP_NOTE, &block);
  return block.result;
}

int32_t ConsoleWrite(const void* buffer, uint32_t length) {
  // Reads and writes share one block type with a non-const pointer, hence the cast. The result is
  // preset to -1, so an unreachable console looks like a failed C library write.
  VizezConsoleBlock block{0, const_cast<void*>(buffer), length, -1};
  Direct(VIZEZ_CLASS_CONSOLE, VIZEZ_FN_CONSOLE_WRITE, &block);
  return block.result;
}

int32_t ConsoleRead(void* buffer, uint32_t length) {
  VizezConsoleBlock block{0, buffer, length, -1};
  Direct(VIZEZ_CLASS_CONSOLE, VIZEZ_FN_CONSOLE_READ, &block);
  return block.result;
}

int32_t StartTimer(Selector selector, uint64_t delayMicros, uint64_t periodMicros) {
  // Both times are in microseconds. The selector is also what CancelTimer passes to name the
  // timer, with no separate handle to keep.
  VizezTimerBlock block{selector, delayMicros, periodMicros, 1};
  Direct(VIZEZ_CLASS_HOST, VIZEZ_FN_HOST_TIMER, &block);
  return block.result;
}

int32_t CancelTimer(Selector selector) {
  VizezTimerBlock block{selector, 0, 0, 1};
  Direct(VIZEZ_CLASS_HOST, VIZEZ_FN_HOST_CANCEL_TIMER, &block);
  return block.result;
}

uint64_t ClockMicros() {
  VizezClockBlock block{0, 1};
  Direct(VIZEZ_CLASS_HOST, VIZEZ_FN_HOST_CLOCK, &block);
  // A failure gives 0, which a caller cannot tell from a clock that really reads 0.
  return block.result == 0 ? block.nowMicros : 0;
}

int32_t RegionSize(uint32_t region, uint32_t* size) {
  VizezRegionSizeBlock block{region, 0, 1};
  Direct(VIZEZ_CLASS_HOST, VIZEZ_FN_HOST_REGION_SIZE, &block);
  // *size is written only on success, so after a failure the caller's variable still holds its old
  // value. A null size is allowed for callers that want just the status.
  if (block.result == 0 && size != nullptr) *size = block.size;
  return block.result;
}

int32_t MessageSize(const void* message, uint32_t* size) {
  VizezMessageSizeBlock block{message, 0, 1};
  Direct(VIZEZ_CLASS_HOST, VIZEZ_FN_HOST_MESSAGE_SIZE, &block);
  // Same rule as in RegionSize: nothing is stored on failure, and size may be null.
  if (block.result == 0 && size != nullptr) *size = block.size;
  return block.result;
}

int32_t HostStartup(VizezHostStartupBlock* block) {
  // The block belongs to the caller and must not be null. Its output fields are reset before the
  // call, so that after a failure it shows no flags, no arguments and a nonzero result, whatever
  // it held before.
  block->hostFlags = 0;
  block->arguments = nullptr;
  block->result = 1;
  Direct(VIZEZ_CLASS_HOST, VIZEZ_FN_HOST_STARTUP, block);
  return block->result;
}

}  // namespace VIZEZ
