// The messages between an observer and its subjects, with the helpers that
// build and read them (their codes and limits: wire/observer_subject_records.h).
//
// Every record is little-endian and laid out exactly as it travels; the size a
// sender hands to the kernel is given by the record's Size(). A received
// message lies in a kernel buffer that is zero-filled to a fixed minimum size
// larger than any record here, so a handler may read a record's fixed fields,
// but it must check every count, length and kind before it uses them: the
// helpers below do, and never read or write outside the record.
#ifndef OBJECTCOMM_MESSAGES_H_
#define OBJECTCOMM_MESSAGES_H_

#include <cstddef>
#include <cstdint>

#include "wire/observer_subject_records.h"
#include "wire/types.h"

class RCRegion;

// Status of a message operation that finds no room for another entry.
inline constexpr OStatus kMessageFull = 20;

// Observer -> subject's control entry, 156 bytes whatever the name's length.
struct ControlMessage {
  uint32_t recordCode = kControlMessageCode;
  uint32_t command = 0;
  ServiceEntry observer;  // the observer's notify entry
  uint32_t skip = 0;
  uint32_t minSize = 1;
  uint32_t maxSize = 1;
  // Bytes after the NUL carry no meaning; they are zero so that nothing of
  // this object's memory travels with the message.
  char name[kNameSize] = {};

  // Copies a name of at most 127 characters and its NUL; a longer name, or
  // one without a NUL in its first 128 bytes, is cut to its first 127
  // characters. Nothing is written beyond the field. Returns true when the
  // whole name fitted.
  bool SetName(const char* text);
  uint32_t Size() const { return sizeof(ControlMessage); }
};
static_assert(offsetof(ControlMessage, command) == 4);
static_assert(offsetof(ControlMessage, observer) == 8);
static_assert(offsetof(ControlMessage, skip) == 16);
static_assert(offsetof(ControlMessage, minSize) == 20);
static_assert(offsetof(ControlMessage, maxSize) == 24);
static_assert(offsetof(ControlMessage, name) == 28);
static_assert(sizeof(ControlMessage) == 156);

// Subject -> observer, the reply to a ControlMessage. The defaults are the
// observer's preset {13, 1, -1, -1, 0}: a field the peer leaves unwritten
// keeps it.
struct ControlReplyMessage {
  uint32_t recordCode = kControlReplyMessageCode;
  OStatus status = 1;
  ServiceEntry subject;  // the subject's ready entry
  int32_t protocol = 0;

  uint32_t Size() const { return sizeof(ControlReplyMessage); }
};
static_assert(offsetof(ControlReplyMessage, status) == 4);
static_assert(offsetof(ControlReplyMessage, subject) == 8);
static_assert(offsetof(ControlReplyMessage, protocol) == 16);
static_assert(sizeof(ControlReplyMessage) == 20);

// Observer -> subject's ready entry on a link of the current form. The
// observer keeps one and rewrites command, count and handles before a send.
struct ReadyMessage {
  uint32_t recordCode = kReadyMessageCode;
  uint32_t command = kReadyCommandUnsent;
  ServiceEntry observer;
  int32_t count = 0;
  uint32_t handles[kMaxReadyHandles] = {};

  void Clear() { count = 0; }
  // 0, or kMessageFull when 13 handles are in (nothing changes).
  OStatus AddHandle(uint32_t handle);
  // The handles a reader may use: count, or 0 when count is outside 0..13.
  int32_t ValidCount() const;
  // 20 + 4 * count, count taken as ValidCount().
  uint32_t Size() const;
};
static_assert(offsetof(ReadyMessage, command) == 4);
static_assert(offsetof(ReadyMessage, observer) == 8);
static_assert(offsetof(ReadyMessage, count) == 16);
static_assert(offsetof(ReadyMessage, handles) == 20);
static_assert(sizeof(ReadyMessage) == 72);

// Observer -> subject's ready entry on a link of the V1.0 form. The stored
// message has room for 29 pairs, preset to {-1, -1}; at most 13 are sent.
struct ReadyMessageV10 {
  uint32_t recordCode = kReadyMessageV10Code;
  uint32_t command = kReadyCommandUnsent;
  ServiceEntry observer;
  int32_t count = 0;
  UnlockPair pairs[kReadyPairRoom];

  void Clear() { count = 0; }
  // 0, or kMessageFull when 13 pairs are in (nothing changes).
  OStatus AddPair(uint32_t memoryID, uint32_t offset);
  // The pairs a reader may use: count, or 0 when count is outside 0..13.
  int32_t ValidCount() const;
  // 20 + 8 * count, count taken as ValidCount().
  uint32_t Size() const;
};
static_assert(offsetof(ReadyMessageV10, count) == 16);
static_assert(offsetof(ReadyMessageV10, pairs) == 20);
static_assert(sizeof(ReadyMessageV10) == 252);

// Subject -> observer's notify entry, current form. The subject keeps one and
// rebuilds it in place for every send.
struct NotifyMessage {
  uint32_t recordCode = kNotifyMessageCode;
  ServiceEntry subject;  // the subject's ready entry
  int16_t count = 0;
  int16_t units = 0;
  NotifySlot slots[kMaxNotifySlots];

  void Clear() {
    count = 0;
    units = 0;
  }
  // Fills the next slot with the region's handle, memory region ID, data
  // offset and size. 0, or kMessageFull when 13 slots are in (nothing changes).
  OStatus AddSlot(const RCRegion& region);
  // The slots a reader may use: count, or 0 when count is outside 0..13.
  int32_t ValidCount() const;
  // 16 + 16 * count, count taken as ValidCount().
  uint32_t Size() const;
};
static_assert(offsetof(NotifyMessage, subject) == 4);
static_assert(offsetof(NotifyMessage, count) == 12);
static_assert(offsetof(NotifyMessage, units) == 14);
static_assert(offsetof(NotifyMessage, slots) == 16);
static_assert(sizeof(NotifyMessage) == 224);

// One entry of an ONotifyMessage as read back from the data area.
struct ONotifyEntry {
  uint32_t kind = 0;
  uint32_t memoryID = 0;          // kind 2
  uint32_t offset = 0;            // kind 2
  const uint8_t* data = nullptr;  // kind 1: the bytes inside the message
  uint32_t size = 0;              // kind 1: their number
};

// Subject -> observer's notify entry, V1.0 form. Entries follow each other
// without padding, so their words may be unaligned: they are read and
// written with memcpy.
struct ONotifyMessage {
  uint32_t recordCode = kONotifyMessageCode;
  ServiceEntry subject;  // the subject's ready entry
  int32_t count = 0;
  uint32_t bytesUsed = 0;
  uint8_t data[kONotifyDataSize] = {};

  void Clear() {
    count = 0;
    bytesUsed = 0;
  }
  // Appends the shared-memory entry {2, memoryID, offset}. Returns 0, or
  // kMessageFull (20) with a diagnostic when the data area has no room for
  // 12 more bytes; then nothing changes.
  OStatus SetData(uint32_t memoryID, uint32_t offset);
  int32_t Count() const { return count; }
  uint8_t* DataArea() { return data; }
  const uint8_t* DataArea() const { return data; }
  // 20 + bytes used; bytes used above 236 count as 236.
  uint32_t Size() const;

  // Reads the entry that starts at `position` of the data area and stores in
  // *next the position after it. Only the bytes in use (at most 236) are read.
  // Returns 0; kEntryTruncated when the entry does not fit in the bytes in use
  // (the position included); kEntryUnknownKind for a kind other than 1 or 2
  // (*entry then holds the kind only). *next is written only on success.
  OStatus ReadEntry(uint32_t position, ONotifyEntry* entry, uint32_t* next) const;
  static constexpr OStatus kEntryTruncated = 2;
  static constexpr OStatus kEntryUnknownKind = 12;
};
static_assert(offsetof(ONotifyMessage, subject) == 4);
static_assert(offsetof(ONotifyMessage, count) == 12);
static_assert(offsetof(ONotifyMessage, bytesUsed) == 16);
static_assert(offsetof(ONotifyMessage, data) == 20);
static_assert(sizeof(ONotifyMessage) == 256);

#endif  // OBJECTCOMM_MESSAGES_H_
