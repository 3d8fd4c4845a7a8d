#include "proxies/request_handle_pool.h"

#include "platform/init_order.h"

RequestHandlePool requestHandlePool VIZEZ_INIT(VIZEZ_INIT_PROXIES);

RequestHandlePool::RequestHandlePool() {
  // On a 64-bit host the low 32 bits of the address: the handles stay
  // values, so losing the upper half loses nothing.
  const auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
  for (int32_t i = 0; i < kRequestHandleCount; ++i) {
    free_.PushBack(static_cast<int32_t>(base + static_cast<uint32_t>(i)));
  }
}

int32_t RequestHandlePool::Allocate() {
  if (free_.Count() == 0) return kNoRequestHandle;
  const int32_t handle = *free_.Begin();
  free_.PopFront();
  inUse_.PushBack(handle);
  return handle;
}

OStatus RequestHandlePool::Release(int32_t handle) {
  for (auto it = inUse_.Begin(); it != inUse_.End(); ++it) {
    if (*it == handle) {
      inUse_.Erase(it.Slot());
      free_.PushBack(handle);
      return 0;
    }
  }
  return kRequestHandleNotInUse;
}
