/*
 * Turns a record into CSV text by appending to the caller's string, which keeps what it already
 * holds.
 */
#include "host/robot/csv_format.h"

#include <charconv>

namespace robot {
namespace {

template <typename T>
void AppendNumber(T value, std::string& out) {
  // A 64-bit integer needs at most 20 characters, sign included, so the conversion result needs no
  // error check.
  char digits[24];
  const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

void AppendCsvRows(const SensorRecord& record, std::string& out) {
  for (const Entry& entry : record.entries) {
    for (std::size_t k = 0; k < kFramesPerEntry; ++k) {
      const Frame& frame = entry.frames[k];
      AppendNumber(record.record, out);
      out += ',';
      // The cast keeps the sum to 32 bits: frame 4294967295 is followed by 0, not 4294967296.
      AppendNumber(static_cast<uint32_t>(entry.frameNumber + k), out);
      out += ',';
      out += entry.locator;
      out += ',';
      AppendNumber(k, out);
      out += ',';
      AppendNumber(frame.value, out);
      out += ',';
      AppendNumber(frame.signal, out);
      out += ',';
      AppendNumber(frame.pwm, out);
      out += ',';
      AppendNumber(frame.refValue, out);
      out += ',';
      AppendNumber(frame.refSignal, out);
      out += '\n';
    }
  }
}

}  // namespace robot
