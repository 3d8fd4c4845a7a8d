/*
 * Checks how the stream encoder turns sensor records and console text into timed messages on
 * numbered channels. A Collector notes what the encoder's callbacks receive, together with the
 * number of channels known at that moment, and the tests compare ids, log times and payload bytes.
 * Channels persist from one call to the next, as does an unfinished console line, so several tests
 * make a series of calls on one encoder and depend on their order. The console has id 1 and
 * locators are numbered from 2, first those given to the constructor and then new ones as records
 * bring them.
 */
#include "host/ros/stream_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/ros/messages.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Visited {
  // Zero can stand for a frame start because channel ids begin at 1.
  uint16_t channelId = 0;  // 0: the start of a frame
  uint64_t logTimeNanos = 0;
  Bytes payload;
  std::size_t channelsKnown = 0;  // the encoder's channels at the visit
};

// Takes every message both ways a sink can, which must agree.
struct Collector {
  // A reference, so that each visit reads the encoder's channel list as it is at that moment; the
  // encoder must outlive the Collector.
  const ros::StreamEncoder& encoder;
  std::vector<Visited> visited;

  auto Frames() {
    return [this](uint64_t logTimeNanos) {
      visited.push_back({0, logTimeNanos, {}, encoder.Channels().size()});
    };
  }
  auto Messages() {
    return [this](const ros::Channel& channel, uint64_t logTimeNanos, const auto& payload) {
      // The 0xee filling exposes bytes that WriteTo leaves untouched, since Bytes() would hardly
      // hold the same value there.
      Bytes written(payload.Size(), 0xee);
      payload.WriteTo(written);
      const std::span<const uint8_t> bytes = payload.Bytes();
      EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), written) << "Bytes and WriteTo agree";
      visited.push_back({channel.id, logTimeNanos, written, encoder.Channels().size()});
    };
  }
};

robot::Entry EntryOf(std::string locator, uint32_t frameNumber, int32_t value) {
  robot::Entry entry{std::move(locator), 0, frameNumber, {}};
  // The value rises by one per frame, so that a frame taken from the wrong place is noticed. The
  // other fields are fixed and include a negative number and the largest 16-bit one.
  for (int k = 0; k < 4; ++k) entry.frames[k] = {value + k, 1000, -200, 123456, 65535};
  return entry;
}

TEST(StreamEncoderTest, EncodesFourFramesPerEntryInTimeOrderEachAfterItsFrame) {
  ros::StreamEncoder encoder({"PRM:/a2-Sensor:a2"});
  robot::SensorRecord record;
  record.record = 42;
  // The frame number starts two short of the wrap: the four frames must carry 0xfffffffe,
  // 0xffffffff, 0 and 1.
  record.entries = {EntryOf("PRM:/a2-Sensor:a2", 0xfffffffe, 100),
                    EntryOf("PRM:/r6/c2-Joint2:62", 4, -8)};
  Collector collect{encoder, {}};
  // Set back by three frame periods of 8000 microseconds, so that the last frame falls exactly on
  // 1700000000.123456 s, the stamp in the bytes below.
  const uint64_t frame0 = 1'700'000'000'123'456ull - 3 * 8'000;
  ASSERT_EQ(encoder.EncodeRecord(record, frame0, collect.Frames(), collect.Messages()), "");
  ASSERT_EQ(encoder.Channels().size(), 3u) << "the tail's channel is made on the way";
  ASSERT_EQ(collect.visited.size(), 12u);
  for (size_t i = 0; i < collect.visited.size(); ++i) {
    SCOPED_TRACE(i);
    const Visited& v = collect.visited[i];
    // The twelve visits come in threes, a frame start and then one message per entry, so i / 3 is
    // the frame and i % 3 the place in it. Visit 8, for instance, is the tail's message in frame
    // 2.
    const uint32_t k = static_cast<uint32_t>(i / 3);
    EXPECT_EQ(v.logTimeNanos, (frame0 + k * 8'000) * 1'000);
    EXPECT_EQ(v.channelsKnown, 3u) << "channels are made before anything is visited";
    if (i % 3 == 0) {
      EXPECT_EQ(v.channelId, 0) << "the frame comes before its messages";
      continue;
    }
    const bool isTail = i % 3 == 2;
    const robot::Entry& entry = record.entries[isTail ? 1 : 0];
    EXPECT_EQ(v.channelId, isTail ? 3 : 2);
    ros::SensorFrame frame;
    ASSERT_EQ(ros::DecodeSensorFrame(v.payload, frame), "");
    EXPECT_EQ(frame.stamp, ros::TimeOfMicros(frame0 + k * 8'000));
    EXPECT_EQ(frame.record, 42u);
    EXPECT_EQ(frame.frameNumber, entry.frameNumber + k) << "wraps modulo 2^32";
    EXPECT_EQ(frame.frame, entry.frames[k]);
  }
  // The last frame of the tail is the worked example, byte for byte, but for
  // the stamp's nanoseconds (the kernel's clock counts microseconds) and the
  // frame number.
  const Bytes expected = {
      0x00, 0x01, 0x00, 0x00, 0x00, 0xf1, 0x53, 0x65, 0x00, 0xca, 0x5b, 0x07, 0x2a,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xfb, 0xff,
      0xff, 0xff, 0xe8, 0x03, 0x38, 0xff, 0x40, 0xe2, 0x01, 0x00, 0xff, 0xff,
  };
  EXPECT_EQ(collect.visited.back().payload, expected);
}

TEST(StreamEncoderTest, EachEntryGoesOnItsLocatorsChannelWhereverItStands) {
  ros::StreamEncoder encoder;
  robot::SensorRecord record;
  record.entries = {EntryOf("PRM:/a", 0, 0), EntryOf("PRM:/b", 0, 0)};
  Collector first{encoder, {}};
  ASSERT_EQ(encoder.EncodeRecord(record, 0, first.Messages()), "");
  // The same locators in another order, and a new one.
  record.entries = {EntryOf("PRM:/b", 4, 0), EntryOf("PRM:/c", 4, 0), EntryOf("PRM:/a", 4, 0)};
  Collector second{encoder, {}};
  ASSERT_EQ(encoder.EncodeRecord(record, 32'000, second.Messages()), "");
  std::vector<uint16_t> ids;
  for (size_t i = 0; i < 3; ++i) ids.push_back(second.visited[i].channelId);
  // The first record gave /a id 2 and /b id 3, and /c now takes 4, so the order b, c, a reads 3,
  // 4, 2. Taking the first three visits is enough, as they are the first frame's.
  EXPECT_EQ(ids, (std::vector<uint16_t>{3, 4, 2}));
  EXPECT_EQ(encoder.Channels()[3].topic, "/sensors/prm_c");
}

TEST(StreamEncoderTest, AnEntryLeftWithoutAChannelIdIsLeftOutAndSaid) {
  std::vector<std::string> locators;
  locators.reserve(UINT16_MAX - 1);
  // 65534 locators and the console fill all 65535 nonzero 16-bit ids, so the next locator finds
  // none left.
  for (int i = 0; i < UINT16_MAX - 1; ++i) locators.push_back("L" + std::to_string(i));
  ros::StreamEncoder encoder(locators);
  ASSERT_EQ(encoder.Channels().size(), UINT16_MAX);
  robot::SensorRecord record;
  record.entries = {EntryOf("one too many", 0, 0), EntryOf("L7", 0, 5)};
  Collector collect{encoder, {}};
  EXPECT_EQ(encoder.EncodeRecord(record, 0, collect.Messages()),
            "more primitives than 16-bit channel ids");
  ASSERT_EQ(collect.visited.size(), 4u) << "the other entry still goes";
  // L7 is the eighth locator, and numbering starts at 2, so its id is 9. The fault is returned
  // although this entry's four frames were sent.
  for (const Visited& v : collect.visited) EXPECT_EQ(v.channelId, 9);
  EXPECT_EQ(encoder.Channels().size(), UINT16_MAX);
}

TEST(StreamEncoderTest, ConsoleTextGoesOutAsOneLogPerLineWhateverThePieces) {
  struct Case {
    std::vector<std::string> pieces;  // "" drops the unfinished line
    std::vector<std::string> lines;   // visited as they end
    std::string rest;                 // visited by FinishConsole
  };
  const std::string longLine(ros::ConsoleLog::kMaxLine + 3, 'x');
  // In the first case "ab" waits for "c\n" to become "abc", "d" is ended by the next piece, and
  // the last line end gives an empty line that is still logged. A line over the limit is cut there
  // and its last three bytes follow as a line of their own. In the last case "lo" is dropped, so
  // "st" starts afresh.
  const std::vector<Case> cases = {
      {{"ab", "c\nd", "\n\n"}, {"abc", "d", ""}, ""},
      {{"Hit return key> "}, {}, "Hit return key> "},
      {{"one\ntwo\nthr", "ee"}, {"one", "two"}, "three"},
      {{longLine + "\n"}, {longLine.substr(0, ros::ConsoleLog::kMaxLine), "xxx"}, ""},
      {{"lo", "", "st\nkept\n"}, {"st", "kept"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces.front().substr(0, 20));
    ros::StreamEncoder encoder;
    Collector collect{encoder, {}};
    uint64_t now = 1'000'000;
    for (const std::string& piece : c.pieces) {
      if (piece.empty()) {
        encoder.DropUnfinishedLine();
      } else {
        encoder.EncodeConsole(piece, now += 10, collect.Messages());
      }
    }
    // Taken before FinishConsole, to tell the lines that ended by themselves from the rest it
    // flushes.
    const size_t ended = collect.visited.size();
    encoder.FinishConsole(now + 5, collect.Messages());
    ASSERT_EQ(ended, c.lines.size());
    // With nothing unfinished, FinishConsole must send nothing, not an empty log.
    ASSERT_EQ(collect.visited.size() - ended, c.rest.empty() ? 0u : 1u);
    for (size_t i = 0; i < collect.visited.size(); ++i) {
      const Visited& v = collect.visited[i];
      ros::LogMessage log;
      // The stamp is rebuilt from the visit's own log time, so this shows that the two agree, not
      // that the time is right; only the flushed rest has its time checked below.
      log.stamp = ros::TimeOfMicros(v.logTimeNanos / 1000);
      log.name = "console";
      log.msg = i < ended ? c.lines[i] : c.rest;
      Bytes expected;
      ros::EncodeLog(log, expected);
      EXPECT_EQ(v.payload, expected) << i;
      EXPECT_EQ(v.channelId, 1);
    }
    if (!c.rest.empty()) {
      EXPECT_EQ(collect.visited.back().logTimeNanos, (now + 5) * 1000);
    }
  }
}

TEST(StreamEncoderTest, LinesAreStampedWhenTheyEnd) {
  ros::StreamEncoder encoder;
  Collector collect{encoder, {}};
  encoder.EncodeConsole("par", 2'500'000, collect.Messages());
  encoder.EncodeConsole("t\nnext", 3'000'001, collect.Messages());
  // "next" has no line end yet, so only "part" has gone out, with the time of the second piece and
  // not of the one that began it.
  ASSERT_EQ(collect.visited.size(), 1u);
  EXPECT_EQ(collect.visited[0].logTimeNanos, 3'000'001'000u);
  // Skips the 4-byte CDR header; the next eight bytes are the seconds and nanoseconds, four each.
  const Bytes stamp(collect.visited[0].payload.begin() + 4,
                    collect.visited[0].payload.begin() + 12);
  EXPECT_EQ(stamp, (Bytes{3, 0, 0, 0, 0xe8, 0x03, 0x00, 0x00}));  // {3 s, 1000 ns}
}

}  // namespace

namespace {

TEST(StreamEncoderTest, TheTimeOriginMakesEveryLogTimeAndStampADate) {
  // 2026-01-01T00:00:00.000000123Z: the nanoseconds show that nothing is
  // rounded to the clock's microseconds.
  const uint64_t origin = 1'767'225'600'000'000'123ull;
  ros::StreamEncoder encoder({"PRM:/a2-Sensor:a2"});
  encoder.SetTimeOrigin(origin);
  robot::SensorRecord record;
  record.entries = {EntryOf("PRM:/a2-Sensor:a2", 7, 1)};
  Collector collect{encoder, {}};
  ASSERT_EQ(encoder.EncodeRecord(record, 1'000'000, collect.Messages()), "");
  encoder.EncodeConsole("line\n", 2'500'000, collect.Messages());
  ASSERT_EQ(collect.visited.size(), 5u);
  for (uint32_t k = 0; k < 4; ++k) {
    // The origin is added in nanoseconds after the microseconds are scaled. Frame 1 is 1.008 s
    // past it, which gives 1767225601 s and 8000123 ns.
    const uint64_t want = origin + (1'000'000 + k * 8'000) * 1'000ull;
    EXPECT_EQ(collect.visited[k].logTimeNanos, want) << k;
    ros::SensorFrame frame;
    ASSERT_EQ(ros::DecodeSensorFrame(collect.visited[k].payload, frame), "");
    EXPECT_EQ(frame.stamp, (ros::Time{1'767'225'601, k * 8'000'000 + 123})) << k;
  }
  EXPECT_EQ(collect.visited[4].logTimeNanos, origin + 2'500'000'000ull);
  ros::LogMessage log;
  // Written out directly because TimeOfMicros could not express the trailing 123 ns.
  log.stamp = ros::Time{1'767'225'602, 500'000'123};
  log.name = "console";
  log.msg = "line";
  Bytes expected;
  ros::EncodeLog(log, expected);
  EXPECT_EQ(collect.visited[4].payload, expected);
}

}  // namespace

namespace {

TEST(StreamEncoderTest, JoinsTheLinesOfOnePieceIntoOneLogWhenAsked) {
  ros::StreamEncoder encoder;
  encoder.SetConsoleMessages(ros::StreamEncoder::ConsoleMessages::kPerPiece);
  Collector collect{encoder, {}};
  encoder.EncodeConsole("a\n\nb\nhalf", 10, collect.Messages());
  // Ends the held "half" and leaves "prompt> " waiting. The "x" then joins it without sending
  // anything, so "prompt> x" goes out only when FinishConsole is called, with the time 40.
  encoder.EncodeConsole(" done\nprompt> ", 20, collect.Messages());
  encoder.EncodeConsole("x", 30, collect.Messages());  // completes no line
  encoder.FinishConsole(40, collect.Messages());
  // A piece longer than a joined Log holds goes on in the next: 16 lines of
  // 4095 bytes and their 15 line ends fit in 64 KiB, a 17th does not.
  const std::string line(ros::ConsoleLog::kMaxLine - 1, 'z');
  std::string many;
  std::string sixteen;
  std::string four;
  for (int i = 0; i < 20; ++i) {
    many += line + "\n";
    std::string& to = i < 16 ? sixteen : four;
    // Line ends stand between lines and not after the last one, as in the joined message. Sixteen
    // lines make 16 * 4095 + 15 = 65535 bytes, one below 64 KiB.
    to += (to.empty() ? "" : "\n") + line;
  }
  encoder.EncodeConsole(many, 50, collect.Messages());
  struct Want {
    std::string msg;
    uint64_t micros;
  };
  // Both parts of the long piece carry its time, 50. They also show that the encoder takes more
  // text after FinishConsole.
  const Want wants[] = {
      {"a\n\nb", 10}, {"half done", 20}, {"prompt> x", 40}, {sixteen, 50}, {four, 50}};
  ASSERT_EQ(collect.visited.size(), std::size(wants));
  for (size_t i = 0; i < std::size(wants); ++i) {
    ros::LogMessage log;
    log.stamp = ros::TimeOfMicros(wants[i].micros);
    log.name = "console";
    log.msg = wants[i].msg;
    Bytes expected;
    ros::EncodeLog(log, expected);
    EXPECT_EQ(collect.visited[i].payload, expected) << i;
    EXPECT_EQ(collect.visited[i].logTimeNanos, wants[i].micros * 1000) << i;
    EXPECT_EQ(collect.visited[i].channelId, 1) << i;
  }
}

}  // namespace
