// Standard file streams on the object's I/O backend: files of the
// file-system manager read and written with ordinary standard-library code,
// as a C++ stream or as a C stream.
#ifndef PLATFORM_FILE_STREAM_H_
#define PLATFORM_FILE_STREAM_H_

#include <cstdint>
#include <cstdio>
#include <ios>
#include <istream>
#include <streambuf>
#include <vector>

namespace VIZEZ {

// The C library's open flags for a stream open mode, as std::basic_filebuf
// maps them (binary is ignored; ate is applied after opening). -1 for a
// combination that std::basic_filebuf refuses.
int OpenFlagsForMode(std::ios::openmode mode);
// The same for an fopen mode string: "r", "w", "a", each optionally with "+",
// "b" and (for "w" and "a") "x". -1 when the mode does not start with r, w
// or a.
int OpenFlagsForMode(const char* mode);

// A buffered stream buffer over one backend descriptor. Reading and writing
// share one buffer: switching from reading to writing moves the file
// position back over what was read ahead, so that the file position is
// always where the stream says it is.
class FileStreamBuf : public std::streambuf {
 public:
  static constexpr uint32_t kBufferSize = 16384;  // one transfer of the file-system client

  FileStreamBuf() = default;
  FileStreamBuf(const FileStreamBuf&) = delete;
  FileStreamBuf& operator=(const FileStreamBuf&) = delete;
  ~FileStreamBuf() override;

  // Returns this, or null with errno set (EINVAL for a bad mode, the
  // backend's errno otherwise, EBUSY when already open).
  FileStreamBuf* Open(const char* path, std::ios::openmode mode);
  bool IsOpen() const { return descriptor_ >= 0; }
  // Writes out what is buffered and closes the descriptor; false when either
  // failed (the descriptor is closed in any case) or nothing was open.
  bool Close();

 protected:
  int_type underflow() override;
  int_type overflow(int_type ch) override;
  int sync() override;
  pos_type seekoff(off_type offset, std::ios::seekdir direction, std::ios::openmode which) override;
  pos_type seekpos(pos_type position, std::ios::openmode which) override;

 private:
  // Writes the put area out; false when the backend wrote nothing.
  bool FlushOut();
  // Gives back what was read ahead: seeks back over it and drops it.
  bool DropReadAhead();

  int32_t descriptor_ = -1;
  std::ios::openmode mode_{};
  std::vector<char> buffer_;
};

// A file of the file-system manager as a C++ stream. A failed Open or Close
// sets failbit, as std::fstream does.
class FileStream : public std::iostream {
 public:
  FileStream();
  explicit FileStream(const char* path, std::ios::openmode mode = std::ios::in | std::ios::out);

  void Open(const char* path, std::ios::openmode mode = std::ios::in | std::ios::out);
  bool IsOpen() const { return buffer_.IsOpen(); }
  void Close();
  FileStreamBuf* rdbuf() { return &buffer_; }

 private:
  FileStreamBuf buffer_;
};

// A file of the file-system manager as a C stream (fprintf, fgets, fseek,
// fclose). Returns null with errno set when the mode is bad, the open fails
// or the C library cannot make the stream (the file is closed again).
std::FILE* OpenFile(const char* path, const char* mode);

}  // namespace VIZEZ

#endif  // PLATFORM_FILE_STREAM_H_
