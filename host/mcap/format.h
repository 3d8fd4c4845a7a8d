// The MCAP container, major version 0: the magic, the record opcodes and
// the little-endian primitives records are made of. Records are
// opcode:u8 | length:u64 | content, with no alignment or padding anywhere.
#ifndef HOST_MCAP_FORMAT_H_
#define HOST_MCAP_FORMAT_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace mcap {

static_assert(std::endian::native == std::endian::little);

inline constexpr std::array<uint8_t, 8> kMagic = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};
// The opcode and the content length in front of every record.
inline constexpr std::size_t kRecordPrefixSize = 9;
// Footer content: summary_start, summary_offset_start, summary_crc.
inline constexpr std::size_t kFooterContentSize = 20;
inline constexpr std::size_t kDataEndContentSize = 4;
// Message: channel_id, sequence, log_time, publish_time before the data.
inline constexpr std::size_t kMessagePrefixSize = 22;

enum class Op : uint8_t {
  kHeader = 0x01,
  kFooter = 0x02,
  kSchema = 0x03,
  kChannel = 0x04,
  kMessage = 0x05,
  kChunk = 0x06,
  kMessageIndex = 0x07,
  kChunkIndex = 0x08,
  kAttachment = 0x09,
  kAttachmentIndex = 0x0A,
  kStatistics = 0x0B,
  kMetadata = 0x0C,
  kMetadataIndex = 0x0D,
  kSummaryOffset = 0x0E,
  kDataEnd = 0x0F,
};

// The Metadata record that says what run made a recording, and the key of
// the run's time origin in it (decimal nanoseconds since the Unix epoch),
// which a replay of the file keeps.
inline constexpr std::string_view kRunMetadataName = "robothost";
inline constexpr std::string_view kTimeOriginKey = "time_origin_ns";

// The profile and library a recording's header names.
inline constexpr std::string_view kProfile = "ros2";
inline constexpr std::string_view kLibrary = "robothost";

// The bytes records are written into: a vector of bytes whose growth leaves
// the new bytes as they are (the writer fills every byte it makes room for,
// and clearing them first cost as much as the writing), and whose size
// moves by a compare and an add.
class WriteBuffer {
 public:
  WriteBuffer() = default;
  WriteBuffer(std::initializer_list<uint8_t> bytes) { insert(end(), bytes.begin(), bytes.end()); }
  WriteBuffer(WriteBuffer&&) noexcept = default;
  WriteBuffer& operator=(WriteBuffer&&) noexcept = default;
  WriteBuffer(const WriteBuffer& other) { insert(end(), other.begin(), other.end()); }
  WriteBuffer& operator=(const WriteBuffer& other) {
    if (this != &other) {
      clear();
      insert(end(), other.begin(), other.end());
    }
    return *this;
  }

  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + size_; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }
  uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  uint8_t operator[](std::size_t i) const { return bytes_[i]; }

  void clear() { size_ = 0; }
  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[capacity]);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }
  // New bytes are left unset.
  void resize(std::size_t size) {
    if (size > capacity_) reserve(std::max(size, capacity_ * 2));
    size_ = size;
  }
  // Appends [first, last); where must be end().
  template <typename It>
  void insert([[maybe_unused]] const uint8_t* where, It first, It last) {
    assert(where == end());
    const std::size_t at = size_;
    const auto count = static_cast<std::size_t>(std::distance(first, last));
    resize(at + count);
    std::copy(first, last, data() + at);
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Appends records to a byte buffer. A record is begun, its fields put, and
// ended, which fills in the content length.
template <typename Out>
class ByteWriter {
 public:
  explicit ByteWriter(Out& out) : out_(out) {}

  template <typename T>
  requires std::is_integral_v<T>
  void Put(T value) {
    const std::size_t at = out_.size();
    out_.resize(at + sizeof value);
    std::memcpy(out_.data() + at, &value, sizeof value);
  }
  void PutBytes(std::span<const uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void PutBytes(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }
  void PutString(std::string_view text) {
    Put(static_cast<uint32_t>(text.size()));
    PutBytes(text);
  }

  // Writes the opcode and a length to be filled in by End.
  void Begin(Op op) {
    Put(static_cast<uint8_t>(op));
    begun_ = out_.size();
    Put(uint64_t{0});
  }
  void End() {
    const uint64_t length = out_.size() - begun_ - sizeof(uint64_t);
    std::memcpy(out_.data() + begun_, &length, sizeof length);
  }

  // A map or array is prefixed with the byte length of its entries.
  std::size_t BeginLength() {
    const std::size_t at = out_.size();
    Put(uint32_t{0});
    return at;
  }
  void EndLength(std::size_t at) {
    const auto length = static_cast<uint32_t>(out_.size() - at - sizeof(uint32_t));
    std::memcpy(out_.data() + at, &length, sizeof length);
  }

 private:
  Out& out_;
  std::size_t begun_ = 0;
};

// Reads fields from a record's content; every Get fails, and the reader
// stays failed, once a field would run past the end.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  bool Ok() const { return ok_; }
  std::size_t Offset() const { return at_; }
  std::size_t Left() const { return data_.size() - at_; }

  template <typename T>
  requires std::is_integral_v<T>
  bool Get(T& value) {
    if (!ok_ || Left() < sizeof value) return ok_ = false;
    std::memcpy(&value, data_.data() + at_, sizeof value);
    at_ += sizeof value;
    return true;
  }
  bool GetBytes(std::size_t n, std::span<const uint8_t>& bytes) {
    if (!ok_ || Left() < n) return ok_ = false;
    bytes = data_.subspan(at_, n);
    at_ += n;
    return true;
  }
  // uint32 length, then that many bytes.
  bool GetString(std::string_view& text) {
    uint32_t n = 0;
    std::span<const uint8_t> bytes;
    if (!Get(n) || !GetBytes(n, bytes)) return false;
    text = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }
  std::span<const uint8_t> Rest() {
    const std::span<const uint8_t> rest = data_.subspan(at_);
    at_ = data_.size();
    return rest;
  }

 private:
  std::span<const uint8_t> data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace mcap

#endif  // HOST_MCAP_FORMAT_H_
