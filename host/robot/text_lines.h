// Text read line by line within bounds, for the files that robothost reads
// before anything runs (a CSV replay, a connection table). A file may be a
// FIFO or a device that never ends, or hold no line end at all, so the bytes
// are never gathered whole: only the line being read is held, and reading
// stops at the first bound passed. A regular file larger than the bound is
// refused from its size, before it is read.
//
//   robot::TextLines lines("walk.csv", {robot::kMaxCsvFileBytes, 4096}, error);
//   if (!lines.ReadFile(path, [&](std::size_t number, std::string_view line) { ... }))
//     report(error);
#ifndef HOST_ROBOT_TEXT_LINES_H_
#define HOST_ROBOT_TEXT_LINES_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace robot {

struct TextLimits {
  std::size_t maxBytes;  // the whole text
  std::size_t maxLine;   // one line, without its line end
  // A first line that begins with firstLinePrefix may hold maxFirstLine
  // bytes (a header that names many columns); 0: maxLine, as every line.
  std::size_t maxFirstLine = 0;
  std::string_view firstLinePrefix = {};
};

class TextLines {
 public:
  // Takes a line (numbered from 1, without its "\n" or "\r\n"); false stops
  // the reading (the callback sets the error).
  using LineFn = std::function<bool(std::size_t number, std::string_view line)>;

  // name stands for the text in messages; error gets what is wrong:
  //   NAME: cannot read: REASON
  //   NAME: larger than N bytes
  //   NAME:LINE: line longer than N bytes
  TextLines(std::string_view name, TextLimits limits, std::string& error)
      : name_(name), limits_(limits), error_(error) {}

  // Every line of text, then the last one without a line end if any. Text
  // and file give the same lines and the same faults.
  bool ReadText(std::string_view text, const LineFn& line);
  bool ReadFile(const std::string& path, const LineFn& line);

  // From the next line on, a line may hold this many bytes (for the rows a
  // header has announced).
  void SetMaxLine(std::size_t maxLine) { limits_.maxLine = maxLine; }

 private:
  bool Feed(std::string_view bytes, const LineFn& line);
  bool Finish(const LineFn& line);
  bool Emit(std::string_view text, const LineFn& line);
  bool LineTooLong(std::size_t limit);
  // The bound of the line being read, which begins with begun.
  std::size_t LineLimit(std::string_view begun) const;

  std::string name_;
  TextLimits limits_;
  std::string& error_;
  std::string partial_;  // the line not yet ended
  std::size_t bytes_ = 0;
  std::size_t lines_ = 0;
};

}  // namespace robot

#endif  // HOST_ROBOT_TEXT_LINES_H_
