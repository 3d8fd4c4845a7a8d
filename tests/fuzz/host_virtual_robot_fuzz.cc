// Feeds the virtual robot the proxy's records and the publisher's record
// requests, made from the fuzz input by two objects (one under the
// publisher's name), over a record source whose locators and records come
// from the input too. Whatever the requests, every record handed out
// reaches the tap exactly once, and every reply is well formed: a
// record chunk lies inside its record and the caller's buffer.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/robot/robot_model.h"
#include "host/services/virtual_robot.h"
#include "tests/fuzz/host_service_fuzz.h"
#include "wire/sensor_source_records.h"
#include "wire/virtual_robot_records.h"

namespace {

using namespace svcfuzz;

// Caps the requests of one turn. With the six turns of the target, an input makes at most 240.
constexpr int kMaxSteps = 40;

// A source of a few records over locators of the model and made-up ones.
class FuzzSource : public robot::RecordSource {
 public:
  // Keeps a reference to the run's input, so Next draws its bytes whenever a record is asked for,
  // in between the bytes the steps draw. The input must therefore outlive the source.
  explicit FuzzSource(Input& in) : in_(in) {
    // Mostly 0 to 47 locators, so an empty source occurs too; the top sixteen byte values give the
    // full kMaxEntries.
    const int count = in.U8() < 240 ? in.U8() % 48 : static_cast<int>(robot::kMaxEntries);
    for (int i = 0; i < count; ++i) {
      // Indexes 0, 3, 6 and so on take the model's locator of the same index while there is one.
      // The rest get a made-up name with the index in it, such as PRM:/fuzz/l4.
      std::string locator = i % 3 == 0 && static_cast<size_t>(i) < std::size(robot::kPrimitives)
                                ? std::string(robot::kPrimitives[i].locator)
                                : "PRM:/fuzz/l" + std::to_string(i);
      if (in.U8() == 0xFF) locator.resize(robot::kMaxLocatorLength, 'x');
      locators_.push_back(std::move(locator));
    }
    // At most seven records, so a run can reach the point where Next returns false.
    records_ = in.U8() % 8;
  }
  const std::vector<std::string>& Locators() const override { return locators_; }
  uint64_t Made() const { return made_; }
  bool Next(robot::SensorRecord& record) override {
    // The number is the count made before this record, so the first is 0 and Made() is one past
    // the last number given.
    if (made_ >= records_) return false;
    record.record = made_++;
    // The caller may pass the same record again, so entries of the one before must not stay in it.
    record.entries.clear();
    for (uint32_t i = 0; i < locators_.size(); ++i) {
      if (in_.U8() < 32) continue;  // a record need not carry every locator
      robot::Entry entry;
      entry.locator = locators_[i];
      // The index into Locators(), not the place in the record: if locator 1 is left out,
      // entries[1] carries index 2.
      entry.locatorIndex = i;
      entry.frameNumber = in_.U32();
      for (robot::Frame& f : entry.frames) f.value = static_cast<int32_t>(in_.U32());
      record.entries.push_back(std::move(entry));
    }
    return true;
  }

 private:
  Input& in_;
  std::vector<std::string> locators_;
  uint64_t records_ = 0;
  uint64_t made_ = 0;
};

class CountingSink : public host::RecordSink {
 public:
  std::string WriteRecord(const robot::SensorRecord&, uint64_t) override {
    ++records;
    return {};
  }
  std::string Close() override { return {}; }
  uint64_t records = 0;
};

std::string PickLocator(Input& in, const std::vector<std::string>& locators) {
  const uint8_t pick = in.U8();
  // The test for empty keeps the modulo from dividing by zero; such a pick falls through to the
  // model's locators.
  if (pick < 128 && !locators.empty()) return locators[in.U8() % locators.size()];
  if (pick < 200)
    return std::string(robot::kPrimitives[in.U8() % robot::kPrimitives.size()].locator);
  const Bytes raw = in.Take(in.U8());
  return std::string(raw.begin(), raw.end());
}

// An entry a record names for its answer: mostly the client's inbox.
void PutAnswerEntry(Input& in, Bytes& request, const Client& self, OID robot) {
  // One byte decides both words, so the client's OID goes with its inbox selector. From 200 up,
  // the OID is the robot's own or arbitrary, with a selector from 0 to 15.
  const uint8_t pick = in.U8();
  Put32(request, pick < 200 ? self.Oid() : pick < 230 ? robot : in.U32());
  Put32(request, pick < 200 ? Client::kInbox : in.U8() % 16);
}

void CheckRecordReply(const Bytes& reply, uint32_t replySize, uint32_t capacity) {
  // A buffer shorter than the header cannot hold the fields read below, and a reply with another
  // code or status makes no promise about a chunk.
  if (replySize < kReadSensorRecordReplyHeaderSize) return;
  if (WordAt(reply, 0) != kReadSensorRecordReplyCode || WordAt(reply, 4) != kSensorSourceOk) return;
  const uint32_t size = WordAt(reply, 8);
  const uint32_t offset = WordAt(reply, 12);
  const uint32_t length = WordAt(reply, 16);
  Check(size <= capacity && size <= kMaxSensorRecordSize, "a record fits the caller's capacity");
  // Testing offset first keeps size - offset from wrapping, and the subtraction avoids an overflow
  // in offset + length. With size 100 and offset 96, length 4 passes and 5 fails. A size of 0
  // fails for any offset.
  Check(offset < size && length <= size - offset, "a chunk lies inside its record");
  Check(length <= kMaxSensorRecordChunk && kReadSensorRecordReplyHeaderSize + length <= replySize,
        "a chunk fits the reply");
}

void Step(Input& in, Client& self, OID robot, const std::vector<std::string>& locators) {
  Bytes request;
  // The reply size a well-formed request needs. PickReplySize starts from it, and the cases whose
  // reply differs set their own.
  uint32_t wanted = 12;
  uint32_t capacity = 0;
  bool call = true;
  Selector selector = 0;
  switch (in.U8() % 8) {
    case 0:
      selector = host::VirtualRobot::kOpenSelector;
      request = Words({static_cast<uint32_t>(kOpenPrimitiveCode)});
      // 127 characters and the NUL fill 128 bytes from offset 4 on.
      PutText(request, 4, PickLocator(in, locators).substr(0, 127), sizeof(OpenPrimitiveRequest));
      break;
    case 1:
      selector = host::VirtualRobot::kPrimitiveRecordSelector;
      request = Words({static_cast<uint32_t>(kPrimitiveRecordCode), 1,
                       in.U8() < 200 ? static_cast<uint32_t>(host::kPrimitiveIdBase) | in.U32()
                                     : EdgeValue(in)});
      wanted = 8;
      break;
    case 2: {
      selector = static_cast<Selector>(host::VirtualRobot::kFirstItemListSelector + in.U8() % 3);
      request = Words({static_cast<uint32_t>(kItemListCode)});
      PutAnswerEntry(in, request, self, robot);
      Put32(request, in.U32());
      Put32(request, in.U8() % 12);
      request.resize(sizeof(ItemListRecord), 0);
      // This request is sent, not called: an answer can only come as a message to the entry named
      // in it.
      call = false;
      break;
    }
    case 3:
    case 4: {
      selector = in.U8() % 2 == 0 ? host::VirtualRobot::kCallDataSelector
                                  : host::VirtualRobot::kSendDataSelector;
      call = selector == host::VirtualRobot::kCallDataSelector;
      request = Words({static_cast<uint32_t>(kDataRecordCode), 0, in.U32()});
      PutAnswerEntry(in, request, self, robot);
      Put32(request, in.U32());
      // This word at offset 24 is drawn apart from the number of bytes appended at offset 32, so
      // the two may disagree either way.
      Put32(request, in.U8() < 224 ? in.U8() % 200 : in.U32());
      Put32(request, 0);
      const Bytes data = in.Take(in.U8() % 200);
      request.insert(request.end(), data.begin(), data.end());
      wanted = sizeof(DataRecord);
      break;
    }
    case 5:
      selector = kListPrimitivesSelector;
      // The product is taken after the modulo: a byte of 25 gives 5 * 16 = 80, and the usual range
      // is 0 to 304.
      request = Words({kListPrimitivesRequestCode, in.U8() < 224 ? in.U8() % 20 * 16u : in.U32()});
      wanted = sizeof(ListPrimitivesReply);
      break;
    default: {
      selector = kReadSensorRecordSelector;
      capacity = in.U8() < 200 ? kMaxSensorRecordSize : in.Small32();
      // A braced list is evaluated left to right, so the input bytes are used in a fixed order.
      // The third word is 0 if its first byte is below 160; otherwise a second byte picks a 16-bit
      // or 32-bit value.
      request = Words({kReadSensorRecordRequestCode, capacity,
                       in.U8() < 160   ? 0
                       : in.U8() < 128 ? in.U16()
                                       : in.U32(),
                       in.U8() % 10u});
      wanted = host::kMaxMessageSize;
      break;
    }
  }
  // Redirects a finished request to another selector, so an entry also meets records of the wrong
  // form. Whether it is sent or called stays as the case chose.
  if (in.U8() >= 248) selector = static_cast<Selector>(in.U8() % 16);
  request = Mutate(in, std::move(request));
  if (!call) {
    self.Send(robot, selector, request.data(), static_cast<uint32_t>(request.size()));
    return;
  }
  Bytes reply;
  const uint32_t replySize = PickReplySize(in, wanted);
  if (self.CallWith(robot, selector, request, replySize, &reply) == 0 &&
      selector == kReadSensorRecordSelector && request.size() >= 8) {
    // The capacity is read back from the request because Mutate may have changed it; the robot is
    // held to what it was sent. A request cut below 8 bytes has no whole capacity word, hence the
    // size test.
    CheckRecordReply(reply, replySize, WordAt(request, 4));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  World world;
  host::RecordTap tap;
  auto counting = std::make_unique<CountingSink>();
  // Taken before the move, which leaves counting null; the count is read through it at the end.
  const CountingSink* sink = counting.get();
  tap.Add(std::move(counting));
  host::VirtualRobotSettings settings;
  auto source = std::make_unique<FuzzSource>(in);
  const FuzzSource& theSource = *source;
  // A copy, made before the source may move into the settings, so the steps can name its locators
  // even when the robot gets no source.
  const std::vector<std::string> locators = source->Locators();
  const bool given = in.U8() < 240;
  if (given) settings.source = std::move(source);
  settings.tap = &tap;
  // The byte that was once a record limit, read still so that the corpus
  // keeps its meaning.
  (void)in.U8();
  host::VirtualRobot* vr = world.Add<host::VirtualRobot>(std::move(settings));
  Client* clients[2] = {world.Add<Client>("SensorPublisher"), world.Add<Client>("vrOther")};
  for (int turn = 0; turn < 6 && !in.Empty(); ++turn) {
    Client* self = clients[in.U8() % 2];
    world.RunAs(self, [&](Client&) {
      for (int i = 0; i < kMaxSteps && !in.Empty(); ++i) Step(in, *self, vr->Oid(), locators);
    });
  }
  // Without a source the robot has nothing to hand out, so the bound below becomes zero.
  const uint64_t made = given ? theSource.Made() : 0;
  // Equality catches both a record that missed the tap and one written to it twice.
  Check(sink->records == vr->RecordsHandedOut(), "every record handed out reaches the tap once");
  Check(vr->RecordsHandedOut() <= made, "no record is handed out twice");
  return 0;
}
