// The sensor index and the report text, compared fragment by fragment with
// what the logger receives.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "testkit/fake_kernel.h"
#include "tests/unit/app/app_harness.h"
#include "tests/unit/app/expected_report.h"

namespace app_test {
namespace {

using fake::Kernel;

// The dashes before the plus fill eleven columns, the same width as the sensor name column and as
// the blanks that open a row's continuation lines.
const std::string kSeparator =
    "-----------+---------------------------------------------------------\n";

TEST(Dezarazu5Report, FirstNotificationPrintsTheIndexThenTheExampleReport) {
  AppHarness h;
  h.Boot();
  Kernel().FeedConsole("\n");
  auto entries = ExampleEntries(5120);
  // Frame 2 of entry 4 supplies the third number of the WLAN SW signal line. Taken as a signed
  // 16-bit value it would print as -1 instead of 65535.
  entries[4].frames[2].signal = 65535;
  h.Notify(BuildRecord(entries));

  const std::string text = h.PrintedText();
  std::string indexLines;
  // The position is padded to two columns as "%2d" does it, so row 5 gives "[ 5] " and row 10
  // gives "[10] ".
  for (size_t i = 0; i < kRows; ++i) {
    indexLines +=
        "[" + std::string(i < 10 ? " " : "") + std::to_string(i) + "] " + Locator(i) + "\n";
  }
  // Rows are not printed in entry order at the start: ACC X, found at position 1, comes before ACC
  // Y, found at position 0.
  const std::string head = indexLines + "ZOD-5 numData 34 frameNumber 5120\n" + kSeparator +
                           "ACC X      | [ 1] val    -120 -118 -121 -119\n"
                           "           |      sig    0 0 0 0\n" +
                           kSeparator +
                           "ACC Y      | [ 0] val    15 14 16 15\n"
                           "           |      sig    0 0 0 0\n" +
                           kSeparator;
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("WLAN SW    | [ 4] val    400 401 402 403\n"
                      "           |      sig    12 13 65535 15\n"),
            std::string::npos)
      << "a signal is unsigned";
  const std::string tail =
      "TAIL PAN   | [33] val    1200 1210 1190 1205\n"
      "           |      sig    0 0 0 0\n"
      "           |      pwm    -3 0 2 1\n"
      "           |      refval 1200 1200 1200 1200\n"
      "           |      refsig 0 0 0 0\n" +
      kSeparator + "Hit return key> ";
  // Both sizes are unsigned, so with a text shorter than the tail the subtraction below would wrap
  // and substr would throw. The assertion stops the test first.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << "the prompt has no line end";

  // And as separate print calls, the whole of it.
  EXPECT_EQ(h.Printed(), Join({ExpectedIndexLines(IdentityIndex()),
                               ExpectedNotification(34, 5120, entries, IdentityIndex())}));
}

TEST(Dezarazu5Report, FramesAreReadAtTheEntrysDataOffsetFourAtATime) {
  AppHarness h;
  h.Boot();
  Kernel().FeedConsole("\n");
  auto entries = ExampleEntries();
  // Entry 1's descriptor points at entry 2's frames and claims one frame.
  entries[1].dataOffset = 0x510 + 64 * 2;
  // The bracket must still show position 1, while values 200 to 203 and signals 6 to 9 come from
  // entry 2. All four frames are printed although the descriptor claims one.
  entries[1].numFrames = 1;
  h.Notify(BuildRecord(entries));
  EXPECT_NE(h.PrintedText().find("ACC X      | [ 1] val    200 201 202 203\n"
                                 "           |      sig    6 7 8 9\n"),
            std::string::npos);
}

TEST(Dezarazu5Report, ThePrinterFollowsTheSensorKind) {
  AppHarness h;
  h.Boot();
  Kernel().FeedConsole("\n");
  const auto entries = ExampleEntries();
  h.Notify(BuildRecord(entries));
  const std::string text = h.PrintedText();
  // A joint (HEAD TILT1, row 12) prints five lines, the leg switch after
  // three joints (row 19) two.
  EXPECT_NE(text.find("HEAD TILT1 | [12] val    1200 1201 1202 1203\n"
                      "           |      sig    36 37 38 39\n"
                      "           |      pwm    -2 -1 0 1\n"
                      "           |      refval 1120 1121 1122 1123\n"
                      "           |      refsig 12 19 26 33\n" +
                      kSeparator),
            std::string::npos);
  // The start of the next row is part of the searched text, so any pwm or reference line printed
  // after the switch's signals would make the search fail.
  EXPECT_NE(text.find("RFLEG SW   | [19] val    1900 1901 1902 1903\n"
                      "           |      sig    57 58 59 60\n" +
                      kSeparator + "LFLEG J1   | "),
            std::string::npos);
}

// Building the index from the first record.
struct IndexCase {
  // Becomes the suffix of the test name, so it must be unique in the list and made of characters
  // that GoogleTest accepts there.
  const char* name;
  std::vector<Entry> entries;
  // The virtual robot's identifier for some sensor rows.
  std::vector<std::pair<size_t, int32_t>> primitives;
  // The expected result: the entry position for each sensor row, or -1 where the record has no
  // entry for it.
  Index index;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type. Failure output then shows the case name instead of raw bytes.
void PrintTo(const IndexCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<IndexCase> IndexCases() {
  std::vector<IndexCase> cases;
  { cases.push_back({"NoEntries", {}, {}, NoIndex()}); }
  {
    IndexCase c{"FirstOfTwoEqualIdentifiers", ExampleEntries(), {}, IdentityIndex()};
    // Entries 3 and 20 now both carry the identifier of row 20. The search must stop at the first,
    // giving row 20 position 3, and nothing is left for row 3, which becomes -1.
    c.entries[3].primitiveID = PrimitiveOf(20);
    c.index[3] = -1;
    c.index[20] = 3;
    cases.push_back(c);
  }
  {
    IndexCase c{
        "TwoSensorsWithOneIdentifier", ExampleEntries(), {{5, PrimitiveOf(6)}}, IdentityIndex()};
    // Rows 5 and 6 open to the same identifier, so both read entry 6 and entry 5 goes unused.
    // Finding an entry does not take it away from later rows.
    c.index[5] = 6;
    cases.push_back(c);
  }
  {
    IndexCase c{"OpenedButNotInTheRecord", ExampleEntries(), {{10, 0x7777}}, IdentityIndex()};
    // The open succeeds with 0x7777, but no entry carries that identifier. The row is then invalid
    // without any failure being logged.
    c.index[10] = -1;
    cases.push_back(c);
  }
  {
    IndexCase c{"PositionIsTheEntryNotTheRow", ExampleEntries(), {}, {}};
    // The identifiers run backwards: entry 0 belongs to row 33 and entry 33 to row 0. A row number
    // used in place of the found position would show up in each line.
    for (size_t j = 0; j < kRows; ++j) c.entries[j].primitiveID = PrimitiveOf(kRows - 1 - j);
    for (size_t i = 0; i < kRows; ++i) c.index[i] = static_cast<int>(kRows - 1 - i);
    cases.push_back(c);
  }
  {
    // Positions of three digits: 100 entries of other primitives come first.
    IndexCase c{"ThreeDigitPositions", {}, {}, {}};
    c.entries.resize(100);
    for (size_t j = 0; j < 100; ++j) c.entries[j].primitiveID = 0x9000 + static_cast<int32_t>(j);
    for (const Entry& e : ExampleEntries()) c.entries.push_back(e);
    // The record now has 134 entries and the rows sit at positions 100 to 133. The two-column
    // format must widen for them, not cut them.
    for (size_t i = 0; i < kRows; ++i) c.index[i] = static_cast<int>(100 + i);
    cases.push_back(c);
  }
  return cases;
}

class Dezarazu5Index : public ::testing::TestWithParam<IndexCase> {};

TEST_P(Dezarazu5Index, PrintsTheFoundPositionsBeforeTheFirstHeader) {
  const IndexCase& c = GetParam();
  AppHarness h;
  for (const auto& [row, id] : c.primitives) h.SetPrimitive(Locator(row), 0, id);
  h.Boot();
  Kernel().FeedConsole("\n\n");
  const auto record = BuildRecord(c.entries);
  h.Notify(record);
  // The same record goes in twice, but the index lines are expected once, ahead of the first
  // report. The index is built on the first record and then kept.
  h.Notify(record);

  const uint32_t n = static_cast<uint32_t>(c.entries.size());
  // An empty record has no first entry to take the frame number from, so its header is expected to
  // show 0.
  const uint32_t frameNumber = n == 0 ? 0 : c.entries[0].frameNumber;
  const auto report = ExpectedNotification(n, frameNumber, c.entries, c.index);
  EXPECT_EQ(h.Printed(), Join({ExpectedIndexLines(c.index), report, report}));
  // Failed opens are logged with priority 1, so this also shows that no open failed, not even in
  // the cases with invalid rows.
  for (const LoggerLine& line : h.LoggerLines()) EXPECT_EQ(line.priority, -2) << line.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, Dezarazu5Index, ::testing::ValuesIn(IndexCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every primitive failing to open, for each way the open can fail.
struct OpenFailure {
  const char* name;
  bool robotPresent;
  bool callFails;
  int32_t peerStatus;
  // Kept as text because it is appended to the expected log line as it stands.
  const char* status;  // as logged
};

void PrintTo(const OpenFailure& c, std::ostream* out) {
  *out << c.name;
}

class Dezarazu5OpenFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(Dezarazu5OpenFailure, LogsEachSensorOnceAndPrintsEveryRowInvalid) {
  const OpenFailure& c = GetParam();
  AppHarness h;
  if (!c.robotPresent) Kernel().RemoveObject("OVirtualRobot");
  if (c.callFails) Kernel().FailCall(h.virtualRobot, 4, -9);
  if (c.peerStatus != 0) h.FailAllPrimitives(c.peerStatus);
  h.Boot();
  Kernel().FeedConsole("\n\n");
  const auto entries = ExampleEntries();
  h.Notify(BuildRecord(entries));
  h.Notify(BuildRecord(entries));

  const std::string failure = std::string("Dezarazu5::InitZOD5SensorIndex() : ") +
                              "VIZEZ::OpenPrimitive() FAILED " + c.status;
  // One failure line per sensor row, all ahead of the first report. The second record adds only
  // its report, so failed opens are not tried again, and no index lines appear because no row has
  // a position.
  std::vector<LoggerLine> expected(kRows, LoggerLine{1, failure});
  for (const std::string& fragment : ExpectedNotification(34, 5120, entries, NoIndex())) {
    expected.push_back({-2, fragment});
  }
  for (const std::string& fragment : ExpectedNotification(34, 5120, entries, NoIndex())) {
    expected.push_back({-2, fragment});
  }
  EXPECT_EQ(h.LoggerLines(), expected);
}

// The logged status depends on where the open fails. A peer's refusal shows the peer's own -5, a
// failed call shows 2 and not the -9 injected above, and a missing robot object shows 6.
INSTANTIATE_TEST_SUITE_P(Cases, Dezarazu5OpenFailure,
                         ::testing::Values(OpenFailure{"PeerRefuses", true, false, -5, "-5"},
                                           OpenFailure{"CallFails", true, true, 0, "2"},
                                           OpenFailure{"NoVirtualRobot", false, false, 0, "6"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app_test
