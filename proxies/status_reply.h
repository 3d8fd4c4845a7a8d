// The 8-byte reply that most synchronous operations share.
#ifndef PROXIES_STATUS_REPLY_H_
#define PROXIES_STATUS_REPLY_H_

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

inline constexpr int32_t kStatusReplyCode = 2;

struct StatusReply {
  int32_t recordCode = kStatusReplyCode;
  OStatus status = 1;  // preset: a peer that writes no status yields 1
};
static_assert(sizeof(StatusReply) == 8);
static_assert(offsetof(StatusReply, recordCode) == 0);
static_assert(offsetof(StatusReply, status) == 4);

#endif  // PROXIES_STATUS_REPLY_H_
