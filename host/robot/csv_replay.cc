/*
 * Turns CSV text into a checked StoredRecording, from which the replay then serves its records.
 * Load and ParseCsv differ only in where the text comes from: both pass each line through
 * TextLines to a Parser. The Parser gathers the rows of one record in slots; a row with a higher
 * record number, or Finish after the last line, closes that record, checks it as a whole and adds
 * it to the recording. A fault puts its message in the caller's error string and returns false,
 * and the partly filled replay is then dropped.
 */
#include "host/robot/csv_replay.h"

#include <cassert>
#include <functional>
#include <limits>
#include <map>
#include <type_traits>

#include "host/robot/csv_format.h"
#include "host/robot/text_lines.h"

namespace robot {
namespace {

// The most of a field that a message repeats.
constexpr std::size_t kMaxShownField = 40;

constexpr std::array<std::string_view, kCsvColumns> kColumnNames{
    "record", "frame_number", "locator",   "frame",     "value",
    "signal", "pwm",          "ref_value", "ref_signal"};
// The values are positions in a row and index both the split fields and kColumnNames, so the three
// must keep the same order.
enum Column {
  kRecord,
  kFrameNumber,
  kLocator,
  kFrameColumn,
  kValue,
  kSignal,
  kPwm,
  kRefValue,
  kRefSignal
};

}  // namespace

// Keeps its state from line to line. Each locator has one index, given by the recording, which
// index_ finds by name and which selects its elements in recordOf_ and slotOf_. The recording and
// the error string are held by reference and the name as a view, so all three must outlive the
// parser.
class CsvReplay::Parser {
 public:
  Parser(StoredRecording& recording, std::string_view name, std::string& error)
      : recording_(recording), name_(name), error_(error) {}

  bool Line(std::size_t line, std::string_view row) {
    // Kept for Finish, which tells an empty file (still 0) from one with a header line only.
    lines_ = line;
    if (line == 1) return row == kCsvHeader ? true : HeaderFault();
    if (row.empty()) return Fail(line, "empty line");
    return Row(line, row);
  }

  // After the last line.
  bool Finish() {
    if (lines_ == 0) {
      error_ = std::string(name_) + ": the file is empty";
      return false;
    }
    // No further row comes to close the last record, so it is checked and stored here, before the
    // records are counted.
    if (open_ && !Close()) return false;
    if (recording_.RecordCount() == 0) return Fail(1, "no records after the header line");
    return true;
  }

 private:
  // One locator's rows within the record being read.
  struct Slot {
    uint32_t locatorIndex = 0;
    // A missing frame has no line of its own, so its fault is reported on this one.
    std::size_t firstLine = 0;
    std::array<bool, kFramesPerEntry> seen{};
    std::array<uint32_t, kFramesPerEntry> frameNumber{};
    std::array<std::size_t, kFramesPerEntry> line{};
    std::array<Frame, kFramesPerEntry> frames{};
  };

  // A field as a message shows it: a number of any length is refused, and
  // its message stays one short line.
  static std::string Shown(std::string_view column, std::string_view text, std::string_view open,
                           std::string_view close) {
    // For column "pwm" and text "x", the open and close parts that Number passes give: pwm: "x" is
    // not a number.
    std::string shown(column);
    shown.append(": ").append(open);
    shown.append(text.substr(0, kMaxShownField));
    if (text.size() > kMaxShownField) shown.append("...");
    return shown.append(close);
  }

  bool HeaderFault() {
    return Fail(1, "the header line is not \"" + std::string(kCsvHeader) + "\"");
  }

  bool Fail(std::size_t line, const std::string& what) {
    error_ = std::string(name_) + ":" + std::to_string(line) + ": " + what;
    return false;
  }

  // Reads column's text as an integer of type T within [min, max].
  template <typename T>
  bool Number(std::size_t line, Column column, std::string_view text, T& out,
              T min = std::numeric_limits<T>::min(), T max = std::numeric_limits<T>::max()) {
    // With 0 inside the range, a negative number needs checking against min only and any other
    // against max only.
    assert(min <= 0 && max >= 0);
    const std::string_view columnName = kColumnNames[column];
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    // Catches an empty field and a lone "-", neither of which has a digit.
    if (i == text.size()) {
      return Fail(line, Shown(columnName, text, "\"", "\" is not a number"));
    }
    uint64_t magnitude = 0;
    bool tooLarge = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c < '0' || c > '9') {
        return Fail(line, Shown(columnName, text, "\"", "\" is not a number"));
      }
      const auto digit = static_cast<uint64_t>(c - '0');
      // Tested before multiplying, so magnitude never wraps. For 18446744073709551616 the last
      // step has magnitude 1844674407370955161 and digit 6; the limit is then 1844674407370955160,
      // so the number is too large, while a final 5 would still fit. The loop goes on after that,
      // so a later letter still makes the field "not a number".
      if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
        tooLarge = true;
      } else {
        magnitude = magnitude * 10 + digit;
      }
    }
    // Every range here holds 0, so "-0" is 0 wherever it appears.
    bool inRange = !tooLarge;
    if (inRange && negative && magnitude != 0) {
      if constexpr (std::is_signed_v<T>) {
        // Widened before negating, because the least int32_t, -2147483648, has no positive
        // counterpart in 32 bits. As a 64-bit value it gives 2147483648, so -2147483648 passes and
        // -2147483649 does not.
        inRange = magnitude <= static_cast<uint64_t>(-static_cast<int64_t>(min));
      } else {
        inRange = false;
      }
    } else if (inRange) {
      inRange = magnitude <= static_cast<uint64_t>(max);
    }
    if (!inRange) {
      return Fail(line, Shown(columnName, text, "", " is out of range ") + std::to_string(min) +
                            ".." + std::to_string(max));
    }
    out = negative ? static_cast<T>(-static_cast<int64_t>(magnitude)) : static_cast<T>(magnitude);
    return true;
  }

  bool Row(std::size_t line, std::string_view row) {
    std::array<std::string_view, kCsvColumns> fields;
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = row.find(',', start);
      const std::size_t end = comma == std::string_view::npos ? row.size() : comma;
      // Fields past the ninth are counted but not stored, so the message gives the true number of
      // columns. A trailing comma adds an empty field: "1,2," counts as three.
      if (count < kCsvColumns) fields[count] = row.substr(start, end - start);
      ++count;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (count != kCsvColumns) {
      return Fail(line, "expected " + std::to_string(kCsvColumns) + " columns, found " +
                            std::to_string(count));
    }

    uint64_t record = 0;
    uint32_t frameNumber = 0;
    uint32_t k = 0;
    Frame frame;
    // All fields are checked, from left to right, before the state of the open record is touched.
    // A bad field in the first row of a new record is therefore reported ahead of a frame missing
    // from the record before it.
    if (!Number(line, kRecord, fields[kRecord], record) ||
        !Number(line, kFrameNumber, fields[kFrameNumber], frameNumber)) {
      return false;
    }
    const std::string_view locator = fields[kLocator];
    if (const std::string_view fault = CheckLocator(locator); !fault.empty()) {
      return Fail(line, std::string(fault));
    }
    // T is named because the literal 0 is an int and would conflict with k when the type is
    // deduced.
    if (!Number<uint32_t>(line, kFrameColumn, fields[kFrameColumn], k, 0, kFramesPerEntry - 1) ||
        !Number(line, kValue, fields[kValue], frame.value) ||
        !Number(line, kSignal, fields[kSignal], frame.signal) ||
        !Number(line, kPwm, fields[kPwm], frame.pwm) ||
        !Number(line, kRefValue, fields[kRefValue], frame.refValue) ||
        !Number(line, kRefSignal, fields[kRefSignal], frame.refSignal)) {
      return false;
    }

    if (open_ && record != record_) {
      if (record < record_) {
        return Fail(line, "record " + std::to_string(record) + " after record " +
                              std::to_string(record_) + ": record numbers must increase");
      }
      if (!Close()) return false;
    }
    if (!open_) {
      open_ = true;
      record_ = record;
      // Counts from 1, so the 0 that Intern stores for a new locator matches no record. Since the
      // ordinal changes with each record, recordOf_ needs no clearing in between.
      ++ordinal_;
      slots_.clear();
    }

    const auto found = index_.find(locator);
    if (found == index_.end() && recording_.Locators().size() == kMaxEntries) {
      // The publisher opens every locator of the file and carries at most
      // this many; a record cannot have more than the file.
      return Fail(line, "more than " + std::to_string(kMaxEntries) + " locators in the file");
    }
    const uint32_t index = found != index_.end() ? found->second : Intern(locator);
    // The locator's first row in this record. In the third record ordinal_ is 3; a locator last
    // seen in the first still has 1 and gets a new slot, whose position is the size of slots_
    // before it grows.
    if (recordOf_[index] != ordinal_) {
      recordOf_[index] = ordinal_;
      slotOf_[index] = slots_.size();
      slots_.emplace_back();
      slots_.back().locatorIndex = index;
      slots_.back().firstLine = line;
    }
    // Taken only after the slot has been appended, since growing the vector may move its elements.
    Slot& slot = slots_[slotOf_[index]];
    // A locator's rows may come in any frame order and be mixed with those of other locators; only
    // a repeated frame is refused here.
    if (slot.seen[k]) {
      return Fail(line, "second row for frame " + std::to_string(k) + " of " +
                            std::string(locator) + " in record " + std::to_string(record));
    }
    slot.seen[k] = true;
    slot.frameNumber[k] = frameNumber;
    slot.line[k] = line;
    slot.frames[k] = frame;
    return true;
  }

  // Adds one element per locator to recordOf_ and slotOf_, so the indices from AddLocator must run
  // 0, 1, 2 and so on in step with them.
  uint32_t Intern(std::string_view locator) {
    const uint32_t index = recording_.AddLocator(locator);
    index_.emplace(std::string(locator), index);
    recordOf_.push_back(0);
    slotOf_.push_back(0);
    return index;
  }

  // Checks the record just read and keeps it.
  bool Close() {
    open_ = false;
    for (const Slot& slot : slots_) {
      const std::string& locator = recording_.Locators()[slot.locatorIndex];
      for (std::size_t k = 0; k < kFramesPerEntry; ++k) {
        if (!slot.seen[k]) {
          return Fail(slot.firstLine, locator + " in record " + std::to_string(record_) +
                                          " has no frame " + std::to_string(k));
        }
      }
      for (std::size_t k = 1; k < kFramesPerEntry; ++k) {
        // The cast makes the sum wrap at 32 bits: if frame 0 has number 4294967294, frames 1 to 3
        // must have 4294967295, 0 and 1.
        const auto expected = static_cast<uint32_t>(slot.frameNumber[0] + k);
        if (slot.frameNumber[k] != expected) {
          return Fail(slot.line[k], "frame_number: frame " + std::to_string(k) + " of " + locator +
                                        " in record " + std::to_string(record_) + " is " +
                                        std::to_string(slot.frameNumber[k]) + ", expected " +
                                        std::to_string(expected) + " (frame 0's + " +
                                        std::to_string(k) + ")");
        }
      }
    }
    recording_.BeginRecord(record_);
    // Entries are added in the order in which their locators first appeared in the record, not in
    // index order.
    for (const Slot& slot : slots_) {
      recording_.AddEntry(slot.locatorIndex, slot.frameNumber[0], slot.frames);
    }
    return true;
  }

  StoredRecording& recording_;
  std::string_view name_;
  std::string& error_;
  std::map<std::string, uint32_t, std::less<>> index_;
  // Per locator: the ordinal of the last record that has it, and its slot there.
  std::vector<std::size_t> recordOf_;
  std::vector<std::size_t> slotOf_;
  std::size_t lines_ = 0;
  bool open_ = false;
  uint64_t record_ = 0;
  std::size_t ordinal_ = 0;
  std::vector<Slot> slots_;
};

std::unique_ptr<CsvReplay> CsvReplay::Load(const std::string& path, Loop loop, std::string& error,
                                           TextLimits limits) {
  std::unique_ptr<CsvReplay> replay(new CsvReplay(loop));
  Parser parser(replay->recording_, path, error);
  TextLines lines(path, limits, error);
  const auto line = [&parser](std::size_t n, std::string_view row) { return parser.Line(n, row); };
  // Finish runs only when the reading succeeded; otherwise its own message could replace the one
  // that tells why the reading stopped.
  if (!lines.ReadFile(path, line) || !parser.Finish()) return nullptr;
  return replay;
}

std::unique_ptr<CsvReplay> CsvReplay::ParseCsv(std::string_view text, std::string_view name,
                                               Loop loop, std::string& error, TextLimits limits) {
  std::unique_ptr<CsvReplay> replay(new CsvReplay(loop));
  Parser parser(replay->recording_, name, error);
  TextLines lines(name, limits, error);
  const auto line = [&parser](std::size_t n, std::string_view row) { return parser.Line(n, row); };
  if (!lines.ReadText(text, line) || !parser.Finish()) return nullptr;
  return replay;
}

}  // namespace robot
