// The recorder on the record tap and the replay from its files: records
// recorded and replayed come back equal, chunk by chunk, whatever the
// compression, and a file is refused for each fault of its content.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/mcap/chunk_builder.h"
#include "host/mcap/file_writer.h"
#include "host/mcap/mcap_replay.h"
#include "host/mcap/mcap_sink.h"
#include "host/mcap/reader.h"
#include "host/robot/csv_replay.h"
#include "host/robot/synthetic_robot.h"
#include "host/ros/channel_model.h"
#include "host/ros/messages.h"
#include "host/ros/stream_encoder.h"
#include "host/sinks/record_sink.h"
#include "tests/mcap/mcap_test_support.h"

namespace {

using mcap_test::Bytes;

// Holds three records, so a source that loops over it starts its second pass with the fourth.
const std::string kCsv = std::string(TESTS_DATA_DIR) + "/standing_3.csv";

// The count is checked before Next, so a looping source ends here and no record beyond the count
// is taken from it.
std::vector<robot::SensorRecord> Records(robot::RecordSource& source, std::size_t count) {
  std::vector<robot::SensorRecord> records;
  robot::SensorRecord record;
  while (records.size() < count && source.Next(record)) records.push_back(record);
  return records;
}

// Counts what the reader hands over, per topic.
class Tally : public mcap::Visitor {
 public:
  std::string OnChannel(const mcap::Channel& c, const mcap::Schema* s) override {
    // Channel ids index the vector directly: id 3 needs four places, and ids not announced keep an
    // empty topic.
    if (topics.size() <= c.id) topics.resize(c.id + 1u);
    topics[c.id] = c.topic;
    // A channel may come without a schema; it is then noted with an empty name.
    schemas[c.topic] = s ? s->name : "";
    metadata[c.topic] = c.metadata;
    return "";
  }
  std::string OnMessage(const mcap::MessageView& m) override {
    // Relies on OnChannel having run for this id, since the topic is looked up by index without a
    // check.
    ++messages[topics[m.channelId]];
    // In CDR the text of a ROS Log starts at 32: 4 bytes of encapsulation, 8 of time, 4 for the
    // level with its padding, 4 for the name's length, 8 for "console" with its zero and 4 for the
    // text's length. What follows the text is kept too, so a comparison must cut to the length it
    // wants.
    if (topics[m.channelId] == ros::kConsoleTopic) {
      // The text of a Log message sits at a fixed place for logger "console".
      console.emplace_back(m.data.begin() + 32, m.data.end());
    }
    return "";
  }
  std::vector<std::string> topics;
  std::map<std::string, std::string> schemas;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> metadata;
  std::map<std::string, int> messages;
  std::vector<Bytes> console;
};

// Records the CSV file's three records, a record period apart, with
// console text in pieces that are not lines.
std::string Record(const std::string& path, mcap::Compression compression,
                   mcap::ChunkLimits limits = {}, bool close = true) {
  std::string error;
  // Looping is needed because six records are taken from a file of three.
  auto csv = robot::CsvReplay::Load(kCsv, robot::Loop::kForever, error);
  EXPECT_NE(csv, nullptr) << error;
  auto sink = mcap::McapSink::Create(path, compression, error, limits);
  EXPECT_NE(sink, nullptr) << error;
  robot::SensorRecord record;
  for (uint64_t i = 0; i < 6; ++i) {
    csv->Next(record);
    const uint64_t at = 1'000'000 + i * host::kRecordPeriodMicros;
    // A write fault is returned at once, without Close, so the caller sees the first fault and not
    // a later one.
    if (std::string fault = sink->WriteRecord(record, at); !fault.empty()) return fault;
    // The pieces make "ZOD-5 report", then four times "next report", and leave "next " without a
    // line end: five whole lines and a rest. The text is stamped one microsecond after its record.
    sink->WriteConsole(i == 0 ? "ZOD-5 " : "report\nnext ", at + 1);
  }
  // Without close the sink is destroyed on return with its file unfinished, which is what the test
  // of a run cut short needs.
  return close ? sink->Close() : "";
}

class RoundTripTest : public testing::TestWithParam<mcap::Compression> {};

// The CSV file is the reference: what comes back from the recording must equal what a CSV replay
// yields directly, for each compression.
TEST_P(RoundTripTest, ReplaysTheRecordsRecorded) {
  mcap_test::ScratchDir dir;
  const std::string path = dir.File("run.mcap");
  ASSERT_EQ(Record(path, GetParam()), "");

  std::string error;
  auto csv = robot::CsvReplay::Load(kCsv, robot::Loop::kForever, error);
  auto replay = mcap::McapReplay::Load(path, robot::Loop::kForever, error);
  ASSERT_NE(replay, nullptr) << error;
  EXPECT_EQ(replay->Locators(), csv->Locators());
  // The recording holds two passes over the CSV file, so its own loop is six records long, not
  // three.
  EXPECT_EQ(replay->RecordCount(), 6u);
  // Looping continues the numbers as the CSV replay does.
  EXPECT_EQ(Records(*replay, 15), Records(*csv, 15));

  Tally tally;
  // Reads the same file again without the replay, to check topics, schemas and metadata that the
  // records do not show.
  ASSERT_EQ(mcap::Read(mcap_test::ReadAll(path), tally), "");
  // Each frame is a message of its own: six records of four frames give 24 on this topic.
  EXPECT_EQ(tally.messages["/sensors/acc_x"], 6 * 4);
  EXPECT_EQ(tally.schemas["/sensors/acc_x"], ros::kSensorFrameType);
  EXPECT_EQ(tally.schemas["/console"], ros::kLogType);
  // Metadata is compared by position, so the order of the pairs matters here: the locator first,
  // the unit third.
  EXPECT_EQ(tally.metadata["/sensors/acc_x"][0],
            (std::pair<std::string, std::string>("locator", "PRM:/a2-Sensor:a2")));
  EXPECT_EQ(tally.metadata["/sensors/acc_x"][2].first, "unit");
  // Five whole lines, and the unfinished one when the recording closed.
  ASSERT_EQ(tally.console.size(), 6u);
  // The first line was joined from two pieces written a record apart. The zero that ends a CDR
  // string is part of the comparison, which shows that the line end was dropped and nothing
  // follows the text.
  const Bytes first = {'Z', 'O', 'D', '-', '5', ' ', 'r', 'e', 'p', 'o', 'r', 't', 0};
  EXPECT_EQ(Bytes(tally.console[0].begin(), tally.console[0].begin() + 13), first);
}

INSTANTIATE_TEST_SUITE_P(Compressions, RoundTripTest,
                         testing::Values(mcap::Compression::kNone, mcap::Compression::kZstd,
                                         mcap::Compression::kLz4),
                         [](const testing::TestParamInfo<mcap::Compression>& info) {
                           // The suffix becomes part of the test's name, so it must be unique and
                           // made only of characters that GoogleTest accepts there.
                           return std::string(mcap::OptionName(info.param));
                         });

// A file on disk is read again as its records are asked for: across many
// chunks and passes it hands out what the file held whole does, and a file
// changed after its check ends the replay where it no longer reads.
// 90 of the synthetic robot's records, a few to a chunk.
void RecordSynthetic(const std::string& path) {
  std::string error;
  auto synthetic = robot::SyntheticRobot(3);
  mcap::ChunkLimits limits;
  limits.bytes = 20'000;
  auto sink = mcap::McapSink::Create(path, mcap::Compression::kZstd, error, limits);
  ASSERT_NE(sink, nullptr) << error;
  robot::SensorRecord record;
  for (uint64_t i = 0; i < 90; ++i) {
    synthetic.Next(record);
    ASSERT_EQ(sink->WriteRecord(record, i * host::kRecordPeriodMicros), "");
  }
  ASSERT_EQ(sink->Close(), "");
}

TEST(McapReplayTest, AFileReadAsTheRecordsAreAskedForGivesWhatItHoldsWhole) {
  mcap_test::ScratchDir dir;
  const std::string path = dir.File("many.mcap");
  std::string error;
  RecordSynthetic(path);
  const Bytes bytes = mcap_test::ReadAll(path);
  auto whole = mcap::McapReplay::Parse(bytes, path, robot::Loop::kForever, error);
  auto streamed = mcap::McapReplay::Load(path, robot::Loop::kForever, error);
  ASSERT_NE(streamed, nullptr) << error;
  EXPECT_EQ(streamed->RecordCount(), 90u);
  EXPECT_EQ(streamed->Locators(), whole->Locators());
  EXPECT_EQ(Records(*streamed, 250), Records(*whole, 250));

  auto once = mcap::McapReplay::Load(path, robot::Loop::kOnce, error);
  ASSERT_NE(once, nullptr) << error;
  EXPECT_EQ(Records(*once, 50).size(), 50u);
  // Cut after the check: what is left of its first chunks, then the end.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
  const std::size_t rest = Records(*once, 100).size();
  EXPECT_LT(rest, 40u);
}

// A seek, in whatever pass of a loop, makes the file's record at that
// position the next, with the numbers the file gives it, and the replay
// goes on from there as it did the first time; held whole or read again
// from disk alike.
TEST(McapReplayTest, ASeekGivesTheFilesRecordThereWithItsOwnNumbers) {
  mcap_test::ScratchDir dir;
  const std::string path = dir.File("seek.mcap");
  std::string error;
  RecordSynthetic(path);
  auto fresh = mcap::McapReplay::Load(path, robot::Loop::kForever, error);
  ASSERT_NE(fresh, nullptr) << error;
  const std::vector<robot::SensorRecord> first = Records(*fresh, 150);
  const Bytes bytes = mcap_test::ReadAll(path);
  auto whole = mcap::McapReplay::Parse(bytes, path, robot::Loop::kForever, error);
  auto streamed = mcap::McapReplay::Load(path, robot::Loop::kForever, error);
  for (mcap::McapReplay* replay : {whole.get(), streamed.get()}) {
    ASSERT_NE(replay, nullptr);
    EXPECT_EQ(replay->SeekableRecords(), 90u);
    Records(*replay, 200);  // into the third pass
    replay->SeekTo(37);
    EXPECT_EQ(Records(*replay, 80),
              std::vector<robot::SensorRecord>(first.begin() + 37, first.begin() + 117));
    replay->SeekTo(0);
    EXPECT_EQ(Records(*replay, 1).front(), first.front());
  }
}

TEST(McapSinkTest, ARunCutShortKeepsEveryWholeChunk) {
  mcap_test::ScratchDir dir;
  const std::string path = dir.File("cut.mcap");
  // A chunk per record; the sink is dropped without Close, as by a crash
  // after its threads wrote what they were given.
  mcap::ChunkLimits limits;
  limits.bytes = 1;
  ASSERT_EQ(Record(path, mcap::Compression::kZstd, limits, false), "");
  const Bytes file = mcap_test::ReadAll(path);
  Tally tally;
  EXPECT_EQ(mcap::Read(file, tally),
            "byte " + std::to_string(file.size()) + ": truncated: the file ends without a Footer");
  // Every record's frames are there; the console's lines up to the last.
  EXPECT_EQ(tally.messages["/sensors/acc_x"], 6 * 4);
  EXPECT_EQ(tally.console.size(), 5u);
}

// A console text of many lines in one piece is cut into chunks the reader
// takes; whole, it would be one chunk of 24 MiB.
TEST(McapSinkTest, ALongConsoleTextIsCutIntoChunksTheReaderTakes) {
  mcap_test::ScratchDir dir;
  const std::string path = dir.File("long.mcap");
  std::string error;
  auto sink = mcap::McapSink::Create(path, mcap::Compression::kZstd, error);
  ASSERT_NE(sink, nullptr) << error;
  std::string text;
  while (text.size() < 24 * 1024 * 1024) text += std::string(100, 'x') + "\n";
  sink->WriteConsole(text, 1000);
  ASSERT_EQ(sink->Close(), "");
  Tally tally;
  ASSERT_EQ(mcap::Read(mcap_test::ReadAll(path), tally), "");
  // Every line is there, the lines of a piece joined into Log messages a
  // reader takes.
  std::size_t lines = 0;
  for (const Bytes& log : tally.console) {
    const auto end = std::find(log.begin(), log.end(), uint8_t{0});
    EXPECT_LE(static_cast<std::size_t>(end - log.begin()), ros::StreamEncoder::kMaxJoinedLog);
    lines += 1 + static_cast<std::size_t>(std::count(log.begin(), end, uint8_t{'\n'}));
  }
  EXPECT_EQ(lines, text.size() / 101);
  EXPECT_EQ(tally.messages[std::string(ros::kConsoleTopic)],
            static_cast<int>(tally.console.size()));
}

TEST(McapSinkTest, ChunksReachTheFileWhileTheRecordingRuns) {
  mcap_test::ScratchDir dir;
  const std::string path = dir.File("live.mcap");
  std::string error;
  auto csv = robot::CsvReplay::Load(kCsv, robot::Loop::kForever, error);
  ASSERT_NE(csv, nullptr) << error;
  mcap::ChunkLimits limits;
  limits.bytes = 1;
  auto sink = mcap::McapSink::Create(path, mcap::Compression::kZstd, error, limits);
  ASSERT_NE(sink, nullptr) << error;
  // Records at the robot's pace find the recorder's threads asleep: each
  // must still reach the file as a whole chunk, with no Close to push it.
  robot::SensorRecord record;
  for (uint64_t i = 0; i < 3; ++i) {
    csv->Next(record);
    ASSERT_EQ(sink->WriteRecord(record, 1'000'000 + i * host::kRecordPeriodMicros), "");
    Tally tally;
    for (int wait = 0; wait < 500 && tally.messages["/sensors/acc_x"] < 4 * int(i + 1); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      tally = Tally();
      mcap::Read(mcap_test::ReadAll(path), tally);
    }
    EXPECT_EQ(tally.messages["/sensors/acc_x"], 4 * int(i + 1)) << "record " << i;
  }
  EXPECT_EQ(sink->Close(), "");
}

TEST(McapSinkTest, AWriteCutShortIsTakenBackToTheLastWholeChunk) {
  mcap_test::ScratchDir dir;
  const std::string path = dir.File("full.mcap");
  // A file size limit stands for a full disk: the write that crosses it is
  // cut short, the next one fails.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process. Ignored, the write past the limit fails with an error
  // that the sink can report.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
  // without privileges.
  limit.rlim_cur = 60'000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  mcap::ChunkLimits limits;
  limits.bytes = 1;
  // Without compression the six records are sure to cross the limit; a compressed recording might
  // stay below it.
  const std::string fault = Record(path, mcap::Compression::kNone, limits);
  // The limit holds for the whole process, so it is lifted before the result is checked or other
  // files are written.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(fault, path + ": cannot write: File too large");

  const Bytes file = mcap_test::ReadAll(path);
  // A cut write left in place would end the file at the limit itself. A smaller size, together
  // with the fault below at the very end of the file, shows that the part of a chunk was removed.
  EXPECT_LT(file.size(), 60'000u);
  Tally tally;
  EXPECT_EQ(mcap::Read(file, tally),
            "byte " + std::to_string(file.size()) + ": truncated: the file ends without a Footer");
  // At least the first record survived, so the file was not just emptied.
  EXPECT_GE(tally.messages["/sensors/acc_x"], 4);
}

TEST(McapSinkTest, AFailedWriteIsReportedAndEndsTheRecording) {
  mcap_test::ScratchDir dir;
  std::string error;
  // /dev/full takes nothing: the header already fails, when the file is made.
  EXPECT_EQ(mcap::McapSink::Create("/dev/full", mcap::Compression::kNone, error), nullptr);
  EXPECT_EQ(error, "/dev/full: cannot write: No space left on device");
}

// A file built record by record for the replay's checks: the SensorFrame
// schema and a channel per locator, then the frames given.
struct Frame {
  // Counts from 1: channel n is the n-th element of the list given to Build.
  uint16_t channel;
  uint64_t record;
  uint32_t frameNumber;
};

Bytes Build(const std::vector<std::vector<std::pair<std::string, std::string>>>& channels,
            const std::vector<Frame>& frames, std::string_view schemaText = "") {
  mcap_test::ScratchDir dir;
  std::string error;
  auto writer = mcap::FileWriter::Create(dir.File("f.mcap"), mcap::Compression::kNone, error);
  mcap::ChunkBuilder chunk;
  chunk.AddSchema({1, ros::kSensorFrameType, ros::kSchemaEncoding,
                   schemaText.empty() ? ros::SensorFrameSchema() : schemaText});
  for (std::size_t i = 0; i < channels.size(); ++i) {
    chunk.AddChannel({static_cast<uint16_t>(i + 1), 1, "/sensors/x", "cdr", channels[i]});
  }
  std::array<uint8_t, ros::kSensorFramePayloadSize> payload;
  for (const Frame& f : frames) {
    ros::SensorFrame message;
    message.record = f.record;
    message.frameNumber = f.frameNumber;
    ros::EncodeSensorFrame(message, payload);
    chunk.AddMessage(f.channel, 0, payload);
  }
  EXPECT_EQ(writer->WriteChunk(chunk), "");
  EXPECT_EQ(writer->Finish(), "");
  return mcap_test::ReadAll(dir.File("f.mcap"));
}

using Meta = std::vector<std::pair<std::string, std::string>>;
const Meta kA = {{"locator", "PRM:/a"}};
const Meta kB = {{"locator", "PRM:/b"}};

// Four frames of a channel in a record, from frame number n.
std::vector<Frame> Entry(uint16_t channel, uint64_t record, uint32_t n) {
  // Entry(1, 1, 4) gives frame numbers 4 to 7 of record 1 on channel 1.
  return {{channel, record, n},
          {channel, record, n + 1},
          {channel, record, n + 2},
          {channel, record, n + 3}};
}

std::vector<Frame> Join(std::initializer_list<std::vector<Frame>> parts) {
  std::vector<Frame> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Empty text means the file was accepted; a test that expects "" relies on that.
std::string Refusal(const Bytes& file) {
  std::string error;
  auto replay = mcap::McapReplay::Parse(file, "f.mcap", robot::Loop::kOnce, error);
  return replay == nullptr ? error : "";
}

TEST(McapReplayTest, GroupsFramesIntoRecordsInTheOrderTheyCame) {
  // Frame-major order as the recorder writes it: b's entry comes first.
  std::vector<Frame> frames;
  // Gives b 10, a 20, b 11, a 21 and so on, so the replay has to collect two entries side by side.
  for (uint32_t k = 0; k < 4; ++k) {
    frames.push_back({2, 7, 10 + k});
    frames.push_back({1, 7, 20 + k});
  }
  std::string error;
  auto replay =
      mcap::McapReplay::Parse(Build({kA, kB}, frames), "f.mcap", robot::Loop::kOnce, error);
  ASSERT_NE(replay, nullptr) << error;
  EXPECT_EQ(replay->Locators(), (std::vector<std::string>{"PRM:/a", "PRM:/b"}));
  robot::SensorRecord record;
  ASSERT_TRUE(replay->Next(record));
  EXPECT_EQ(record.record, 7u);
  ASSERT_EQ(record.entries.size(), 2u);
  EXPECT_EQ(record.entries[0].locator, "PRM:/b");
  // The index points into Locators(), which follows the channels' order. So b has index 1 although
  // its entry comes first in the record.
  EXPECT_EQ(record.entries[0].locatorIndex, 1u);
  EXPECT_EQ(record.entries[0].frameNumber, 10u);
  EXPECT_EQ(record.entries[1].frameNumber, 20u);
  EXPECT_FALSE(replay->Next(record));
}

struct BadContent {
  // Used as the test's name, so it holds only letters, digits and underscores.
  const char* what;
  Bytes file;
  const char* fault;
};

class McapReplayFaultTest : public testing::TestWithParam<BadContent> {};

TEST_P(McapReplayFaultTest, RefusesTheFileInOneLine) {
  EXPECT_EQ(Refusal(GetParam().file), GetParam().fault);
}

// Most faults name two places: the chunk in the file and the record in the chunk. One channel
// takes 59 bytes with a locator like "PRM:/a", and each message takes 69. So channel 2 is at 1204
// + 59 = 1263, the second message after one channel at 1263 + 69 = 1332 and the fifth at 1263 + 4
// * 69 = 1539. A short last record shows only when the input ends, so its fault names no chunk. A
// change to the schema text moves these numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, McapReplayFaultTest,
    testing::Values(
        BadContent{"no_locator", Build({{{"unit", "m"}}}, Entry(1, 0, 0)),
                   "f.mcap: byte 38: in the chunk at byte 1204: Channel 1 (/sensors/x) has no "
                   "locator"},
        BadContent{"bad_locator", Build({{{"locator", "a b"}}}, Entry(1, 0, 0)),
                   "f.mcap: byte 38: in the chunk at byte 1204: Channel 1 (/sensors/x): a b: "
                   "locator with a character other than printable ASCII without blanks and "
                   "commas"},
        BadContent{"same_locator", Build({kA, kA}, Entry(1, 0, 0)),
                   "f.mcap: byte 38: in the chunk at byte 1263: Channel 2 (/sensors/x) has the "
                   "locator of channel 1"},
        BadContent{"other_definition", Build({kA}, Entry(1, 0, 0), "int32 value\n"),
                   "f.mcap: byte 38: in the chunk at byte 72: Schema "
                   "robothost_msgs/msg/SensorFrame has another definition than this program's"},
        BadContent{"fifth_frame", Build({kA}, Join({Entry(1, 0, 0), {{1, 0, 4}}})),
                   "f.mcap: byte 38: in the chunk at byte 1539: a fifth frame of PRM:/a in "
                   "record 0"},
        BadContent{"frame_number", Build({kA}, {{1, 0, 0}, {1, 0, 2}}),
                   "f.mcap: byte 38: in the chunk at byte 1332: frame_number: frame 1 of PRM:/a "
                   "in record 0 is 2, expected 1 (frame 0's + 1)"},
        BadContent{"missing_frame", Build({kA}, Join({{{1, 0, 0}}, Entry(1, 1, 4)})),
                   "f.mcap: byte 38: in the chunk at byte 1332: PRM:/a in record 0 has 1 "
                   "frames, not 4"},
        BadContent{"last_record_short", Build({kA}, Join({Entry(1, 0, 0), {{1, 1, 4}}})),
                   "f.mcap: byte 3355: PRM:/a in record 1 has 1 frames, not 4"},
        BadContent{"record_order", Build({kA}, Join({Entry(1, 5, 0), Entry(1, 4, 4)})),
                   "f.mcap: byte 38: in the chunk at byte 1539: record 4 after record 5: record "
                   "numbers must increase"},
        BadContent{"no_frames", Build({kA}, {}),
                   "f.mcap: byte 2895: no SensorFrame messages in the file"}),
    [](const testing::TestParamInfo<BadContent>& info) { return std::string(info.param.what); });

TEST(McapReplayTest, RefusesMoreLocatorsThanThePublisherCarries) {
  std::vector<Meta> channels;
  // Runs to 256 inclusive, which makes 257 channels. Locators have one to three digits, so channel
  // 257 lies at 1204 + 256 * 59 + 658 = 16966.
  for (int i = 0; i <= 256; ++i) channels.push_back({{"locator", "PRM:/l" + std::to_string(i)}});
  EXPECT_EQ(Refusal(Build(channels, Entry(1, 0, 0))),
            "f.mcap: byte 38: in the chunk at byte 16966: Channel 257 (/sensors/x): more than "
            "256 locators in the file");
  // With 256 channels the same file is accepted. Only channel 1 has frames in both cases, so it is
  // the channels that count, not the locators in use.
  channels.pop_back();
  EXPECT_EQ(Refusal(Build(channels, Entry(1, 0, 0))), "");
}

// Feeds bytes into a FIFO from a thread of its own, for as long as the
// reader takes them.
class FifoFeed {
 public:
  FifoFeed(const std::string& path, Bytes bytes) : path_(path) {
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    thread_ = std::thread([path, bytes = std::move(bytes)] {
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      std::size_t at = 0;
      while (fd >= 0 && at < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      if (fd >= 0) close(fd);
    });
  }
  ~FifoFeed() {
    thread_.join();
    unlink(path_.c_str());
  }

 private:
  std::string path_;
  std::thread thread_;
};

// A regular file is read a record at a time, whatever its size; an input
// without a size is gathered record by record to the bound, and a record
// whose length would pass it is refused before it is read.
TEST(McapReplayTest, BoundsOnlyWhatHasNoSize) {
  const Bytes file = Build({kA}, Entry(1, 0, 0));  // before the folder: Build removes its own
  mcap_test::ScratchDir dir;
  const std::string path = dir.File("g.mcap");
  mcap_test::WriteAll(path, file);
  std::string error;
  EXPECT_NE(mcap::McapReplay::Load(path, robot::Loop::kOnce, error, 16), nullptr) << error;

  const std::string fifo = dir.File("fifo.mcap");
  {
    FifoFeed feed(fifo, file);
    EXPECT_NE(mcap::McapReplay::Load(fifo, robot::Loop::kOnce, error, file.size()), nullptr)
        << error;
  }
  {
    FifoFeed feed(fifo, file);
    EXPECT_EQ(mcap::McapReplay::Load(fifo, robot::Loop::kOnce, error, file.size() - 1), nullptr);
    EXPECT_EQ(error, fifo + ": larger than " + std::to_string(file.size() - 1) + " bytes");
  }
  {
    // The magic, then a record that claims 2^40 bytes, of which 1 MiB come.
    Bytes huge(file.begin(), file.begin() + 8);
    const Bytes prefix = mcap_test::Hex("09 00 00 00 00 00 01 00 00");
    huge.insert(huge.end(), prefix.begin(), prefix.end());
    huge.resize(huge.size() + (1 << 20));
    FifoFeed feed(fifo, huge);
    EXPECT_EQ(mcap::McapReplay::Load(fifo, robot::Loop::kOnce, error), nullptr);
    EXPECT_EQ(error, fifo + ": larger than 1073741824 bytes");
  }
  {
    // Cut inside a chunk: the reader tells where, as for the same file.
    const Bytes cut(file.begin(), file.begin() + 60);
    FifoFeed feed(fifo, cut);
    EXPECT_EQ(mcap::McapReplay::Load(fifo, robot::Loop::kOnce, error), nullptr);
    EXPECT_EQ(error, fifo + Refusal(cut).substr(6));
  }
  const std::string zero = dir.File("zero.mcap");
  std::filesystem::create_symlink("/dev/zero", zero);
  EXPECT_EQ(mcap::McapReplay::Load(zero, robot::Loop::kOnce, error), nullptr);
  EXPECT_EQ(error, zero + ": byte 0: not an MCAP file");
  EXPECT_EQ(mcap::McapReplay::Load(dir.File(""), robot::Loop::kOnce, error), nullptr);
  EXPECT_EQ(error, dir.File("") + ": cannot read: Is a directory");
}

TEST(McapReplayTest, ATruncatedOrForeignFileIsRefused) {
  const Bytes file = Build({kA}, Entry(1, 0, 0));
  // The closing magic is eight bytes long, so this cut removes it and nothing else.
  EXPECT_EQ(Refusal(Bytes(file.begin(), file.end() - 8)),
            "f.mcap: byte " + std::to_string(file.size() - 8) +
                ": truncated: the closing magic is missing");
  EXPECT_EQ(Refusal(mcap_test::Text("record,frame_number,locator\n")),
            "f.mcap: byte 0: not an MCAP file");
  std::string error;
  EXPECT_EQ(mcap::McapReplay::Load("/nonexistent.mcap", robot::Loop::kOnce, error), nullptr);
  EXPECT_EQ(error, "/nonexistent.mcap: cannot read: No such file or directory");
}

}  // namespace
