// Feeds bytes to the CSV replay's reader as a file's text. A file that is
// refused gets one short message naming a line; a file that is taken holds
// only what the publisher can carry, and its records, written back in the
// format, read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/robot/csv_format.h"
#include "host/robot/csv_replay.h"
#include "host/robot/sensor_record.h"

namespace {

// No message repeats more than a bounded piece of its line.
constexpr std::size_t kMaxMessage = 400;

void Check(bool holds) {
  if (!holds) std::abort();
}

std::vector<robot::SensorRecord> Drain(robot::CsvReplay& replay, std::size_t most) {
  std::vector<robot::SensorRecord> records;
  robot::SensorRecord record;
  while (records.size() < most && replay.Next(record)) records.push_back(record);
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto replay = robot::CsvReplay::ParseCsv(text, "fuzz.csv", robot::Loop::kOnce, error);
  if (replay == nullptr) {
    Check(!error.empty() && error.size() <= kMaxMessage && error.rfind("fuzz.csv:", 0) == 0);
    Check(error.find('\n') == std::string::npos);
    return 0;
  }
  Check(replay->Locators().size() <= robot::kMaxEntries);
  const std::vector<robot::SensorRecord> records = Drain(*replay, replay->RecordCount() + 1);
  Check(records.size() == replay->RecordCount() && !records.empty());
  std::string again(robot::kCsvHeader);
  again += '\n';
  std::set<std::string> locators;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const robot::SensorRecord& record = records[i];
    Check(!record.entries.empty() && record.entries.size() <= robot::kMaxEntries);
    Check(i == 0 || record.record > records[i - 1].record);
    for (const robot::Entry& entry : record.entries) {
      Check(robot::CheckLocator(entry.locator).empty());
      Check(entry.locatorIndex < replay->Locators().size());
      Check(replay->Locators()[entry.locatorIndex] == entry.locator);
      locators.insert(entry.locator);
    }
    robot::AppendCsvRows(record, again);
  }
  Check(locators.size() == replay->Locators().size());
  const auto reread = robot::CsvReplay::ParseCsv(again, "again.csv", robot::Loop::kOnce, error);
  Check(reread != nullptr);
  Check(Drain(*reread, records.size() + 1) == records);
  return 0;
}
