#include "host/robot/sensor_record.h"

namespace robot {

std::string_view CheckLocator(std::string_view locator) {
  if (locator.empty()) return "empty locator";
  if (locator.size() > kMaxLocatorLength) return "locator longer than 127 characters";
  for (const char c : locator) {
    // Blanks, commas and control characters would not survive a CSV line.
    if (c <= ' ' || c > '~' || c == ',') {
      return "locator with a character other than printable ASCII without blanks and commas";
    }
  }
  return "";
}

}  // namespace robot
