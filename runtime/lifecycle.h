// The message of the four lifecycle entries and the event built from it.
#ifndef RUNTIME_LIFECYCLE_H_
#define RUNTIME_LIFECYCLE_H_

#include <cstddef>
#include <cstdint>

// The fixed part of a lifecycle request; the payload follows at offset 12.
struct LifecycleMessage {
  uint32_t unused;  // not read
  uint32_t argument;
  uint32_t payloadSize;
};
static_assert(sizeof(LifecycleMessage) == 12);
static_assert(offsetof(LifecycleMessage, argument) == 4);
static_assert(offsetof(LifecycleMessage, payloadSize) == 8);
inline constexpr size_t kLifecyclePayloadOffset = 12;

// A value built on the entry's stack; it points into the delivered message
// and owns nothing.
class LifecycleEvent {
 public:
  LifecycleEvent(uint32_t argument, const void* payload, uint32_t payloadSize)
      : argument_(argument), payload_(payload), payloadSize_(payloadSize) {}

  // Reads the fixed part with memcpy: the kernel's buffer carries no
  // alignment promise. A null message gives an empty event.
  // The fixed part is read whatever the sender sent: it relies on the
  // kernel's zero fill of every delivery to vizez::kMinimumDelivery bytes,
  // far past these 12, so a shorter request reads as argument 0 and no
  // payload. The payload size is the sender's word; the event does not check
  // it against the delivery.
  static LifecycleEvent FromMessage(const void* message);

  uint32_t Argument() const { return argument_; }
  uint32_t PayloadSize() const { return payloadSize_; }
  // Null when the size is 0, even though the message has a byte 12.
  const void* Payload() const { return payloadSize_ != 0 ? payload_ : nullptr; }

 private:
  uint32_t argument_;
  const void* payload_;
  uint32_t payloadSize_;
};

#endif  // RUNTIME_LIFECYCLE_H_
