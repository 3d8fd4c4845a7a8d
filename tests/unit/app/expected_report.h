// The report text that the object must hand to the logger, built from the
// test's own copy of the report layout, one string per print call.
#ifndef TESTS_UNIT_APP_EXPECTED_REPORT_H_
#define TESTS_UNIT_APP_EXPECTED_REPORT_H_

#include <array>
#include <string>
#include <vector>

#include "tests/unit/app/app_harness.h"

namespace app_test {

inline constexpr size_t kRows = 34;
inline constexpr const char* kPromptText = "Hit return key> ";

// For each sensor-table row, the position of its data entry, or -1.
using Index = std::array<int, kRows>;
// Sensor row i at entry i, as in ExampleEntries.
Index IdentityIndex();
Index NoIndex();

// The fragments of the 34 rows (separator first), reading entry index[row]
// of entries.
std::vector<std::string> ExpectedRows(const std::vector<Entry>& entries, const Index& index);
// Header, rows and prompt of one notification.
std::vector<std::string> ExpectedNotification(uint32_t numData, uint32_t frameNumber,
                                              const std::vector<Entry>& entries,
                                              const Index& index);
// The index lines "[%2d] %s\n" for every sensor row with an index.
std::vector<std::string> ExpectedIndexLines(const Index& index);

// The locator of sensor row i, written out for the tests.
const char* Locator(size_t row);

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts);

}  // namespace app_test

#endif  // TESTS_UNIT_APP_EXPECTED_REPORT_H_
