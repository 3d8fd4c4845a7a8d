#include "platform/file_stream.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/io_backend.h"

namespace VIZEZ {
namespace {

constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC;
constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_APPEND;

// The whence of the backend's Lseek for a stream direction.
int WhenceOf(std::ios::seekdir direction) {
  if (direction == std::ios::beg) return SEEK_SET;
  if (direction == std::ios::cur) return SEEK_CUR;
  return SEEK_END;
}

// Gives up a descriptor after a failure, keeping that failure's errno.
void CloseAfterFailure(int32_t descriptor) {
  const int error = errno;
  io::Close(descriptor);
  errno = error;
}

const std::streambuf::pos_type kBadPosition =
    std::streambuf::pos_type(std::streambuf::off_type(-1));

}  // namespace

int OpenFlagsForMode(std::ios::openmode mode) {
  using std::ios;
  struct Row {
    ios::openmode mode;
    int flags;
  };
  static constexpr Row kRows[] = {
      {ios::out, kWriteFlags},
      {ios::out | ios::trunc, kWriteFlags},
      {ios::app, kAppendFlags},
      {ios::out | ios::app, kAppendFlags},
      {ios::in, O_RDONLY},
      {ios::in | ios::out, O_RDWR},
      {ios::in | ios::out | ios::trunc, O_RDWR | O_CREAT | O_TRUNC},
      {ios::in | ios::app, O_RDWR | O_CREAT | O_APPEND},
      {ios::in | ios::out | ios::app, O_RDWR | O_CREAT | O_APPEND},
  };
  // Rows match exactly, so bits without influence on the flags go first: in | out | ate is looked
  // up as in | out. trunc without out matches no row and gives -1.
  const ios::openmode significant = mode & ~(ios::binary | ios::ate);
  for (const Row& row : kRows) {
    if (row.mode == significant) return row.flags;
  }
  return -1;
}

int OpenFlagsForMode(const char* mode) {
  if (mode == nullptr) return -1;
  int flags;
  switch (mode[0]) {
    case 'r':
      flags = O_RDONLY;
      break;
    case 'w':
      flags = kWriteFlags;
      break;
    case 'a':
      flags = kAppendFlags;
      break;
    default:
      return -1;
  }
  for (const char* p = mode + 1; *p != 0; ++p) {
    // The access mode is a field, not separate bits, so it is cleared before O_RDWR goes in: "w+"
    // keeps O_CREAT and O_TRUNC but loses O_WRONLY.
    if (*p == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
    if (*p == 'x' && mode[0] != 'r') flags |= O_EXCL;
  }
  return flags;
}

FileStreamBuf::~FileStreamBuf() {
  if (IsOpen()) Close();
}

FileStreamBuf* FileStreamBuf::Open(const char* path, std::ios::openmode mode) {
  if (IsOpen()) {
    errno = EBUSY;
    return nullptr;
  }
  const int flags = OpenFlagsForMode(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int32_t descriptor = io::Open(path, flags);
  if (descriptor < 0) return nullptr;
  // descriptor_ is not set yet, so neither Close nor the destructor would release the file if this
  // seek fails.
  if ((mode & std::ios::ate) && io::Lseek(descriptor, 0, SEEK_END) < 0) {
    CloseAfterFailure(descriptor);
    return nullptr;
  }
  descriptor_ = descriptor;
  mode_ = mode;
  buffer_.resize(kBufferSize);
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
  return this;
}

bool FileStreamBuf::Close() {
  if (!IsOpen()) return false;
  const bool flushed = FlushOut();
  const bool closed = io::Close(descriptor_) == 0;
  descriptor_ = -1;
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
  return flushed && closed;
}

// A write may take less than it was given: of 100 bytes, 60 taken leave 40 for the next round.
// Both exits clear the put area, so after a failure the unwritten rest is discarded and pbase() is
// null, which the callers read as nothing pending.
bool FileStreamBuf::FlushOut() {
  const char* p = pbase();
  while (p < pptr()) {
    const auto length = static_cast<uint32_t>(pptr() - p);
    const int32_t written = io::Write(descriptor_, p, length);
    if (written <= 0) {
      setp(nullptr, nullptr);
      return false;
    }
    p += written;
  }
  setp(nullptr, nullptr);
  return true;
}

bool FileStreamBuf::DropReadAhead() {
  // With 100 bytes read and 30 consumed, ahead is 70 and the descriptor moves back from 100 to 30.
  // It must be computed before setg clears the pointers.
  const off_type ahead = egptr() - gptr();
  setg(nullptr, nullptr, nullptr);
  return ahead == 0 || io::Lseek(descriptor_, -ahead, SEEK_CUR) >= 0;
}

FileStreamBuf::int_type FileStreamBuf::underflow() {
  if (!IsOpen() || !(mode_ & std::ios::in)) return traits_type::eof();
  if (pbase() != nullptr && !FlushOut()) return traits_type::eof();
  const int32_t read = io::Read(descriptor_, buffer_.data(), kBufferSize);
  if (read <= 0) {
    setg(nullptr, nullptr, nullptr);
    return traits_type::eof();
  }
  setg(buffer_.data(), buffer_.data(), buffer_.data() + read);
  return traits_type::to_int_type(*gptr());
}

FileStreamBuf::int_type FileStreamBuf::overflow(int_type ch) {
  if (!IsOpen() || !(mode_ & (std::ios::out | std::ios::app))) return traits_type::eof();
  // Without the seek back, new bytes would land behind the read-ahead instead of at the stream's
  // position.
  if (eback() != nullptr && !DropReadAhead()) return traits_type::eof();
  if (pbase() != nullptr && !FlushOut()) return traits_type::eof();
  // Storing ch leaves room for 16383 more characters before overflow is needed again; eof as ch
  // stores nothing and still reports success.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int FileStreamBuf::sync() {
  if (!IsOpen()) return -1;
  if (pbase() != nullptr && !FlushOut()) return -1;
  if (eback() != nullptr && !DropReadAhead()) return -1;
  return 0;
}

FileStreamBuf::pos_type FileStreamBuf::seekoff(off_type offset, std::ios::seekdir direction,
                                               std::ios::openmode) {
  if (!IsOpen()) return kBadPosition;
  if (pbase() != nullptr && !FlushOut()) return kBadPosition;
  // What was read ahead lies behind the descriptor's position.
  if (direction == std::ios::cur) offset -= egptr() - gptr();
  // Even a position query drops the read-ahead, because its Lseek moves the descriptor: after 100
  // bytes read and 30 consumed, 0 from cur becomes -70, which reaches and reports 30.
  setg(nullptr, nullptr, nullptr);
  const int64_t position = io::Lseek(descriptor_, offset, WhenceOf(direction));
  return position < 0 ? kBadPosition : pos_type(off_type(position));
}

FileStreamBuf::pos_type FileStreamBuf::seekpos(pos_type position, std::ios::openmode which) {
  return seekoff(off_type(position), std::ios::beg, which);
}

FileStream::FileStream() : std::iostream(nullptr) {
  // buffer_ is constructed after the iostream base, so the base starts on null and gets the buffer
  // here; init also clears the badbit that the null buffer caused.
  init(&buffer_);
}

FileStream::FileStream(const char* path, std::ios::openmode mode) : FileStream() {
  Open(path, mode);
}

void FileStream::Open(const char* path, std::ios::openmode mode) {
  if (buffer_.Open(path, mode) == nullptr) {
    setstate(std::ios::failbit);
  } else {
    clear();
  }
}

void FileStream::Close() {
  if (!buffer_.Close()) setstate(std::ios::failbit);
}

namespace {

// The cookie is the descriptor itself cast to a pointer, so there is nothing to allocate or free.
int32_t DescriptorOf(void* cookie) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(cookie));
}

ssize_t CookieRead(void* cookie, char* buffer, size_t size) {
  const auto length = static_cast<uint32_t>(std::min<size_t>(size, INT32_MAX));
  return io::Read(DescriptorOf(cookie), buffer, length);
}

ssize_t CookieWrite(void* cookie, const char* buffer, size_t size) {
  const auto length = static_cast<uint32_t>(std::min<size_t>(size, INT32_MAX));
  const int32_t written = io::Write(DescriptorOf(cookie), buffer, length);
  return written < 0 ? 0 : written;  // the C library takes 0 as the write error
}

int CookieSeek(void* cookie, off64_t* offset, int whence) {
  const int64_t position = io::Lseek(DescriptorOf(cookie), *offset, whence);
  if (position < 0) return -1;
  *offset = position;
  return 0;
}

int CookieClose(void* cookie) {
  return io::Close(DescriptorOf(cookie)) == 0 ? 0 : -1;
}

}  // namespace

std::FILE* OpenFile(const char* path, const char* mode) {
  const int flags = OpenFlagsForMode(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int32_t descriptor = io::Open(path, flags);
  if (descriptor < 0) return nullptr;
  const cookie_io_functions_t functions{CookieRead, CookieWrite, CookieSeek, CookieClose};
  std::FILE* file =
      fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(descriptor)), mode, functions);
  // Only a finished stream owns the descriptor and closes it through CookieClose; until then it
  // must be closed here.
  if (file == nullptr) CloseAfterFailure(descriptor);
  return file;
}

}  // namespace VIZEZ
