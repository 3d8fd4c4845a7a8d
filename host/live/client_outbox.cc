#include "host/live/client_outbox.h"

#include <algorithm>
#include <utility>

namespace live {

void ClientOutbox::Ring::Push(OutMessage message) {
  if (size_ == slots_.size()) {
    std::vector<OutMessage> grown(std::min(limit_, std::max<std::size_t>(16, 2 * slots_.size())));
    for (std::size_t i = 0; i < size_; ++i) {
      grown[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    }
    slots_ = std::move(grown);
    head_ = 0;
  }
  slots_[(head_ + size_) % slots_.size()] = std::move(message);
  ++size_;
}

OutMessage ClientOutbox::Ring::Pop() {
  OutMessage message = std::exchange(slots_[head_], OutMessage());
  if (++head_ == slots_.size()) head_ = 0;
  --size_;
  return message;
}

void ClientOutbox::PushData(OutMessage message) {
  if (data_.Full()) {
    ++dropped_;
    if (data_.Size() == 0) return;  // a limit of 0
    (void)data_.Pop();
  }
  data_.Push(std::move(message));
}

bool ClientOutbox::PushControl(OutMessage message) {
  if (control_.Full()) return false;
  control_.Push(std::move(message));
  return true;
}

std::optional<OutMessage> ClientOutbox::Pop() {
  Ring& from = control_.Size() == 0 ? data_ : control_;
  if (from.Size() == 0) return std::nullopt;
  return from.Pop();
}

uint64_t ClientOutbox::TakeDropped() {
  return std::exchange(dropped_, 0);
}

}  // namespace live
