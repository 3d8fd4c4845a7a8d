/*
 * Runs a call to one of the object's own entries as a plain function call and carries the reply
 * back in a heap box. SendToSelf lists a box and runs the entry, ReplyToSelf fills the box from
 * inside that run, and ReceiveFromSelf or DiscardSelfReply frees it afterwards. The functions
 * share pendingSelfCalls, where waiting boxes stand behind answered ones, so nested calls are
 * answered innermost first.
 */
#include "objectcomm/self_delivery.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/init_order.h"
#include "runtime/entry_table.h"

std::list<SelfCallBox*> pendingSelfCalls VIZEZ_INIT(VIZEZ_INIT_COMM_STATICS);

namespace {

constexpr OStatus kBadState = 2;
constexpr OStatus kNoBoxPlace = 5;
constexpr OStatus kNoMemory = 6;
constexpr OStatus kNoEntry = 16;
constexpr OStatus kUnknownBox = 18;
constexpr OStatus kNoReply = 19;
constexpr OStatus kReplyLost = 23;
constexpr OStatus kBufferTooSmall = 24;
constexpr OStatus kNotYet = 28;

// Compares pointer values without reading the box, so callers can look up one that may already be
// freed.
std::list<SelfCallBox*>::iterator FindBox(const SelfCallBox* box) {
  return std::find(pendingSelfCalls.begin(), pendingSelfCalls.end(), box);
}

void FreeBox(std::list<SelfCallBox*>::iterator it) {
  SelfCallBox* box = *it;
  pendingSelfCalls.erase(it);
  delete[] static_cast<uint8_t*>(box->reply);
  delete box;
}

}  // namespace

OStatus SendToSelf(Selector selector, const void* message, uint32_t size, SelfCallBox** box) {
  if (box == nullptr) return kNoBoxPlace;
  auto* fresh = new SelfCallBox;
  *box = fresh;
  const EntryFunction entry = FindEntry(selector);
  if (entry == nullptr) {
    delete fresh;
    *box = nullptr;
    return kNoEntry;
  }
  // Listed before the entry runs, because ReplyToSelf finds the box only through the list.
  pendingSelfCalls.push_back(fresh);
  entry(size == 0 ? nullptr : const_cast<void*>(message));

  // The handler may itself have consumed or discarded the box; only a box
  // that is still listed can be looked at.
  const auto it = FindBox(fresh);
  if (it == pendingSelfCalls.end()) {
    *box = nullptr;
    return kNoReply;
  }
  if (fresh->state == SelfCallState::kWaiting) {
    FreeBox(it);
    *box = nullptr;
    return kNoReply;
  }
  return 0;
}

OStatus ReplyToSelf(const void* reply, uint32_t size) {
  if (pendingSelfCalls.empty()) return kNoReply;
  if (reply == nullptr && size != 0) return kBadState;
  const auto newest = std::prev(pendingSelfCalls.end());
  SelfCallBox* box = *newest;
  if (box == nullptr) {
    pendingSelfCalls.erase(newest);
    return kBadState;
  }
  switch (box->state) {
    case SelfCallState::kWaiting: {
      // Done before the copy, so a failed allocation also clears the back of the list for the next
      // outer call. With A waiting and B nested in it, B's reply turns A, B into B, A.
      pendingSelfCalls.splice(pendingSelfCalls.begin(), pendingSelfCalls, newest);
      if (size == 0) {
        box->state = SelfCallState::kReplied;
        return 0;
      }
      auto* copy = new (std::nothrow) uint8_t[size];
      if (copy == nullptr) {
        // SendToSelf still returns 0 for this box; its caller learns of the loss as kReplyLost
        // from ReceiveFromSelf.
        box->state = SelfCallState::kFailed;
        return kNoMemory;
      }
      std::memcpy(copy, reply, size);
      box->reply = copy;
      box->size = size;
      box->state = SelfCallState::kReplied;
      return 0;
    }
    case SelfCallState::kReplied:
    case SelfCallState::kFailed:
      return kNoReply;
    case SelfCallState::kAbandoned:
      FreeBox(newest);
      return kUnknownBox;
    default:
      FreeBox(newest);
      return kBadState;
  }
}

OStatus ReceiveFromSelf(SelfCallBox* box, void* buffer, uint32_t bufferSize, uint32_t* replySize) {
  const auto it = FindBox(box);
  if (box == nullptr || it == pendingSelfCalls.end()) return kUnknownBox;
  switch (box->state) {
    case SelfCallState::kReplied:
      // Set before the size check so the caller can retry: a 12-byte reply and an 8-byte buffer
      // give kBufferTooSmall with 12 here, and the box stays listed. A bufferSize of 0 skips the
      // check and drops the reply uncopied.
      if (replySize != nullptr) *replySize = box->size;
      if (bufferSize != 0 && bufferSize < box->size) return kBufferTooSmall;
      if (bufferSize != 0 && buffer != nullptr && box->reply != nullptr && box->size != 0) {
        std::memcpy(buffer, box->reply, box->size);
      }
      FreeBox(it);
      return 0;
    case SelfCallState::kWaiting:
      return kNotYet;
    case SelfCallState::kAbandoned:
      return kUnknownBox;
    case SelfCallState::kFailed:
      FreeBox(it);
      return kReplyLost;
    default:
      return kBadState;
  }
}

OStatus DiscardSelfReply(SelfCallBox* box) {
  const auto it = FindBox(box);
  if (box == nullptr || it == pendingSelfCalls.end()) return kUnknownBox;
  switch (box->state) {
    case SelfCallState::kReplied:
    case SelfCallState::kFailed:
      FreeBox(it);
      return 0;
    case SelfCallState::kWaiting:
      // The entry may still reply, so the box stays listed and ReplyToSelf frees it then.
      box->state = SelfCallState::kAbandoned;
      return 0;
    case SelfCallState::kAbandoned:
      return kUnknownBox;
    default:
      return kBadState;
  }
}

OStatus CallSelf(Selector selector, const void* message, uint32_t size, void* buffer,
                 uint32_t bufferSize) {
  SelfCallBox* box = nullptr;
  const OStatus sent = SendToSelf(selector, message, size, &box);
  if (sent != 0) return sent;
  const OStatus received = ReceiveFromSelf(box, buffer, bufferSize, nullptr);
  // The box outlives this result, and CallSelf's caller has no pointer to free it by.
  if (received == kBufferTooSmall) DiscardSelfReply(box);
  return received;
}
