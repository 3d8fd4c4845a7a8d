// The gate's calls: one typed function per gate slot and direct request,
// with every status it can return. The object libraries define them
// (platform/kernel_calls.cc, in every image); the host's kernel and the unit
// tests' fake kernel answer them, each as its function here says.
//
// Each passes its arguments to the kernel unchanged, with no check and no
// retry, and returns the kernel's status (vizez::KernelStatus), 0 for
// success, unless noted. Common to all: kErrUnknownRequest when the kernel
// does not offer the slot or request; kErrBadArgument for a null address
// where one is needed or an argument that does not fit; kErrWrongContext
// when no object runs, or when a call that waits is made where the object
// cannot wait (its static construction or teardown).
#ifndef WIRE_KERNEL_CALLS_H_
#define WIRE_KERNEL_CALLS_H_

#include <cstddef>
#include <cstdint>

#include "wire/kernel_gate.h"
#include "wire/types.h"

namespace VIZEZ {

// Messages.
// Blocks until the callee replies; the reply's bytes are in reply (bytes
// past the reply's size keep what the caller put there).
//   0, kErrUnknownObject, kErrObjectDead (dead before or while handling it),
//   kErrUnknownSelector, kErrNotPermitted (a lifecycle selector, or another
//   client's private entry), kErrMessageTooLarge, kErrNoReply (the entry
//   ended without replying), kErrReplyBufferTooSmall, kErrDeadlock (a Call to
//   oneself), kErrLimit (the caller's share of messages in flight, or the
//   kernel's, is used up), kErrWouldBlock (from a non-blocking entry)
int32_t Call(OID oid, Selector selector, const void* request, uint32_t requestSize, void* reply,
             uint32_t replySize);
//   0, kErrUnknownObject, kErrObjectDead, kErrUnknownSelector,
//   kErrNotPermitted, kErrMessageTooLarge, kErrLimit
int32_t Send(OID oid, Selector selector, const void* message, uint32_t size);
// As Send; *replyEntry gets {the sender's OID, a selector of its own} at
// which the receiver's Reply arrives, to be collected with ReceiveReply.
//   as Send, and kErrLimit when the sender holds too many reply entries
int32_t SendWithReplyEntry(OID oid, Selector selector, const void* message, uint32_t size,
                           ServiceEntry* replyEntry);
// Answers the message that started the running entry (a Call, a
// SendWithReplyEntry or a kernel request; once).
//   0, kErrNothingToReply, kErrMessageTooLarge, kErrReplyTooLarge (the
//   caller's buffer is smaller; its Call fails), kErrObjectDead (the sender
//   of a SendWithReplyEntry is gone), kErrLimit
int32_t Reply(const void* record, uint32_t size);
// Waits for the one reply on a reply entry made by SendWithReplyEntry.
// outRecord, when not null, gets {reply size, replier's OID} (two 32-bit
// words); inRecord is not read. Returns the block's result word:
//   0 (a reply was received into buffer), kErrNotPermitted (another
//   object's entry), kErrUnknownSelector (no such reply entry), kErrNoReply,
//   kErrObjectDead (the receiver died), kErrReplyBufferTooSmall,
//   kErrDeadlock (waiting for oneself), kErrWouldBlock (from a non-blocking
//   entry)
int32_t ReceiveReply(OID entryOid, Selector entrySelector, void* buffer, uint32_t bufferSize,
                     void* outRecord, const void* inRecord);
[[noreturn]] void ExitEntry();
[[noreturn]] void ExitPrologue();

// Objects.
//   0, kErrNotFound (no live object of that name)
int32_t FindObject(const char* name, OID* oid);
int32_t GetSelfOID(OID* oid);

// Shared memory. Region IDs are 32-bit values, never addresses.
//   0, kErrBadArgument (size 0 or too large), kErrLimit (the object's share
//   or the kernel's table is used up), kErrNoMemory
int32_t NewSharedMemoryRegion(uint32_t size, uint32_t* region, void** address);
//   0, kErrUnknownRegion, kErrNotPermitted (not the creator),
//   kErrBadArgument (mode not kAttachModeObjectComm or kAttachModeFileSystem)
int32_t AllowToAttachMemoryRegion(uint32_t region, uint32_t mode);
// The creator gets its own mapping back; any other object a mapping of its
// own, read-only unless the mode lets it write. Attaching again returns the
// same mapping and counts.
//   0, kErrUnknownRegion, kErrNotPermitted (not allowed yet), kErrNoMemory
int32_t AttachMemoryRegion(uint32_t region, void** address);
// Undoes one attach. A creator keeps its own mapping until it deletes the
// region, so its detach of a region it never attached, or has deleted, is 0.
//   0, kErrUnknownRegion, kErrNotAttached
int32_t DetachMemoryRegion(uint32_t region);
// The creator gives the region up; the memory is freed once the last other
// mapping is gone.
//   0, kErrUnknownRegion, kErrNotPermitted (not the creator)
int32_t DeleteSharedMemoryRegion(uint32_t region);

// Modes of AllowToAttachMemoryRegion.
inline constexpr uint32_t kAttachModeObjectComm = 1;  // others map it read-only
inline constexpr uint32_t kAttachModeFileSystem = 2;  // the file-system manager writes into it

// Heap and machine.
// A release must name a block exactly as it was granted (its address, and
// its size or its whole pages).
//   0, kErrBadArgument (size 0 or too large; a release of no such block),
//   kErrNoMemory
int32_t HeapGrow(uint32_t size, void** address);
int32_t HeapRelease(void* address, uint32_t length);
// The page size, or 4096 when the kernel does not tell.
uint32_t PageSize();
// Ends the object: it is dead, its callers are released with kErrObjectDead,
// its regions and mappings are removed.
[[noreturn]] void Abort();

// Start-up. The guards are accepted and do nothing.
int32_t StartupGuardEnter();
int32_t StartupGuardLeave();
// count rows, then the terminator (selector -1) right after them; every row
// needs an entry. Returns the block's result word: 0, kErrBadArgument.
int32_t RegisterEntryTable(const VizezEntryPoint* table, uint32_t count);
int32_t StartupNote(uint32_t count);  // the block's result word: 0

// Console, stream 0. Write returns the bytes written (it keeps at most a
// bounded number per request) or a negative status; read blocks until a
// byte is there and returns the bytes read, 0 at end of input, negative on
// failure (kErrWouldBlock from a non-blocking entry).
int32_t ConsoleWrite(const void* buffer, uint32_t length);
int32_t ConsoleRead(void* buffer, uint32_t length);

// Host requests (PC host only). StartTimer/CancelTimer return the block's
// result word: 0, kErrUnknownSelector (not an entry of the caller),
// kErrLimit; CancelTimer also kErrNotFound when no timer ran at the
// selector. ClockMicros returns 0 when the kernel has no clock.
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

#endif  // WIRE_KERNEL_CALLS_H_
