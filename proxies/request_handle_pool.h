// The request handles of the virtual robot's asynchronous operations.
//
// A handle is a 32-bit value the virtual robot gets back with its answer; it
// is never dereferenced, and every handle given back is checked against the
// handles in use.
#ifndef PROXIES_REQUEST_HANDLE_POOL_H_
#define PROXIES_REQUEST_HANDLE_POOL_H_

#include <cstdint>

#include "proxies/olist.h"
#include "wire/types.h"

inline constexpr int32_t kRequestHandleCount = 32;
inline constexpr int32_t kNoRequestHandle = -1;
inline constexpr OStatus kRequestHandleNotInUse = 4104;

// Aligned to 64 so that the 32 handles, the low 32 bits of the pool's address
// plus 0 to 31, never wrap and never take the value -1 that means none.
class alignas(64) RequestHandlePool {
 public:
  // The free list holds every handle in increasing order; none is in use.
  RequestHandlePool();

  RequestHandlePool(const RequestHandlePool&) = delete;
  RequestHandlePool& operator=(const RequestHandlePool&) = delete;

  // The handle released longest ago (at first, the lowest), now in use; -1
  // when all are in use.
  int32_t Allocate();
  // 0: the handle is free again, at the back of the free list; 4104: it is
  // not in use (never handed out, or already released).
  OStatus Release(int32_t handle);

  int32_t FreeCount() const { return free_.Count(); }

 private:
  OList<int32_t, kRequestHandleCount> free_;
  OList<int32_t, kRequestHandleCount> inUse_;
};

// The object's one pool, built by static construction.
extern RequestHandlePool requestHandlePool;

#endif  // PROXIES_REQUEST_HANDLE_POOL_H_
