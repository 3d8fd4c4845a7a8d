#include "host/live/client_outbox.h"

#include <utility>

namespace live {

void ClientOutbox::PushData(OutMessage message) {
  if (dataLimit_ == 0) {
    ++dropped_;
    return;
  }
  if (data_.size() == dataLimit_) {
    data_.pop_front();
    ++dropped_;
  }
  data_.push_back(std::move(message));
}

bool ClientOutbox::PushControl(OutMessage message) {
  if (control_.size() >= controlLimit_) return false;
  control_.push_back(std::move(message));
  return true;
}

std::optional<OutMessage> ClientOutbox::Pop() {
  std::deque<OutMessage>& from = control_.empty() ? data_ : control_;
  if (from.empty()) return std::nullopt;
  OutMessage message = std::move(from.front());
  from.pop_front();
  return message;
}

uint64_t ClientOutbox::TakeDropped() {
  return std::exchange(dropped_, 0);
}

}  // namespace live
