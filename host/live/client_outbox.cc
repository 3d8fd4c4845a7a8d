/*
 * Keeps both queues in ring buffers that reuse their slots. The sender alternates Front and
 * PopFront, and both choose the queue by the same test, so no control message may be pushed
 * between the two calls, or PopFront would remove the wrong one.
 */
#include "host/live/client_outbox.h"

#include <algorithm>
#include <utility>

namespace live {

OutMessage& ClientOutbox::Ring::Push() {
  if (size_ == slots_.size()) {
    // With a limit of 100 the array grows 16, 32, 64, 100. Callers rule out a full ring first, as
    // no slot would be free then.
    std::vector<OutMessage> grown(std::min(limit_, std::max<std::size_t>(16, 2 * slots_.size())));
    for (std::size_t i = 0; i < size_; ++i) {
      grown[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    }
    slots_ = std::move(grown);
    head_ = 0;
  }
  OutMessage& slot = slots_[(head_ + size_) % slots_.size()];
  ++size_;
  slot.kind = OutMessage::Kind::kText;
  slot.prefixSize = 0;
  slot.body.reset();
  return slot;
}

void ClientOutbox::Ring::Push(OutMessage message) {
  const std::size_t size = message.Body().size();
  Push() = std::move(message);
  bytes_ += size;
}

void ClientOutbox::Ring::PopFront() {
  bytes_ -= slots_[head_].Body().size();
  // Lets go of the shared body now, not when the slot is next used.
  slots_[head_].body.reset();
  if (++head_ == slots_.size()) head_ = 0;
  --size_;
}

OutMessage& ClientOutbox::NewData() {
  if (data_.Full()) {
    ++dropped_;
    if (data_.Size() == 0) return discarded_ = OutMessage();  // a limit of 0
    data_.PopFront();
  }
  return data_.Push();
}

void ClientOutbox::PushData(OutMessage message) {
  // Stops at an empty queue at the latest, where Fits accepts a body of whatever size.
  while (data_.Size() != 0 && !data_.Fits(message.Body().size())) {
    data_.PopFront();
    ++dropped_;
  }
  if (data_.Full()) {
    ++dropped_;
    if (data_.Size() == 0) return;  // a limit of 0
    data_.PopFront();
  }
  data_.Push(std::move(message));
}

bool ClientOutbox::PushControl(OutMessage message) {
  if (control_.Full() || !control_.Fits(message.Body().size())) return false;
  control_.Push(std::move(message));
  return true;
}

const OutMessage* ClientOutbox::Front() const {
  if (control_.Size() != 0) return &control_.Front();
  if (data_.Size() != 0) return &data_.Front();
  return nullptr;
}

void ClientOutbox::PopFront() {
  if (control_.Size() != 0) {
    control_.PopFront();
  } else if (data_.Size() != 0) {
    data_.PopFront();
  }
}

uint64_t ClientOutbox::TakeDropped() {
  return std::exchange(dropped_, 0);
}

}  // namespace live
