// Writes MCAP files for the end-to-end tests of bounded reading:
//
//   mcap_test_file bomb zstd|lz4 CLAIM OUT
//     one chunk that truly decompresses to 1 GiB of zeros, its
//     uncompressed_size claiming CLAIM bytes (33 KB as zstd, 4.2 MB as lz4)
//   mcap_test_file pad IN SIZE OUT
//     IN's data records behind an Attachment of SIZE bytes that is a hole in
//     the file, without a summary: a valid file past any size, on little disk
//   mcap_test_file peak MEGABYTES COMMAND [ARG]...
//     runs the command and exits with its status, or with 98 (and a line)
//     when its peak resident memory passed MEGABYTES
#include <fcntl.h>
#include <lz4frame.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/mcap/format.h"
#include "tests/mcap/mcap_test_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Runs one of three independent modes, picked in main from the first argument and the argument
// count. The two that write a file build its start and end in memory through a ByteWriter and the
// shared helpers, with a compressed chunk or copied records between them; the third forks a
// command and measures its memory. A failure that is noticed goes to Die, which exits with 1, so
// the helpers hand back no error codes.
constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kBombBlocks = 1024;  // 1 GiB

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "mcap_test_file: %s\n", what.c_str());
  std::exit(1);
}

// Feeds the same block of zeros 1024 times into one frame, so only the compressed output grows in
// memory, never the full 1 GiB.
Bytes Zstd() {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19);
  // The pledge must equal what is fed in, 2^20 * 1024 = 2^30 bytes, or zstd reports an error when
  // the frame ends.
  ZSTD_CCtx_setPledgedSrcSize(context, uint64_t{kBlock} * kBombBlocks);
  const Bytes zeros(kBlock, 0);
  Bytes out;
  Bytes buffer(ZSTD_CStreamOutSize());
  for (std::size_t i = 0; i < kBombBlocks; ++i) {
    ZSTD_inBuffer in{zeros.data(), zeros.size(), 0};
    const ZSTD_EndDirective mode = i + 1 == kBombBlocks ? ZSTD_e_end : ZSTD_e_continue;
    // One call may fill the output buffer before it is finished, so the same input is offered
    // again with its position kept in `in`.
    for (bool done = false; !done;) {
      ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
      const std::size_t left = ZSTD_compressStream2(context, &o, &in, mode);
      if (ZSTD_isError(left)) Die(ZSTD_getErrorName(left));
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(o.pos));
      // While continuing, a block is done once its input is consumed, though zstd may still hold
      // output back. At the end the return value counts bytes left to flush, so only 0 means that
      // the frame is complete.
      done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
    }
  }
  ZSTD_freeCCtx(context);
  return out;
}

Bytes Lz4() {
  LZ4F_cctx* context = nullptr;
  if (LZ4F_isError(LZ4F_createCompressionContext(&context, LZ4F_VERSION))) Die("lz4");
  const Bytes zeros(kBlock, 0);
  // The same buffer takes the frame header, each block's output and the end mark, so it is sized
  // for the worst case of a block plus some room.
  Bytes buffer(LZ4F_compressBound(kBlock, nullptr) + 64);
  Bytes out;
  std::size_t n = LZ4F_compressBegin(context, buffer.data(), buffer.size(), nullptr);
  out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  for (std::size_t i = 0; i < kBombBlocks; ++i) {
    n = LZ4F_compressUpdate(context, buffer.data(), buffer.size(), zeros.data(), zeros.size(),
                            nullptr);
    if (LZ4F_isError(n)) Die(LZ4F_getErrorName(n));
    // An update may only buffer its input and return 0, which appends nothing; LZ4F_compressEnd
    // flushes what is left.
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  n = LZ4F_compressEnd(context, buffer.data(), buffer.size(), nullptr);
  out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  LZ4F_freeCompressionContext(context);
  return out;
}

// A short count is treated as a failure too, not continued.
void WriteAll(int fd, const Bytes& bytes) {
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    Die(std::string("write: ") + std::strerror(errno));
  }
}

void Bomb(std::string_view compression, uint64_t claim, const char* path) {
  const Bytes payload = compression == "zstd" ? Zstd() : Lz4();
  Bytes file;
  mcap::ByteWriter<Bytes> w(file);
  mcap_test::PutFileStart(w, "mcap_test_file");
  w.Begin(mcap::Op::kChunk);
  // The fields follow the MCAP Chunk order: start time, end time, uncompressed size, CRC,
  // compression, then the length and bytes of the records. The claim goes in unchecked against the
  // real 1 GiB, and a CRC of 0 means that none is given.
  w.Put(uint64_t{0});
  w.Put(uint64_t{0});
  w.Put(claim);
  w.Put(uint32_t{0});
  w.PutString(compression);
  w.Put(uint64_t{payload.size()});
  w.PutBytes(payload);
  w.End();
  mcap_test::PutFileEnd(w);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Die(std::string(path) + ": " + std::strerror(errno));
  WriteAll(fd, file);
  close(fd);
}

void Pad(const char* in, uint64_t size, const char* path) {
  Bytes source;
  {
    const int fd = open(in, O_RDONLY);
    if (fd < 0) Die(std::string(in) + ": " + std::strerror(errno));
    uint8_t buffer[1 << 16];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
      source.insert(source.end(), buffer, buffer + n);
    close(fd);
  }
  // The records from the first after the Header to Data End, exclusive.
  std::size_t at = mcap::kMagic.size();
  // 0 can stand for "not found" in both offsets, since a record starts behind the magic.
  std::size_t first = 0;
  std::size_t end = 0;
  while (at + mcap::kRecordPrefixSize <= source.size()) {
    const uint8_t op = source[at];
    uint64_t length = 0;
    // The length follows the op byte and so may be unaligned, hence the copy.
    std::memcpy(&length, source.data() + at + 1, sizeof length);
    if (op == static_cast<uint8_t>(mcap::Op::kHeader))
      first = at + mcap::kRecordPrefixSize + length;
    if (op == static_cast<uint8_t>(mcap::Op::kDataEnd)) {
      end = at;
      // Stopping here leaves out Data End and whatever summary follows it.
      break;
    }
    at += mcap::kRecordPrefixSize + length;
  }
  if (first == 0 || end == 0) Die(std::string(in) + ": no Header or no Data End");
  Bytes head;
  mcap::ByteWriter<Bytes> w(head);
  mcap_test::PutFileStart(w, "mcap_test_file");
  // Attachment: log_time, create_time, name, media_type, data, crc 0.
  const std::string_view name = "padding";
  const std::string_view media = "application/octet-stream";
  // Strings carry a 4-byte length and the data an 8-byte one. With names of 7 and 24 bytes this is
  // 67 + size, so a size of 1000 gives 1067.
  const uint64_t content = 8 + 8 + 4 + name.size() + 4 + media.size() + 8 + size + 4;
  // Op and length are put by hand because the attachment's data never enters the buffer, yet the
  // length must count it.
  w.Put(static_cast<uint8_t>(mcap::Op::kAttachment));
  w.Put(content);
  w.Put(uint64_t{0});
  w.Put(uint64_t{0});
  w.PutString(name);
  w.PutString(media);
  w.Put(size);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Die(std::string(path) + ": " + std::strerror(errno));
  WriteAll(fd, head);
  // Seeking alone does not lengthen the file; the write of `rest` behind the gap does, and the gap
  // reads as zeros.
  if (lseek(fd, static_cast<off_t>(size), SEEK_CUR) < 0) Die("lseek");
  Bytes rest(4, 0);  // the attachment's CRC, not computed
  rest.insert(rest.end(), source.begin() + static_cast<std::ptrdiff_t>(first),
              source.begin() + static_cast<std::ptrdiff_t>(end));
  mcap::ByteWriter<Bytes> t(rest);
  mcap_test::PutFileEnd(t);
  WriteAll(fd, rest);
  close(fd);
}

int Peak(uint64_t megabytes, char** command) {
  const pid_t child = fork();
  if (child == 0) {
    execvp(command[0], command);
    // Reached only when execvp fails. _exit keeps the child from running the parent's exit
    // handlers or flushing its copied stdio buffers.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 rather than waitpid, as it also returns the resource usage of this child.
  if (child < 0 || wait4(child, &status, 0, &usage) != child) Die("cannot run the command");
  // The division rounds down, so 103423 KB counts as 100 MB and passes a limit of 100.
  const auto peak = static_cast<uint64_t>(usage.ru_maxrss) / 1024;  // kilobytes to megabytes
  // Checked before the exit status, so 98 is returned even when the command itself failed.
  if (peak > megabytes) {
    std::fprintf(stderr, "mcap_test_file: peak resident memory %llu MB, more than %llu MB\n",
                 static_cast<unsigned long long>(peak), static_cast<unsigned long long>(megabytes));
    return 98;
  }
  // A death by signal is reported as shells do: signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  // args leaves out the program name, so args[1] is argv[2]. The numbers and paths are taken from
  // argv, where they are C strings.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "bomb" && (args[1] == "zstd" || args[1] == "lz4")) {
    Bomb(args[1], std::strtoull(argv[3], nullptr, 10), argv[4]);
  } else if (args.size() == 4 && args[0] == "pad") {
    Pad(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);
  } else if (args.size() >= 3 && args[0] == "peak") {
    // argv ends with a null pointer, so its tail from argv[3] is already the list that execvp
    // needs.
    return Peak(std::strtoull(argv[2], nullptr, 10), argv + 3);
  } else {
    Die("usage: mcap_test_file bomb zstd|lz4 CLAIM OUT | pad IN SIZE OUT | peak MB COMMAND...");
  }
  return 0;
}
