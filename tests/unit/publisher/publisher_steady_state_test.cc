// The publisher in steady state: records read from the virtual robot,
// published, given back by the observer. Once warm, a cycle makes no heap
// allocation in the publisher, for either pacing and either link form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "objectcomm/messages.h"
#include "objectcomm/rc_region.h"
#include "objectcomm/shm_unit_allocator.h"
#include "publisher/sensor_publisher.h"
#include "tests/support/alloc_counter.h"
#include "tests/unit/publisher/publisher_harness.h"

namespace publisher_test {
namespace {

using fake::Bytes;
using fake::Kernel;

struct SteadyCase {
  const char* name;
  uint32_t hostFlags;
  const char* arguments;
};

void PrintTo(const SteadyCase& c, std::ostream* out) {
  *out << c.name;
}

class PublisherSteadyState : public testing::TestWithParam<SteadyCase> {
 protected:
  void SetUp() override {
    const SteadyCase& c = GetParam();
    std::vector<int32_t> ids;
    for (size_t i = 0; i < 34; ++i) ids.push_back(IdOf(i));
    record_ = MakeRecord(ids, 0, 1);
    h_.locators = TestLocators(34);
    h_.Prologue(c.hostFlags, c.arguments);
    h_.Init();
    legacy_ = applicationObject.GetConnectForm() == SensorPublisher::ConnectForm::kLegacy;
    h_.Control(kControlConnect);
    if (legacy_) h_.Control(kControlConnectV10);
    h_.Start();

    // The virtual robot answers in place: one record whose frame number
    // advances by 4 per read.
    Kernel().OnRawCall(h_.robot, kReadSensorRecordSelector,
                       [this](const void*, uint32_t, void* reply, uint32_t replySize) {
                         ReadSensorRecordReply header;
                         header.size = static_cast<uint32_t>(record_.size());
                         header.length = header.size;
                         header.sequence = ++reads_;
                         const uint32_t frame = 4 * reads_;
                         std::memcpy(record_.data() + 0xC4 + 4, &frame, sizeof frame);
                         if (replySize < kReadSensorRecordReplyHeaderSize + header.size) return -5;
                         std::memcpy(reply, &header, kReadSensorRecordReplyHeaderSize);
                         std::memcpy(
                             static_cast<uint8_t*>(reply) + kReadSensorRecordReplyHeaderSize,
                             record_.data(), header.size);
                         return 0;
                       });
    // The observer keeps what the kernel carries to it, in place.
    Kernel().OnSend([this](OID to, Selector, const void* message, uint32_t size) {
      if (to != PublisherHarness::kObserver.oid) return;
      std::memcpy(legacy_ ? static_cast<void*>(&notifyV10_) : static_cast<void*>(&notify_), message,
                  std::min<size_t>(size, sizeof notifyV10_));
      ++notifies_;
    });
    ready_.observer = PublisherHarness::kObserver;
    readyV10_.observer = PublisherHarness::kObserver;
  }

  // The observer gives back what it holds and asserts readiness.
  void GiveBackAndReady() {
    if (legacy_) {
      readyV10_.command = kReadyCommandReady;
      readyV10_.Clear();
      for (uint32_t at = 0, next = 0; notifies_ > 0 && at < notifyV10_.bytesUsed; at = next) {
        ONotifyEntry entry;
        ASSERT_EQ(notifyV10_.ReadEntry(at, &entry, &next), 0);
        readyV10_.AddPair(entry.memoryID, entry.offset);
      }
      applicationObject.HandleReady(&readyV10_);
    } else {
      ready_.command = kReadyCommandReady;
      ready_.Clear();
      for (int i = 0; notifies_ > 0 && i < notify_.ValidCount(); ++i) {
        ready_.AddHandle(notify_.slots[i].handle);
      }
      applicationObject.HandleReady(&ready_);
    }
  }

  // Virtual clock: the ready starts the timer, whose tick publishes. Real
  // time: two ticks while the observer holds a record, then its ready takes
  // the newest.
  void Cycle() {
    if (applicationObject.GetPacing() == SensorPublisher::Pacing::kRealTime) {
      applicationObject.HandleTimer();
      applicationObject.HandleTimer();
      GiveBackAndReady();
    } else {
      GiveBackAndReady();
      applicationObject.HandleTimer();
    }
  }

  // What the observer was last lent, as it sees it in the region.
  Bytes LastLent() const {
    const uint32_t id = legacy_ ? ReadWord(notifyV10_.data, 4) : notify_.slots[0].memoryID;
    const uint32_t offset = legacy_ ? ReadWord(notifyV10_.data, 8) : notify_.slots[0].offset;
    return PublisherHarness::RegionBytes(id, offset, static_cast<uint32_t>(record_.size()));
  }

  static uint32_t ReadWord(const uint8_t* p, size_t offset) {
    uint32_t w;
    std::memcpy(&w, p + offset, sizeof w);
    return w;
  }

  PublisherHarness h_;
  Bytes record_;
  bool legacy_ = false;
  uint32_t reads_ = 0;
  int notifies_ = 0;
  NotifyMessage notify_;
  ONotifyMessage notifyV10_;
  ReadyMessage ready_;
  ReadyMessageV10 readyV10_;
};

TEST_P(PublisherSteadyState, APublishReadyCycleAllocatesNothingOnceWarm) {
  for (int i = 0; i < 3; ++i) {
    Cycle();
    if (HasFatalFailure()) return;
  }
  Kernel().SetRecording(false);
  const uint32_t readsBefore = reads_;
  const int notifiesBefore = notifies_;

  constexpr int kCycles = 1000;
  uint64_t allocations = 0;
  {
    const testsupport::AllocationCounter counter;
    for (int i = 0; i < kCycles; ++i) {
      Cycle();
      if (HasFatalFailure()) return;
    }
    allocations = counter.Allocations();
  }

  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(notifies_ - notifiesBefore, kCycles);
  const uint32_t readsPerCycle =
      applicationObject.GetPacing() == SensorPublisher::Pacing::kRealTime ? 2 : 1;
  EXPECT_EQ(reads_ - readsBefore, readsPerCycle * kCycles);
  // The observer holds only the last record; it is the newest one read.
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize - 1);
  EXPECT_EQ(LastLent(), record_);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

const SteadyCase kSteadyCases[] = {
    {"VirtualClock", VIZEZ_HOST_FLAG_VIRTUAL_CLOCK, nullptr},
    {"VirtualClockLegacy", VIZEZ_HOST_FLAG_VIRTUAL_CLOCK, "legacy=1"},
    {"RealTime", 0, nullptr},
    {"RealTimeLegacy", 0, "legacy=1"},
};

INSTANTIATE_TEST_SUITE_P(, PublisherSteadyState, testing::ValuesIn(kSteadyCases),
                         [](const testing::TestParamInfo<SteadyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace publisher_test
