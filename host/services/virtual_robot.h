// "OVirtualRobot": the emulated robot's hardware. It knows the primitives of
// the robot model (host/robot/robot_model.h) and of its record source, hands
// out their identifiers, and gives the sensor publisher its sensor-frame
// records.
//
// Primitive identifiers are the same for every caller, so that the records
// the publisher tags and the identifiers the observer opened agree: the
// identifier of a locator is
//     0x40000000 | (FNV-1a-32(locator) & 0x3FFFFFFF)
// fixed when the virtual robot is made (the model's locators first, then the
// source's in its order; a source that learns locators from its records has
// them given as it learns them); a locator whose value is taken gets the
// next free one. Identifiers are thus neither positions nor rows, never negative, and
// stay the same from run to run.
//
// Entries (every request is checked before anything is done; a status in
// the reply says what was wrong):
//   4  open request {1024, locator[128]} -> primitive record {1025, status,
//      identifier}; an unknown locator gets kVirtualRobotUnknownLocator and
//      identifier -1.
//   5  primitive record {1025, 1, identifier} -> StatusReply: 0 for an
//      identifier that the caller opened, else kVirtualRobotUnknownPrimitive.
//   6, 7, 8  item-list record (1026, sent): answered with a
//      VirtualRobotAnswer {1026, status, handle} sent to the record's entry.
//   9  data record (1027, called) -> data record {1027, status, value, -1,
//      -1, 0, size, 0, the request's data}: an echo.
//   10 data record (1027, sent): answered with {1027, status, handle} sent
//      to the record's entry.
//   Answers go only to an entry of the sender itself; a record that names
//   another object's entry, or whose header is short or of another code, is
//   dropped.
//   11, 12 the publisher's ListPrimitives and ReadSensorRecord
//      (wire/sensor_source_records.h), private to one client: the
//      object named VirtualRobotSettings::client (the sensor publisher); the
//      kernel refuses every other sender with kErrNotPermitted, so no object
//      can take records from the shared source. A record's entries carry
//      the identifiers of the primitives that the caller opened, -1 for one
//      it did not open.
//
// Every record handed out passes the record tap (host/sinks/record_tap.h)
// first. A source that has no more records, and the robot after EndRecords,
// answer kSensorSourceEnded.
#ifndef HOST_SERVICES_VIRTUAL_ROBOT_H_
#define HOST_SERVICES_VIRTUAL_ROBOT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/kernel/native_object.h"
#include "host/robot/record_source.h"
#include "host/robot/sensor_record.h"
#include "host/sinks/record_tap.h"
#include "wire/sensor_source_records.h"
#include "wire/types.h"

namespace host {

// Statuses of the virtual robot's replies and answers (ListPrimitives and
// ReadSensorRecord have theirs in sensor_source_records.h).
inline constexpr OStatus kVirtualRobotBadRecord = 3;  // short, another code, unterminated locator
inline constexpr OStatus kVirtualRobotUnknownLocator = 7;
inline constexpr OStatus kVirtualRobotUnknownPrimitive = 8;
inline constexpr OStatus kVirtualRobotTooLarge = 9;  // more than 8 items or 192 data bytes

inline constexpr int32_t kPrimitiveIdBase = 0x40000000;
inline constexpr int32_t kPrimitiveIdMask = 0x3FFFFFFF;

// The answer to an item-list or data record that came by Send.
struct VirtualRobotAnswer {
  int32_t recordCode;  // 1026 or 1027, the code of the record answered
  OStatus status;
  int32_t handle;  // the record's request handle
};
static_assert(sizeof(VirtualRobotAnswer) == 12);
static_assert(offsetof(VirtualRobotAnswer, status) == 4);
static_assert(offsetof(VirtualRobotAnswer, handle) == 8);

struct VirtualRobotSettings {
  // Where the records come from; null: none (ReadSensorRecord and
  // ListPrimitives answer kSensorSourceUnavailable).
  std::unique_ptr<robot::RecordSource> source;
  // Gets every record handed out, in order (the run's, which outlives the
  // robot); null: none. A sink on it that fails ends the run
  // (RunStatus::kOutputFailed).
  RecordTap* tap = nullptr;
  // Called once, when the source has no more records.
  std::function<void()> recordsEnded;
  // The one object that may call entries 11 and 12: the first one made
  // under this name (the robot loads the publisher as its first image).
  std::string client = kSensorPublisherName;
};

class VirtualRobot : public NativeObject {
 public:
  static constexpr Selector kOpenSelector = 4;
  static constexpr Selector kPrimitiveRecordSelector = 5;
  static constexpr Selector kFirstItemListSelector = 6;
  static constexpr Selector kLastItemListSelector = 8;
  static constexpr Selector kCallDataSelector = 9;
  static constexpr Selector kSendDataSelector = 10;

  explicit VirtualRobot(VirtualRobotSettings settings);
  ~VirtualRobot() override;

  // The identifier of a locator, or -1 when the robot does not know it.
  int32_t IdentifierOf(std::string_view locator) const;
  uint64_t RecordsHandedOut() const { return handedOut_; }
  // From now on every caller that asks for a record is told that the records
  // have ended: the publisher stops publishing and the robot comes to rest.
  void EndRecords() { sourceEnded_ = true; }
  // The source itself had no more records (the end of a replay).
  bool SourceRanOut() const { return sourceRanOut_; }
  // A replay's records, 0 for a source that cannot seek (a live one).
  std::size_t SeekableRecords() const;
  // The replay's first record at or after micros (after its first record)
  // is the next handed out, and the tap stamps it as that record; its
  // frame numbers are the file's, its record number one more than the last
  // handed out. "" or why it cannot be (no replay; past the last record;
  // the records ended).
  std::string Seek(uint64_t micros);

 private:
  // What the virtual robot keeps for each object that talks to it.
  struct Caller {
    std::vector<int32_t> sourceIds;  // by the source's locator index; -1 not opened
    std::vector<int32_t> opened;     // identifiers it opened, sorted
    uint32_t sequence = 0;           // of its current record; 0: none
    std::vector<std::byte> record;   // its current record's bytes
  };

  void OnOpen(const Delivery& d);
  void OnPrimitiveRecord(const Delivery& d);
  void OnItemList(const Delivery& d);
  void OnCallData(const Delivery& d);
  void OnSendData(const Delivery& d);
  void OnListPrimitives(const Delivery& d);
  void OnReadSensorRecord(const Delivery& d);
  void OnObjectGone(OID oid) override { callers_.erase(oid); }

  Caller& CallerOf(OID oid);
  // The identifier of locator, given now if it has none.
  int32_t Assign(std::string_view locator);
  // Gives identifiers to the locators the source has learned since.
  void LearnSourceLocators();
  // Sends the answer to a record of type Record to the entry it names.
  template <typename Record>
  void Answer(const Delivery& d, int32_t code, OStatus status);
  // Takes the next record for caller into its buffer: kSensorSourceOk or the
  // status to answer.
  OStatus NextRecord(Caller& caller, uint32_t capacity);
  // Hands the record just taken to the tap.
  void Tap(const robot::SensorRecord& record);

  VirtualRobotSettings settings_;
  // The publisher's replies, made once: they are too large for a handler's
  // stack to carry comfortably.
  std::unique_ptr<ListPrimitivesReply> listReply_;
  std::unique_ptr<ReadSensorRecordReply> recordReply_;
  std::map<std::string, int32_t, std::less<>> ids_;
  std::set<int32_t> taken_;                // identifiers given
  std::vector<int32_t> sourceLocatorIds_;  // by the source's locator index
  std::map<OID, Caller> callers_;
  robot::SensorRecord record_;
  std::vector<int32_t> entryIds_;
  uint64_t handedOut_ = 0;
  uint64_t lastRecord_ = 0;   // the number of the last record handed out
  uint64_t recordShift_ = 0;  // added to the source's record numbers since a seek
  bool reshift_ = false;      // a seek came: the shift is set by the next record
  bool sourceEnded_ = false;
  bool sourceRanOut_ = false;
};

}  // namespace host

#endif  // HOST_SERVICES_VIRTUAL_ROBOT_H_
