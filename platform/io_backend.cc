/*
 * Routes descriptor-based I/O by number: the lowest three go to the console, the others are
 * shifted down by kFirstFileDescriptor and handed to the one FileSystemClient. Failures come back
 * as -1 with errno, which FileSystemFailure derives from the client's last status and which must
 * therefore be read before another client operation runs. Open and Close keep pathTable in step
 * with the manager's descriptors, because Fstat can ask the manager only by path.
 */
#include "platform/io_backend.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/console_line_reader.h"
#include "platform/file_system_client.h"
#include "wire/kernel_calls.h"

namespace VIZEZ::io {
namespace {

constexpr mode_t kConsoleMode = 0x2000;      // character device, no permissions
// In octal this is 040777, the directory type bits with rwx for everyone; the regular file below
// is 0100777.
constexpr mode_t kDirectoryMode = 0x41ff;    // directory, all permissions
constexpr mode_t kRegularFileMode = 0x81ff;  // regular file, all permissions
constexpr blksize_t kConsoleBlockSize = 1024;
constexpr blksize_t kFileBlockSize = 8192;

// Entry i: the path with which the manager's descriptor i was opened; a first
// byte of 0 means nothing is recorded.
constinit char pathTable[kPathTableEntries][kPathSize] = {};
// constinit has it initialised before any dynamic construction, so static constructors can already
// read from the console.
constinit ConsoleLineReader consoleLineReader;

// Negative descriptors are no console either, so callers that must report EBADF test for them
// first.
bool IsConsole(int32_t d) {
  return d >= 0 && d < kFirstFileDescriptor;
}

int32_t FailWith(int error) {
  errno = error;
  return -1;
}

// The client failed: errno from its status.
int32_t FileSystemFailure() {
  return FailWith(FileSystemErrno(FileSystemClient::Instance().lastError()));
}

}  // namespace

uint32_t TranslateOpenFlags(int flags) {
  // The access mode keeps its number, while the other flags are mapped bit by bit: O_WRONLY |
  // O_CREAT | O_TRUNC becomes O_WRONLY | kFsCreate | kFsTruncate.
  uint32_t translated = static_cast<uint32_t>(flags & O_ACCMODE);
  if (flags & O_APPEND) translated |= kFsAppend;
  if (flags & O_CREAT) translated |= kFsCreate;
  if (flags & O_TRUNC) translated |= kFsTruncate;
  if (flags & O_EXCL) translated |= kFsExclusive;
  return translated;
}

int32_t Open(const char* path, int flags, int /*permissions*/) {
  FileSystemClient& client = FileSystemClient::Instance();
  const int32_t descriptor = client.Open(path, TranslateOpenFlags(flags));
  if (descriptor < 0) return FileSystemFailure();
  // The largest descriptor that fits is 2147483644, which becomes 2147483647; one more would
  // overflow the addition at the end.
  if (descriptor > INT32_MAX - kFirstFileDescriptor) {
    // Open on the manager, but no descriptor of ours can name it.
    client.Close(descriptor);
    return FailWith(EMFILE);
  }
  // A successful Open had a valid name of fewer than kPathSize characters.
  if (descriptor < kPathTableEntries) std::strcpy(pathTable[descriptor], path);
  return descriptor + kFirstFileDescriptor;
}

int32_t Close(int32_t d) {
  if (d < 0) return FailWith(EBADF);
  if (IsConsole(d)) return 0;
  const int32_t descriptor = d - kFirstFileDescriptor;
  // Cleared before the close and whatever its outcome, so a path never outlives its descriptor in
  // the table.
  if (descriptor < kPathTableEntries) pathTable[descriptor][0] = 0;
  if (FileSystemClient::Instance().Close(descriptor) < 0) return FileSystemFailure();
  return 0;
}

int32_t Write(int32_t d, const void* buffer, uint32_t n) {
  if (d < 0) return FailWith(EBADF);
  if (IsConsole(d)) return ConsoleWrite(buffer, n);
  const int32_t written = FileSystemClient::Instance().Write(d - kFirstFileDescriptor, buffer, n);
  return written < 0 ? FileSystemFailure() : written;
}

int32_t Read(int32_t d, void* buffer, uint32_t n) {
  if (d < 0) return FailWith(EBADF);
  if (IsConsole(d)) {
    if (n == 0) return 0;
    if (buffer == nullptr) return FailWith(EINVAL);
    // The reader is not told n, as it stores at most one byte. Descriptors 0 to 2 share this one
    // reader and so its current line.
    return consoleLineReader.Read(static_cast<char*>(buffer));
  }
  const int32_t read = FileSystemClient::Instance().Read(d - kFirstFileDescriptor, buffer, n);
  return read < 0 ? FileSystemFailure() : read;
}

int64_t Lseek(int32_t d, int64_t offset, int whence) {
  if (d < 0) return FailWith(EBADF);
  if (IsConsole(d)) return 0;
  // Checked before the cast: an offset of 4294967296 would otherwise be cut to 0 and move the file
  // to its start.
  if (offset < INT32_MIN || offset > INT32_MAX) return FailWith(EINVAL);
  const int32_t position = FileSystemClient::Instance().Seek(d - kFirstFileDescriptor,
                                                             static_cast<int32_t>(offset), whence);
  return position < 0 ? FileSystemFailure() : position;
}

int32_t Fstat(int32_t d, struct stat* out) {
  if (d < 0) return FailWith(EBADF);
  if (out == nullptr) return FailWith(EINVAL);
  if (IsConsole(d)) {
    out->st_dev = 0;
    out->st_ino = 0;
    out->st_mode = kConsoleMode;
    out->st_blksize = kConsoleBlockSize;
    return 0;
  }
  const int32_t descriptor = d - kFirstFileDescriptor;
  // The bound is tested first, so that a descriptor of 32 or more never indexes the table.
  if (descriptor >= kPathTableEntries || pathTable[descriptor][0] == 0) return FailWith(EBADF);
  FileInfo info;
  if (FileSystemClient::Instance().Stat(pathTable[descriptor], &info) < 0) {
    return FileSystemFailure();
  }
  out->st_dev = 0;
  out->st_ino = 0;
  out->st_mode = info.directory != 0 ? kDirectoryMode : kRegularFileMode;
  out->st_size = info.size;
  out->st_blksize = kFileBlockSize;
  // Rounds up to whole blocks: 0 bytes give 0, 1 and 512 give 1, 513 gives 2. Widening comes
  // before the addition, which in 32 bits could wrap for sizes near the top of the range.
  out->st_blocks = (static_cast<blkcnt_t>(info.size) + 511) / 512;
  return 0;
}

int32_t Isatty(int32_t d) {
  return IsConsole(d) ? 1 : 0;
}

}  // namespace VIZEZ::io
