/*
 * Turns a text or a file into service pairs: the line reader hands over numbered lines, and the
 * parser splits each, checks it and appends its pair. Both entry points fill a copy of the
 * caller's pairs and move it back only once the reader reports success, so a fault half-way
 * through leaves the caller's vector as it was. Parser and reader write to the same error string.
 */
#include "host/services/connection_table.h"

#include <set>
#include <utility>

#include "host/robot/text_lines.h"

namespace host {
namespace {

constexpr size_t kMaxServiceName = 127;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string Fault(std::string_view name, size_t line, std::string_view what) {
  return std::string(name) + ":" + std::to_string(line) + ": " + std::string(what);
}

// The blank-separated fields of a line.
std::vector<std::string_view> Fields(std::string_view line) {
  // The fields are views into line and hold only as long as its text does.
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    // After trailing blanks start is already the line's end and there is no field to add, so no
    // field is ever empty.
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// "" or what is wrong with a service name.
std::string_view CheckName(std::string_view name) {
  if (name.size() > kMaxServiceName) return "service name longer than 127 characters";
  for (const char c : name) {
    // Bytes from 0x80 up are refused whether char is signed (negative, below 0x21) or unsigned
    // (above 0x7E).
    if (c < 0x21 || c > 0x7E) return "service name with a character other than printable ASCII";
  }
  return {};
}

}  // namespace

std::vector<ServicePair> DefaultConnections() {
  return {{"SensorPublisher.Sensor.OSensorFrameVectorData.S",
           "Dezarazu.SensorZOD5.OSensorFrameVectorData.O"}};
}

namespace {

// One line of a table: false with error on a fault.
class TableParser {
 public:
  TableParser(std::string_view name, std::vector<ServicePair>* pairs, std::string& error)
      : name_(name), pairs_(*pairs), error_(error) {
    // Seeded with the pairs already there, so a table that repeats one of them does not add it
    // again.
    for (const ServicePair& pair : pairs_) seen_.insert({pair.subject, pair.observer});
  }

  bool Line(size_t lineNumber, std::string_view line) {
    const std::vector<std::string_view> fields = Fields(line);
    // front().front() is valid because a field has at least one character. '#' starts a comment
    // only at the line's first field: "A B # note" has four fields and is a fault.
    if (fields.empty() || fields.front().front() == '#') return true;
    if (fields.size() != 2) {
      error_ = Fault(
          name_, lineNumber,
          "expected two service names, SUBJECT OBSERVER, found " + std::to_string(fields.size()));
      return false;
    }
    for (const std::string_view field : fields) {
      const std::string_view fault = CheckName(field);
      if (!fault.empty()) {
        error_ = Fault(name_, lineNumber, fault);
        return false;
      }
    }
    ServicePair pair{std::string(fields[0]), std::string(fields[1])};
    // The set takes copies before the pair is moved from; only a pair new to it is appended, which
    // keeps the table's order.
    if (seen_.insert({pair.subject, pair.observer}).second) pairs_.push_back(std::move(pair));
    return true;
  }

 private:
  std::string_view name_;
  std::vector<ServicePair>& pairs_;
  std::string& error_;
  // A pair given twice counts once; a set keeps a long table linear.
  std::set<std::pair<std::string, std::string>> seen_;
};

}  // namespace

bool ParseConnectionTable(std::string_view text, std::string_view name,
                          std::vector<ServicePair>* pairs, std::string& error) {
  std::vector<ServicePair> parsed = *pairs;
  TableParser parser(name, &parsed, error);
  robot::TextLines lines(name, kConnectionTableLimits, error);
  if (!lines.ReadText(text,
                      [&](size_t n, std::string_view line) { return parser.Line(n, line); })) {
    return false;
  }
  *pairs = std::move(parsed);
  return true;
}

bool LoadConnectionTable(const std::string& path, std::vector<ServicePair>* pairs,
                         std::string& error) {
  std::vector<ServicePair> parsed = *pairs;
  TableParser parser(path, &parsed, error);
  robot::TextLines lines(path, kConnectionTableLimits, error);
  if (!lines.ReadFile(path,
                      [&](size_t n, std::string_view line) { return parser.Line(n, line); })) {
    return false;
  }
  *pairs = std::move(parsed);
  return true;
}

}  // namespace host
