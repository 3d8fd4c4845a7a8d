// Reads an MCAP file from front to back, checking it as it goes, and hands
// each Schema, Channel and Message to a visitor, the messages of a chunk
// after it has been decompressed and its CRC checked. The file is read a
// record at a time, from memory or through an Input (a file read at
// offsets), so what is held at once is bounded by the largest record the
// reader takes, not by the file.
// The first fault ends the reading with one line "byte N: WHAT IS WRONG",
// N being the file offset of the record at fault (for a record inside a
// chunk, the chunk's, with the record's place in the chunk in the text).
#ifndef HOST_MCAP_READER_H_
#define HOST_MCAP_READER_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mcap {

struct Schema {
  uint16_t id = 0;
  std::string name;
  std::string encoding;
  std::string data;
  friend bool operator==(const Schema&, const Schema&) = default;
};

struct Channel {
  uint16_t id = 0;
  uint16_t schemaId = 0;
  std::string topic;
  std::string messageEncoding;
  std::vector<std::pair<std::string, std::string>> metadata;  // in file order
  friend bool operator==(const Channel&, const Channel&) = default;
};

struct MessageView {
  uint16_t channelId = 0;
  uint32_t sequence = 0;
  uint64_t logTime = 0;
  uint64_t publishTime = 0;
  std::span<const uint8_t> data;
};

class Visitor {
 public:
  virtual ~Visitor() = default;
  // Each returns "" or what is wrong with the record, which ends the reading.
  // A schema or channel is handed over once, at its first record; the
  // message's channel has been handed over before it.
  virtual std::string OnSchema(const Schema& schema) {
    (void)schema;
    return "";
  }
  virtual std::string OnChannel(const Channel& channel, const Schema* schema) = 0;
  virtual std::string OnMessage(const MessageView& message) = 0;
  // A Metadata record of the data section, when it is small enough to be
  // held (64 KiB; a larger one is passed over): its name and entries in
  // file order.
  virtual std::string OnMetadata(
      std::string_view name,
      const std::vector<std::pair<std::string_view, std::string_view>>& entries) {
    (void)name;
    (void)entries;
    return "";
  }
  // After the last message of a chunk whose records were all good.
  virtual std::string OnChunkEnd() { return ""; }
};

// The largest chunk, uncompressed, that a reader takes. robothost's own
// chunks hold at most 2 MiB of records and one record or console line more
// (mcap_sink.h), so this is four times what it writes; a chunk that claims
// more is refused before anything is decompressed.
inline constexpr uint64_t kMaxChunkSize = uint64_t{8} << 20;
// The largest record the reader holds in memory: a chunk of kMaxChunkSize
// and its fields, whatever its compression adds. Records the reader does
// not look into (attachments, metadata, indexes, unknown opcodes) may be
// any size: they are passed over, not read.
inline constexpr uint64_t kMaxRecordSize = 2 * kMaxChunkSize;

// Where the reader takes a file's bytes from.
class Input {
 public:
  virtual ~Input() = default;
  virtual uint64_t Size() const = 0;
  // Fills out with the bytes at offset, all within Size(). Returns "" or
  // "cannot read: REASON".
  virtual std::string ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
};

// Bytes held in memory.
class SpanInput final : public Input {
 public:
  explicit SpanInput(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  std::string ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return "";
  }

 private:
  std::span<const uint8_t> bytes_;
};

// A file open for reading, read with pread at the size it had when it was
// looked at.
class FdInput final : public Input {
 public:
  FdInput(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t Size() const override { return size_; }
  std::string ReadAt(uint64_t offset, std::span<uint8_t> out) override;

 private:
  int fd_;
  uint64_t size_;
};

// Returns "" or "byte N: WHAT IS WRONG", for example
//   byte 0: not an MCAP file
//   byte 8: the first record is not a Header
//   byte N: truncated: a record of L bytes runs past the end of the file
//   byte N: truncated: the file ends without a Footer
//   byte N: chunk CRC is 0xSTORED, the records give 0xCOMPUTED
//   byte N: in the chunk at byte M: a Message on channel C, which no
//           Channel record before it defines
//   byte N: a Chunk record of L bytes, more than the 16777216 this reader takes
// or, from an Input that fails, "cannot read: REASON".
std::string Read(std::span<const uint8_t> file, Visitor& visitor);
std::string Read(Input& input, Visitor& visitor);

// What the reading found of the file's structure, as far as it got.
struct Structure {
  uint64_t chunks = 0;  // whole chunks, decompressed and checked
  std::vector<std::pair<std::string, uint64_t>> compressions;  // name ("" none), chunks
  bool dataEnd = false;
  uint32_t dataCrc = 0;  // as stored; 0: not computed (checked when not 0)
  bool summary = false;  // a summary section (schemas, channels, statistics, indexes)
  bool statistics = false;
  uint64_t statisticsMessages = 0;  // message_count of the Statistics record
  bool footer = false;              // with the closing magic after it
  uint32_t summaryCrc = 0;          // as stored; 0: not computed
};
std::string Read(Input& input, Visitor& visitor, Structure& structure);

// The same reading a step at a time, for a reader that takes the file's
// messages as it needs them: each Step reads the magic or one top-level
// record (a chunk with all its messages); false once the file is done, with
// Fault() "" at a good end or as Read returns it.
class SteppedReader {
 public:
  SteppedReader(Input& input, Visitor& visitor);
  ~SteppedReader();
  SteppedReader(const SteppedReader&) = delete;
  SteppedReader& operator=(const SteppedReader&) = delete;

  bool Step();
  const std::string& Fault() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mcap

#endif  // HOST_MCAP_READER_H_
