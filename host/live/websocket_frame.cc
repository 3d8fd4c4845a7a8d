/*
 * Builds each frame header in a small stack array and appends it with the payload to the caller's
 * string, so successive calls lay frames back to back.
 */
#include "host/live/websocket_frame.h"

#include <array>
#include <cstddef>

namespace live {
namespace {

constexpr uint8_t kFinal = 0x80;
constexpr uint8_t kCloseOpcode = 0x8;
// The 7-bit values above this, 126 and 127, announce an extended length instead.
constexpr uint64_t kMax7 = 125;
constexpr uint8_t kLength16 = 126;
constexpr uint8_t kLength64 = 127;

}  // namespace

void AppendFrame(std::string& out, FrameKind kind, std::string_view a, std::string_view b) {
  const uint64_t size = a.size() + b.size();
  std::array<char, 10> header{};
  std::size_t used = 2;
  header[0] = static_cast<char>(kFinal | static_cast<uint8_t>(kind));
  if (size <= kMax7) {
    // At most 125, so the top bit, the mask flag, stays clear.
    header[1] = static_cast<char>(size);
  } else if (size <= UINT16_MAX) {
    header[1] = static_cast<char>(kLength16);
    // High byte first: a size of 300 gives 126, 1, 44.
    header[2] = static_cast<char>(size >> 8);
    header[3] = static_cast<char>(size & 0xFF);
    used = 4;
  } else {
    header[1] = static_cast<char>(kLength64);
    for (std::size_t i = 0; i < 8; ++i) header[2 + i] = static_cast<char>(size >> (56 - 8 * i));
    used = 10;
  }
  out.append(header.data(), used);
  out.append(a);
  out.append(b);
}

void AppendCloseFrame(std::string& out, uint16_t code) {
  // The 2 is the payload length, the code alone: 1000 gives 0x88, 2, 0x03, 0xE8.
  const std::array<char, 4> frame = {static_cast<char>(kFinal | kCloseOpcode), 2,
                                     static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  out.append(frame.data(), frame.size());
}

}  // namespace live
