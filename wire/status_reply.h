// The 8-byte reply that most synchronous operations share.
#ifndef WIRE_STATUS_REPLY_H_
#define WIRE_STATUS_REPLY_H_

#include <cstddef>
#include <cstdint>

#include "wire/types.h"

inline constexpr int32_t kStatusReplyCode = 2;

struct StatusReply {
  int32_t recordCode = kStatusReplyCode;
  OStatus status = 1;  // preset: a peer that writes no status yields 1
};
static_assert(sizeof(StatusReply) == 8);
static_assert(offsetof(StatusReply, recordCode) == 0);
static_assert(offsetof(StatusReply, status) == 4);

#endif  // WIRE_STATUS_REPLY_H_
