// The README's resource budget against the code: every row's value is its
// constant's, and every bound listed here has its row, so neither the table
// nor the code can change alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/dds/dds_sink.h"
#include "host/dds/dds_source.h"
#include "host/dds/record_topic.h"
#include "host/kernel/console.h"
#include "host/kernel/kernel.h"
#include "host/kernel/message.h"
#include "host/kernel/region_table.h"
#include "host/kernel/timer.h"
#include "host/live/client_outbox.h"
#include "host/live/live_server.h"
#include "host/live/live_sink.h"
#include "host/mcap/mcap_sink.h"
#include "host/mcap/reader.h"
#include "host/robot/csv_format.h"
#include "host/robot/sensor_record.h"
#include "host/services/connection_table.h"
#include "host/services/file_system_manager.h"
#include "host/sinks/csv_sink.h"

namespace {

// The keys are the texts of the README's constant column, compared letter by letter, so a
// qualifier has to be written alike on both sides: kMaxMessageSize stands alone, but
// host::DdsSink::kHandoverBytes has its namespace. A new bound needs an entry here and a row
// there. Timeouts enter as their bare count(), so a row saying "5 s" matches a duration whose
// count is 5.
const std::map<std::string, uint64_t>& Bounds() {
  // Built on the first call and shared after that. The tests compare an iterator from one call
  // with end() from another, which is valid only because both calls return the same map.
  static const std::map<std::string, uint64_t> bounds = {
      {"kMaxMessageSize", host::kMaxMessageSize},
      {"kMaxQueuedPerObject", host::kMaxQueuedPerObject},
      {"kMaxMessagesPerObject", host::kMaxMessagesPerObject},
      {"kMaxMessagesInFlight", host::kMaxMessagesInFlight},
      {"kMaxReplyEntriesPerObject", host::kMaxReplyEntriesPerObject},
      {"kMaxTimersPerObject", host::kMaxTimersPerObject},
      {"kMaxEntryRows", host::kMaxEntryRows},
      {"kMaxObjectNameLength", host::kMaxObjectNameLength},
      {"kMaxRegionSize", host::kMaxRegionSize},
      {"kMaxRegions", host::kMaxRegions},
      {"kMaxRegionsPerObject", host::kMaxRegionsPerObject},
      {"kMaxRegionBytesPerObject", host::kMaxRegionBytesPerObject},
      {"kMaxHeapGrow", host::kMaxHeapGrow},
      {"kMaxConsoleWrite", host::kMaxConsoleWrite},
      {"Console::kMaxBufferedInput", host::Console::kMaxBufferedInput},
      {"FileSystemManager::kMaxFilesPerObject", host::FileSystemManager::kMaxFilesPerObject},
      {"robot::kMaxEntries", robot::kMaxEntries},
      {"robot::kMaxLocatorLength", robot::kMaxLocatorLength},
      {"robot::kCsvLimits.maxBytes", robot::kCsvLimits.maxBytes},
      {"robot::kCsvLimits.maxLine", robot::kCsvLimits.maxLine},
      {"kConnectionTableLimits.maxBytes", host::kConnectionTableLimits.maxBytes},
      {"kConnectionTableLimits.maxLine", host::kConnectionTableLimits.maxLine},
      {"mcap::kMaxChunkSize", mcap::kMaxChunkSize},
      {"mcap::kMaxRecordSize", mcap::kMaxRecordSize},
      {"mcap::kMaxChunkBytes", mcap::kMaxChunkBytes},
      {"kDdsReaderHistory", host::kDdsReaderHistory},
      {"kMaxDdsSampleSize", host::kMaxDdsSampleSize},
      {"kMaxDdsLocators", host::kMaxDdsLocators},
      {"kMaxDdsLocatorsPerPublisher", host::kMaxDdsLocatorsPerPublisher},
      {"live::LiveSink::kHandoverBytes", live::LiveSink::kHandoverBytes},
      {"host::DdsSink::kHandoverBytes", host::DdsSink::kHandoverBytes},
      {"host::CsvSink::kHandoverBytes", host::CsvSink::kHandoverBytes},
      {"mcap::McapSink::kHandoverBytes", mcap::McapSink::kHandoverBytes},
      {"live::LiveSink::kClientDataLimit", live::LiveSink::kClientDataLimit},
      {"live::kConsoleScreenLines", live::kConsoleScreenLines},
      {"live::kMaxClients", live::kMaxClients},
      {"live::kMaxWaitingConnections", live::kMaxWaitingConnections},
      {"live::kMaxRequestHeader", live::kMaxRequestHeader},
      {"live::kMaxRequestBody", live::kMaxRequestBody},
      {"live::kRequestTimeout", live::kRequestTimeout.count()},
      {"live::kResponseTimeout", live::kResponseTimeout.count()},
      {"live::kMaxClientMessage", live::kMaxClientMessage},
      {"live::kClientControlLimit", live::kClientControlLimit},
      {"live::ClientOutbox::kBytesLimit", live::ClientOutbox::kBytesLimit},
  };
  return bounds;
}

struct Row {
  std::string value;     // as the table says it: "4096 bytes", "64 MiB"
  std::string constant;  // without its backquotes
};

// Splits a table line at its bars and trims the spaces around each cell. "| Message | 4096 bytes |
// refused | `kMaxMessageSize` |" gives four cells, the value at index 1 and the constant at index
// 3.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  // Starts behind the leading bar, which would otherwise give an empty first cell and shift the
  // others by one.
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|') {
      const size_t first = cell.find_first_not_of(' ');
      const size_t last = cell.find_last_not_of(' ');
      // A blank cell has to be caught first, as substr throws when it is asked to start at npos.
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  // Text after the last bar is dropped, so a row without its closing bar loses its last cell.
  return cells;
}

// The budget table's rows, from the heading to the next heading.
std::vector<Row> BudgetRows() {
  // A file that cannot be opened gives no lines and so no rows; the first test turns that into a
  // failure.
  std::ifstream readme(VIZEZ_README);
  std::vector<Row> rows;
  bool inSection = false;
  for (std::string line; std::getline(readme, line);) {
    // rfind with position 0 looks at the start of the line only. A "### " heading does not match
    // "## ", so subheadings leave the section open.
    if (line.rfind("## ", 0) == 0) inSection = line == "## Resource budget";
    if (!inSection || line.rfind("| ", 0) != 0) continue;
    const std::vector<std::string> cells = Cells(line);
    // Passes over the table's heading and its line of dashes, neither of which has a backquoted
    // name in the fourth cell.
    if (cells.size() != 4 || cells[3].size() < 2 || cells[3].front() != '`') continue;
    rows.push_back({cells[1], cells[3].substr(1, cells[3].size() - 2)});
  }
  return rows;
}

// "4096", "4096 bytes", "127 characters", "5 s", "64 KiB", "256 MiB", "1 GiB";
// -1 for anything else.
int64_t Parse(const std::string& value) {
  std::istringstream in(value);
  int64_t number = -1;
  std::string unit;
  // Text that does not start with a number, such as "about 4096", ends here.
  if (!(in >> number)) return -1;
  in >> unit;
  std::string rest;
  // Refuses a third word, so "64 KiB each" is -1. For a plain "4096" the unit read has already
  // failed, this one fails as well, and the empty unit is accepted below.
  if (in >> rest) return -1;
  if (unit.empty() || unit == "bytes" || unit == "characters" || unit == "s") return number;
  // "64 KiB" is 64 << 10 = 65536. The shift is done in 64 bits, so even several GiB do not
  // overflow.
  if (unit == "KiB") return number << 10;
  if (unit == "MiB") return number << 20;
  if (unit == "GiB") return number << 30;
  return -1;
}

TEST(ResourceBudget, EveryRowQuotesItsConstant) {
  const std::vector<Row> rows = BudgetRows();
  ASSERT_FALSE(rows.empty()) << "no budget table in " << VIZEZ_README;
  for (const Row& row : rows) {
    const auto bound = Bounds().find(row.constant);
    // Stops the test before the next check reads through end(). A misspelled constant in the
    // README ends here too.
    ASSERT_NE(bound, Bounds().end())
        << row.constant << ": a row for a bound this test does not know";
    EXPECT_EQ(Parse(row.value), static_cast<int64_t>(bound->second))
        << row.constant << ": the README says " << row.value;
  }
}

TEST(ResourceBudget, EveryBoundHasItsRow) {
  std::map<std::string, int> seen;
  for (const Row& row : BudgetRows()) ++seen[row.constant];
  for (const auto& [name, value] : Bounds()) {
    // seen[name] adds a 0 for a bound without a row, and a bound listed in two rows counts 2, so
    // both fail.
    EXPECT_EQ(seen[name], 1) << name << " (" << value << ") is not in the table once";
  }
}

TEST(ResourceBudget, ValuesParseAsTheTableWritesThem) {
  // Checks the parser by itself, since a unit it misread would make the comparison with the README
  // meaningless.
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {{"4096", 4096},       {"4096 bytes", 4096},   {"127 characters", 127},
               {"64 KiB", 64 << 10}, {"256 MiB", 256 << 20}, {"1 GiB", int64_t{1} << 30},
               {"4 furlongs", -1},   {"about 4096", -1},     {"64 KiB each", -1}};
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.value) << c.text;
}

}  // namespace
