// The frames this server writes to a WebSocket client itself: many
// messages go out in one write, so they are framed here rather than one
// library call each. A server's frames are never masked and never
// fragmented: one message, one frame.
#ifndef HOST_LIVE_WEBSOCKET_FRAME_H_
#define HOST_LIVE_WEBSOCKET_FRAME_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace live {

enum class FrameKind : uint8_t { kText = 0x1, kBinary = 0x2 };

// Appends one final frame whose payload is a and then b, with the shortest
// length form that holds it (7, 16 or 64 bits).
void AppendFrame(std::string& out, FrameKind kind, std::string_view a, std::string_view b = {});

// Appends a close frame with a status code and no reason.
void AppendCloseFrame(std::string& out, uint16_t code);

}  // namespace live

#endif  // HOST_LIVE_WEBSOCKET_FRAME_H_
