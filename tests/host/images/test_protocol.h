// What the host tests send to the test images, and what they answer.
// Every record is little-endian 32-bit words unless noted.
#ifndef TESTS_HOST_IMAGES_TEST_PROTOCOL_H_
#define TESTS_HOST_IMAGES_TEST_PROTOCOL_H_

#include <cstddef>
#include <cstdint>

namespace testobj {

enum Selector : int32_t {
  kEcho = 4,     // Call: replies the bytes it got, reversed
  kSink = 5,     // Send: prints "<name> got <n> bytes: <hex>\n" on its standard output
  kCount = 6,    // Call: counts in the shared library; replies {count, own OID}
  kNoReply = 7,  // ends without replying
  kAbort = 8,    // aborts
  kRelay = 9,    // Call: passes a message on to another object (RelayRequest)
  kRegion = 10,  // Call: region operations (RegionRequest)
  kRead = 11,    // Call: reads up to n console bytes; replies {result, bytes...}
  kTick = 12,    // a host timer's tick: prints "<name> tick <time>\n"
};

enum RelayOp : uint32_t {
  kRelayCall = 0,                // replies {status, reply bytes...}
  kRelaySend = 1,                // replies {status}
  kRelaySendWithReplyEntry = 2,  // replies {send status, receive status, entry oid,
                                 // entry selector, reply bytes...}
};

struct RelayRequest {
  uint32_t op;
  char target[32];  // the object's name
  int32_t selector;
  uint32_t size;  // payload bytes that follow
  uint8_t payload[256];
};
inline constexpr size_t kRelayHeader = offsetof(RelayRequest, payload);

enum RegionOp : uint32_t {
  kRegionNew = 0,     // {op, size, mode}: makes it, writes byte i = i*7+1, allows it
                      // unless mode is 0; replies {status, id, address lo, address hi}
  kRegionAttach = 1,  // {op, id}: replies {status, address lo, address hi, first 16 bytes}
  kRegionDetach = 2,  // {op, id}: replies {status}
  kRegionDelete = 3,  // {op, id}: replies {status}
};

struct RegionRequest {
  uint32_t op;
  uint32_t a;
  uint32_t b;
};

}  // namespace testobj

#endif  // TESTS_HOST_IMAGES_TEST_PROTOCOL_H_
