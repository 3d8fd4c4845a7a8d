/*
 * Fills, measures and reads back the message records. The Add calls and SetData append at the
 * current end and refuse when full, and Size then tells how many bytes to send. On the receiving
 * side ValidCount bounds the array entries, while ReadEntry walks the packed data area, its next
 * result being the position for the following call.
 */
#include "objectcomm/messages.h"

#include <cstring>
#include <ostream>

#include "objectcomm/rc_region.h"
#include "platform/std_streams.h"

namespace {

// An excessive count is not clamped but voids the list: with a limit of 13, 13 stays 13 while 14
// and -1 both give 0.
int32_t CountWithin(int32_t count, int32_t limit) {
  return count < 0 || count > limit ? 0 : count;
}

// Inline data can leave the next entry at any byte: 3 bytes after the 8-byte header put it at
// position 11.
uint32_t LoadWord(const uint8_t* at) {
  uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

void StoreWord(uint8_t* at, uint32_t word) {
  std::memcpy(at, &word, sizeof word);
}

}  // namespace

bool ControlMessage::SetName(const char* text) {
  // A result of 128 means no NUL was found within the field's size. So 127 characters are kept
  // whole and return true, 128 or more keep 127 and return false, and null gives an empty name and
  // true.
  const size_t length = text == nullptr ? 0 : strnlen(text, kNameSize);
  const size_t kept = length < kNameSize ? length : kNameSize - 1;
  if (kept != 0) std::memcpy(name, text, kept);
  name[kept] = '\0';
  return kept == length;
}

OStatus ReadyMessage::AddHandle(uint32_t handle) {
  // A negative count would index before the array, so it is taken as an empty list.
  if (count < 0) count = 0;
  if (count >= kMaxReadyHandles) return kMessageFull;
  handles[count++] = handle;
  return 0;
}

int32_t ReadyMessage::ValidCount() const {
  return CountWithin(count, kMaxReadyHandles);
}

uint32_t ReadyMessage::Size() const {
  return 20 + 4 * static_cast<uint32_t>(ValidCount());
}

OStatus ReadyMessageV10::AddPair(uint32_t memoryID, uint32_t offset) {
  if (count < 0) count = 0;
  // The limit is the 13 pairs that ValidCount accepts, not the 29 the array has room for; a 14th
  // would make the whole list count as empty.
  if (count >= kMaxReadyPairs) return kMessageFull;
  pairs[count++] = UnlockPair{memoryID, offset};
  return 0;
}

int32_t ReadyMessageV10::ValidCount() const {
  return CountWithin(count, kMaxReadyPairs);
}

uint32_t ReadyMessageV10::Size() const {
  return 20 + 8 * static_cast<uint32_t>(ValidCount());
}

OStatus NotifyMessage::AddSlot(const RCRegion& region) {
  if (count < 0) count = 0;
  if (count >= kMaxNotifySlots) return kMessageFull;
  slots[count++] = NotifySlot{region.Handle(), region.MemoryID(), region.Offset(), region.Size()};
  return 0;
}

int32_t NotifyMessage::ValidCount() const {
  return CountWithin(count, kMaxNotifySlots);
}

uint32_t NotifyMessage::Size() const {
  return 16 + 16 * static_cast<uint32_t>(ValidCount());
}

OStatus ONotifyMessage::SetData(uint32_t memoryID, uint32_t offset) {
  // The first test keeps the subtraction from wrapping. Nineteen entries use 228 of the 236 bytes,
  // and the 8 left refuse a twentieth.
  if (bytesUsed > kONotifyDataSize || kONotifyDataSize - bytesUsed < kONotifySharedEntrySize) {
    std::ostream& out = VIZEZ::StdOut();
    out << "Error ! OSubject::ONotifyMessage::SetData()" << std::endl;
    out << "\tData size exceeded message size." << std::endl;
    return kMessageFull;
  }
  uint8_t* at = data + bytesUsed;
  StoreWord(at, kONotifyShared);
  StoreWord(at + 4, memoryID);
  StoreWord(at + 8, offset);
  bytesUsed += kONotifySharedEntrySize;
  ++count;
  return 0;
}

uint32_t ONotifyMessage::Size() const {
  return 20 + (bytesUsed > kONotifyDataSize ? kONotifyDataSize : bytesUsed);
}

OStatus ONotifyMessage::ReadEntry(uint32_t position, ONotifyEntry* entry, uint32_t* next) const {
  const uint32_t used = bytesUsed > kONotifyDataSize ? kONotifyDataSize : bytesUsed;
  if (position > used || used - position < 4) return kEntryTruncated;
  const uint32_t room = used - position;
  const uint8_t* at = data + position;
  // Filled locally, so a truncated entry leaves the caller's *entry untouched.
  ONotifyEntry read;
  read.kind = LoadWord(at);
  if (read.kind == kONotifyShared) {
    if (room < kONotifySharedEntrySize) return kEntryTruncated;
    read.memoryID = LoadWord(at + 4);
    read.offset = LoadWord(at + 8);
    *entry = read;
    *next = position + kONotifySharedEntrySize;
    return 0;
  }
  if (read.kind == kONotifyInline) {
    if (room < kONotifyInlineHeaderSize) return kEntryTruncated;
    read.size = LoadWord(at + 4);
    // Comparing with the room left avoids adding a received size to the position, a sum that could
    // wrap. With 20 bytes of room, a size up to 12 passes.
    if (read.size > room - kONotifyInlineHeaderSize) return kEntryTruncated;
    read.data = at + kONotifyInlineHeaderSize;
    *entry = read;
    *next = position + kONotifyInlineHeaderSize + read.size;
    return 0;
  }
  *entry = ONotifyEntry{};
  // An unknown kind has no known length, so *next stays unwritten and the walk cannot go on.
  entry->kind = read.kind;
  return kEntryUnknownKind;
}
