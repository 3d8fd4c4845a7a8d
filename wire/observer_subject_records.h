// What an observer, its subjects and the service manager tell each other:
// record codes, commands, the protocol forms, the limits of each record, and
// the records a peer builds without the library's helpers (the service
// manager's connect request, a notify slot, an unlock pair). The records
// the library builds and reads with helpers of their own are in
// objectcomm/messages.h, on these names. Every record is little-endian and
// laid out exactly as it travels.
#ifndef WIRE_OBSERVER_SUBJECT_RECORDS_H_
#define WIRE_OBSERVER_SUBJECT_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "wire/types.h"

// Record codes: the first word of every message.
inline constexpr uint32_t kConnectRequestCode = 6;
inline constexpr uint32_t kControlMessageCode = 12;
inline constexpr uint32_t kControlReplyMessageCode = 13;
inline constexpr uint32_t kReadyMessageCode = 0x105;
inline constexpr uint32_t kReadyMessageV10Code = 14;
inline constexpr uint32_t kNotifyMessageCode = 0x106;
inline constexpr uint32_t kONotifyMessageCode = 15;
// Codes of the obsolete library version 2.1; subjects refuse them.
inline constexpr uint32_t kControlMessageV21Code = 0x100;
inline constexpr uint32_t kReadyMessageV21Code = 0x102;

// The protocol form of a connection, as carried in a control reply.
inline constexpr int32_t kProtocolCurrent = 4;    // ready 0x105, notify 0x106
inline constexpr int32_t kProtocolV10 = 1;        // ready 14, notify 15
inline constexpr int32_t kProtocolV10Reply = -1;  // only in a control reply: V1.0

// Commands of a ConnectRequest.
inline constexpr uint32_t kConnectCommandConnect = 0;
inline constexpr uint32_t kConnectCommandDisconnect = 1;

// Commands of a ControlMessage.
inline constexpr uint32_t kControlConnectV10 = 1;
inline constexpr uint32_t kControlDisconnectV10 = 2;
inline constexpr uint32_t kControlConnectSelf = 5;
inline constexpr uint32_t kControlDisconnectSelf = 6;
inline constexpr uint32_t kControlConnect = 7;
inline constexpr uint32_t kControlDisconnect = 8;

// Commands of both ready messages.
inline constexpr uint32_t kReadyCommandReady = 3;
inline constexpr uint32_t kReadyCommandNotReady = 4;
inline constexpr uint32_t kReadyCommandUnsent = 5;  // a stored message before its first send

inline constexpr uint32_t kNameSize = 128;  // the name field, NUL included
inline constexpr int32_t kMaxNotifySlots = 13;
inline constexpr int32_t kMaxReadyHandles = 13;
inline constexpr int32_t kMaxReadyPairs = 13;  // sent at most; the stored message has room for 29
inline constexpr int32_t kReadyPairRoom = 29;
inline constexpr uint32_t kONotifyDataSize = 236;

// Service manager -> observer's connect entry. The sender's size is the
// 16-byte header and the name; a reader looks at no more than the 128 bytes
// that a name may take.
struct ConnectRequest {
  uint32_t recordCode = kConnectRequestCode;
  uint32_t command = kConnectCommandConnect;
  ServiceEntry subject;  // the subject's control entry
  char name[kNameSize] = {};
};
static_assert(offsetof(ConnectRequest, recordCode) == 0);
static_assert(offsetof(ConnectRequest, command) == 4);
static_assert(offsetof(ConnectRequest, subject) == 8);
static_assert(offsetof(ConnectRequest, name) == 16);
static_assert(sizeof(ConnectRequest) == 16 + kNameSize);

// One slot of a NotifyMessage.
struct NotifySlot {
  uint32_t handle = 0;    // the subject's own identifier of the region, opaque to the observer
  uint32_t memoryID = 0;  // the shared-memory region that holds the data
  uint32_t offset = 0;    // of the data in that region
  uint32_t size = 0;      // of the data
};
static_assert(sizeof(NotifySlot) == 16);

// {memory region ID, data offset}: the unlock pair of a V1.0 ready message.
struct UnlockPair {
  uint32_t memoryID = 0xFFFFFFFFu;
  uint32_t offset = 0xFFFFFFFFu;
};
static_assert(sizeof(UnlockPair) == 8);

// Entry kinds of an ONotifyMessage's data area.
inline constexpr uint32_t kONotifyInline = 1;  // {1, L, L bytes}
inline constexpr uint32_t kONotifyShared = 2;  // {2, memory region ID, data offset}
inline constexpr uint32_t kONotifySharedEntrySize = 12;
inline constexpr uint32_t kONotifyInlineHeaderSize = 8;

#endif  // WIRE_OBSERVER_SUBJECT_RECORDS_H_
