/*
 * Gives out, queues and fills the buffers that carry messages between objects. Take hands a buffer
 * from the free list, FillMessage copies the bytes in, a queue links it, and Give puts it back.
 * Queue and free list share the one link, Message::next, so a message may be in only one of them
 * at a time.
 */
#include "host/kernel/message.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace host {

const char* TransferName(Transfer transfer) {
  switch (transfer) {
    case Transfer::kCall:
      return "call";
    case Transfer::kSend:
      return "send";
    case Transfer::kSendWithReplyEntry:
      return "send-with-reply-entry";
    case Transfer::kReply:
      return "reply";
    case Transfer::kTimer:
      return "timer";
    case Transfer::kNotice:
      return "notice";
  }
  return "?";
}

void MessageQueue::Push(Message* message) {
  message->next = nullptr;
  if (tail_ == nullptr) {
    head_ = tail_ = message;
  } else {
    tail_->next = message;
    tail_ = message;
  }
  ++size_;
}

Message* MessageQueue::Pop() {
  Message* message = head_;
  if (message == nullptr) return nullptr;
  head_ = message->next;
  if (head_ == nullptr) tail_ = nullptr;
  message->next = nullptr;
  --size_;
  return message;
}

// The list stays linked through next, so the caller must read next before it gives a message back.
// Null if the queue was empty.
Message* MessageQueue::TakeAll() {
  Message* all = head_;
  head_ = tail_ = nullptr;
  size_ = 0;
  return all;
}

MessagePool::MessagePool(size_t preallocate) {
  Grow(preallocate);
}

void MessagePool::Grow(size_t count) {
  // The cap makes count 0 once capacity_ reaches kMaxMessagesInFlight, so Take then finds no
  // buffer.
  count = std::min(count, kMaxMessagesInFlight - capacity_);
  if (count == 0) return;
  std::unique_ptr<Message[]> block(new (std::nothrow) Message[count]);
  if (!block) return;
  for (size_t i = 0; i < count; ++i) {
    block[i].next = free_;
    free_ = &block[i];
  }
  capacity_ += count;
  blocks_.push_back(std::move(block));
}

Message* MessagePool::Take() {
  // Doubles the pool: 64 buffers become 128, then 256. The floor of 16 matters when capacity_ is
  // still 0.
  if (free_ == nullptr) Grow(std::max<size_t>(capacity_, 16));
  Message* message = free_;
  if (message == nullptr) return nullptr;
  free_ = message->next;
  ++inFlight_;
  message->next = nullptr;
  // A reused buffer must not keep the reply destination, charge or timer of its last use.
  message->replied = false;
  message->orphaned = false;
  message->caller = nullptr;
  message->replyEntry = kNoSelector;
  message->kernelCall = nullptr;
  message->chargedTo = nullptr;
  message->timer = -1;
  message->entry = nullptr;
  message->nativeEntry = -1;
  message->nonBlocking = false;
  return message;
}

void MessagePool::Give(Message* message) {
  assert(inFlight_ > 0);
  message->next = free_;
  free_ = message;
  --inFlight_;
}

void FillMessage(Message* message, const void* bytes, uint32_t size) {
  assert(size <= kMaxMessageSize);
  if (size > 0) std::memcpy(message->data, bytes, size);
  if (size < kMinimumDelivery) std::memset(message->data + size, 0, kMinimumDelivery - size);
  message->size = size;
}

}  // namespace host
