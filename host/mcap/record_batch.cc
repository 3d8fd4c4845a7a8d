/*
 * Packs each record or console text as a kind byte, a 64-bit time and a body, unpadded and in the
 * host's byte order. Replay reads the same fields in the same order and widths, so the two must
 * change together. Both Add methods take their space from Extend and share openConsole_, which
 * decides whether text joins the last item.
 */
#include "host/mcap/record_batch.h"

#include <algorithm>

namespace mcap {
namespace {

// Frame fields without the struct's padding.
constexpr std::size_t kFrameBytes = 4 + 2 + 2 + 4 + 2;
constexpr std::size_t kMaxLocatorBytes = UINT16_MAX;

template <typename T>
uint8_t* Write(uint8_t* p, const T& value) {
  std::memcpy(p, &value, sizeof value);
  return p + sizeof value;
}

}  // namespace

// Growing may move the buffer, so a pointer from an earlier call must not be used after this one.
uint8_t* RecordBatch::Extend(std::size_t size) {
  if (bytes_.size() - used_ < size) bytes_.resize(std::max(bytes_.size() * 2, used_ + size));
  uint8_t* at = bytes_.data() + used_;
  used_ += size;
  return at;
}

void RecordBatch::AddRecord(const robot::SensorRecord& record, uint64_t frame0Micros) {
  // Text added after this record must start a new item, since an item's bytes are contiguous.
  openConsole_ = kNone;
  // Sized first and written through a pointer: this copy is all the kernel
  // thread does for a record.
  std::size_t size = 1 + 8 + 8 + 4;
  for (const robot::Entry& entry : record.entries) {
    size += 4 + 4 + 2 + std::min(entry.locator.size(), kMaxLocatorBytes) +
            robot::kFramesPerEntry * kFrameBytes;
  }
  uint8_t* p = Extend(size);
  p = Write(p, static_cast<uint8_t>(kRecord));
  p = Write(p, frame0Micros);
  p = Write(p, record.record);
  p = Write(p, static_cast<uint32_t>(record.entries.size()));
  for (const robot::Entry& entry : record.entries) {
    p = Write(p, entry.locatorIndex);
    p = Write(p, entry.frameNumber);
    const auto length = static_cast<uint16_t>(std::min(entry.locator.size(), kMaxLocatorBytes));
    p = Write(p, length);
    std::memcpy(p, entry.locator.data(), length);
    p += length;
    for (const robot::Frame& frame : entry.frames) {
      p = Write(p, frame.value);
      p = Write(p, frame.signal);
      p = Write(p, frame.pwm);
      p = Write(p, frame.refValue);
      p = Write(p, frame.refSignal);
    }
  }
}

void RecordBatch::AddConsole(std::string_view text, uint64_t nowMicros) {
  constexpr std::size_t kHeader = 1 + 8 + 4;
  // The last test keeps the joined length within its 32-bit field; text that would overflow it
  // starts a new item.
  if (openConsole_ != kNone && openConsoleMicros_ == nowMicros &&
      text.size() <= UINT32_MAX - (used_ - openConsole_ - kHeader)) {
    uint8_t* p = Extend(text.size());
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    // Extend has already advanced used_, so this covers old and new text: "ab" then "cd" in an
    // item at 0 gives 17 - 0 - 13 = 4.
    const auto length = static_cast<uint32_t>(used_ - openConsole_ - kHeader);
    std::memcpy(bytes_.data() + openConsole_ + 1 + 8, &length, sizeof length);
    return;
  }
  openConsole_ = used_;
  openConsoleMicros_ = nowMicros;
  uint8_t* p = Extend(kHeader + text.size());
  p = Write(p, static_cast<uint8_t>(kConsole));
  p = Write(p, nowMicros);
  p = Write(p, static_cast<uint32_t>(text.size()));
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
}

}  // namespace mcap
