// The console as lines: console text comes in pieces that are not lines
// (an object writes a line in several calls, a report as many lines in
// one), and the stream carries one Log message per line, without its line
// end.
#ifndef HOST_ROS_CONSOLE_LOG_H_
#define HOST_ROS_CONSOLE_LOG_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace ros {

class ConsoleLog {
 public:
  // A line this long is sent even without its end, so memory stays bounded.
  static constexpr std::size_t kMaxLine = 4096;
  // The logger name of the messages.
  static constexpr std::string_view kLoggerName = "console";

  // Calls line(text) for each line the text completes.
  template <typename OnLine>
  void Split(std::string_view text, OnLine&& line) {
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      // A whole line in the text goes out from there, without a copy.
      if (line_.empty() && end != std::string_view::npos && end <= kMaxLine) {
        line(text.substr(0, end));
        text.remove_prefix(end + 1);
        continue;
      }
      const std::size_t take =
          std::min(end == std::string_view::npos ? text.size() : end, kMaxLine - line_.size());
      line_.append(text.substr(0, take));
      text.remove_prefix(take);
      const bool ended = !text.empty() && text.front() == '\n';
      if (ended) text.remove_prefix(1);
      if (ended || line_.size() == kMaxLine) {
        line(std::string_view(line_));
        line_.clear();
      }
    }
  }
  // Calls line(text) for the unfinished line, if any.
  template <typename OnLine>
  void SplitRest(OnLine&& line) {
    if (line_.empty()) return;
    line(std::string_view(line_));
    line_.clear();
  }
  // Forgets the unfinished line: the text that completed it was lost.
  void Drop() { line_.clear(); }

 private:
  std::string line_;
};

}  // namespace ros

#endif  // HOST_ROS_CONSOLE_LOG_H_
