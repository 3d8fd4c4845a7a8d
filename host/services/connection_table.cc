#include "host/services/connection_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// "" or what is wrong with a service name.
std::string_view CheckName(std::string_view name) {
  if (name.size() > kMaxServiceName) return "service name longer than 127 characters";
  for (const char c : name) {
    if (c < 0x21 || c > 0x7E) return "service name with a character other than printable ASCII";
  }
  return {};
}

}  // namespace

std::vector<ServicePair> DefaultConnections() {
  return {{"SensorPublisher.Sensor.OSensorFrameVectorData.S",
           "Dezarazu.SensorZOD5.OSensorFrameVectorData.O"}};
}

bool ParseConnectionTable(std::string_view text, std::string_view name,
                          std::vector<ServicePair>* pairs, std::string* error) {
  std::vector<ServicePair> parsed = *pairs;
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> fields = Fields(line);
    if (fields.empty() || fields.front().front() == '#') continue;
    if (fields.size() != 2) {
      *error = Fault(
          name, lineNumber,
          "expected two service names, SUBJECT OBSERVER, found " + std::to_string(fields.size()));
      return false;
    }
    for (const std::string_view field : fields) {
      const std::string_view fault = CheckName(field);
      if (!fault.empty()) {
        *error = Fault(name, lineNumber, fault);
        return false;
      }
    }
    ServicePair pair{std::string(fields[0]), std::string(fields[1])};
    if (std::find(parsed.begin(), parsed.end(), pair) == parsed.end()) {
      parsed.push_back(std::move(pair));
    }
  }
  *pairs = std::move(parsed);
  return true;
}

bool LoadConnectionTable(const std::string& path, std::vector<ServicePair>* pairs,
                         std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    *error = path + ": cannot read: " + std::strerror(readErrno);
    return false;
  }
  return ParseConnectionTable(text, path, pairs, error);
}

}  // namespace host
