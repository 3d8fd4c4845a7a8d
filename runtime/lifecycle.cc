/*
 * Splits a delivered message into its fixed part, which is copied, and its payload, which is only
 * pointed to.
 */
#include "runtime/lifecycle.h"

#include <cstring>

LifecycleEvent LifecycleEvent::FromMessage(const void* message) {
  if (message == nullptr) return LifecycleEvent(0, nullptr, 0);
  LifecycleMessage fixed;
  std::memcpy(&fixed, message, sizeof fixed);
  return LifecycleEvent(fixed.argument,
                        static_cast<const unsigned char*>(message) + kLifecyclePayloadOffset,
                        fixed.payloadSize);
}
