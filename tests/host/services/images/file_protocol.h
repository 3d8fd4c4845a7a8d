// The test protocol of the file test object: one Call per file operation,
// made with the object's own file streams.
#ifndef TESTS_HOST_SERVICES_IMAGES_FILE_PROTOCOL_H_
#define TESTS_HOST_SERVICES_IMAGES_FILE_PROTOCOL_H_

#include <cstdint>

namespace fileobj {

inline constexpr int32_t kFileSelector = 4;

enum Op : uint32_t {
  kWrite = 1,  // writes text to name (created or truncated) with a FileStream
  kRead = 2,   // reads the whole of name with a FileStream into the reply's text
  kOpen = 3,   // opens name for reading with the C stream, then closes it
};

struct FileRequest {
  uint32_t op = 0;
  char name[128] = {};
  char text[256] = {};
};

// result: 0, or the errno the failed operation left.
struct FileReply {
  int32_t result = -1;
  char text[256] = {};
};

}  // namespace fileobj

#endif  // TESTS_HOST_SERVICES_IMAGES_FILE_PROTOCOL_H_
