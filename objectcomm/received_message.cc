/*
 * Asks for the received size once, at construction, and limits each later copy to it.
 */
#include "objectcomm/received_message.h"

#include <cstring>

#include "platform/kernel_calls.h"

ReceivedMessage::ReceivedMessage(const void* message) : message_(message) {
  sizeKnown_ = message != nullptr && VIZEZ::MessageSize(message, &size_) == 0;
  if (message == nullptr) sizeKnown_ = true;  // nothing to read
}

uint32_t ReceivedMessage::Code() const {
  uint32_t code = 0;
  CopyTo(&code, sizeof code);
  return code;
}

void ReceivedMessage::CopyTo(void* record, uint32_t whole) const {
  std::memset(record, 0, whole);
  // With 8 bytes received and whole 24, n is 8 and the last 16 bytes stay zero.
  const uint32_t n = sizeKnown_ && size_ < whole ? size_ : whole;
  if (n != 0) std::memcpy(record, message_, n);
}
