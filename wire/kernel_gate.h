// The binary interface between an object image and the kernel that runs it.
//
// Like the records beside it, this header is where the object and the host
// meet: it has no dependency on either side,
// and it is all that the host kernel and the fake kernel of the unit tests
// implement. The layout part is plain C; the status codes, the message sizes
// and the layout checks are in the C++ part at the end.
//
// Every gate slot takes up to six pointer-wide arguments, passed unchanged, and
// returns a 32-bit status, 0 for success. Unused arguments are passed as 0.
// Direct requests take a service class, a function and a parameter block whose
// result word the kernel writes.
#ifndef WIRE_KERNEL_GATE_H_
#define WIRE_KERNEL_GATE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VIZEZ_GATE_SLOTS 41

typedef int32_t (*VizezGateSlot)(uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                 uintptr_t a4, uintptr_t a5);
typedef int32_t (*VizezDirectRequest)(uint32_t serviceClass, uint32_t function, void* block);

typedef struct VizezKernelGate {
  VizezGateSlot slot[VIZEZ_GATE_SLOTS];  // null: the kernel does not offer the slot
  VizezDirectRequest direct;
} VizezKernelGate;

// Gate slot numbers.
enum {
  VIZEZ_SLOT_STARTUP_GUARD_ENTER = 0,  // (0)
  VIZEZ_SLOT_STARTUP_GUARD_LEAVE = 1,  // (0)
  VIZEZ_SLOT_CALL = 2,                 // (oid, selector, request*, requestSize, reply*, replySize)
  VIZEZ_SLOT_HEAP_RELEASE = 6,         // (address, length)
  VIZEZ_SLOT_EXIT_ENTRY = 7,           // () never returns
  VIZEZ_SLOT_FIND_OBJECT = 8,          // (const char* name, uint32_t* outOid)
  VIZEZ_SLOT_HEAP_GROW = 12,           // (size, void** outAddress)
  VIZEZ_SLOT_REPLY = 15,               // (record*, size)
  VIZEZ_SLOT_ABORT = 16,               // (0, 0) never returns
  VIZEZ_SLOT_SEND = 17,                // (oid, selector, message*, size)
  VIZEZ_SLOT_SEND_WITH_REPLY_ENTRY = 18,     // (oid, selector, message*, size, ServiceEntry* out)
  VIZEZ_SLOT_GET_SELF_OID = 25,              // (uint32_t* outOid)
  VIZEZ_SLOT_EXIT_PROLOGUE = 26,             // () never returns
  VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION = 27,  // (size, 2, uint32_t* outRegion, void** outAddress)
  VIZEZ_SLOT_ALLOW_TO_ATTACH_MEMORY_REGION = 28,  // (region, mode 1 or 2, 0, 0)
  VIZEZ_SLOT_ATTACH_MEMORY_REGION = 29,           // (region, 1, void** outAddress)
  VIZEZ_SLOT_DETACH_MEMORY_REGION = 30,           // (region)
  VIZEZ_SLOT_DELETE_SHARED_MEMORY_REGION = 34,    // (region)
  VIZEZ_SLOT_PAGE_SIZE = 35,                      // (uint32_t* outSize)
};

// Direct request classes and functions.
enum {
  VIZEZ_CLASS_OBJECT = 0,
  VIZEZ_FN_RECEIVE_REPLY = 2,
  VIZEZ_FN_STARTUP_NOTE = 14,  // the prologue's request 14
  VIZEZ_FN_REGISTER_ENTRY_TABLE = 20,

  VIZEZ_CLASS_CONSOLE = 0x10,
  VIZEZ_FN_CONSOLE_WRITE = 4,
  VIZEZ_FN_CONSOLE_READ = 5,

  // Requests that the PC host's kernel answers and the robot's may not. The
  // timer and clock drive the sensor publisher, an image of the emulated
  // robot alone. The object libraries ask the other three of any kernel and
  // carry on without an answer: without the message size a handler takes a received record
  // whole (the zero fill of a delivery makes unsent fields read 0); without
  // a region's size an item's place in its region goes unchecked and a
  // V1.0 shared item, whose size is not carried, reads as size 0; without
  // the start-up answer an image has no host flags and no settings.
  VIZEZ_CLASS_HOST = 0x20,
  VIZEZ_FN_HOST_TIMER = 1,         // VizezTimerBlock
  VIZEZ_FN_HOST_CANCEL_TIMER = 2,  // VizezTimerBlock (selector only)
  VIZEZ_FN_HOST_CLOCK = 3,         // VizezClockBlock
  VIZEZ_FN_HOST_REGION_SIZE = 4,   // VizezRegionSizeBlock
  VIZEZ_FN_HOST_MESSAGE_SIZE = 5,  // VizezMessageSizeBlock
  VIZEZ_FN_HOST_STARTUP = 6,       // VizezHostStartupBlock
};

// Parameter blocks. Address fields are pointer-wide; the other fields keep the
// documented order. The kernel writes `result` (preset to 1 by the caller).
typedef struct VizezEntryPoint {
  int32_t selector;  // -1 ends the table
  void (*entry)(void* message);
} VizezEntryPoint;

typedef struct VizezRegisterEntryTableBlock {
  uint32_t count;  // rows before the terminator
  const VizezEntryPoint* table;
  int32_t result;
} VizezRegisterEntryTableBlock;

typedef struct VizezStartupNoteBlock {
  uint32_t constant;  // 13
  uint32_t count;
  int32_t result;
} VizezStartupNoteBlock;

// Waits for the one reply that arrives on the reply entry {entryOid,
// entrySelector} made by SendWithReplyEntry, and copies it into buffer.
typedef struct VizezReceiveReplyBlock {
  uint32_t entryOid;
  int32_t entrySelector;
  void* buffer;
  uint32_t bufferSize;
  void* outRecord;       // 8 bytes the kernel may write
  const void* inRecord;  // {15, 0, entry OID, entry selector}
  int32_t result;        // 0: a reply was received into buffer
  uint32_t unused;
  uint32_t entryOid2;
  int32_t entrySelector2;
} VizezReceiveReplyBlock;

// Console write: result is the number of bytes written, or negative.
// Console read: at most `length` bytes; result is the count, 0 at end of input,
// negative on failure.
typedef struct VizezConsoleBlock {
  int32_t stream;
  void* buffer;
  uint32_t length;
  int32_t result;
} VizezConsoleBlock;

// Host timer: the kernel sends the calling object an empty message (no bytes)
// at `selector` once `delayMicros` of the kernel's clock have passed, then
// every `periodMicros` (0: once). One timer per selector; a new request
// replaces the old one. Cancel takes the selector alone.
typedef struct VizezTimerBlock {
  int32_t selector;
  uint64_t delayMicros;
  uint64_t periodMicros;
  int32_t result;
} VizezTimerBlock;

// The kernel's clock: microseconds since boot, real or virtual.
typedef struct VizezClockBlock {
  uint64_t nowMicros;
  int32_t result;
} VizezClockBlock;

// The size of a region that the caller created or may attach: lets an
// attacher check that what a peer says lies inside a region really does.
typedef struct VizezRegionSizeBlock {
  uint32_t region;
  uint32_t size;
  int32_t result;
} VizezRegionSizeBlock;

// The bytes that the sender of the running entry's message sent, before the
// kernel's zero fill: lets a handler read only what it was given. Answered
// only for the buffer the kernel delivered to the running entry.
typedef struct VizezMessageSizeBlock {
  const void* message;
  uint32_t size;
  int32_t result;
} VizezMessageSizeBlock;

// What the PC host's loader tells an image beyond word 0 of its start-up
// block: the host flags (VIZEZ_HOST_FLAG_*) and the image's settings as
// "key=value" lines (or null). A kernel that does not answer has none.
typedef struct VizezHostStartupBlock {
  uint32_t hostFlags;
  const char* arguments;
  int32_t result;
} VizezHostStartupBlock;

// Start-up block handed to the prologue. The robot's loader gives only the
// first word, and that is all an image reads of it; the PC host's loader
// passes the whole block and answers VIZEZ_FN_HOST_STARTUP with the rest.
typedef struct VizezStartupBlock {
  uint32_t minimumHeapExtension;
  uint32_t hostFlags;     // VIZEZ_HOST_FLAG_*
  const char* arguments;  // this image's settings, "key=value" lines, or null
} VizezStartupBlock;

// The kernel runs on a virtual clock: time passes only while every object is
// idle, so a run is reproducible.
#define VIZEZ_HOST_FLAG_VIRTUAL_CLOCK 0x1u

// Provided by whoever runs the object: the host executable exports it, the
// unit tests' fake kernel defines it.
__attribute__((visibility("default"))) const VizezKernelGate* VizezKernelGateTable(void);

// Exported by every object image: the loader enters the object here, on the
// object's own context, after the image's static construction.
#define VIZEZ_IMAGE_PROLOGUE_SYMBOL "VizezImagePrologue"
typedef void (*VizezImagePrologueFn)(void* startupBlock);

// The layout of everything in this header: the gate table, its slot numbers,
// the parameter blocks and the records below. It changes whenever one of them
// changes in a way that an image built before would misread; a host runs only
// images of its own layout version.
#define VIZEZ_GATE_LAYOUT_VERSION 1u

// Exported by every object image (VIZEZ_OBJECT_IMAGE): which kit it was built
// against. A host reads it from the file before it opens the image.
#define VIZEZ_IMAGE_KIT_SYMBOL "VizezImageKit"
#define VIZEZ_IMAGE_KIT_MAGIC "VZIMAGE"
#define VIZEZ_IMAGE_KIT_VERSION_BYTES 24
typedef struct VizezImageKitRecord {
  char magic[8];                                   // VIZEZ_IMAGE_KIT_MAGIC and its terminating zero
  uint32_t layoutVersion;                          // VIZEZ_GATE_LAYOUT_VERSION of the kit
  uint32_t reserved;                               // 0
  char kitVersion[VIZEZ_IMAGE_KIT_VERSION_BYTES];  // VIZEZ_KIT_VERSION, zero-filled
} VizezImageKitRecord;

// Also exported by every object image: its entry table (VizezEntryPoint rows
// and the terminator), so that a host can tell an image without one before
// it opens it.
#define VIZEZ_IMAGE_ENTRY_TABLE_SYMBOL "EntryTable"

#ifdef __cplusplus
}  // extern "C"

#include <bit>
#include <cstddef>

static_assert(std::endian::native == std::endian::little, "the gate's blocks are little-endian");
static_assert(sizeof(void*) == 8, "the block layouts below are those of a 64-bit host");

namespace vizez {

// The kernel's statuses: every gate slot and direct request answers with 0 or
// one of these. They are negative so that an object can tell them from the
// positive statuses its peers put into replies.
enum KernelStatus : int32_t {
  kOk = 0,
  // The slot is not offered (the object's call layer answers -1 itself when
  // the gate has no function in a slot; the kernel uses the same number for
  // a request class or function it does not know).
  kErrUnknownRequest = -1,
  // A null pointer where an address is needed, a value that does not fit 32
  // bits, a mode or constant other than the ones the call takes, a size of 0
  // where one is needed, an entry table that does not end where its count says.
  kErrBadArgument = -2,
  kErrUnknownObject = -3,    // no object with that OID
  kErrUnknownSelector = -4,  // the object has no entry for that selector
  kErrMessageTooLarge = -5,  // over kMaxMessageSize
  // The reply did not fit the caller's reply buffer: Call (or ReceiveReply)
  // fails with it, and the Reply that made it fails with kErrReplyTooLarge.
  kErrReplyBufferTooSmall = -6,
  kErrReplyTooLarge = -7,
  kErrNoReply = -8,          // the callee's entry ended without replying
  kErrObjectDead = -9,       // the peer died, before or while handling the message
  kErrNothingToReply = -10,  // the running entry was not started by a Call or a
                             // SendWithReplyEntry, or it has replied already
  kErrNotFound = -11,        // FindObject: no live object of that name
  kErrUnknownRegion = -12,   // no such region (or it was deleted)
  kErrNotPermitted = -13,    // the region is not the caller's, or not allowed yet;
                             // the reply entry is not the caller's; a lifecycle
                             // selector (0 to 3) or another client's private
                             // entry
  kErrNoMemory = -14,        // the host could not map memory or make a memory file
  kErrDeadlock = -15,        // the wait would close a cycle (a Call to oneself)
  kErrWrongContext = -16,    // a waiting call where the object cannot wait: during
                             // its static construction, prologue or teardown, or
                             // from no object
  kErrLimit = -17,           // too many queued messages, regions, timers or reply entries
  kErrNotAttached = -18,     // DetachMemoryRegion of a region the caller has not attached
  kErrWouldBlock = -19,      // a waiting request (Call, ReceiveReply, a console read)
                             // from a native entry declared non-blocking
};

// The largest message (and reply) the kernel carries; bulk data travel in
// shared memory.
inline constexpr uint32_t kMaxMessageSize = 4096;
// A delivered message sits in a kernel buffer zero-filled past its end to at
// least this many bytes, so a handler that reads the fixed fields of a short
// message reads zeros, never memory outside the buffer.
inline constexpr uint32_t kMinimumDelivery = 512;

}  // namespace vizez

// The blocks' layouts: the kernel and every image agree on these offsets.
static_assert(sizeof(VizezEntryPoint) == 16 && offsetof(VizezEntryPoint, entry) == 8);
static_assert(sizeof(VizezRegisterEntryTableBlock) == 24 &&
              offsetof(VizezRegisterEntryTableBlock, table) == 8 &&
              offsetof(VizezRegisterEntryTableBlock, result) == 16);
static_assert(sizeof(VizezStartupNoteBlock) == 12 && offsetof(VizezStartupNoteBlock, count) == 4 &&
              offsetof(VizezStartupNoteBlock, result) == 8);
static_assert(sizeof(VizezReceiveReplyBlock) == 56 &&
              offsetof(VizezReceiveReplyBlock, entrySelector) == 4 &&
              offsetof(VizezReceiveReplyBlock, buffer) == 8 &&
              offsetof(VizezReceiveReplyBlock, bufferSize) == 16 &&
              offsetof(VizezReceiveReplyBlock, outRecord) == 24 &&
              offsetof(VizezReceiveReplyBlock, inRecord) == 32 &&
              offsetof(VizezReceiveReplyBlock, result) == 40 &&
              offsetof(VizezReceiveReplyBlock, entryOid2) == 48 &&
              offsetof(VizezReceiveReplyBlock, entrySelector2) == 52);
static_assert(sizeof(VizezConsoleBlock) == 24 && offsetof(VizezConsoleBlock, buffer) == 8 &&
              offsetof(VizezConsoleBlock, length) == 16 &&
              offsetof(VizezConsoleBlock, result) == 20);
static_assert(sizeof(VizezTimerBlock) == 32 && offsetof(VizezTimerBlock, delayMicros) == 8 &&
              offsetof(VizezTimerBlock, periodMicros) == 16 &&
              offsetof(VizezTimerBlock, result) == 24);
static_assert(sizeof(VizezClockBlock) == 16 && offsetof(VizezClockBlock, result) == 8);
static_assert(sizeof(VizezRegionSizeBlock) == 12 && offsetof(VizezRegionSizeBlock, size) == 4 &&
              offsetof(VizezRegionSizeBlock, result) == 8);
static_assert(sizeof(VizezMessageSizeBlock) == 16 && offsetof(VizezMessageSizeBlock, size) == 8 &&
              offsetof(VizezMessageSizeBlock, result) == 12);
static_assert(sizeof(VizezHostStartupBlock) == 24 &&
              offsetof(VizezHostStartupBlock, arguments) == 8 &&
              offsetof(VizezHostStartupBlock, result) == 16);
static_assert(sizeof(VizezStartupBlock) == 16 && offsetof(VizezStartupBlock, hostFlags) == 4 &&
              offsetof(VizezStartupBlock, arguments) == 8);
static_assert(sizeof(VizezImageKitRecord) == 40 &&
              offsetof(VizezImageKitRecord, layoutVersion) == 8 &&
              offsetof(VizezImageKitRecord, reserved) == 12 &&
              offsetof(VizezImageKitRecord, kitVersion) == 16);
#endif  // __cplusplus

#endif  // WIRE_KERNEL_GATE_H_
