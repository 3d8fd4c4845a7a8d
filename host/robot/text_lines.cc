/*
 * Cuts text that arrives in pieces of any size into numbered lines and passes each to a callback,
 * within limits on total bytes and line length. ReadFile and ReadText both go through Feed, which
 * emits complete lines and holds an unfinished tail in partial_, then Finish, which emits that
 * tail. A false return from the callback stops the reading and is passed up, while limit and read
 * failures also set error_.
 */
#include "host/robot/text_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace robot {

std::size_t TextLines::LineLimit(std::string_view begun) const {
  // The larger limit needs the whole prefix present, so a first line still shorter than the prefix
  // gets maxLine.
  if (lines_ == 0 && limits_.maxFirstLine != 0 && !limits_.firstLinePrefix.empty() &&
      begun.substr(0, limits_.firstLinePrefix.size()) == limits_.firstLinePrefix) {
    return limits_.maxFirstLine;
  }
  return limits_.maxLine;
}

bool TextLines::Emit(std::string_view text, const LineFn& line) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (const std::size_t limit = LineLimit(text); text.size() > limit) return LineTooLong(limit);
  return line(++lines_, text);
}

bool TextLines::LineTooLong(std::size_t limit) {
  error_ = name_ + ":" + std::to_string(lines_ + 1) + ": line longer than " +
           std::to_string(limit) + " bytes";
  return false;
}

bool TextLines::Feed(std::string_view bytes, const LineFn& line) {
  // Subtracting cannot wrap, because bytes_ never exceeds maxBytes, whereas adding the sizes
  // could.
  if (bytes.size() > limits_.maxBytes - bytes_) {
    error_ = name_ + ": larger than " + std::to_string(limits_.maxBytes) + " bytes";
    return false;
  }
  bytes_ += bytes.size();
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      // One byte more than a line may hold can be the CR of its line end.
      partial_.append(bytes);
      // Checked while the line is still open, so input without line ends cannot pile up: with a
      // limit of 10, 11 bytes are held and 12 refused.
      if (const std::size_t limit = LineLimit(partial_); partial_.size() > limit + 1) {
        return LineTooLong(limit);
      }
      return true;
    }
    const std::string_view piece = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    if (partial_.empty()) {
      if (!Emit(piece, line)) return false;
    } else {
      partial_.append(piece);
      const std::string whole = std::move(partial_);
      // A moved-from string has unspecified contents, so it is emptied explicitly before the next
      // tail is gathered.
      partial_.clear();
      if (!Emit(whole, line)) return false;
    }
  }
  return true;
}

bool TextLines::Finish(const LineFn& line) {
  // Text that ends in a newline leaves nothing here, so no extra empty line is emitted.
  if (partial_.empty()) return true;
  const std::string last = std::move(partial_);
  partial_.clear();
  return Emit(last, line);
}

bool TextLines::ReadText(std::string_view text, const LineFn& line) {
  return Feed(text, line) && Finish(line);
}

bool TextLines::ReadFile(const std::string& path, const LineFn& line) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  // A file whose size is known is refused before it is read.
  struct stat st {};
  // Pipes and files that grow while being read are still bounded by the check in Feed.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) > limits_.maxBytes) {
    close(fd);
    error_ = name_ + ": larger than " + std::to_string(limits_.maxBytes) + " bytes";
    return false;
  }
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came, so it is simply retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = path + ": cannot read: " + std::strerror(errno);
      ok = false;
      break;
    }
    if (got == 0) {
      ok = Finish(line);
      break;
    }
    if (!Feed(std::string_view(buffer, static_cast<std::size_t>(got)), line)) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

}  // namespace robot
