// A fuzz input read as a stream of choices, shared by every fuzz target.
//
// Every read takes bytes from the front and gives 0 once the input is used
// up, so every input is a valid sequence of steps and a short one simply
// stops early.
#ifndef TESTS_FUZZ_FUZZ_INPUT_H_
#define TESTS_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzing {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return at_ >= size_; }
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  uint64_t U64() { return U32() | (static_cast<uint64_t>(U32()) << 32); }
  // At most n bytes, fewer at the end of the input.
  std::vector<uint8_t> Take(size_t n) {
    const size_t k = n < size_ - at_ ? n : size_ - at_;
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + k);
    at_ += k;
    return out;
  }
  // Mostly a multiple of 16 below 4 KB; sometimes a 16-bit value, any value,
  // or one just below 2^32, where offset + size wraps.
  uint32_t Small32() {
    const uint8_t b = U8();
    if (b < 0xF0) return b * 16u;
    if (b < 0xFD) return U16();
    if (b == 0xFD) return U32();
    return 0xFFFFFFFFu - U8();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// One step of a fuzz run; it reads what it needs from the input.
using Operation = void (*)(Input&);

// Runs the operations that the input picks, one byte each (modulo the
// table's length), until the input is used up. An operation listed twice is
// picked twice as often.
template <size_t N>
void RunOperations(Input& in, const Operation (&operations)[N]) {
  while (!in.Empty()) operations[in.U8() % N](in);
}

}  // namespace fuzzing

#endif  // TESTS_FUZZ_FUZZ_INPUT_H_
