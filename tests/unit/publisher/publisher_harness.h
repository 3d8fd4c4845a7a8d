// Drives the SensorPublisher image through the fake kernel as the emulated
// robot would: the prologue with a start-up block, the lifecycle requests,
// an observer's control and ready messages, the host timer's message. The
// fake kernel plays the virtual robot: it lists locators, opens them, and
// hands out records by the ReadSensorRecord rules, in chunks.
#ifndef TESTS_UNIT_PUBLISHER_PUBLISHER_HARNESS_H_
#define TESTS_UNIT_PUBLISHER_PUBLISHER_HARNESS_H_

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testkit/fake_kernel.h"
#include "wire/sensor_source_records.h"
#include "wire/types.h"

namespace publisher_test {

using fake::Bytes;

// A record in the publisher's layout (wire/sensor_frame_vector_data.h): entry
// j carries primitive ids[j], frame number frameNumber, readings made from
// seed, j and the frame.
Bytes MakeRecord(const std::vector<int32_t>& ids, uint32_t frameNumber, uint32_t seed);

// The identifier the fake virtual robot hands out for locator i.
constexpr int32_t IdOf(size_t i) {
  return 0x7100 + static_cast<int32_t>(i) * 3;
}

// "PRM:/test/pN-Sensor:N" for N = 0 .. n-1.
std::vector<std::string> TestLocators(size_t n);

class PublisherHarness {
 public:
  static constexpr ServiceEntry kObserver{0x00D00001, 7};
  static constexpr OID kRobotOID = 0x00B10001;
  static constexpr OID kServiceManagerOID = 0x00B20001;
  static constexpr uint32_t kDefaultHeapExtension = 16384;

  // Makes the virtual robot and the service manager findable and scripts the
  // virtual robot's entries 4, 11 and 12 (see the members below).
  PublisherHarness();

  // The prologue with a start-up block of these host flags and settings.
  fake::Delivery Prologue(uint32_t hostFlags = 0, const char* arguments = nullptr);
  fake::Delivery Init();
  fake::Delivery Start();
  fake::Delivery Stop();
  // Prologue, Init, a connect of kObserver (command 7), Start.
  void Boot(uint32_t hostFlags = 0, const char* arguments = nullptr);

  // A control message from observer with this command and maximum size 1.
  fake::Delivery Control(uint32_t command, ServiceEntry observer = kObserver);
  // Ready messages of the current form (handles) and the V1.0 form (pairs).
  fake::Delivery Ready(uint32_t command, const std::vector<uint32_t>& handles = {},
                       ServiceEntry observer = kObserver);
  fake::Delivery ReadyV10(uint32_t command,
                          const std::vector<std::pair<uint32_t, uint32_t>>& pairs = {},
                          ServiceEntry observer = kObserver);
  // The host timer's message (no bytes) at selector 8.
  fake::Delivery Tick();

  // What the publisher sent to the observer's notify entry, in order.
  std::vector<fake::Message> Notifies(ServiceEntry observer = kObserver) const;
  // The handles of a current-form notify.
  static std::vector<uint32_t> HandlesOf(const fake::Message& notify);
  // size bytes at offset of a region as the publisher wrote them.
  static Bytes RegionBytes(uint32_t memoryID, uint32_t offset, uint32_t size);
  // The record that slot 0 of a current-form notify names.
  static Bytes SlotBytes(const fake::Message& notify);

  // Requests that reached the virtual robot.
  std::vector<fake::Message> RobotCalls(Selector selector) const;

  // Listed by entry 11; each opens with IdOf(its index) unless failing.
  std::vector<std::string> locators = TestLocators(3);
  std::map<std::string, int32_t> failingLocators;  // locator -> open status
  // Handed out by entry 12, one per offset-0 request; then status 3.
  std::deque<Bytes> records;
  // When not empty, the next entry-12 request is answered with these bytes
  // as they are, and the record source is not touched.
  std::deque<Bytes> scriptedRecordReplies;
  // When not 0, entry-12 Calls fail in the kernel with this status.
  int32_t recordCallStatus = 0;
  uint32_t sequence = 0;  // of the record last handed out

  OID self = 0;
  OID robot = 0;
  OID serviceManager = 0;

 private:
  fake::CallReply AnswerList(const Bytes& request) const;
  fake::CallReply AnswerOpen(const Bytes& request) const;
  fake::CallReply AnswerRecord(const Bytes& request);

  Bytes current_;  // the record last handed out, for its further chunks
};

// The bytes of a ReadSensorRecordReply header followed by data.
Bytes RecordReplyBytes(uint32_t code, int32_t status, uint32_t size, uint32_t offset,
                       uint32_t length, uint32_t sequence, const Bytes& data);

}  // namespace publisher_test

#endif  // TESTS_UNIT_PUBLISHER_PUBLISHER_HARNESS_H_
