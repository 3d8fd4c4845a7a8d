// The server's own frames, byte for byte, against RFC 6455's examples and
// the edges of each length form.
#include "host/live/websocket_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace live {
namespace {

// Each test appends frames to a string and compares the whole result, so a wrong flag, length form
// or stray byte fails it. The expected headers are spelled out through Bytes, which takes ints
// because a value such as 0x81 would be a narrowing error in a braced list of signed chars.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(WebSocketFrame, MatchesTheRfcExamples) {
  std::string hello;
  AppendFrame(hello, FrameKind::kText, "Hello");
  EXPECT_EQ(hello, Bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}));

  const std::string payload256(256, 'b');
  std::string binary256;
  AppendFrame(binary256, FrameKind::kBinary, payload256);
  EXPECT_EQ(binary256, Bytes({0x82, 0x7E, 0x01, 0x00}) + payload256);

  const std::string payload64k(65536, 'k');
  std::string binary64k;
  AppendFrame(binary64k, FrameKind::kBinary, payload64k);
  EXPECT_EQ(binary64k, Bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}) + payload64k);
}

TEST(WebSocketFrame, UsesTheShortestLengthFormAndJoinsItsTwoParts) {
  struct Case {
    std::size_t size;
    std::string header;
  };
  // The sizes sit on both sides of each switch: 125 is the last to fit the second byte, 126 moves
  // to two length bytes, 65536 to eight. 70017 is 0x11181, so its last three bytes are 1, 0x11,
  // 0x81.
  const Case cases[] = {
      {0, Bytes({0x82, 0})},
      {125, Bytes({0x82, 125})},
      {126, Bytes({0x82, 126, 0, 126})},
      {65535, Bytes({0x82, 126, 0xFF, 0xFF})},
      {65536, Bytes({0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0})},
      {70017, Bytes({0x82, 127, 0, 0, 0, 0, 0, 1, 0x11, 0x81})},
  };
  for (const Case& c : cases) {
    // The length counts both parts: a header of 13 and the rest.
    const std::string head(c.size < 13 ? c.size : 13, 'h');
    const std::string tail(c.size - head.size(), 't');
    // Text already in the string must survive, since AppendFrame adds behind it.
    std::string out = "before";
    AppendFrame(out, FrameKind::kBinary, head, tail);
    EXPECT_EQ(out, "before" + c.header + head + tail) << c.size;
  }
}

TEST(WebSocketFrame, CloseCarriesItsCodeBigEndian) {
  std::string out;
  AppendCloseFrame(out, 1001);
  // 1001 is 0x03E9, high byte first, and the payload length is 2.
  EXPECT_EQ(out, Bytes({0x88, 0x02, 0x03, 0xE9}));
}

}  // namespace
}  // namespace live
