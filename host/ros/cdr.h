// Plain CDR (XCDR1, little-endian) as ROS 2 messages travel: a 4-byte
// encapsulation header, then the fields in order, each aligned to its own
// size counted from the first byte after the header. Nested messages add no
// header or alignment of their own, so a message is written field by field.
#ifndef HOST_ROS_CDR_H_
#define HOST_ROS_CDR_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ros {

static_assert(std::endian::native == std::endian::little);

inline constexpr std::size_t kCdrHeaderSize = 4;

// Writes one payload into out, replacing what it held; out keeps its
// storage, so a reused buffer allocates nothing once it is large enough.
class CdrWriter {
 public:
  explicit CdrWriter(std::vector<uint8_t>& out) : out_(out) {
    out_.assign({0x00, 0x01, 0x00, 0x00});  // CDR_LE, no options
  }

  template <typename T>
  requires std::is_arithmetic_v<T>
  void Put(T value) {
    Align(sizeof value);
    const std::size_t at = out_.size();
    out_.resize(at + sizeof value);
    std::memcpy(out_.data() + at, &value, sizeof value);
  }

  // The byte count with its terminator, the bytes, then the terminator.
  void PutString(std::string_view text) {
    Put(static_cast<uint32_t>(text.size() + 1));
    out_.insert(out_.end(), text.begin(), text.end());
    out_.push_back(0);
  }

 private:
  void Align(std::size_t size) {
    while ((out_.size() - kCdrHeaderSize) % size != 0) out_.push_back(0);
  }
  std::vector<uint8_t>& out_;
};

// Lays a payload out field by field into a place of its exact size, found
// by the same fields laid out with kMeasure first: a message of many fields
// goes straight where a sink keeps it, with no buffer between.
enum class CdrPass { kMeasure, kWrite };

template <CdrPass kPass>
class CdrLayout {
 public:
  // kMeasure: no bytes. kWrite: out has the size the measure gave.
  explicit CdrLayout(std::span<uint8_t> out = {}) : out_(out) {
    static constexpr uint8_t kHeader[kCdrHeaderSize] = {0x00, 0x01, 0x00, 0x00};
    if constexpr (kPass == CdrPass::kWrite) std::memcpy(out_.data(), kHeader, sizeof kHeader);
  }

  template <typename T>
  requires std::is_arithmetic_v<T>
  void Put(T value) {
    Align(sizeof value);
    if constexpr (kPass == CdrPass::kWrite) std::memcpy(out_.data() + at_, &value, sizeof value);
    at_ += sizeof value;
  }
  void PutString(std::string_view text) {
    Put(static_cast<uint32_t>(text.size() + 1));
    if constexpr (kPass == CdrPass::kWrite) {
      if (!text.empty()) std::memcpy(out_.data() + at_, text.data(), text.size());
      out_[at_ + text.size()] = 0;
    }
    at_ += text.size() + 1;
  }
  // The payload's size so far, its header included.
  std::size_t Size() const { return at_; }

 private:
  void Align(std::size_t size) {
    const std::size_t pad = (size - (at_ - kCdrHeaderSize) % size) % size;
    if constexpr (kPass == CdrPass::kWrite) std::memset(out_.data() + at_, 0, pad);
    at_ += pad;
  }
  std::span<uint8_t> out_;
  std::size_t at_ = kCdrHeaderSize;
};

// Reads one payload, little- or big-endian as its header says. Every Get
// fails, and the reader stays failed, once a field would run past the end.
class CdrReader {
 public:
  explicit CdrReader(std::span<const uint8_t> data) : data_(data) {
    ok_ = data.size() >= kCdrHeaderSize && data[0] == 0x00 && data[1] <= 0x01;
    bigEndian_ = ok_ && data[1] == 0x00;
    at_ = kCdrHeaderSize;
  }

  // False once the header did not name plain CDR or a Get ran past the end.
  bool Ok() const { return ok_; }

  template <typename T>
  requires std::is_arithmetic_v<T>
  bool Get(T& value) {
    if (!ok_) return false;
    while ((at_ - kCdrHeaderSize) % sizeof value != 0) ++at_;
    if (at_ > data_.size() || data_.size() - at_ < sizeof value) {
      ok_ = false;
      return false;
    }
    std::memcpy(&value, data_.data() + at_, sizeof value);
    if (bigEndian_) value = Swapped(value);
    at_ += sizeof value;
    return true;
  }

 private:
  template <typename T>
  static T Swapped(T value) {
    uint8_t bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    for (std::size_t i = 0; i < sizeof value / 2; ++i)
      std::swap(bytes[i], bytes[sizeof value - 1 - i]);
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

  std::span<const uint8_t> data_;
  std::size_t at_ = 0;
  bool ok_ = false;
  bool bigEndian_ = false;
};

}  // namespace ros

#endif  // HOST_ROS_CDR_H_
