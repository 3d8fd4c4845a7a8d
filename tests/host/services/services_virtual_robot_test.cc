// The virtual robot: primitives opened by locator, the proxy's other
// records, and the publisher's locator list and sensor-frame records.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>

#include "host/robot/csv_replay.h"
#include "host/robot/robot_model.h"
#include "host/robot/sensor_frame_codec.h"
#include "host/robot/synthetic_robot.h"
#include "host/services/virtual_robot.h"
#include "host/sinks/csv_sink.h"
#include "tests/host/services/services_support.h"
#include "wire/sensor_source_records.h"

namespace hosttest {
namespace {

using namespace host;

// As a signed 32-bit number this is -1, the same value the sensor-frame records carry for a
// primitive the caller has not opened.
constexpr uint32_t kNone = 0xFFFFFFFF;

// The record code takes bytes 0 to 3 and the locator field the 128 bytes from 4 to 131. Record
// adds the terminator, so a locator of up to 127 characters keeps the size at 132; a longer one
// would grow the record.
Bytes Open(std::string_view locator) {
  return Record({1024}, 132, 4, locator);
}

// A CSV replay of `records` records of `locators` primitives "PRM:/t/pN".
std::string Csv(int records, int locators) {
  // Each value tells where it belongs: locator l, frame f gives 1000 * l + f, so p99's frame 3
  // holds 99003. Record numbers start at 10, which keeps them distinct from the reply's sequence,
  // which starts at 1. Frame numbers run on across records: the second record has 4 to 7.
  std::ostringstream out;
  out << "record,frame_number,locator,frame,value,signal,pwm,ref_value,ref_signal\n";
  for (int r = 0; r < records; ++r) {
    for (int l = 0; l < locators; ++l) {
      for (int f = 0; f < 4; ++f) {
        out << 10 + r << ',' << 4 * r + f << ",PRM:/t/p" << l << ',' << f << ',' << 1000 * l + f
            << ",0,0,0,0\n";
      }
    }
  }
  return out.str();
}

// With Loop::kOnce the source runs dry after `records` records, which the end-of-replay check
// depends on. A parse failure is reported here but still returns null, so the test carries on with
// a robot that has no source.
std::unique_ptr<robot::RecordSource> Replay(int records, int locators) {
  std::string error;
  auto replay =
      robot::CsvReplay::ParseCsv(Csv(records, locators), "test.csv", robot::Loop::kOnce, error);
  EXPECT_NE(replay, nullptr) << error;
  return replay;
}

class VirtualRobotTest : public ServicesTest {
 protected:
  // Call this before Read, which sends to the oid_ set here. The client name "driver" decides who
  // may use selectors 11 and 12. The tap is passed as a plain pointer and stays the test's own.
  VirtualRobot* Robot(std::unique_ptr<robot::RecordSource> source, RecordTap* tap = nullptr) {
    VirtualRobotSettings settings;
    settings.source = std::move(source);
    settings.tap = tap;
    settings.client = "driver";
    VirtualRobot* robot = Add<VirtualRobot>(std::move(settings));
    oid_ = robot->Oid();
    return robot;
  }
  // Offset 0 with sequence 0 takes the next record; a later offset with that record's sequence
  // fetches more of it. `capacity` is the room the caller claims in the request and is separate
  // from the 4096-byte reply buffer, which holds a 24-byte header and up to 4072 bytes of data.
  CallResult Read(uint32_t offset = 0, uint32_t sequence = 0,
                  uint32_t capacity = kMaxSensorRecordSize) {
    return CallFromDriver(oid_, 12, Words({0x5303, capacity, offset, sequence}), 4096);
  }
  // The record bytes of a read's reply.
  static Bytes Data(const CallResult& r) {
    // Word 4 is the length of this chunk, not of the whole record (word 2). The cap keeps the copy
    // inside the 4096-byte reply even if the length is wrong, and a refusal's length of 0 gives no
    // bytes.
    const uint32_t length = WordAt(r.reply, 16);
    return Bytes(r.reply.begin() + 24, r.reply.begin() + 24 + std::min<uint32_t>(length, 4072));
  }
  OID oid_ = kNoOID;
};

TEST_F(VirtualRobotTest, OpensPrimitivesByLocatorWithIdentifiersTheSameForEveryCaller) {
  Robot(std::make_unique<robot::SyntheticRobot>(1));
  Client* other = Add<Client>("other");
  // The identifier scheme, computed by hand for two locators.
  CallResult r = CallFromDriver(oid_, 4, Open("PRM:/r1/c1-Joint2:11"), 12);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.reply, Words({1025, 0, 0x7DFC901A}));
  r = CallAs(other, oid_, 4, Open("PRM:/a2-Sensor:a2"), 12);
  EXPECT_EQ(r.reply, Words({1025, 0, 0x5ADE2AF0}));

  // The set drops duplicates, so its size matching the primitive count proves that no two locators
  // share an identifier. Its ordering makes the first and last elements the extremes for the range
  // checks.
  std::set<uint32_t> ids;
  for (const robot::Primitive& p : robot::kPrimitives) {
    const CallResult mine = CallFromDriver(oid_, 4, Open(p.locator), 12);
    const CallResult theirs = CallAs(other, oid_, 4, Open(p.locator), 12);
    EXPECT_EQ(mine.reply, theirs.reply) << p.locator;
    EXPECT_EQ(WordAt(mine.reply, 4), 0u) << p.locator;
    ids.insert(WordAt(mine.reply, 8));
  }
  EXPECT_EQ(ids.size(), robot::kPrimitiveCount);
  EXPECT_GE(*ids.begin(), 0x40000000u) << "never a position or a row";
  EXPECT_LE(*ids.rbegin(), 0x7FFFFFFFu);
}

TEST_F(VirtualRobotTest, RefusesLocatorsItDoesNotKnowOrCannotRead) {
  Robot(std::make_unique<robot::SyntheticRobot>(1));
  // Open("") gives the full 132 bytes, and the fill then overwrites the whole field, terminator
  // included.
  Bytes unterminated = Open("");
  std::memset(unterminated.data() + 4, 'x', 128);
  struct Case {
    const char* what;
    Bytes request;
    uint32_t status;
  };
  // Status 7 is for a locator that can be read but is not known, 3 for a record that cannot be
  // read. The 10-byte case holds the code and just "PRM:/a". The call itself succeeds each time;
  // the refusal is in the reply.
  const Case cases[] = {
      {"unknown locator", Open("PRM:/r9/c1-Joint2:99"), 7},
      {"empty locator", Open(""), 7},
      {"another record code", Record({1025}, 132, 4, "PRM:/a2-Sensor:a2"), 3},
      {"no terminator in the field", unterminated, 3},
      {"no terminator in the bytes sent", Prefix(Open("PRM:/a2-Sensor:a2"), 10), 3},
      {"only the record code", Words({1024}), 3},
  };
  for (const Case& c : cases) {
    const CallResult r = CallFromDriver(oid_, 4, c.request, 12);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.reply, Words({1025, c.status, kNone})) << c.what;
  }
}

TEST_F(VirtualRobotTest, TakesAndAnswersThePrimitiveItemAndDataRecords) {
  Robot(std::make_unique<robot::SyntheticRobot>(1));
  Client* client = Add<Client>("client");
  const OID me = client->Oid();
  const uint32_t id = WordAt(CallAs(client, oid_, 4, Open("PRM:/a1-Sensor:a1"), 12).reply, 8);

  // Selector 5: a primitive record of an identifier the caller opened.
  EXPECT_EQ(CallAs(client, oid_, 5, Words({1025, 1, id}), 8).reply, Words({2, 0}));
  // Identifiers are equal for all callers, but the right to use one is kept per caller: the same
  // number gets 0 for the client and 8 here.
  EXPECT_EQ(CallFromDriver(oid_, 5, Words({1025, 1, id}), 8).reply, Words({2, 8}))
      << "the driver never opened it";
  EXPECT_EQ(CallAs(client, oid_, 5, Words({1025, 1}), 8).reply, Words({2, 3}));

  // Selector 9: the data record comes back with its value and data.
  Bytes data = Record({1027, 1, 77, kNone, kNone, 0, 5, 0}, 224);
  std::memcpy(data.data() + 32, "hello", 5);
  CallResult r = CallAs(client, oid_, 9, data, 224);
  Bytes expected = Record({1027, 0, 77, kNone, kNone, 0, 5, 0}, 224);
  std::memcpy(expected.data() + 32, "hello", 5);
  EXPECT_EQ(r.reply, expected);
  r = CallAs(client, oid_, 9, Record({1027, 1, 78, kNone, kNone, 0, 193, 0}, 224), 224);
  EXPECT_EQ(Prefix(r.reply, 32), Words({1027, 9, 78, kNone, kNone, 0, 0, 0}));

  // Selectors 6 to 8 and 10 answer at the entry the record names, when it
  // is the sender's own.
  auto send = [&](Selector s, const Bytes& record) {
    // Send returns 0 for accepted delivery only; the robot's verdict arrives later as a message in
    // the client's inbox. Each send runs the kernel before the next, so the answers keep the order
    // of the sends.
    RunAs(client, [&](ScriptObject& d) {
      EXPECT_EQ(d.Send(oid_, s, record.data(), static_cast<uint32_t>(record.size())), 0);
    });
  };
  send(6, Record({1026, me, Client::kInbox, 0x51, 2}, 148));
  send(7, Record({1026, me, Client::kInbox, 0x52, 9}, 148));
  send(8, Record({1026, me, Client::kInbox, 0x53, 8}, 52));  // 8 items do not fit 52 bytes
  send(10, Record({1027, 1, 5, me, Client::kInbox, 0x54, 3, 0}, 224));
  send(10, Record({1027, 1, 5, me, Client::kInbox, 0x55, 200, 0}, 224));
  send(6, Record({1026, driver_->Oid(), Client::kInbox, 0x56, 0}, 148));  // not its own entry
  send(6, Record({1026, me}, 8));                                         // short header
  // Seven sends, five answers: the last two get none. Each answer repeats the sender's tag (0x51
  // to 0x55), which ties it to its request. Comparing the whole vector also catches extra or
  // reordered answers.
  const std::vector<Bytes> answers = {Words({1026, 0, 0x51}), Words({1026, 9, 0x52}),
                                      Words({1026, 3, 0x53}), Words({1027, 0, 0x54}),
                                      Words({1027, 9, 0x55})};
  EXPECT_EQ(client->inbox, answers);
}

TEST_F(VirtualRobotTest, ListsTheSourcesLocatorsSixteenAtATime) {
  Robot(std::make_unique<robot::SyntheticRobot>(1));
  struct Case {
    uint32_t first;
    uint32_t status;
    uint32_t total;
    uint32_t count;
  };
  // The 34 locators come as 16, 16 and 2. Starting exactly at the total is a valid, empty page;
  // one further is refused with status 4 and a total of 0.
  const Case cases[] = {
      {0, 0, 34, 16}, {16, 0, 34, 16}, {32, 0, 34, 2}, {34, 0, 34, 0}, {35, 4, 0, 0}};
  for (const Case& c : cases) {
    // A full page is 16 + 16 * 128 = 2064 bytes. The 8 bytes beyond leave a preset byte to check
    // even then.
    const CallResult r = CallFromDriver(oid_, 11, Words({0x5301, c.first}), 2064 + 8);
    EXPECT_EQ(Prefix(r.reply, 16), Words({0x5302, c.status, c.total, c.count})) << c.first;
    for (uint32_t i = 0; i < c.count; ++i) {
      const char* locator = reinterpret_cast<const char*>(r.reply.data()) + 16 + 128 * i;
      EXPECT_EQ(std::string_view(locator), robot::kPrimitives[c.first + i].locator);
    }
    // Sent with 16 + 128 * count bytes: what follows keeps the preset.
    EXPECT_EQ(r.reply[16 + 128 * c.count], 0xEE) << c.first;
  }
  EXPECT_EQ(Prefix(CallFromDriver(oid_, 11, Words({0x5302, 0}), 16).reply, 16),
            Words({0x5302, 4, 0, 0}));
}

TEST_F(VirtualRobotTest, HandsOutRecordsTaggedWithTheCallersIdentifiers) {
  VirtualRobot* robot = Robot(std::make_unique<robot::SyntheticRobot>(7));
  // The driver opens every primitive but the tail's pan.
  for (size_t i = 0; i + 1 < robot::kPrimitiveCount; ++i) {
    CallFromDriver(oid_, 4, Open(robot::kPrimitives[i].locator), 12);
  }
  // A second robot with the same seed produces the same records, so it serves as the expected
  // output as long as both advance in step.
  robot::SyntheticRobot same(7);
  robot::SensorRecord expected;
  for (uint32_t sequence = 1; sequence <= 2; ++sequence) {
    const CallResult r = Read();
    // 34 entries: 0xC4 + 34 * 32 = 1284, rounded up to 1296, plus 34 * 64 bytes of frames makes
    // 3472. That is below 4072, so one read brings the whole record.
    EXPECT_EQ(Prefix(r.reply, 24), Words({0x5304, 0, 3472, 0, 3472, sequence}));
    robot::DecodedRecord record;
    const Bytes data = Data(r);
    ASSERT_EQ(robot::DecodeSensorFrameVectorData(std::as_bytes(std::span(data)), record), "");
    ASSERT_TRUE(same.Next(expected));
    EXPECT_EQ(record.record, expected.record);
    ASSERT_EQ(record.entries.size(), robot::kPrimitiveCount);
    for (size_t i = 0; i < robot::kPrimitiveCount; ++i) {
      // The last primitive was never opened, so its entry is still present with its frames but
      // tagged -1.
      const int32_t id =
          i + 1 < robot::kPrimitiveCount ? robot->IdentifierOf(robot::kPrimitives[i].locator) : -1;
      EXPECT_EQ(record.entries[i].primitiveID, id) << i;
      EXPECT_EQ(record.entries[i].frames, expected.entries[i].frames) << i;
    }
  }
  EXPECT_EQ(robot->RecordsHandedOut(), 2u);
}

TEST_F(VirtualRobotTest, LargeRecordsComeInChunksOfTheCurrentRecord) {
  Robot(Replay(2, 100));  // frames from 0xC4 + 100 * 32 rounded up to 16: 9808 bytes
  constexpr uint32_t kSize = 9808;
  CallResult first = Read();
  EXPECT_EQ(Prefix(first.reply, 24), Words({0x5304, 0, kSize, 0, 4072, 1}));
  Bytes whole = Data(first);
  // Three chunks rebuild the record: 4072, 4072 and 9808 - 8144 = 1664 bytes. The sequence stays
  // 1, since continuing does not move on to the next record.
  for (const uint32_t offset : {4072u, 8144u}) {
    const CallResult chunk = Read(offset, 1);
    EXPECT_EQ(Prefix(chunk.reply, 24),
              Words({0x5304, 0, kSize, offset, std::min(4072u, kSize - offset), 1}));
    const Bytes data = Data(chunk);
    whole.insert(whole.end(), data.begin(), data.end());
  }
  robot::DecodedRecord record;
  ASSERT_EQ(robot::DecodeSensorFrameVectorData(std::as_bytes(std::span(whole)), record), "");
  EXPECT_EQ(record.record, 10u);
  EXPECT_EQ(record.entries.size(), 100u);
  EXPECT_EQ(record.entries[99].frames[3].value, 99003);

  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t sequence;
  };
  // These refusals echo the offset and zero the rest. They also use up no record: the replay's
  // second one is still there for the read after them.
  const Case refused[] = {
      {"another record's sequence", 4072, 2},
      {"offset at the record's end", kSize, 1},
      {"offset past it", 100000, 1},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(Prefix(Read(c.offset, c.sequence).reply, 24), Words({0x5304, 4, 0, c.offset, 0, 0}))
        << c.what;
  }
  // A caller with too little room: the record is taken all the same.
  EXPECT_EQ(Prefix(Read(0, 0, 4096).reply, 24), Words({0x5304, 5, 0, 0, 0, 0}));
  EXPECT_EQ(Prefix(Read().reply, 24), Words({0x5304, 3, 0, 0, 0, 0})) << "the replay has ended";
  EXPECT_FALSE(kernel().StopRequested()) << "the end of a replay does not end the run";
}

TEST_F(VirtualRobotTest, ThePublishersEntriesAnswerOnlyItsOneClient) {
  VirtualRobot* robot = Robot(std::make_unique<robot::SyntheticRobot>(1));
  Client* other = Add<Client>("other");
  // Neither a list nor a read reaches the robot from another object: the
  // shared source hands it no record.
  for (const Selector s : {11, 12}) {
    // Selector 11 also gets a read record here, which does not matter: the caller is turned down
    // by the call's own status, with no reply written, so the 0xEE preset survives.
    const CallResult refused = CallAs(other, oid_, s, Words({0x5303, 4096, 0, 0}), 64);
    EXPECT_EQ(refused.status, kErrNotPermitted) << s;
    EXPECT_EQ(refused.reply, Bytes(64, 0xEE)) << s;
  }
  EXPECT_EQ(robot->RecordsHandedOut(), 0u);
  const CallResult mine = Read();
  EXPECT_EQ(WordAt(mine.reply, 4), 0u);
  EXPECT_EQ(WordAt(mine.reply, 20), 1u) << "the client's first record";
  EXPECT_EQ(robot->RecordsHandedOut(), 1u);
}

TEST_F(VirtualRobotTest, RefusesBadRequestsAndAnswersWithoutASource) {
  Robot(nullptr);
  EXPECT_EQ(Prefix(Read().reply, 24), Words({0x5304, 6, 0, 0, 0, 0}));
  EXPECT_EQ(Prefix(CallFromDriver(oid_, 11, Words({0x5301, 0}), 16).reply, 16),
            Words({0x5302, 6, 0, 0}));
  // Two words are short of the four a read needs. Status 4 rather than 6 shows that the request is
  // checked before the missing source is reported.
  const Bytes shortRead = Words({0x5303, 100});
  EXPECT_EQ(Prefix(CallFromDriver(oid_, 12, shortRead, 4096).reply, 24),
            Words({0x5304, 4, 0, 0, 0, 0}));
  EXPECT_EQ(Prefix(CallFromDriver(oid_, 12, Words({0x5301, 0, 0, 0}), 4096).reply, 24),
            Words({0x5304, 4, 0, 0, 0, 0}));
}

TEST_F(VirtualRobotTest, RecordsEveryRecordItHandsOut) {
  // Declared first so that it is destroyed last, after the tap that holds the sink writing into
  // it.
  TempFolder folder;
  std::string error;
  std::unique_ptr<RecordSink> sink = CsvSink::Create(folder / "out.csv", error);
  ASSERT_NE(sink, nullptr) << error;
  RecordTap tap;
  tap.Add(std::move(sink));
  Robot(std::make_unique<robot::SyntheticRobot>(3), &tap);
  Read();
  Read();
  Read(0, 0, 100);  // too large for the caller: not handed out, not recorded
  EXPECT_EQ(tap.Records(), 2u);
  // Closing comes before loading, so that the replay reads a finished file.
  ASSERT_TRUE(tap.Close());

  auto replay = robot::CsvReplay::Load(folder / "out.csv", robot::Loop::kOnce, error);
  ASSERT_NE(replay, nullptr) << error;
  EXPECT_EQ(replay->RecordCount(), 2u);
  // The same seed regenerates the two records handed out, and full equality shows that nothing is
  // lost between writing the CSV and reading it back.
  robot::SyntheticRobot same(3);
  robot::SensorRecord want;
  robot::SensorRecord got;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(same.Next(want));
    ASSERT_TRUE(replay->Next(got));
    EXPECT_EQ(got, want) << i;
  }
}

}  // namespace
}  // namespace hosttest
