// Messages in flight: kernel-owned copies, preallocated and reused.
#ifndef HOST_KERNEL_MESSAGE_H_
#define HOST_KERNEL_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "wire/kernel_gate.h"
#include "wire/types.h"

namespace host {

// The message sizes are the gate's.
using vizez::kMaxMessageSize;
using vizez::kMinimumDelivery;
// Messages in flight at once (queued, being handled, or replies kept for a
// reply entry), over all objects: a limit on what one object can pile up.
inline constexpr size_t kMaxMessagesInFlight = 4096;
// Of those, what one object may have sent and not yet seen handled (queued
// or being handled): its own share, so that it cannot starve the others.
inline constexpr size_t kMaxMessagesPerObject = 256;

// Who sent the kernel's own messages (lifecycle requests, timer ticks).
inline constexpr OID kKernelOID = 0;
// Selectors 0 to 3 of every object are its lifecycle entries (init, start,
// stop, destroy): the kernel's alone to call.
inline constexpr bool IsLifecycleSelector(Selector selector) {
  return selector >= 0 && selector <= 3;
}

enum class Transfer : uint8_t {
  kCall,
  kSend,
  kSendWithReplyEntry,
  kReply,
  kTimer,   // a host timer's tick: an empty message from the kernel
  kNotice,  // a kernel notice to a native object (boot phase, an object gone)
};
const char* TransferName(Transfer transfer);

struct KernelObject;
struct KernelCall;

struct Message {
  Message* next = nullptr;  // in a queue or the free list
  OID sender = kKernelOID;
  OID receiver = kNoOID;
  Selector selector = 0;
  Transfer transfer = Transfer::kSend;
  bool replied = false;
  bool orphaned = false;  // the caller is gone: a reply has nowhere to go
  uint32_t size = 0;
  // Where the reply goes: the caller blocked in Call, the sender's reply
  // entry, or a call the kernel made itself. At most one is set.
  KernelObject* caller = nullptr;
  Selector replyEntry = kNoSelector;
  KernelCall* kernelCall = nullptr;
  int timer = -1;                     // the timer whose tick this is
  KernelObject* chargedTo = nullptr;  // whose share of messages it takes
  // What the message runs, found once when it is posted: an image's entry,
  // or the row of a native object's entries (NativeObject::FindEntry).
  void (*entry)(void*) = nullptr;
  int32_t nativeEntry = -1;
  bool nonBlocking = false;  // a native entry that never waits
  alignas(16) uint8_t data[kMaxMessageSize];
};

// A FIFO of messages, linked through Message::next.
class MessageQueue {
 public:
  bool Empty() const { return head_ == nullptr; }
  size_t Size() const { return size_; }
  Message* Front() const { return head_; }
  void Push(Message* message);
  Message* Pop();
  // Removes and returns every message, in order, as a list.
  Message* TakeAll();

 private:
  Message* head_ = nullptr;
  Message* tail_ = nullptr;
  size_t size_ = 0;
};

// Message buffers, allocated in blocks the first time they are needed and
// then reused: steady messaging allocates nothing.
class MessagePool {
 public:
  explicit MessagePool(size_t preallocate = 64);
  // Null when kMaxMessagesInFlight are taken or memory ran out.
  Message* Take();
  void Give(Message* message);
  size_t InFlight() const { return inFlight_; }

 private:
  void Grow(size_t count);
  std::vector<std::unique_ptr<Message[]>> blocks_;
  Message* free_ = nullptr;
  size_t inFlight_ = 0;
  size_t capacity_ = 0;
};

// Copies size bytes into the message's buffer and zero-fills it to
// kMinimumDelivery. size must be at most kMaxMessageSize.
void FillMessage(Message* message, const void* bytes, uint32_t size);

// Copies a reply into the caller's buffer. Replies are mostly a status record
// of 8 bytes: two overlapping word moves serve every size up to 16 without a
// call or a string instruction.
inline void CopyReply(void* to, const void* from, uint32_t size) {
  auto* d = static_cast<uint8_t*>(to);
  const auto* s = static_cast<const uint8_t*>(from);
  if (size >= 8 && size <= 16) {
    uint64_t a;
    uint64_t b;
    __builtin_memcpy(&a, s, 8);
    __builtin_memcpy(&b, s + size - 8, 8);
    __builtin_memcpy(d, &a, 8);
    __builtin_memcpy(d + size - 8, &b, 8);
  } else if (size >= 4 && size < 8) {
    uint32_t a;
    uint32_t b;
    __builtin_memcpy(&a, s, 4);
    __builtin_memcpy(&b, s + size - 4, 4);
    __builtin_memcpy(d, &a, 4);
    __builtin_memcpy(d + size - 4, &b, 4);
  } else if (size > 16) {
    __builtin_memcpy(d, s, size);
  } else {
    for (uint32_t i = 0; i < size; ++i) d[i] = s[i];
  }
}

}  // namespace host

#endif  // HOST_KERNEL_MESSAGE_H_
