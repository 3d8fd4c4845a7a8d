#include "host/robot/csv_replay.h"

#include <algorithm>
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

// Indexed by Column, so both lists must keep the same order; number faults in wide rows take their
// column names from here too.
constexpr std::array<std::string_view, kCsvColumns> kColumnNames{
    "record", "frame_number", "locator",   "frame",     "value",
    "signal", "pwm",          "ref_value", "ref_signal"};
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

// Keeps references to the recording and the error string and a view of the name, so all three must
// outlive it.
class CsvReplay::Parser {
 public:
  Parser(StoredRecording& recording, std::string_view name, std::string& error)
      : recording_(recording), name_(name), error_(error) {}

  bool Line(std::size_t line, std::string_view row) {
    lines_ = line;
    if (line == 1) {
      if (row == kCsvHeader) return true;
      if (row.substr(0, kWideFixedColumns.size()) == kWideFixedColumns) return WideHeader(row);
      return HeaderFault();
    }
    if (row.empty()) return Fail(line, "empty line");
    return wide_ ? WideRow(line, row) : Row(line, row);
  }

  bool Wide() const { return wide_; }

  // After the last line.
  bool Finish() {
    if (lines_ == 0) {
      error_ = std::string(name_) + ": the file is empty";
      return false;
    }
    // No later row comes to close the last record, so it is checked and stored here.
    if (open_ && !Close()) return false;
    if (recording_.RecordCount() == 0) return Fail(1, "no records after the header line");
    return true;
  }

 private:
  // One locator's rows within the record being read.
  struct Slot {
    uint32_t locatorIndex = 0;
    // A missing frame has no row of its own, so its fault is reported on this line.
    std::size_t firstLine = 0;
    // Zero is a valid frame number and value, so presence needs its own flags.
    std::array<bool, kFramesPerEntry> seen{};
    std::array<uint32_t, kFramesPerEntry> frameNumber{};
    std::array<std::size_t, kFramesPerEntry> line{};
    std::array<Frame, kFramesPerEntry> frames{};
  };

  // A field as a message shows it: a number of any length is refused, and
  // its message stays one short line.
  static std::string Shown(std::string_view column, std::string_view text, std::string_view open,
                           std::string_view close) {
    std::string shown(column);
    shown.append(": ").append(open);
    shown.append(text.substr(0, kMaxShownField));
    if (text.size() > kMaxShownField) shown.append("...");
    return shown.append(close);
  }

  // The record's slot of the locator at index, begun at line when the
  // record has had no row of it yet.
  Slot& SlotOf(uint32_t index, std::size_t line) {
    // Comparing ordinals spares clearing the per-locator tables for each record. Intern sets
    // recordOf_ to 0 and the first record has ordinal 1, so a new locator never looks present; the
    // record number would not do, as it may itself be 0. The reference returned holds only until
    // the next slot is added.
    if (recordOf_[index] != ordinal_) {
      recordOf_[index] = ordinal_;
      slotOf_[index] = slots_.size();
      slots_.emplace_back();
      slots_.back().locatorIndex = index;
      slots_.back().firstLine = line;
    }
    return slots_[slotOf_[index]];
  }

  bool HeaderFault() {
    return Fail(1, "the header line is not \"" + std::string(kCsvHeader) + "\"");
  }
  bool WideHeaderFault() {
    return Fail(1,
                "the header line is not \"time,record\" and the columns LOCATOR/frame_number, "
                "LOCATOR/value, LOCATOR/signal, LOCATOR/pwm, LOCATOR/ref_value, "
                "LOCATOR/ref_signal of each locator");
  }

  // Splits a row at its commas; false when it has not count fields.
  bool Split(std::size_t line, std::string_view row, std::size_t count) {
    fields_.clear();
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = row.find(',', start);
      const std::size_t end = comma == std::string_view::npos ? row.size() : comma;
      // Keeps at most one field beyond count, enough to show that the row is too long: with count
      // 8, a row of 20 fields leaves 9 here, and the commas are counted again for the message. The
      // fields are views into row and last no longer than it does.
      if (fields_.size() <= count) fields_.push_back(row.substr(start, end - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (fields_.size() == count) return true;
    std::size_t found = 1;
    for (const char c : row) found += c == ',' ? 1 : 0;
    return Fail(line,
                "expected " + std::to_string(count) + " columns, found " + std::to_string(found));
  }

  // time,record, then LOCATOR/frame_number ... LOCATOR/ref_signal per
  // locator; the locators are the file's, in column order.
  bool WideHeader(std::string_view header) {
    wide_ = true;
    std::string_view rest = header.substr(kWideFixedColumns.size());
    // A header with no column groups skips this loop and is accepted; if no rows follow, Finish
    // refuses the file for having no records.
    while (!rest.empty()) {
      std::string locator;
      for (std::size_t f = 0; f < kWideFields.size(); ++f) {
        if (rest.empty() || rest[0] != ',') return WideHeaderFault();
        rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find(','), rest.size());
        const std::string_view column = rest.substr(0, end);
        rest.remove_prefix(end);
        // The last slash parts the name from the field, since a locator may hold slashes:
        // "a/b/value" is the field value of locator a/b.
        const std::size_t slash = column.rfind('/');
        if (slash == std::string_view::npos || column.substr(slash + 1) != kWideFields[f]) {
          return WideHeaderFault();
        }
        const std::string_view name = column.substr(0, slash);
        if (f == 0) {
          locator = name;
        } else if (name != locator) {
          return WideHeaderFault();
        }
      }
      if (const std::string_view fault = CheckLocator(locator); !fault.empty()) {
        return Fail(1, locator + ": " + std::string(fault));
      }
      if (index_.count(locator) != 0) return Fail(1, locator + ": two column groups");
      if (recording_.Locators().size() == kMaxEntries) {
        return Fail(1, "more than " + std::to_string(kMaxEntries) + " locators in the file");
      }
      wideColumns_.push_back(Intern(locator));
    }
    return true;
  }

  // Moves to the row's record: closes the open one when the row starts a
  // later record (a record number that goes down is refused), and opens
  // the row's record when none is open; opened says whether it did.
  bool EnterRecord(std::size_t line, uint64_t record, bool& opened) {
    // Rows of one record must stand together: 5, 5, 6 closes record 5 at the 6, and a further 5 is
    // then refused as lower. Gaps in the numbers are allowed.
    if (open_ && record != record_) {
      if (record < record_) {
        return Fail(line, "record " + std::to_string(record) + " after record " +
                              std::to_string(record_) + ": record numbers must increase");
      }
      if (!Close()) return false;
    }
    opened = !open_;
    if (opened) {
      open_ = true;
      record_ = record;
      ++ordinal_;
      slots_.clear();
    }
    return true;
  }

  // One frame of a record: its row k is frame k.
  bool WideRow(std::size_t line, std::string_view row) {
    const std::size_t fixed = 2;
    // Two locators make 2 + 6 * 2 = 14 fields; a row that leaves a locator out still needs its
    // commas.
    if (!Split(line, row, fixed + kWideFields.size() * wideColumns_.size())) return false;
    uint64_t record = 0;
    if (!Number(line, kRecord, fields_[1], record)) return false;
    if (const std::string_view time = fields_[0]; !IsDecimal(time)) {
      return Fail(line, Shown("time", time, "\"", "\" is not a number of seconds"));
    }
    bool opened = false;
    if (!EnterRecord(line, record, opened)) return false;
    // Wide rows carry no frame column, so their position counts: the record's first row is frame
    // 0, the next three are 1 to 3, and one more brings wideFrame_ to 4 and is refused.
    if (opened) {
      wideFrame_ = 0;
      recordLine_ = line;
    } else if (++wideFrame_ == kFramesPerEntry) {
      return Fail(line, "a fifth row for record " + std::to_string(record));
    }
    const std::size_t k = wideFrame_;
    for (std::size_t c = 0; c < wideColumns_.size(); ++c) {
      const std::size_t at = fixed + c * kWideFields.size();
      std::size_t empty = 0;
      for (std::size_t f = 0; f < kWideFields.size(); ++f) empty += fields_[at + f].empty();
      // A wholly empty group means the locator has no frame in this row. If other rows of the
      // record do have it, Close finds the gap; a group only partly filled is refused at once.
      if (empty == kWideFields.size()) continue;
      const uint32_t index = wideColumns_[c];
      const std::string& locator = recording_.Locators()[index];
      if (empty != 0) return Fail(line, locator + ": some of its columns are empty");
      uint32_t frameNumber = 0;
      Frame frame;
      if (!Number(line, kFrameNumber, fields_[at], frameNumber) ||
          !Number(line, kValue, fields_[at + 1], frame.value) ||
          !Number(line, kSignal, fields_[at + 2], frame.signal) ||
          !Number(line, kPwm, fields_[at + 3], frame.pwm) ||
          !Number(line, kRefValue, fields_[at + 4], frame.refValue) ||
          !Number(line, kRefSignal, fields_[at + 5], frame.refSignal)) {
        return false;
      }
      // Unlike Row, this needs no test for a second row: each row of the record has its own k, and
      // the header holds each locator once.
      Slot& slot = SlotOf(index, line);
      slot.seen[k] = true;
      slot.frameNumber[k] = frameNumber;
      slot.line[k] = line;
      slot.frames[k] = frame;
    }
    return true;
  }

  // Digits, then optionally a point and digits.
  static bool IsDecimal(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
      return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // An empty part passes the digit test, so emptiness is tested apart: "12" and "12.5" pass,
    // while "12.", ".5" and "-1" do not.
    return !whole.empty() && digits(whole) && digits(fraction) &&
           (point == std::string_view::npos || !fraction.empty());
  }

  // Returns false so that callers can return its result directly. A later call would overwrite the
  // message, so the first fault survives only if the caller stops there.
  bool Fail(std::size_t line, const std::string& what) {
    error_ = std::string(name_) + ":" + std::to_string(line) + ": " + what;
    return false;
  }

  // Reads column's text as an integer of type T within [min, max].
  template <typename T>
  bool Number(std::size_t line, Column column, std::string_view text, T& out,
              T min = std::numeric_limits<T>::min(), T max = std::numeric_limits<T>::max()) {
    assert(min <= 0 && max >= 0);
    const std::string_view columnName = kColumnNames[column];
    std::size_t i = 0;
    // The sign is accepted for unsigned types too, so "-1" is reported there as out of range and
    // not as something other than a number.
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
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
      // Tests before multiplying, so magnitude never wraps: at 1844674407370955161 a next digit 5
      // gives exactly 2^64 - 1 and passes, while 6 sets tooLarge. The scan goes on after that, so
      // a stray character further along is still reported as not a number.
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
        // min is widened before it is negated, as its magnitude does not fit T: for a 16-bit T,
        // -32768 becomes 32768, so "-32768" passes and "-32769" fails.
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
    if (!Number(line, kRecord, fields[kRecord], record) ||
        !Number(line, kFrameNumber, fields[kFrameNumber], frameNumber)) {
      return false;
    }
    const std::string_view locator = fields[kLocator];
    if (const std::string_view fault = CheckLocator(locator); !fault.empty()) {
      return Fail(line, std::string(fault));
    }
    // The range 0 to 3 makes k a valid index into a slot's arrays. T is spelled out because the
    // plain 0 would otherwise be deduced as int and clash with k's type.
    if (!Number<uint32_t>(line, kFrameColumn, fields[kFrameColumn], k, 0, kFramesPerEntry - 1) ||
        !Number(line, kValue, fields[kValue], frame.value) ||
        !Number(line, kSignal, fields[kSignal], frame.signal) ||
        !Number(line, kPwm, fields[kPwm], frame.pwm) ||
        !Number(line, kRefValue, fields[kRefValue], frame.refValue) ||
        !Number(line, kRefSignal, fields[kRefSignal], frame.refSignal)) {
      return false;
    }

    bool opened = false;
    // Comes after the row's fields are parsed, so a bad field here is reported ahead of a fault in
    // the record that this row closes.
    if (!EnterRecord(line, record, opened)) return false;

    const auto found = index_.find(locator);
    if (found == index_.end() && recording_.Locators().size() == kMaxEntries) {
      // The publisher opens every locator of the file and carries at most
      // this many; a record cannot have more than the file.
      return Fail(line, "more than " + std::to_string(kMaxEntries) + " locators in the file");
    }
    const uint32_t index = found != index_.end() ? found->second : Intern(locator);
    Slot& slot = SlotOf(index, line);
    // Rows of a record may come in any order, with locators mixed, because k comes from the row
    // itself; this flag is what catches a repeat.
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

  // The two vectors must grow along with the recording's locators, as the index from AddLocator is
  // used to subscript them.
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
    // Only a wide file's rows can leave every column empty.
    if (slots_.empty()) {
      return Fail(recordLine_, "record " + std::to_string(record_) + " has no entries");
    }
    for (const Slot& slot : slots_) {
      const std::string& locator = recording_.Locators()[slot.locatorIndex];
      for (std::size_t k = 0; k < kFramesPerEntry; ++k) {
        if (!slot.seen[k]) {
          return Fail(slot.firstLine, locator + " in record " + std::to_string(record_) +
                                          " has no frame " + std::to_string(k));
        }
      }
      for (std::size_t k = 1; k < kFramesPerEntry; ++k) {
        // The cast makes the count wrap at 32 bits: if frame 0 is 4294967294, frames 1 to 3 must
        // be 4294967295, 0 and 1.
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
    // Reached only when every slot has passed, so a faulty record adds nothing to the recording.
    // Entries go in by the order in which their locators first appeared in the record, and frame
    // 0's number is enough, as the others follow from it.
    recording_.BeginRecord(record_);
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
  bool wide_ = false;
  std::vector<uint32_t> wideColumns_;  // the locator index of each column group
  std::size_t wideFrame_ = 0;          // the row of the record in hand
  std::size_t recordLine_ = 0;         // its first row
  std::vector<std::string_view> fields_;
  bool open_ = false;
  uint64_t record_ = 0;
  std::size_t ordinal_ = 0;
  std::vector<Slot> slots_;
};

bool CsvReplay::Take(Parser& parser, TextLines& lines, std::size_t number, std::string_view row) {
  if (!parser.Line(number, row)) return false;
  // A wide file's rows are as long as its header allows.
  if (number == 1 && parser.Wide()) lines.SetMaxLine(kMaxWideLine);
  return true;
}

std::unique_ptr<CsvReplay> CsvReplay::Load(const std::string& path, Loop loop, std::string& error,
                                           TextLimits limits) {
  std::unique_ptr<CsvReplay> replay(new CsvReplay(loop));
  Parser parser(replay->recording_, path, error);
  TextLines lines(path, limits, error);
  const auto line = [&](std::size_t n, std::string_view row) {
    return Take(parser, lines, n, row);
  };
  // Finish runs only if the reading succeeded, so it cannot overwrite an earlier error; on failure
  // the partly filled replay is dropped with its pointer.
  if (!lines.ReadFile(path, line) || !parser.Finish()) return nullptr;
  return replay;
}

std::unique_ptr<CsvReplay> CsvReplay::ParseCsv(std::string_view text, std::string_view name,
                                               Loop loop, std::string& error, TextLimits limits) {
  std::unique_ptr<CsvReplay> replay(new CsvReplay(loop));
  Parser parser(replay->recording_, name, error);
  TextLines lines(name, limits, error);
  const auto line = [&](std::size_t n, std::string_view row) {
    return Take(parser, lines, n, row);
  };
  if (!lines.ReadText(text, line) || !parser.Finish()) return nullptr;
  return replay;
}

}  // namespace robot
