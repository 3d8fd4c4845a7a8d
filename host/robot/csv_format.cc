/*
 * Both layouts append to the caller's string and share one helper for a frame's values, so their
 * field order cannot drift apart. The long form walks entry by entry, the wide form turns this
 * around and walks frame by frame across all column groups. No state is kept between calls, so the
 * caller must pass the wide rows a columnOf and columns that match the locators given to the
 * header.
 */
#include "host/robot/csv_format.h"

#include <charconv>

namespace robot {
namespace {

template <typename T>
void AppendNumber(T value, std::string& out) {
  // Room for the 20 digits of the largest uint64_t; to_chars writes no terminating zero, hence the
  // append up to result.ptr.
  char digits[24];
  const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// A frame's five values, comma-separated, in both layouts' order.
void AppendFrameValues(const Frame& frame, std::string& out) {
  AppendNumber(frame.value, out);
  out += ',';
  AppendNumber(frame.signal, out);
  out += ',';
  AppendNumber(frame.pwm, out);
  out += ',';
  AppendNumber(frame.refValue, out);
  out += ',';
  AppendNumber(frame.refSignal, out);
}

}  // namespace

void AppendCsvRows(const SensorRecord& record, std::string& out) {
  for (const Entry& entry : record.entries) {
    for (std::size_t k = 0; k < kFramesPerEntry; ++k) {
      const Frame& frame = entry.frames[k];
      AppendNumber(record.record, out);
      out += ',';
      // The sum is cut back to 32 bits, so numbering wraps: 4294967295 + 1 is written as 0.
      AppendNumber(static_cast<uint32_t>(entry.frameNumber + k), out);
      out += ',';
      out += entry.locator;
      out += ',';
      AppendNumber(k, out);
      out += ',';
      AppendFrameValues(frame, out);
      out += '\n';
    }
  }
}

std::string WideHeader(const std::vector<std::string>& locators) {
  std::string header(kWideFixedColumns);
  for (const std::string& locator : locators) {
    for (const std::string_view field : kWideFields) {
      header.append(",").append(locator).append("/").append(field);
    }
  }
  return header;
}

void AppendWideRows(const SensorRecord& record, uint64_t frame0Micros,
                    const std::vector<std::size_t>& columnOf, std::size_t columns,
                    std::string& out) {
  // Per column group, the entry that fills it, if any.
  std::vector<const Entry*> entryAt(columns, nullptr);
  for (std::size_t e = 0; e < record.entries.size(); ++e) {
    // Each index must be below columns; if two entries share a group, the later one wins.
    entryAt[columnOf[e]] = &record.entries[e];
  }
  constexpr uint64_t kFrameMicros = 8000;
  for (std::size_t k = 0; k < kFramesPerEntry; ++k) {
    const uint64_t micros = frame0Micros + k * kFrameMicros;
    AppendNumber(micros / 1'000'000, out);
    out += '.';
    // Adding 1'000'000 keeps leading zeros: 32000 gives "1032000", and skipping the first digit
    // leaves "032000".
    const std::string fraction = std::to_string(1'000'000 + micros % 1'000'000);
    out.append(fraction, 1, 6);
    out += ',';
    AppendNumber(record.record, out);
    for (const Entry* entry : entryAt) {
      if (entry == nullptr) {
        // One comma per field, as each field brings its own leading comma, keeps later groups
        // aligned.
        out.append(kWideFields.size(), ',');
        continue;
      }
      const Frame& frame = entry->frames[k];
      out += ',';
      AppendNumber(static_cast<uint32_t>(entry->frameNumber + k), out);
      out += ',';
      AppendFrameValues(frame, out);
    }
    out += '\n';
  }
}

}  // namespace robot
