// Typed kernel calls: one function per gate slot and direct request.
//
// Each returns the kernel's 32-bit status, 0 for success, unless noted. The
// functions pass their arguments unchanged; none of them checks or retries.
#ifndef PLATFORM_KERNEL_CALLS_H_
#define PLATFORM_KERNEL_CALLS_H_

#include <cstddef>
#include <cstdint>

#include "wire/kernel_gate.h"
#include "wire/types.h"

namespace VIZEZ {

// Messages.
int32_t Call(OID oid, Selector selector, const void* request, uint32_t requestSize, void* reply,
             uint32_t replySize);
int32_t Send(OID oid, Selector selector, const void* message, uint32_t size);
int32_t SendWithReplyEntry(OID oid, Selector selector, const void* message, uint32_t size,
                           ServiceEntry* replyEntry);
// Answers the message that started the current entry.
int32_t Reply(const void* record, uint32_t size);
// Waits for the one reply on a reply entry made by SendWithReplyEntry. The
// result is the block's result word: 0 when a reply was received into buffer.
int32_t ReceiveReply(OID entryOid, Selector entrySelector, void* buffer, uint32_t bufferSize,
                     void* outRecord, const void* inRecord);
[[noreturn]] void ExitEntry();
[[noreturn]] void ExitPrologue();

// Objects.
int32_t FindObject(const char* name, OID* oid);
int32_t GetSelfOID(OID* oid);

// Shared memory. Region IDs are 32-bit values, never addresses.
int32_t NewSharedMemoryRegion(uint32_t size, uint32_t* region, void** address);
int32_t AllowToAttachMemoryRegion(uint32_t region, uint32_t mode);
int32_t AttachMemoryRegion(uint32_t region, void** address);
int32_t DetachMemoryRegion(uint32_t region);
int32_t DeleteSharedMemoryRegion(uint32_t region);

// Modes of AllowToAttachMemoryRegion.
inline constexpr uint32_t kAttachModeObjectComm = 1;  // others map it read-only
inline constexpr uint32_t kAttachModeFileSystem = 2;  // the file-system manager writes into it

// Heap and machine.
int32_t HeapGrow(uint32_t size, void** address);
int32_t HeapRelease(void* address, uint32_t length);
// The page size, or 4096 when the kernel does not tell.
uint32_t PageSize();
[[noreturn]] void Abort();

// Start-up.
int32_t StartupGuardEnter();
int32_t StartupGuardLeave();
// The result word of the block: 0 on success.
int32_t RegisterEntryTable(const VizezEntryPoint* table, uint32_t count);
int32_t StartupNote(uint32_t count);

// Console, stream 0. Write returns the bytes written or a negative status;
// read returns the bytes read, 0 at end of input, negative on failure.
int32_t ConsoleWrite(const void* buffer, uint32_t length);
int32_t ConsoleRead(void* buffer, uint32_t length);

// Host requests (PC host only). StartTimer/CancelTimer return the block's
// result word, 0 on success; ClockMicros returns 0 when the kernel has no
// clock.
int32_t StartTimer(Selector selector, uint64_t delayMicros, uint64_t periodMicros);
int32_t CancelTimer(Selector selector);
uint64_t ClockMicros();
// The size in bytes of a region this object created or may attach. Returns
// the block's result word: 0 with *size written, non-zero when the kernel does
// not know the region (or does not answer the request at all).
int32_t RegionSize(uint32_t region, uint32_t* size);
// The size in bytes of the message that the kernel delivered to the running
// entry at `message`. Returns the block's result word: 0 with *size written,
// non-zero when `message` is not that delivery or the kernel does not answer.
int32_t MessageSize(const void* message, uint32_t* size);
// The host flags and settings that the loader keeps for this image. Returns
// the block's result word: 0 with the block filled, non-zero when the kernel
// has none to tell.
int32_t HostStartup(VizezHostStartupBlock* block);

}  // namespace VIZEZ

#endif  // PLATFORM_KERNEL_CALLS_H_
