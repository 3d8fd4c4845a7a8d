// What waits to be sent to one client, bounded so that a client that reads
// too slowly costs a fixed amount of memory and never holds anything up.
//
// Two queues, sent control first, each bounded in messages and in the bytes
// of the bodies it holds: control messages (advertise, statuses) are never
// dropped, and a client whose control queue overflows is to be
// disconnected; data messages (Message Data, Time) make room for a new one
// by dropping the oldest, and the drops are counted for the client's
// warning. A queue holds its limit in messages, and its byte limit plus one
// message (a message larger than the limit still goes, alone).
#ifndef HOST_LIVE_CLIENT_OUTBOX_H_
#define HOST_LIVE_CLIENT_OUTBOX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace live {

struct OutMessage {
  enum class Kind : uint8_t { kText, kBinary };
  // A sensor frame's Message Data, and a console line's of up to about 150
  // characters, fit here whole, so that they need no allocation.
  static constexpr std::size_t kInlineSize = 224;
  Kind kind = Kind::kText;
  // Sent first: a binary message's own bytes (a Message Data header with this
  // client's subscription id, and a small payload with it; a whole Time
  // message).
  std::array<uint8_t, kInlineSize> prefix{};
  uint8_t prefixSize = 0;
  // Sent after the prefix; shared by every client that gets the same bytes.
  std::shared_ptr<const std::string> body;

  std::size_t Size() const { return prefixSize + (body ? body->size() : 0); }
  std::string_view Prefix() const {
    return {reinterpret_cast<const char*>(prefix.data()), prefixSize};
  }
  std::string_view Body() const { return body ? std::string_view(*body) : std::string_view(); }
};

class ClientOutbox {
 public:
  // The bytes of the bodies a queue holds when none is given.
  static constexpr std::size_t kBytesLimit = 1024 * 1024;

  ClientOutbox(std::size_t dataLimit, std::size_t controlLimit,
               std::size_t dataBytesLimit = kBytesLimit,
               std::size_t controlBytesLimit = kBytesLimit)
      : data_(dataLimit, dataBytesLimit), control_(controlLimit, controlBytesLimit) {}

  void PushData(OutMessage message);
  // The place of a new data message without a body, at the end of the
  // queue, to be filled in (kind, prefix): a message is built where it
  // waits. A message with a body goes through PushData, which counts it.
  OutMessage& NewData();
  // false when the control queue is full: the client cannot keep up even
  // with what it must not miss.
  [[nodiscard]] bool PushControl(OutMessage message);

  // The next message to send, control first; null when both are empty.
  const OutMessage* Front() const;
  // Removes that message.
  void PopFront();

  // Data messages dropped since the last call.
  uint64_t TakeDropped();

 private:
  // A queue of at most `limit` messages in one array, which grows to the
  // most ever queued: no allocation per message.
  class Ring {
   public:
    Ring(std::size_t limit, std::size_t bytesLimit) : limit_(limit), bytesLimit_(bytesLimit) {}
    std::size_t Size() const { return size_; }
    bool Full() const { return size_ == limit_; }
    // Whether a body of `size` bytes finds room beside the others.
    bool Fits(std::size_t size) const { return size_ == 0 || bytes_ + size <= bytesLimit_; }
    // A place at the end, emptied.
    OutMessage& Push();
    // Places message at the end, its body counted.
    void Push(OutMessage message);
    const OutMessage& Front() const { return slots_[head_]; }
    void PopFront();

   private:
    std::size_t limit_;
    std::size_t bytesLimit_;
    std::size_t bytes_ = 0;  // of the bodies held
    std::vector<OutMessage> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
  };

  Ring data_;
  Ring control_;
  // Where a data message goes with a limit of 0.
  OutMessage discarded_;
  uint64_t dropped_ = 0;
};

}  // namespace live

#endif  // HOST_LIVE_CLIENT_OUTBOX_H_
