#include "objectcomm/received_message.h"

#include <cstring>

#include "wire/kernel_calls.h"

ReceivedMessage::ReceivedMessage(const void* message) : message_(message) {
  sizeKnown_ = message != nullptr && VIZEZ::MessageSize(message, &size_) == 0;
  if (message == nullptr) sizeKnown_ = true;  // nothing to read
}

uint32_t ReceivedMessage::Code() const {
  uint32_t code = 0;
  if (ReceivedOf(sizeof code) == sizeof code) std::memcpy(&code, message_, sizeof code);
  return code;
}

void ReceivedMessage::CopyTo(void* record, uint32_t whole) const {
  std::memset(record, 0, whole);
  const uint32_t n = ReceivedOf(whole);
  // Fewer than 4 bytes hold not even the record code whole: nothing came.
  if (n >= sizeof(uint32_t)) std::memcpy(record, message_, n);
}
