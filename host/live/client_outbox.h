// What waits to be sent to one client, bounded so that a client that reads
// too slowly costs a fixed amount of memory and never holds anything up.
//
// Two queues, sent control first: control messages (advertise, statuses)
// are never dropped, and a client whose control queue overflows is to be
// disconnected; data messages (Message Data, Time) make room for a new one
// by dropping the oldest, and the drops are counted for the client's
// warning.
#ifndef HOST_LIVE_CLIENT_OUTBOX_H_
#define HOST_LIVE_CLIENT_OUTBOX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace live {

struct OutMessage {
  enum class Kind : uint8_t { kText, kBinary };
  Kind kind = Kind::kText;
  // Sent first: a binary message's own bytes (a Message Data header with this
  // client's subscription id, a whole Time message).
  std::array<uint8_t, 16> prefix{};
  uint8_t prefixSize = 0;
  // Sent after the prefix; shared by every client that gets the same bytes.
  std::shared_ptr<const std::string> body;

  std::size_t Size() const { return prefixSize + (body ? body->size() : 0); }
};

class ClientOutbox {
 public:
  ClientOutbox(std::size_t dataLimit, std::size_t controlLimit)
      : dataLimit_(dataLimit), controlLimit_(controlLimit) {}

  void PushData(OutMessage message);
  // false when the control queue is full: the client cannot keep up even
  // with what it must not miss.
  [[nodiscard]] bool PushControl(OutMessage message);

  // The next message to send, control first; nothing when both are empty.
  std::optional<OutMessage> Pop();

  // Data messages dropped since the last call.
  uint64_t TakeDropped();
  std::size_t DataQueued() const { return data_.size(); }

 private:
  std::size_t dataLimit_;
  std::size_t controlLimit_;
  std::deque<OutMessage> data_;
  std::deque<OutMessage> control_;
  uint64_t dropped_ = 0;
};

}  // namespace live

#endif  // HOST_LIVE_CLIENT_OUTBOX_H_
