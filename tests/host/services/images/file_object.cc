// A test object image that reads and writes files the way any object
// would: through the standard streams of platform/file_stream.h.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/file_stream.h"
#include "runtime/object_image.h"
#include "tests/host/services/images/file_protocol.h"
#include "wire/kernel_calls.h"

// Serves one file operation per message: EntryFile copies the request out, lets its op pick Write,
// Read or Open, and sends back their result before it ends the entry. The helpers report failure
// through errno, so each clears it before touching the file. FileObject itself holds no state.
class FileObject : public OObject {};

namespace {

int32_t Write(const fileobj::FileRequest& request) {
  errno = 0;
  VIZEZ::FileStream out(request.name, std::ios::out | std::ios::trunc);
  if (!out.IsOpen()) return errno;
  out << request.text;
  out.Close();
  // Checked after Close, so a failure while flushing counts too. A stream may fail and leave errno
  // at 0; EIO then keeps the result from reading as success.
  return out.fail() ? (errno != 0 ? errno : EIO) : 0;
}

int32_t Read(const fileobj::FileRequest& request, fileobj::FileReply* reply) {
  errno = 0;
  VIZEZ::FileStream in(request.name, std::ios::in);
  if (!in.IsOpen()) return errno;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // At most 255 characters are copied; the reply's text starts zeroed, so its last byte remains
  // the terminator.
  std::strncpy(reply->text, text.c_str(), sizeof reply->text - 1);
  return 0;
}

int32_t Open(const fileobj::FileRequest& request) {
  errno = 0;
  std::FILE* file = VIZEZ::OpenFile(request.name, "r");
  if (file == nullptr) return errno;
  std::fclose(file);
  return 0;
}

}  // namespace

void EntryFile(void* message) {
  fileobj::FileRequest request;
  std::memcpy(&request, message, sizeof request);
  // The copied bytes may lack a terminator, and the helpers read both arrays as C strings.
  request.name[sizeof request.name - 1] = 0;
  request.text[sizeof request.text - 1] = 0;
  fileobj::FileReply reply;
  switch (request.op) {
    case fileobj::kWrite:
      reply.result = Write(request);
      break;
    case fileobj::kRead:
      reply.result = Read(request, &reply);
      break;
    case fileobj::kOpen:
      reply.result = Open(request);
      break;
    default:
      reply.result = EINVAL;
  }
  VIZEZ::Reply(&reply, sizeof reply);
  VIZEZ::ExitEntry();
}

VIZEZ_OBJECT_IMAGE(FileObject, {fileobj::kFileSelector, &EntryFile});
