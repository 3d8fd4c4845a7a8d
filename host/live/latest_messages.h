// The newest messages of the channels that keep some, for a client that
// subscribes later: it is sent them at once, before anything live, so that
// it shows the robot's newest record and the console's last screen however
// long the robot has been quiet (an object waiting at its prompt sends
// nothing new).
//
// Each channel keeps a fixed number of messages, the oldest making room for
// a new one. A small message's bytes go into a buffer that is reused, so
// that once a channel's ring is full keeping allocates nothing; a message
// too large to go inline into a client's outbox is held as the one shared
// copy every client is sent.
#ifndef HOST_LIVE_LATEST_MESSAGES_H_
#define HOST_LIVE_LATEST_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace live {

class LatestMessages {
 public:
  struct Message {
    uint64_t logTimeNanos = 0;
    std::string bytes;                          // a small message's payload
    std::shared_ptr<const std::string> shared;  // a large one's
    std::string_view Payload() const { return shared ? std::string_view(*shared) : bytes; }
  };

  // From now on the channel keeps its last `count` messages; what it kept
  // before is forgotten.
  void Keep(uint32_t channelId, std::size_t count);
  bool Keeps(uint32_t channelId) const { return rings_.count(channelId) != 0; }

  // Keeps the message if its channel keeps any: `shared` holds the payload
  // of a large message (payload is then not read), null for a small one.
  void Add(uint32_t channelId, uint64_t logTimeNanos, std::string_view payload,
           const std::shared_ptr<const std::string>& shared);

  // visit(const Message&) for each message the channel keeps, oldest first.
  template <typename Visit>
  void ForEach(uint32_t channelId, Visit&& visit) const {
    const auto it = rings_.find(channelId);
    if (it == rings_.end()) return;
    const Ring& ring = it->second;
    const std::size_t capacity = ring.slots.size();
    for (std::size_t i = 0; i < ring.size; ++i) {
      visit(ring.slots[(ring.next + capacity - ring.size + i) % capacity]);
    }
  }

 private:
  struct Ring {
    std::vector<Message> slots;
    std::size_t next = 0;  // the slot the next message goes into
    std::size_t size = 0;
  };
  std::unordered_map<uint32_t, Ring> rings_;
};

}  // namespace live

#endif  // HOST_LIVE_LATEST_MESSAGES_H_
