// Publishing: records from the virtual robot reach the observer in the
// publisher's shared memory, paced by the host timer in real time and by the
// observer's readiness under the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objectcomm/messages.h"
#include "objectcomm/rc_region.h"
#include "publisher/sensor_publisher.h"
#include "tests/unit/publisher/publisher_harness.h"

namespace publisher_test {
namespace {

using fake::Bytes;
using fake::Kernel;
using fake::Words;

constexpr uint32_t kReady = kReadyCommandReady;

// The identifiers the virtual robot hands out for its first n locators, so records made from them
// name primitives the publisher can have opened.
std::vector<int32_t> Ids(size_t n) {
  std::vector<int32_t> ids;
  for (size_t i = 0; i < n; ++i) ids.push_back(IdOf(i));
  return ids;
}

// The host requests of one function, their blocks as the object passed them.
std::vector<VizezTimerBlock> TimerRequests(uint32_t function) {
  std::vector<VizezTimerBlock> out;
  for (const fake::GateCall& c : Kernel().Calls()) {
    // Slot -1 together with the host class picks out host requests from the other gate calls in
    // the log.
    if (c.slot != -1 || c.serviceClass != VIZEZ_CLASS_HOST || c.function != function) continue;
    VizezTimerBlock block{};
    EXPECT_EQ(c.block.size(), sizeof block);
    // The size check above does not end the function, so the copy is bounded by the smaller size.
    // A short block leaves the remaining fields zero.
    std::memcpy(&block, c.block.data(), std::min(c.block.size(), sizeof block));
    out.push_back(block);
  }
  return out;
}

// The notify's header and its one slot, as the observer receives them.
void ExpectOneSlotNotify(const fake::Message& notify, OID self, const Bytes& record) {
  // A failed ASSERT here leaves only this helper, not the calling test; it keeps the reads below
  // within the 32 bytes.
  ASSERT_EQ(notify.bytes.size(), 32u);
  EXPECT_EQ(fake::WordAt(notify.bytes, 0), kNotifyMessageCode);
  EXPECT_EQ(fake::WordAt(notify.bytes, 4), self);
  EXPECT_EQ(fake::WordAt(notify.bytes, 8), 5u);
  EXPECT_EQ(fake::WordAt(notify.bytes, 12), 0x00010001u);  // count 1, units 1
  EXPECT_EQ(fake::WordAt(notify.bytes, 28), record.size());
  // The slot is followed into the region it names, so this checks the lent memory itself and not
  // just the message.
  EXPECT_EQ(PublisherHarness::SlotBytes(notify), record);
}

TEST(PublisherRealTime, StartsThe32msTimerAtStartAndCancelsItAtStop) {
  PublisherHarness h;
  h.Prologue();
  h.Init();
  EXPECT_TRUE(TimerRequests(VIZEZ_FN_HOST_TIMER).empty());

  EXPECT_EQ(h.Start().replies.at(0), Words({2, 0}));
  const std::vector<VizezTimerBlock> started = TimerRequests(VIZEZ_FN_HOST_TIMER);
  ASSERT_EQ(started.size(), 1u);
  // Selector 8 is where Tick delivers its message. Delay and period are equal, so the first tick
  // comes 32 ms after the start and not at once.
  EXPECT_EQ(started[0].selector, 8);
  EXPECT_EQ(started[0].delayMicros, 32000u);
  EXPECT_EQ(started[0].periodMicros, 32000u);
  EXPECT_TRUE(TimerRequests(VIZEZ_FN_HOST_CANCEL_TIMER).empty());

  EXPECT_EQ(h.Stop().replies.at(0), Words({2, 0}));
  const std::vector<VizezTimerBlock> cancelled = TimerRequests(VIZEZ_FN_HOST_CANCEL_TIMER);
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].selector, 8);
  // Still the one request from the start: stopping must not arm the timer again.
  EXPECT_EQ(TimerRequests(VIZEZ_FN_HOST_TIMER).size(), 1u);
}

TEST(PublisherRealTime, ARefusedTimerFailsTheStart) {
  PublisherHarness h;
  h.Prologue();
  h.Init();
  // Set after Init, because the start makes the first timer request. The kernel's -9 goes to the
  // console while the reply carries the publisher's own status 11.
  Kernel().FailNextTimerRequest(-9);
  EXPECT_EQ(h.Start().replies.at(0), Words({2, 11}));
  EXPECT_EQ(Kernel().ConsoleOutput(),
            "Error ! SensorPublisher::OnStart()\n\tStartTimer() failed[-9]\n");
}

TEST(PublisherRealTime, ATickPublishesTheVirtualRobotsRecordInTheSubjectsRegion) {
  PublisherHarness h;
  const Bytes record = MakeRecord(Ids(3), 400, 1);
  h.records.push_back(record);
  h.Boot();
  h.Ready(kReady);
  // In real time readiness alone publishes nothing; the record is read when the tick comes.
  EXPECT_TRUE(h.Notifies().empty());

  h.Tick();

  const std::vector<fake::Message> reads = h.RobotCalls(12);
  ASSERT_EQ(reads.size(), 1u);
  // The last two words are the offset and the sequence, both 0 when a new record is asked for.
  EXPECT_EQ(reads[0].bytes, Words({0x5303, 24784, 0, 0}));
  const std::vector<fake::Message> notifies = h.Notifies();
  ASSERT_EQ(notifies.size(), 1u);
  ExpectOneSlotNotify(notifies[0], h.self, record);
  EXPECT_EQ(applicationObject.PublishedCount(), 1u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

TEST(PublisherRealTime, AnObserverThatIsNotReadyGetsTheNewestRecordWhenItIs) {
  PublisherHarness h;
  const std::vector<Bytes> records = {MakeRecord(Ids(3), 0, 1), MakeRecord(Ids(3), 4, 2),
                                      MakeRecord(Ids(3), 8, 3)};
  // The harness gets copies, because it uses up its queue while the test still needs the records
  // to compare with.
  h.records.assign(records.begin(), records.end());
  h.Boot();
  h.Ready(kReady);
  h.Tick();
  ASSERT_EQ(h.Notifies().size(), 1u);

  // The observer is busy with the first record: the second and third come,
  // the subject keeps only the newest.
  h.Tick();
  h.Tick();
  ASSERT_EQ(h.Notifies().size(), 1u);
  // Returns the first record's handles and declares readiness in one message. The waiting record
  // goes out on this message, without another tick.
  h.Ready(kReady, PublisherHarness::HandlesOf(h.Notifies()[0]));

  const std::vector<fake::Message> notifies = h.Notifies();
  ASSERT_EQ(notifies.size(), 2u);
  ExpectOneSlotNotify(notifies[1], h.self, records[2]);
  // The first was given back and the second dropped: one region is out.
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize - 1);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

// A reply carries at most 4072 bytes of record, so 9808 bytes take 4072 + 4072 + 1664.
TEST(PublisherRealTime, ARecordLargerThanOneReplyIsReadInChunks) {
  PublisherHarness h;
  const Bytes record = MakeRecord(Ids(100), 40, 9);  // 9808 bytes: three replies
  ASSERT_EQ(record.size(), 9808u);
  h.records.push_back(record);
  h.Boot();
  h.Ready(kReady);
  h.Tick();

  const std::vector<fake::Message> reads = h.RobotCalls(12);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].bytes, Words({0x5303, 24784, 0, 0}));
  // Further requests name the sequence from the first reply, here 1, so that all chunks come from
  // the same record.
  EXPECT_EQ(reads[1].bytes, Words({0x5303, 24784, 4072, 1}));
  EXPECT_EQ(reads[2].bytes, Words({0x5303, 24784, 8144, 1}));
  ASSERT_EQ(h.Notifies().size(), 1u);
  ExpectOneSlotNotify(h.Notifies()[0], h.self, record);
}

TEST(PublisherRealTime, AtTheSourcesEndItStopsAskingAndCancelsTheTimer) {
  PublisherHarness h;
  h.records.push_back(MakeRecord(Ids(3), 0, 1));
  h.Boot();
  h.Ready(kReady);
  h.Tick();
  // The queue is empty, so this read gets the end status. That is an ordinary outcome: the timer
  // is cancelled and nothing is printed.
  h.Tick();  // the source has ended

  EXPECT_TRUE(applicationObject.SourceEnded());
  EXPECT_EQ(TimerRequests(VIZEZ_FN_HOST_CANCEL_TIMER).size(), 1u);
  h.Tick();  // a timer message already on its way
  // One read for the record and one that found the end; the third tick must not add another.
  EXPECT_EQ(h.RobotCalls(12).size(), 2u);
  EXPECT_EQ(h.Notifies().size(), 1u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

TEST(PublisherRealTime, AfterStopNothingIsPublished) {
  PublisherHarness h;
  h.records.push_back(MakeRecord(Ids(3), 0, 1));
  h.Boot();
  h.Ready(kReady);
  h.Stop();
  // A timer message can arrive after the stop, and must then cause neither a read nor a notify.
  h.Tick();
  EXPECT_TRUE(h.RobotCalls(12).empty());
  EXPECT_TRUE(h.Notifies().empty());
}

// Follows two full rounds of ready, one-shot timer, tick and notify. The counts of reads and timer
// requests after each step show that a round begins only with the observer's ready.
TEST(PublisherVirtualClock, PublishesAtTheRecordTimeAfterReadyAndNothingBetweenANotifyAndItsReady) {
  PublisherHarness h;
  const std::vector<Bytes> records = {MakeRecord(Ids(3), 0, 1), MakeRecord(Ids(3), 4, 2)};
  h.records.assign(records.begin(), records.end());
  h.Boot(VIZEZ_HOST_FLAG_VIRTUAL_CLOCK);
  // No timer, and the connected observer has not asserted readiness yet.
  EXPECT_TRUE(TimerRequests(VIZEZ_FN_HOST_TIMER).empty());
  EXPECT_TRUE(h.RobotCalls(12).empty());

  // The ready asks for the record's time, a record period on; its tick
  // publishes.
  h.Ready(kReady);
  const std::vector<VizezTimerBlock> timers = TimerRequests(VIZEZ_FN_HOST_TIMER);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].selector, 8);
  EXPECT_EQ(timers[0].delayMicros, 32000u);
  // A period of 0 makes the timer fire once, so each further record needs a new ready to arm it.
  EXPECT_EQ(timers[0].periodMicros, 0u);
  EXPECT_TRUE(h.Notifies().empty());
  h.Tick();
  ASSERT_EQ(h.Notifies().size(), 1u);
  EXPECT_EQ(h.RobotCalls(12).size(), 1u);
  ExpectOneSlotNotify(h.Notifies()[0], h.self, records[0]);

  // Between the notify and its ready: a stray timer message and a ready of
  // another, unknown observer publish nothing and read nothing.
  h.Tick();
  // The sender was never connected, so its ready must not count as the answer to the notify still
  // open.
  h.Ready(kReady, {}, ServiceEntry{0x00D00009, 7});
  EXPECT_EQ(h.Notifies().size(), 1u);
  EXPECT_EQ(h.RobotCalls(12).size(), 1u);
  EXPECT_EQ(TimerRequests(VIZEZ_FN_HOST_TIMER).size(), 1u);

  // The ready only arms the second timer; the second record is read and published on the tick
  // after it.
  h.Ready(kReady, PublisherHarness::HandlesOf(h.Notifies()[0]));
  EXPECT_EQ(TimerRequests(VIZEZ_FN_HOST_TIMER).size(), 2u);
  h.Tick();
  ASSERT_EQ(h.Notifies().size(), 2u);
  EXPECT_EQ(h.RobotCalls(12).size(), 2u);
  ExpectOneSlotNotify(h.Notifies()[1], h.self, records[1]);
  // The first region came back with its handle, so only the second record's region is out.
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize - 1);
}

TEST(PublisherVirtualClock, AnObserverReadyBeforeStartGetsTheFirstRecordAPeriodAfterStart) {
  PublisherHarness h;
  h.records.push_back(MakeRecord(Ids(3), 0, 1));
  h.Prologue(VIZEZ_HOST_FLAG_VIRTUAL_CLOCK);
  h.Init();
  h.Control(kControlConnect);
  // Readiness before the start is remembered but arms nothing; the start then arms the timer on
  // its behalf.
  h.Ready(kReady);
  EXPECT_TRUE(TimerRequests(VIZEZ_FN_HOST_TIMER).empty());

  h.Start();
  const std::vector<VizezTimerBlock> timers = TimerRequests(VIZEZ_FN_HOST_TIMER);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].delayMicros, 32000u);
  EXPECT_TRUE(h.Notifies().empty());
  h.Tick();
  EXPECT_EQ(h.Notifies().size(), 1u);
}

TEST(PublisherVirtualClock, AnObserverThatWithdrawsReadinessGetsNothing) {
  PublisherHarness h;
  h.records.push_back(MakeRecord(Ids(3), 0, 1));
  h.Boot(VIZEZ_HOST_FLAG_VIRTUAL_CLOCK);
  h.Ready(kReadyCommandNotReady);
  // Delivered by hand although no timer was requested, to show that the tick itself also respects
  // the missing readiness.
  h.Tick();
  EXPECT_TRUE(TimerRequests(VIZEZ_FN_HOST_TIMER).empty());
  EXPECT_TRUE(h.RobotCalls(12).empty());
  EXPECT_TRUE(h.Notifies().empty());
}

// One way for a record read to go wrong. An empty list of replies differs from a list holding one
// empty reply: in the first the Call fails, in the second it succeeds with nothing written.
struct BadReply {
  const char* name;
  // The replies to the record reads, in order; empty: Call fails.
  std::vector<Bytes> replies;
  const char* diagnostic;
};

// GoogleTest finds this overload by its name and prints the case's name instead of dumping the raw
// bytes.
void PrintTo(const BadReply& c, std::ostream* out) {
  *out << c.name;
}

class PublisherBadReply : public testing::TestWithParam<BadReply> {};

// The well-formed reply for the part of record at offset: up to 4072 bytes, or what is left. For
// 9808 bytes at offset 8144 that is 1664. The offset must not exceed the size, since the
// subtraction is unsigned.
Bytes Chunk(const Bytes& record, uint32_t offset, uint32_t sequence = 1) {
  const auto size = static_cast<uint32_t>(record.size());
  const uint32_t length = std::min<uint32_t>(size - offset, 4072);
  return RecordReplyBytes(0x5304, 0, size, offset, length, sequence,
                          Bytes(record.begin() + offset, record.begin() + offset + length));
}

// Takes the record by value, so the shared constant stays intact for the other cases. The four
// bytes at offset must lie within the record.
Bytes Patched(Bytes record, size_t offset, uint32_t value) {
  std::memcpy(record.data() + offset, &value, sizeof value);
  return record;
}

// These two must stay above the table, whose initialisers read them: objects at namespace scope in
// one source file are initialised in order of definition.
const Bytes kRecord = MakeRecord({0x7100, 0x7103, 0x7106}, 0, 1);
const Bytes kLarge = MakeRecord(std::vector<int32_t>(100, 0x7100), 0, 1);

// The rows go from the call, through the reply header, to the record. ShortHeader delivers 16 of
// the header's 24 bytes. An empty chunk would leave the read offset where it was, so reading could
// not advance. In ChunkOfAnotherRecord the second chunk has sequence 2 after 1; in
// ChunkAtAnotherOffset it has offset 8144 where 4072 was asked for. The Patched rows arrive in
// sound replies and are refused only by the check of the finished record, hence 9 instead of 8.
const BadReply kBadReplies[] = {
    {"CallFails", {}, "\tCall() failed[-3]\n"},
    {"NothingWritten", {Bytes{}}, "\tWrong Message Type[0]\n"},
    {"ShortCodeOnly", {Words({0x5304})}, "\tVirtual robot status[1]\n"},
    {"ShortHeader", {Words({0x5304, 0, 496, 0})}, "\tMalformed reply[8]\n"},
    {"WrongCode",
     {RecordReplyBytes(0x5302, 0, 496, 0, 496, 1, kRecord)},
     "\tWrong Message Type[21250]\n"},
    {"StatusNotZero", {RecordReplyBytes(0x5304, 7, 0, 0, 0, 0, {})}, "\tVirtual robot status[7]\n"},
    {"LengthLargerThanTheReply",
     {RecordReplyBytes(0x5304, 0, 9808, 0, 5000, 1, kLarge)},
     "\tMalformed reply[8]\n"},
    {"LengthPastTheRecord",
     {RecordReplyBytes(0x5304, 0, 490, 0, 496, 1, kRecord)},
     "\tMalformed reply[8]\n"},
    {"SizeOverTheLargestRecord",
     {RecordReplyBytes(0x5304, 0, 24785, 0, 4072, 1, kLarge)},
     "\tMalformed reply[8]\n"},
    {"SizeBelowAHeader",
     {RecordReplyBytes(0x5304, 0, 100, 0, 100, 1, Bytes(100, 0))},
     "\tMalformed reply[8]\n"},
    {"NoSequence",
     {RecordReplyBytes(0x5304, 0, 496, 0, 496, 0, kRecord)},
     "\tMalformed reply[8]\n"},
    {"EmptyChunk", {RecordReplyBytes(0x5304, 0, 496, 0, 0, 1, {})}, "\tMalformed reply[8]\n"},
    {"ChunkOfAnotherRecord", {Chunk(kLarge, 0), Chunk(kLarge, 4072, 2)}, "\tMalformed reply[8]\n"},
    {"ChunkAtAnotherOffset", {Chunk(kLarge, 0), Chunk(kLarge, 8144)}, "\tMalformed reply[8]\n"},
    {"RecordWithoutItsTag", {Chunk(Patched(kRecord, 0, 0x12345678), 0)}, "\tMalformed record[9]\n"},
    {"RecordOfAnotherSize", {Chunk(Patched(kRecord, 8, 320), 0)}, "\tMalformed record[9]\n"},
    {"DescriptorsPastTheRecord", {Chunk(Patched(kRecord, 0x20, 12), 0)}, "\tMalformed record[9]\n"},
    {"FramesPastTheRecord",
     {Chunk(Patched(kRecord, 0xC4 + 64 + 0x10, 496 - 63), 0)},
     "\tMalformed record[9]\n"},
};

TEST_P(PublisherBadReply, IsRefusedWithoutPublishingAndTheNextGoodRecordGoes) {
  const BadReply& c = GetParam();
  ASSERT_EQ(kRecord.size(), 496u);
  PublisherHarness h;
  h.Boot();
  h.Ready(kReady);
  // Called before each failing tick, because the harness uses up the scripted replies as it
  // answers.
  const auto script = [&] {
    h.recordCallStatus = c.replies.empty() ? -3 : 0;
    h.scriptedRecordReplies.assign(c.replies.begin(), c.replies.end());
  };
  script();
  h.Tick();

  EXPECT_TRUE(h.Notifies().empty());
  EXPECT_EQ(applicationObject.PublishedCount(), 0u);
  // Every region is back in the pool, so a refused record does not cost one.
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize);
  const std::string diagnostic =
      std::string("Error ! SensorPublisher::ReadSensorRecord()\n") + c.diagnostic;
  EXPECT_EQ(Kernel().ConsoleOutput(), diagnostic);

  // The same failure again is not reported again; then a good record goes.
  script();
  h.Tick();
  EXPECT_EQ(Kernel().ConsoleOutput(), diagnostic);
  // Both forms of failure have to be cleared, or the harness would not reach its record queue.
  h.recordCallStatus = 0;
  h.scriptedRecordReplies.clear();
  h.records.push_back(kRecord);
  // Emptied so that the last check sees only what the good record's tick prints.
  Kernel().ClearConsole();
  h.Tick();
  ASSERT_EQ(h.Notifies().size(), 1u);
  ExpectOneSlotNotify(h.Notifies()[0], h.self, kRecord);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

// The prefix is empty, so the case name alone tells the instances apart. GoogleTest requires these
// names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, PublisherBadReply, testing::ValuesIn(kBadReplies),
                         [](const testing::TestParamInfo<BadReply>& info) {
                           return std::string(info.param.name);
                         });

TEST(PublisherNoRecord, APeriodWithNothingNewPublishesNothingAndSaysNothing) {
  PublisherHarness h;
  h.Boot();
  h.Ready(kReady);
  // One reply for each of the next two ticks. This status is neither a failure to report nor the
  // end of the source, so the publisher keeps asking.
  h.scriptedRecordReplies.assign(2,
                                 RecordReplyBytes(0x5304, kSensorSourceNoRecord, 0, 0, 0, 0, {}));
  h.Tick();
  h.Tick();
  EXPECT_TRUE(h.Notifies().empty());
  EXPECT_EQ(applicationObject.PublishedCount(), 0u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
  h.records.push_back(kRecord);
  // Once the scripted replies are used up, this tick reaches the queue and shows that the empty
  // periods did not stop the publishing.
  h.Tick();
  ASSERT_EQ(h.Notifies().size(), 1u);
  ExpectOneSlotNotify(h.Notifies()[0], h.self, kRecord);
}

}  // namespace
}  // namespace publisher_test
