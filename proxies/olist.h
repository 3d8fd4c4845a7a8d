// A list of at most MaxSize elements without dynamic memory: a doubly linked
// list threaded through fixed arrays, with the free slots chained through
// `next`. The request-handle pool is built on it.
#ifndef PROXIES_OLIST_H_
#define PROXIES_OLIST_H_

#include <cstdint>

#include "wire/types.h"

// Statuses of the list operations.
inline constexpr OStatus kOListFull = 1;
inline constexpr OStatus kOListEmpty = 2;
inline constexpr OStatus kOListBadSlot = 3;

inline constexpr int32_t kOListNoSlot = -1;

namespace olist_internal {
// Writes the three fatal-error lines to the object's standard output and ends
// the object. Out of line so that every instantiation shares one copy.
[[noreturn]] void UninitializedIteratorReferred();
}  // namespace olist_internal

template <typename T, int32_t MaxSize>
class OList {
  static_assert(MaxSize > 0);

 public:
  // {list, slot}; slot -1 is past the end. A default iterator has no list:
  // advancing it keeps it so, dereferencing it ends the object.
  class Iterator {
   public:
    Iterator() = default;

    friend bool operator==(const Iterator&, const Iterator&) = default;

    Iterator& operator++() {
      if (list_ == nullptr) {
        slot_ = kOListNoSlot;
      } else if (slot_ != kOListNoSlot) {
        slot_ = list_->next_[slot_];
      }
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }

    // The element at the slot; past the end, the list's spare, reset to a
    // value-initialised T each time.
    T& operator*() const {
      if (list_ == nullptr) olist_internal::UninitializedIteratorReferred();
      if (slot_ == kOListNoSlot) {
        list_->spare_ = T{};
        return list_->spare_;
      }
      return list_->data_[slot_];
    }

    int32_t Slot() const { return slot_; }

   private:
    friend class OList;
    // Only the list makes iterators with a slot, so every slot an iterator
    // holds is -1 or an index of the arrays.
    Iterator(OList* list, int32_t slot) : list_(list), slot_(slot) {}

    OList* list_ = nullptr;
    int32_t slot_ = kOListNoSlot;
  };

  OList() {
    for (int32_t i = 0; i < MaxSize; ++i) {
      next_[i] = i + 1;
      prev_[i] = kFreeSlot;
    }
    next_[MaxSize - 1] = kOListNoSlot;
  }

  // 0, or 1 when full (the list is unchanged).
  OStatus PushBack(const T& value) {
    if (count_ == MaxSize) return kOListFull;
    const int32_t slot = freeHead_;
    freeHead_ = next_[slot];
    data_[slot] = value;
    next_[slot] = kOListNoSlot;
    prev_[slot] = tail_;
    if (tail_ == kOListNoSlot) {
      head_ = slot;
    } else {
      next_[tail_] = slot;
    }
    tail_ = slot;
    ++count_;
    return 0;
  }

  // 0, or 2 when empty.
  OStatus PopFront() {
    if (count_ == 0) return kOListEmpty;
    const int32_t slot = head_;
    head_ = next_[slot];
    if (head_ != kOListNoSlot) prev_[head_] = kOListNoSlot;
    Free(slot);
    return 0;
  }

  // 0, or 2 when empty.
  OStatus PopBack() {
    if (count_ == 0) return kOListEmpty;
    const int32_t slot = tail_;
    tail_ = prev_[slot];
    if (tail_ != kOListNoSlot) next_[tail_] = kOListNoSlot;
    Free(slot);
    return 0;
  }

  // 0; 2 when empty; 3 when slot is not an element's slot (-1, outside the
  // arrays, or free): unlinking a free slot would corrupt both chains.
  OStatus Erase(int32_t slot) {
    if (count_ == 0) return kOListEmpty;
    if (slot < 0 || slot >= MaxSize || prev_[slot] == kFreeSlot) return kOListBadSlot;
    if (slot == head_) return PopFront();
    if (slot == tail_) return PopBack();
    next_[prev_[slot]] = next_[slot];
    prev_[next_[slot]] = prev_[slot];
    Free(slot);
    return 0;
  }

  Iterator Begin() { return Iterator(this, head_); }
  Iterator End() { return Iterator(this, kOListNoSlot); }

  int32_t Count() const { return count_; }

 private:
  // The prev of a free slot: tells an element's slot from a free one.
  static constexpr int32_t kFreeSlot = -2;

  // Free slots are reused last-freed first.
  void Free(int32_t slot) {
    prev_[slot] = kFreeSlot;
    next_[slot] = freeHead_;
    freeHead_ = slot;
    if (--count_ == 0) {
      head_ = kOListNoSlot;
      tail_ = kOListNoSlot;
    }
  }

  T data_[MaxSize]{};
  int32_t prev_[MaxSize];
  int32_t next_[MaxSize];
  int32_t count_ = 0;
  int32_t head_ = kOListNoSlot;
  int32_t tail_ = kOListNoSlot;
  int32_t freeHead_ = 0;
  T spare_{};
};

#endif  // PROXIES_OLIST_H_
