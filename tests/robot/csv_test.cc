/*
 * Checks the CSV side of the robot code from both ends: a replay that turns CSV text into sensor
 * records, and a recorder that writes such records to a file. Hand-built texts pin the exact error
 * messages with their line numbers, while records drawn from a synthetic robot go through
 * recorder, file and replay and must come back equal. Small helpers build rows, name a temporary
 * file for each test, read files back and collect what a source yields. A null pointer with a
 * filled error string means that a load, parse or create was refused, and an empty string from
 * Write or Close means success. The remaining tests cover the limits on file size, line length and
 * locators, and what a recorder leaves in the file after a failure.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/robot/csv_format.h"
#include "host/robot/csv_recorder.h"
#include "host/robot/csv_replay.h"
#include "host/robot/synthetic_robot.h"

namespace {

using robot::CsvRecorder;
using robot::CsvReplay;
using robot::Loop;
using robot::SensorRecord;

const std::string kHeader =
    "record,frame_number,locator,frame,value,signal,pwm,ref_value,ref_signal\n";

// The rows of frames 0 to frames - 1 of one entry, frame k's value being base + k.
std::string Rows(uint64_t record, uint64_t frame0, const std::string& locator, int base = 0,
                 uint64_t frames = 4) {
  // With fewer than 4 frames the result is an incomplete entry, which the refusal cases use on
  // purpose. Rows(12, 104, a, 50) gives frame numbers 104 to 107 and values 50 to 53, its second
  // row being "12,105,a,1,51,0,0,0,0" with a's text in third place.
  std::string rows;
  for (uint64_t k = 0; k < frames; ++k) {
    rows += std::to_string(record) + "," + std::to_string(frame0 + k) + "," + locator + "," +
            std::to_string(k) + "," + std::to_string(base + static_cast<int>(k)) + ",0,0,0,0\n";
  }
  return rows;
}

// Call this only from inside a running test: current_test_info() is null otherwise. The suite and
// test names in the path keep tests from overwriting each other's files, even when they run at the
// same time.
std::string TempPath(const std::string& name) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  return testing::TempDir() + test->test_suite_name() + "_" + test->name() + "_" + name;
}

// Reads in binary mode so that sizes and bytes compare exactly with what was written. A file that
// cannot be opened gives an empty string, just as an empty file does.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Collects records until the source ends or the given number is reached. The size is tested before
// Next is called, so no record is taken from the source and then dropped. The bound also lets a
// test drain a looping replay, which might otherwise go on without end.
std::vector<SensorRecord> Drain(robot::RecordSource& source, std::size_t most = 1000) {
  std::vector<SensorRecord> records;
  SensorRecord record;
  while (records.size() < most && source.Next(record)) records.push_back(record);
  return records;
}

// Each case holds one faulty text and the whole message expected for it. ParseCsv works on the
// text itself, and the name passed along only shows up as the prefix of the message.
TEST(CsvReplay, RefusesABadFileWithItsLineAndWhatIsWrong) {
  const std::string a = "PRM:/a1-Sensor:a1";
  const std::string b = "PRM:/x9-Sensor:x9";
  std::string tooManyLocators = kHeader;
  for (int i = 0; i <= 256; ++i) tooManyLocators += Rows(0, 0, "L" + std::to_string(i));
  // The publisher carries 256 locators for the whole file, not per record.
  std::string tooManyOverRecords = kHeader;
  for (int i = 0; i < 256; ++i) tooManyOverRecords += Rows(0, 0, "L" + std::to_string(i));
  tooManyOverRecords += Rows(1, 4, "L0") + Rows(1, 4, "L256");
  // Long enough to overflow any integer column, yet short enough that its row stays below 4096
  // bytes, so the number is refused and not the line. Messages quote just its first 40 characters
  // followed by "...".
  const std::string longNumber(4000, '7');
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"empty file", "", "bad.csv: the file is empty"},
      {"another header", "record,frame_number,locator,frame,value,signal,pwm,ref_value\n",
       "bad.csv:1: the header line is not "
       "\"record,frame_number,locator,frame,value,signal,pwm,ref_value,ref_signal\""},
      {"header only", kHeader, "bad.csv:1: no records after the header line"},
      {"missing column", kHeader + "0,0," + a + ",0,1,0,0,0\n",
       "bad.csv:2: expected 9 columns, found 8"},
      {"extra column", kHeader + Rows(0, 0, a) + "1,4," + a + ",0,1,0,0,0,0,\n",
       "bad.csv:6: expected 9 columns, found 10"},
      {"word for a number", kHeader + "0,0," + a + ",0,abc,0,0,0,0\n",
       "bad.csv:2: value: \"abc\" is not a number"},
      {"empty number", kHeader + "0,0," + a + ",0,1,0,,0,0\n",
       "bad.csv:2: pwm: \"\" is not a number"},
      {"plus sign", kHeader + "0,0," + a + ",0,+1,0,0,0,0\n",
       "bad.csv:2: value: \"+1\" is not a number"},
      {"blank in a number", kHeader + "0,0," + a + ",0,1,0,0, 5,0\n",
       "bad.csv:2: ref_value: \" 5\" is not a number"},
      {"lone minus", kHeader + "-,0," + a + ",0,1,0,0,0,0\n",
       "bad.csv:2: record: \"-\" is not a number"},
      {"signal too large", kHeader + "0,0," + a + ",0,1,65536,0,0,0\n",
       "bad.csv:2: signal: 65536 is out of range 0..65535"},
      {"negative signal", kHeader + "0,0," + a + ",0,1,0,0,0,-1\n",
       "bad.csv:2: ref_signal: -1 is out of range 0..65535"},
      {"pwm too small", kHeader + "0,0," + a + ",0,1,0,-32769,0,0\n",
       "bad.csv:2: pwm: -32769 is out of range -32768..32767"},
      {"value too large", kHeader + "0,0," + a + ",0,2147483648,0,0,0,0\n",
       "bad.csv:2: value: 2147483648 is out of range -2147483648..2147483647"},
      {"frame number too large", kHeader + "0,4294967296," + a + ",0,1,0,0,0,0\n",
       "bad.csv:2: frame_number: 4294967296 is out of range 0..4294967295"},
      {"negative record", kHeader + "-1,0," + a + ",0,1,0,0,0,0\n",
       "bad.csv:2: record: -1 is out of range 0..18446744073709551615"},
      {"record past 64 bits", kHeader + "18446744073709551616,0," + a + ",0,1,0,0,0,0\n",
       "bad.csv:2: record: 18446744073709551616 is out of range 0..18446744073709551615"},
      {"frame 4", kHeader + Rows(0, 0, a) + "0,4," + a + ",4,1,0,0,0,0\n",
       "bad.csv:6: frame: 4 is out of range 0..3"},
      {"fifth frame", kHeader + Rows(0, 0, a) + "0,2," + a + ",2,1,0,0,0,0\n",
       "bad.csv:6: second row for frame 2 of " + a + " in record 0"},
      {"missing frame", kHeader + Rows(0, 0, b) + Rows(0, 0, a, 0, 3) + Rows(1, 4, a),
       "bad.csv:6: " + a + " in record 0 has no frame 3"},
      {"missing frame at the end", kHeader + Rows(0, 0, a) + Rows(1, 4, b, 0, 1),
       "bad.csv:6: " + b + " in record 1 has no frame 1"},
      {"record going back", kHeader + Rows(5, 0, a) + Rows(4, 4, a),
       "bad.csv:6: record 4 after record 5: record numbers must increase"},
      {"rows of a record apart", kHeader + Rows(1, 0, a) + Rows(2, 4, a) + Rows(1, 8, b),
       "bad.csv:10: record 1 after record 2: record numbers must increase"},
      {"frames not consecutive",
       kHeader + Rows(0, 0, a, 0, 2) + "0,9," + a + ",2,1,0,0,0,0\n0,3," + a + ",3,1,0,0,0,0\n",
       "bad.csv:4: frame_number: frame 2 of " + a +
           " in record 0 is 9, expected 2 (frame 0's + 2)"},
      {"empty line", kHeader + Rows(0, 0, a) + "\n" + Rows(1, 4, a), "bad.csv:6: empty line"},
      {"empty locator", kHeader + "0,0,,0,1,0,0,0,0\n", "bad.csv:2: empty locator"},
      {"blank in a locator", kHeader + "0,0,PRM:/a1 x,0,1,0,0,0,0\n",
       "bad.csv:2: locator with a character other than printable ASCII without blanks and commas"},
      {"long locator", kHeader + "0,0," + std::string(128, 'L') + ",0,1,0,0,0,0\n",
       "bad.csv:2: locator longer than 127 characters"},
      {"257 locators", tooManyLocators, "bad.csv:1026: more than 256 locators in the file"},
      {"257 locators over two records", tooManyOverRecords,
       "bad.csv:1030: more than 256 locators in the file"},
      {"long number", kHeader + "0,0," + a + ",0," + longNumber + "x,0,0,0,0\n",
       "bad.csv:2: value: \"" + longNumber.substr(0, 40) + "...\" is not a number"},
      {"long number out of range", kHeader + "0,0," + a + ",0," + longNumber + ",0,0,0,0\n",
       "bad.csv:2: value: " + longNumber.substr(0, 40) +
           "... is out of range "
           "-2147483648..2147483647"},
      {"long line", kHeader + Rows(0, 0, a) + std::string(4097, ','),
       "bad.csv:6: line longer than 4096 bytes"},
      {"long header without a line end", std::string(200000, 'r'),
       "bad.csv:1: line longer than 4096 bytes"},
  };
  // The error string is fresh for each case, so a message left by an earlier case cannot satisfy
  // the comparison. SCOPED_TRACE adds the case's name to a failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_EQ(CsvReplay::ParseCsv(c.text, "bad.csv", Loop::kOnce, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

TEST(CsvReplay, ReadsEntriesInTheOrderOfTheirFirstRow) {
  // Frame by frame rather than entry by entry, CRLF line ends, a locator that
  // the model does not know, frame numbers that wrap, no line end at the end.
  const std::string text =
      "record,frame_number,locator,frame,value,signal,pwm,ref_value,ref_signal\r\n"
      "7,4294967294,PRM:/r6/c2-Joint2:62,0,-1,65535,-3,1200,0\r\n"
      "7,4294967294,PRM:/r9/c1-Joint2:91,0,10,0,0,0,0\r\n"
      "7,0,PRM:/r6/c2-Joint2:62,2,-3,0,2,1200,0\r\n"
      "7,4294967295,PRM:/r6/c2-Joint2:62,1,-2,0,0,1200,0\r\n"
      "7,4294967295,PRM:/r9/c1-Joint2:91,1,11,0,0,0,0\r\n"
      "7,0,PRM:/r9/c1-Joint2:91,2,12,0,0,0,0\r\n"
      "7,1,PRM:/r9/c1-Joint2:91,3,13,0,0,0,7\r\n"
      "7,1,PRM:/r6/c2-Joint2:62,3,-4,0,1,-2147483648,0";
  std::string error;
  const auto replay = CsvReplay::ParseCsv(text, "good.csv", Loop::kOnce, error);
  ASSERT_NE(replay, nullptr) << error;

  // Order follows the first row of each locator, not its last: the c1 entry gets its frame 3
  // before the c2 entry does, but still comes second.
  EXPECT_EQ(replay->Locators(),
            (std::vector<std::string>{"PRM:/r6/c2-Joint2:62", "PRM:/r9/c1-Joint2:91"}));
  const std::vector<SensorRecord> records = Drain(*replay);
  ASSERT_EQ(records.size(), 1u);
  const SensorRecord& record = records[0];
  EXPECT_EQ(record.record, 7u);
  ASSERT_EQ(record.entries.size(), 2u);
  EXPECT_EQ(record.entries[0].locator, "PRM:/r6/c2-Joint2:62");
  EXPECT_EQ(record.entries[0].locatorIndex, 0u);
  // An entry keeps the frame number of its frame 0. The rows carry 4294967294, 4294967295, 0 and
  // 1, which count as consecutive because frame numbers are compared modulo 2^32.
  EXPECT_EQ(record.entries[0].frameNumber, 4294967294u);
  // The members of Frame stand in the order of the columns from value to ref_signal. This row has
  // its signal at the upper end of the range, and frame 3 below has its ref_value at the lower
  // end.
  EXPECT_EQ(record.entries[0].frames[0], (robot::Frame{-1, 65535, -3, 1200, 0}));
  EXPECT_EQ(record.entries[0].frames[1].value, -2);
  // This frame comes from the last line of the text, which has no line end, so it also shows that
  // such a line is not lost.
  EXPECT_EQ(record.entries[0].frames[3], (robot::Frame{-4, 0, 1, INT32_MIN, 0}));
  EXPECT_EQ(record.entries[1].locator, "PRM:/r9/c1-Joint2:91");
  EXPECT_EQ(record.entries[1].locatorIndex, 1u);
  EXPECT_EQ(record.entries[1].frames[3], (robot::Frame{13, 0, 0, 0, 7}));
}

// The file has records 10 and 12, the second with an extra locator and values from 50, so that the
// two can be told apart in each pass.
TEST(CsvReplay, LoopingKeepsRecordAndFrameNumbersIncreasing) {
  const std::string a = "PRM:/a1-Sensor:a1";
  const std::string b = "PRM:/a2-Sensor:a2";
  std::string error;
  const auto replay =
      CsvReplay::ParseCsv(kHeader + Rows(10, 100, a) + Rows(12, 104, a, 50) + Rows(12, 104, b),
                          "loop.csv", Loop::kForever, error);
  ASSERT_NE(replay, nullptr) << error;

  const std::vector<SensorRecord> records = Drain(*replay, 6);
  ASSERT_EQ(records.size(), 6u);
  // Each pass adds 12 - 10 + 1 = 3 to the record numbers, so 10 and 12 become 13 and 15, then 16
  // and 18. The gap inside the file is kept. Frame numbers move on by the 8 frames that a pass
  // covers: 100 and 104 become 108 and 112, which joins each pass to the one before without a gap.
  const uint64_t numbers[] = {10, 12, 13, 15, 16, 18};
  const uint32_t frames[] = {100, 104, 108, 112, 116, 120};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].record, numbers[i]);
    // Odd positions hold the file's second record, with both locators and values from 50. Even
    // ones hold the first, with one locator and values from 0.
    ASSERT_EQ(records[i].entries.size(), i % 2 ? 2u : 1u);
    EXPECT_EQ(records[i].entries[0].frameNumber, frames[i]);
    EXPECT_EQ(records[i].entries[0].frames[0].value, i % 2 ? 50 : 0);
  }
}

// Looping stops for good rather than letting record numbers wrap, since they must increase. Had it
// gone on, Drain would return its limit of 1000 records instead of 2.
TEST(CsvReplay, LoopingEndsWhereRecordNumbersWouldOverflow) {
  const std::string a = "PRM:/a1-Sensor:a1";
  std::string error;
  const auto replay =
      CsvReplay::ParseCsv(kHeader + Rows(UINT64_MAX - 2, 0, a) + Rows(UINT64_MAX - 1, 4, a),
                          "top.csv", Loop::kForever, error);
  ASSERT_NE(replay, nullptr) << error;
  // A second pass would need the numbers max and max + 1.
  EXPECT_EQ(Drain(*replay).size(), 2u);
}

TEST(CsvReplay, ReportsAFileThatCannotBeRead) {
  const std::string path = TempPath("missing.csv");
  std::string error;
  EXPECT_EQ(CsvReplay::Load(path, Loop::kOnce, error), nullptr);
  EXPECT_EQ(error, path + ": cannot read: No such file or directory");
  // Opening a directory for reading can succeed on Linux, with the failure showing up only at the
  // read. The message must have the same form as for a path that cannot be opened.
  EXPECT_EQ(CsvReplay::Load(testing::TempDir(), Loop::kOnce, error), nullptr);
  EXPECT_EQ(error, testing::TempDir() + ": cannot read: Is a directory");
}

TEST(CsvReplay, StopsReadingAtTheFirstBoundPassed) {
  // A device or FIFO that never ends, or a file beyond the bound, is refused
  // as soon as the reading gets there, with the same message as the text.
  std::string error;
  EXPECT_EQ(CsvReplay::Load("/dev/zero", Loop::kOnce, error), nullptr);
  EXPECT_EQ(error, "/dev/zero:1: line longer than 4096 bytes");

  std::string text = kHeader;
  for (uint64_t r = 0; r < 100; ++r) text += Rows(r, 4 * r, "PRM:/a1-Sensor:a1");
  // The first number bounds the whole text in bytes, the second a single line. One byte less than
  // the text makes it just too large; further down, a bound of exactly text.size() is accepted, so
  // the limit is inclusive.
  const robot::TextLimits limits{text.size() - 1, 4096};
  const std::string path = TempPath("big.csv");
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before Load opens it.
  std::ofstream(path, std::ios::binary) << text;
  EXPECT_EQ(CsvReplay::Load(path, Loop::kOnce, error, limits), nullptr);
  EXPECT_EQ(error, path + ": larger than " + std::to_string(text.size() - 1) + " bytes");
  EXPECT_EQ(CsvReplay::ParseCsv(text, path, Loop::kOnce, error, limits), nullptr);
  EXPECT_EQ(error, path + ": larger than " + std::to_string(text.size() - 1) + " bytes");
  const auto whole = CsvReplay::Load(path, Loop::kOnce, error, {text.size(), 4096});
  ASSERT_NE(whole, nullptr) << error;
  EXPECT_EQ(whole->RecordCount(), 100u);
  // A file's size is checked before it is read: its second line is bad,
  // which a reading would find before the bound.
  std::ofstream(path, std::ios::binary) << kHeader << "x\n" << text;
  EXPECT_EQ(CsvReplay::Load(path, Loop::kOnce, error, limits), nullptr);
  EXPECT_EQ(error, path + ": larger than " + std::to_string(text.size() - 1) + " bytes");
}

// Goes through the file twice: robot to first file, replay, then second file. Equal records show
// that nothing is lost in reading, and equal bytes show that the text for a given record does not
// vary.
TEST(CsvRoundTrip, ARecordingReplaysUnchangedAndRecordsToTheSameBytes) {
  robot::SyntheticRobot robot(11);
  const std::vector<SensorRecord> original = Drain(robot, 40);
  const std::string first = TempPath("first.csv");
  const std::string second = TempPath("second.csv");
  std::string error;
  {
    const auto recorder = CsvRecorder::Create(first, error);
    ASSERT_NE(recorder, nullptr) << error;
    // Write reports a failure as its returned text, so comparing with an empty string both checks
    // for success and prints the reason if there is one.
    for (const SensorRecord& record : original) ASSERT_EQ(recorder->Write(record), "");
    ASSERT_EQ(recorder->Close(), "");
  }

  const auto replay = CsvReplay::Load(first, Loop::kOnce, error);
  ASSERT_NE(replay, nullptr) << error;
  EXPECT_EQ(replay->Locators(), robot.Locators());
  const std::vector<SensorRecord> replayed = Drain(*replay);
  EXPECT_EQ(replayed, original);
  {
    const auto recorder = CsvRecorder::Create(second, error);
    ASSERT_NE(recorder, nullptr) << error;
    for (const SensorRecord& record : replayed) ASSERT_EQ(recorder->Write(record), "");
    ASSERT_EQ(recorder->Close(), "");
  }

  const std::string text = ReadAll(first);
  EXPECT_EQ(ReadAll(second), text);
  EXPECT_EQ(text.substr(0, kHeader.size()), kHeader);
  // One header line, then 40 records of 34 entries with 4 frames each: 1 + 5440 = 5441 line ends.
  // A change in the number of locators that the synthetic robot delivers needs a change here.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 40 * 34 * 4);
  // Cuts out the first row after the header, its line end included, to pin the order of the
  // columns. Only the value is taken from the generated record; the rest is fixed text.
  EXPECT_EQ(text.substr(kHeader.size(), text.find('\n', kHeader.size()) + 1 - kHeader.size()),
            "0,0,PRM:/a1-Sensor:a1,0," + std::to_string(original[0].entries[0].frames[0].value) +
                ",0,0,0,0\n");
}

// The wide form: one row per frame, a time column, six columns per locator.
TEST(CsvWide, ARecordingReplaysUnchangedInEitherForm) {
  robot::SyntheticRobot robot(5);
  std::vector<SensorRecord> original = Drain(robot, 20);
  // A record without some of the file's locators leaves their cells empty.
  original[7].entries.erase(original[7].entries.begin() + 3, original[7].entries.begin() + 9);
  const std::string wide = TempPath("wide.csv");
  std::string error;
  {
    const auto recorder =
        CsvRecorder::Create(wide, error, robot::kCsvLimits.maxBytes, robot::CsvLayout::kWide);
    ASSERT_NE(recorder, nullptr) << error;
    for (std::size_t i = 0; i < original.size(); ++i) {
      // The second argument is the time of the record's frame 0 in microseconds. Records are 32 ms
      // apart, which is four frames of 8 ms, and the first starts at 0.032 s.
      ASSERT_EQ(recorder->Write(original[i], 32'000 * (i + 1)), "");
    }
    ASSERT_EQ(recorder->Close(), "");
  }
  const std::string text = ReadAll(wide);
  const std::string header = text.substr(0, text.find('\n'));
  // The header is longer than the 4096 bytes allowed for a line in the other form, yet Load below
  // must accept it with its default limits.
  EXPECT_GT(header.size(), 4096u);
  const std::string start = "time,record,PRM:/a1-Sensor:a1/frame_number,PRM:/a1-Sensor:a1/value,";
  EXPECT_EQ(header.substr(0, start.size()), start);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 20 * 4);
  // Row 2 is record 0's frame 1, 8 ms after its frame 0.
  const std::size_t row2 = text.find('\n', header.size() + 1) + 1;
  // Time is 0.032 + 0.008 = 0.040 s. Then come record 0 and the six cells of the first locator,
  // and the closing 1 is the frame number of the second locator, which shows that each locator has
  // its own.
  const std::string frame1 =
      "0.040000,0,1," + std::to_string(original[0].entries[0].frames[1].value) + ",0,0,0,0,1,";
  EXPECT_EQ(text.substr(row2, frame1.size()), frame1);
  const auto replay = CsvReplay::Load(wide, Loop::kOnce, error);
  ASSERT_NE(replay, nullptr) << error;
  EXPECT_EQ(replay->Locators(), robot.Locators());
  EXPECT_EQ(Drain(*replay), original);
}

TEST(CsvWide, RefusesABadFileWithItsLineAndWhatIsWrong) {
  const std::string a = "PRM:/a1-Sensor:a1";
  const std::string b = "PRM:/a2-Sensor:a2";
  // Gives the six columns of one locator, each with a leading comma, so that groups can be
  // appended directly to "time,record". Two groups make 2 + 2 * 6 = 14 columns.
  const auto group = [](const std::string& locator) {
    std::string columns;
    for (const std::string_view field : robot::kWideFields) {
      columns += "," + locator + "/" + std::string(field);
    }
    return columns;
  };
  const std::string header = "time,record" + group(a) + group(b) + "\n";
  // Record r's frame k: a and b at frame number 4r + k.
  const auto row = [](uint64_t r, int k, bool withB = true) {
    const std::string frame = std::to_string(4 * r + static_cast<uint64_t>(k));
    return "0.0" + std::to_string(k) + "," + std::to_string(r) + "," + frame + ",7,0,0,0,0," +
           (withB ? frame + ",9,0,0,0,0" : std::string(",,,,,")) + "\n";
  };
  const auto record = [&](uint64_t r, bool withB = true) {
    return row(r, 0, withB) + row(r, 1, withB) + row(r, 2, withB) + row(r, 3, withB);
  };
  const std::string wideHeaderFault =
      ":1: the header line is not \"time,record\" and the columns LOCATOR/frame_number, "
      "LOCATOR/value, LOCATOR/signal, LOCATOR/pwm, LOCATOR/ref_value, LOCATOR/ref_signal of each "
      "locator";
  struct Case {
    std::string text;
    std::string error;  // after "w.csv"
  };
  const Case cases[] = {
      {header + record(0) + record(1, false), ""},
      {"time,record" + group(a).substr(0, 40) + "\n" + record(0), wideHeaderFault},
      {"time,record,x/value\n", wideHeaderFault},
      {"time,record" + group(a) + group(a) + "\n", ":1: " + a + ": two column groups"},
      {"time,record" + group("bad locator") + "\n",
       ":1: bad locator: locator with a character other than printable ASCII without blanks and "
       "commas"},
      {header + "0.0,0,0,7,0,0,0,0\n", ":2: expected 14 columns, found 8"},
      {header + "zero,0,0,7,0,0,0,0,0,9,0,0,0,0\n",
       ":2: time: \"zero\" is not a number of seconds"},
      {header + "0.0,0,0,7,0,,0,0,0,9,0,0,0,0\n", ":2: " + a + ": some of its columns are empty"},
      {header + record(0) + row(0, 3), ":6: a fifth row for record 0"},
      {header + row(0, 0) + row(0, 1) + row(0, 2) + record(1),
       ":2: " + a + " in record 0 has no frame 3"},
      {header + record(1) + record(0), ":6: record 0 after record 1: record numbers must increase"},
      {header + "0.0,0,,,,,,,,,,,,\n" + record(1), ":2: record 0 has no entries"},
      {header + record(0).replace(record(0).find(",1,7,"), 5, ",5,7,"),
       ":3: frame_number: frame 1 of " + a + " in record 0 is 5, expected 1 (frame 0's + 1)"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto replay = CsvReplay::ParseCsv(c.text, "w.csv", Loop::kOnce, error);
    // An accepted text counts as an empty message, so that one comparison serves both the valid
    // case and the refused ones.
    EXPECT_EQ(replay == nullptr ? error : "", c.error.empty() ? "" : "w.csv" + c.error) << c.text;
  }
}

TEST(CsvRecorder, RefusesARecordTheReplayWouldRefuse) {
  const std::string path = TempPath("refused.csv");
  std::string error;
  const auto recorder = CsvRecorder::Create(path, error);
  ASSERT_NE(recorder, nullptr) << error;
  // The one record that is accepted. It makes 5 the last number written and puts one locator into
  // the file, and the cases below build on both.
  SensorRecord good;
  good.record = 5;
  good.entries.resize(1);
  good.entries[0].locator = "PRM:/a1-Sensor:a1";
  good.entries[0].frameNumber = 20;
  ASSERT_EQ(recorder->Write(good), "");
  std::vector<std::string> manyLocators;
  manyLocators.reserve(256);
  // Exactly 256 names, which would fit into a file on their own. With the locator that good has
  // already brought in, they make 257.
  for (int i = 0; i < 256; ++i) manyLocators.push_back("L" + std::to_string(i));

  struct Case {
    const char* what;
    uint64_t record;
    std::vector<std::string> locators;
    std::string error;
  };
  // All cases go to the same recorder in turn. A refused record leaves no trace: after record 6 is
  // refused for having no entries, the next messages still name 5 as the last record.
  const Case cases[] = {
      {"no entries", 6, {}, "record 6 has no entries"},
      {"same number",
       5,
       {"PRM:/a1-Sensor:a1"},
       "record 5 after record 5: record numbers must increase"},
      {"number going back",
       4,
       {"PRM:/a1-Sensor:a1"},
       "record 4 after record 5: record numbers must increase"},
      {"comma in a locator",
       6,
       {"PRM:/a1,x"},
       "record 6: locator with a character other than printable ASCII without blanks and commas"},
      {"a locator twice",
       6,
       {"PRM:/a1-Sensor:a1", "PRM:/a2-Sensor:a2", "PRM:/a1-Sensor:a1"},
       "record 6: PRM:/a1-Sensor:a1 twice"},
      {"a 257th locator in the file", 6, manyLocators,
       "record 6: more than 256 locators in the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SensorRecord record;
    record.record = c.record;
    for (const std::string& locator : c.locators) record.entries.push_back({locator});
    EXPECT_EQ(recorder->Write(record), c.error);
  }
  // Refusing a record is not a write failure, so closing still succeeds. Writing after that
  // reports the closed file, even though record 5 would also be refused for its number.
  ASSERT_EQ(recorder->Close(), "");
  EXPECT_EQ(recorder->Write(good), path + ": cannot write: Bad file descriptor");

  // The file must hold just the header and the accepted record, with no part of a refused one.
  std::string expected = kHeader;
  robot::AppendCsvRows(good, expected);
  EXPECT_EQ(ReadAll(path), expected);
}

TEST(CsvRecorder, EachRecordIsInTheFileWholeOnceWrittenAndAFullFileKeepsTheWholeOnes) {
  robot::SyntheticRobot robot(3);
  const std::vector<SensorRecord> records = Drain(robot, 3);
  std::string one = kHeader;
  robot::AppendCsvRows(records[0], one);
  std::string two = one;
  robot::AppendCsvRows(records[1], two);

  // The file may grow to half way into the second record: that record is
  // cut short and taken back, and the recorder stops.
  const std::string path = TempPath("limited.csv");
  std::string error;
  const auto recorder = CsvRecorder::Create(path, error);
  ASSERT_NE(recorder, nullptr) << error;
  // Creating the recorder writes nothing yet, not even the header, which arrives together with the
  // first record.
  EXPECT_EQ(ReadAll(path), "");
  ASSERT_EQ(recorder->Write(records[0]), "");
  EXPECT_EQ(ReadAll(path), one);  // without a Close: nothing is held back

  // By default, a write beyond the file size limit ends the process with SIGXFSZ. With the signal
  // ignored, the write fails with the error "File too large", which the recorder can report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limit = saved;
  // Halfway between the sizes after one and after two records, so the second record begins to fit
  // but cannot be completed. Only the soft limit is lowered, because a process may raise that
  // again up to the hard limit.
  limit.rlim_cur = (one.size() + two.size()) / 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string fault = recorder->Write(records[1]);
  // Restored before the results are checked, since the limit applies to the whole process and
  // would also hit other files, such as a test report.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(fault, path + ": cannot write: File too large");
  EXPECT_EQ(ReadAll(path), one);
  // The limit is lifted by now, so this write could succeed. The recorder nevertheless keeps its
  // first failure and returns it from each later Write and from Close, and the file stays as it
  // was.
  EXPECT_EQ(recorder->Write(records[2]), fault);
  EXPECT_EQ(recorder->Close(), fault);
  EXPECT_EQ(ReadAll(path), one);
}

TEST(CsvRecorder, StopsBeforeTheSizeThatAReplayReads) {
  robot::SyntheticRobot robot(5);
  const std::vector<SensorRecord> records = Drain(robot, 3);
  std::string two = kHeader;
  robot::AppendCsvRows(records[0], two);
  robot::AppendCsvRows(records[1], two);
  const std::string path = TempPath("bounded.csv");
  std::string error;
  // Ten bytes of room after two records are less than a single row needs, so the third record
  // cannot fit.
  const auto recorder = CsvRecorder::Create(path, error, two.size() + 10);
  ASSERT_NE(recorder, nullptr) << error;
  ASSERT_EQ(recorder->Write(records[0]), "");
  ASSERT_EQ(recorder->Write(records[1]), "");
  EXPECT_EQ(recorder->Write(records[2]),
            path + ": larger than " + std::to_string(two.size() + 10) + " bytes with record 2");
  // Reaching the size bound is found before any byte of the record is written, so unlike a failed
  // write it leaves a recorder that closes without an error.
  ASSERT_EQ(recorder->Close(), "");
  EXPECT_EQ(ReadAll(path), two);
  // Reads with the same bound that the recorder was given, which shows that a recording stopped in
  // this way can still be replayed.
  const auto replay = CsvReplay::Load(path, Loop::kOnce, error, {two.size() + 10, 4096});
  ASSERT_NE(replay, nullptr) << error;
  EXPECT_EQ(replay->RecordCount(), 2u);
}

TEST(CsvRecorder, ReportsAFileThatCannotBeWritten) {
  // The slashes put the file into folders that do not exist. Create does not make them and reports
  // the failure at once, before any record is written.
  const std::string path = TempPath("no/such/folder.csv");
  std::string error;
  EXPECT_EQ(CsvRecorder::Create(path, error), nullptr);
  EXPECT_EQ(error, path + ": cannot write: No such file or directory");
}

}  // namespace
