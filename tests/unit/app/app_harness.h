// Drives the Dezarazu object through the fake kernel as the robot's system
// would: lifecycle requests, the service manager's connect request, the
// sensor publisher's notify messages with records in its shared region, the
// virtual robot's answers, and the console. Reads back what the object handed
// to the logger.
#ifndef TESTS_UNIT_APP_APP_HARNESS_H_
#define TESTS_UNIT_APP_APP_HARNESS_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testkit/fake_kernel.h"
#include "wire/sensor_frame_vector_data.h"
#include "wire/types.h"

namespace app_test {

using fake::Bytes;

// One 16-byte frame as the publisher writes it.
using Frame = OSensorFrame;

// One data entry of a record: its descriptor and its four frames.
struct Entry {
  int32_t primitiveID = 0;
  uint32_t frameNumber = 0;
  std::array<Frame, 4> frames{};
  // Where the frames are; by default after the descriptors, 64 bytes each.
  // Frames at an offset that does not fit the record are not written.
  std::optional<uint32_t> dataOffset;
  uint32_t numFrames = 4;  // written, never read by the object
};

// A record at the offsets the publisher uses: numData at 0x20, descriptor j at
// 0xC4 + 32 j (primitiveID, frameNumber, numFrames at +8, dataOffset at +16),
// frames from the first 16-byte boundary after the descriptors. numData is
// the number of entries unless given.
Bytes BuildRecord(const std::vector<Entry>& entries, std::optional<uint32_t> numData = {});

// The primitive identifier the virtual robot hands out for sensor row i.
constexpr int32_t PrimitiveOf(size_t row) {
  return 0x4000 + static_cast<int32_t>(row);
}

// 34 entries, entry j carrying the primitive of sensor row j, with readings
// that differ per entry and frame; entries 0, 1 and 33 carry the readings of
// the report's example (ACC Y, ACC X, TAIL PAN).
std::vector<Entry> ExampleEntries(uint32_t frameNumber = 5120);

// One message to the logger: its priority and its text up to the terminator.
struct LoggerLine {
  int32_t priority = 0;
  std::string text;
  friend bool operator==(const LoggerLine&, const LoggerLine&) = default;
};

class AppHarness {
 public:
  static constexpr Selector kPublisherControl = 4;
  static constexpr Selector kPublisherReady = 5;
  static constexpr uint32_t kPublisherNotifyHandle = 0x7700;

  // Makes the system objects findable and scripts the virtual robot to open
  // every sensor of the table with PrimitiveOf(row).
  AppHarness();

  // The virtual robot's answer for one locator: a status and an identifier.
  void SetPrimitive(const std::string& locator, int32_t status, int32_t id);
  // Every locator fails with this status.
  void FailAllPrimitives(int32_t status);

  fake::Delivery Init();
  // The service manager's connect request for the observer, naming the
  // publisher's control entry; the publisher accepts with its ready entry.
  fake::Delivery Connect();
  fake::Delivery Start();
  fake::Delivery Stop();
  fake::Delivery Destroy();
  // Init, Connect, Start.
  void Boot();

  // The publisher lends record at offset in a region of its own; the slot
  // claims size bytes (the record's size unless given).
  fake::Delivery Notify(const Bytes& record, uint32_t offset = 0,
                        std::optional<uint32_t> size = {});
  // A notify message as the kernel delivers it.
  fake::Delivery DeliverNotify(const Bytes& message);

  // Everything the object sent to the logger so far, and the texts of its
  // printed fragments (priority -2) alone.
  std::vector<LoggerLine> LoggerLines() const;
  std::vector<std::string> Printed() const;
  // The printed texts joined.
  std::string PrintedText() const;

  // Messages to the publisher's ready entry.
  std::vector<fake::Message> ReadyMessages() const;
  // Console read requests made so far.
  static int ConsoleReads();
  // For each prompt the object printed, and each message to the publisher,
  // the console reads made before it.
  const std::vector<int>& ReadsBeforePrompt() const { return readsBeforePrompt_; }
  const std::vector<int>& ReadsBeforePublisherMessage() const { return readsBeforePublisher_; }

  int OpenRequests() const;

  OID self = 0;
  OID serviceManager = 0;
  OID logger = 0;
  OID virtualRobot = 0;
  OID powerManager = 0;
  OID publisher = 0;

 private:
  std::map<std::string, std::pair<int32_t, int32_t>> primitives_;
  std::optional<int32_t> failAll_;
  std::vector<int> readsBeforePrompt_;
  std::vector<int> readsBeforePublisher_;
};

}  // namespace app_test

#endif  // TESTS_UNIT_APP_APP_HARNESS_H_
