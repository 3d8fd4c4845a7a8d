/*
 * Answers the messages that objects send to the emulated robot. Locators become identifiers in
 * Assign, an open notes the identifier under its sender, and the entries of later sensor records
 * are tagged from that sender's table. Reading is a pull: a request at offset 0 moves the source
 * on by one record, encodes it into the sender's buffer and shows it to the tap, and requests at
 * higher offsets copy further chunks from that buffer. The source, record_, entryIds_ and the two
 * large replies are shared by all callers without a lock, so the handlers count on running one at
 * a time.
 */
#include "host/services/virtual_robot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <span>

#include "host/kernel/kernel.h"
#include "host/robot/robot_model.h"
#include "host/robot/sensor_frame_codec.h"
#include "host/services/text_field.h"
#include "wire/sensor_source_records.h"
#include "wire/status_reply.h"
#include "wire/virtual_robot_records.h"

namespace host {
namespace {

uint32_t Fnv1a(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (const char c : text) {
    // The cast keeps a byte above 0x7F from being sign-extended where char is signed, which would
    // flip the upper bits of the hash and change the identifier.
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

constexpr size_t kDataHeaderSize = offsetof(DataRecord, data);
constexpr size_t kItemListHeaderSize = offsetof(ItemListRecord, items);

// A record that carries count units of unitSize bytes after its header, at
// most maxCount: 0, kVirtualRobotTooLarge, or kVirtualRobotBadRecord when the
// message is too short to hold them.
OStatus PayloadStatus(const Delivery& d, size_t header, uint32_t count, uint32_t maxCount,
                      size_t unitSize) {
  // The limit is tested before the product is formed, so a huge count from the sender never
  // reaches the multiplication. It also means that a count both too large and not backed by bytes
  // is reported as too large.
  if (count > maxCount) return kVirtualRobotTooLarge;
  return d.size < header + count * unitSize ? kVirtualRobotBadRecord : 0;
}

}  // namespace

VirtualRobot::VirtualRobot(VirtualRobotSettings settings)
    : NativeObject(kVirtualRobotName),
      settings_(std::move(settings)),
      listReply_(std::make_unique<ListPrimitivesReply>()),
      recordReply_(std::make_unique<ReadSensorRecordReply>()) {
  // The order matters: when two locators want the same value, the one assigned first keeps it. A
  // source locator that the model also has gets the model's identifier, since Assign returns what
  // it already gave.
  for (const robot::Primitive& p : robot::kPrimitives) Assign(p.locator);
  LearnSourceLocators();
  entryIds_.reserve(robot::kMaxEntries);

  AddNonBlockingEntry(kOpenSelector, [this](const Delivery& d) { OnOpen(d); });
  AddNonBlockingEntry(kPrimitiveRecordSelector,
                      [this](const Delivery& d) { OnPrimitiveRecord(d); });
  for (Selector s = kFirstItemListSelector; s <= kLastItemListSelector; ++s) {
    AddNonBlockingEntry(s, [this](const Delivery& d) { OnItemList(d); });
  }
  AddNonBlockingEntry(kCallDataSelector, [this](const Delivery& d) { OnCallData(d); });
  AddNonBlockingEntry(kSendDataSelector, [this](const Delivery& d) { OnSendData(d); });
  AddNonBlockingEntry(kListPrimitivesSelector, [this](const Delivery& d) { OnListPrimitives(d); });
  AddNonBlockingEntry(kReadSensorRecordSelector,
                      [this](const Delivery& d) { OnReadSensorRecord(d); });
  MakePrivate(kListPrimitivesSelector, settings_.client);
  MakePrivate(kReadSensorRecordSelector, settings_.client);
}

VirtualRobot::~VirtualRobot() = default;

// Repeating a locator is harmless: the first identifier is returned and nothing is stored. ids_
// and taken_ must grow together, because taken_ is what shows that a value belongs to another
// locator.
int32_t VirtualRobot::Assign(std::string_view locator) {
  const auto it = ids_.find(locator);
  if (it != ids_.end()) return it->second;
  // The mask drops the top two bits and the base sets bit 30, so a hash of 0xC0000005 becomes
  // 0x40000005. The sign bit stays clear, which keeps identifiers apart from kNoPrimitive.
  int32_t id = kPrimitiveIdBase | static_cast<int32_t>(Fnv1a(locator) & kPrimitiveIdMask);
  while (taken_.count(id) != 0) id = kPrimitiveIdBase | ((id + 1) & kPrimitiveIdMask);
  taken_.insert(id);
  ids_.emplace(std::string(locator), id);
  return id;
}

void VirtualRobot::LearnSourceLocators() {
  if (settings_.source == nullptr) return;
  const std::vector<std::string>& locators = settings_.source->Locators();
  // Starts at the number already known, so with three known and five listed only indices 3 and 4
  // are assigned. This relies on the source only appending: a reordered list would leave
  // identifiers at the wrong index.
  for (size_t i = sourceLocatorIds_.size(); i < locators.size(); ++i) {
    sourceLocatorIds_.push_back(Assign(locators[i]));
  }
}

int32_t VirtualRobot::IdentifierOf(std::string_view locator) const {
  const auto it = ids_.find(locator);
  return it == ids_.end() ? kNoPrimitive : it->second;
}

// Makes the sender's state on first contact, with every source locator known so far marked as not
// opened. The state lives until OnObjectGone erases it.
VirtualRobot::Caller& VirtualRobot::CallerOf(OID oid) {
  const auto it = callers_.find(oid);
  if (it != callers_.end()) return it->second;
  Caller& caller = callers_[oid];
  caller.sourceIds.assign(sourceLocatorIds_.size(), kNoPrimitive);
  return caller;
}

void VirtualRobot::OnOpen(const Delivery& d) {
  // The reply starts out as a failure, so a message of another code or without a terminated
  // locator needs no branch of its own below.
  PrimitiveRecord reply{kPrimitiveRecordCode, kVirtualRobotBadRecord, kNoPrimitive};
  std::string_view locator;
  const bool readable =
      d.Word(0) == static_cast<uint32_t>(kOpenPrimitiveCode) &&
      TextField(d, offsetof(OpenPrimitiveRequest, locator), kLocatorSize, &locator);
  const auto it = readable ? ids_.find(locator) : ids_.end();
  if (readable && it == ids_.end()) {
    reply.status = kVirtualRobotUnknownLocator;
  } else if (readable) {
    Caller& caller = CallerOf(d.sender);
    const int32_t id = it->second;
    // Keeps the list sorted and free of duplicates, which the binary search in OnPrimitiveRecord
    // needs. With 5 and 9 opened, 7 goes in before 9, and opening 9 again changes nothing.
    const auto at = std::lower_bound(caller.opened.begin(), caller.opened.end(), id);
    if (at == caller.opened.end() || *at != id) caller.opened.insert(at, id);
    // The source may have learned locators since this caller was first seen; without the resize
    // the loop below could write past the end.
    caller.sourceIds.resize(sourceLocatorIds_.size(), kNoPrimitive);
    // Goes through all indices because a source that lists a locator twice has the same identifier
    // at both. A locator that only the model has matches none, and is still counted as opened.
    for (size_t i = 0; i < sourceLocatorIds_.size(); ++i) {
      if (sourceLocatorIds_[i] == id) caller.sourceIds[i] = id;
    }
    reply.status = 0;
    reply.primitive = id;
  }
  Reply(&reply, sizeof reply);
}

void VirtualRobot::OnPrimitiveRecord(const Delivery& d) {
  StatusReply reply{kStatusReplyCode, kVirtualRobotBadRecord};
  PrimitiveRecord request{};
  if (d.Read(&request) && request.recordCode == kPrimitiveRecordCode) {
    // Looks the sender up without CallerOf, so that a mere check creates no state for an object
    // that has opened nothing.
    const auto it = callers_.find(d.sender);
    const bool opened =
        it != callers_.end() &&
        std::binary_search(it->second.opened.begin(), it->second.opened.end(), request.primitive);
    reply.status = opened ? 0 : kVirtualRobotUnknownPrimitive;
  }
  Reply(&reply, sizeof reply);
}

// Record only supplies the field offsets. The fields are read one by one from the message, not
// from a copied Record, because a valid message may end after its last used item or byte and so be
// shorter than the whole struct.
template <typename Record>
void VirtualRobot::Answer(const Delivery& d, int32_t code, OStatus status) {
  const OID entryOid = d.Word(offsetof(Record, entryOid));
  // The answer goes back to the sender only: a record may not make the
  // robot send to a third object.
  if (entryOid != d.sender) return;
  const VirtualRobotAnswer answer{code, status,
                                  static_cast<int32_t>(d.Word(offsetof(Record, handle)))};
  Send(entryOid, static_cast<Selector>(d.Word(offsetof(Record, entrySelector))), &answer,
       sizeof answer);
}

void VirtualRobot::OnItemList(const Delivery& d) {
  // Without a whole header of the right code there is no entry to answer, so nothing is sent. A
  // bad count, in contrast, is answered with its status and the sender's handle.
  if (d.size < kItemListHeaderSize || d.Word(0) != static_cast<uint32_t>(kItemListCode)) return;
  Answer<ItemListRecord>(
      d, kItemListCode,
      PayloadStatus(d, kItemListHeaderSize, d.Word(offsetof(ItemListRecord, count)), kMaxItems,
                    sizeof(VirtualRobotItem)));
}

void VirtualRobot::OnCallData(const Delivery& d) {
  DataRecord reply = EmptyDataRecord(kVirtualRobotBadRecord, -1);
  if (d.size >= kDataHeaderSize && d.Word(0) == static_cast<uint32_t>(kDataRecordCode)) {
    const uint32_t size = d.Word(offsetof(DataRecord, size));
    // The value is echoed as soon as the header is good, even when the payload is then refused.
    // The data are copied only at status 0, so a size of 193 copies nothing even if the message
    // holds that many bytes.
    reply.value = static_cast<int32_t>(d.Word(offsetof(DataRecord, value)));
    reply.status = PayloadStatus(d, kDataHeaderSize, size, kMaxDataSize, 1);
    if (reply.status == 0) {
      reply.size = size;
      std::memcpy(reply.data, d.data + kDataHeaderSize, size);
    }
  }
  Reply(&reply, sizeof reply);
}

void VirtualRobot::OnSendData(const Delivery& d) {
  if (d.size < kDataHeaderSize || d.Word(0) != static_cast<uint32_t>(kDataRecordCode)) return;
  Answer<DataRecord>(
      d, kDataRecordCode,
      PayloadStatus(d, kDataHeaderSize, d.Word(offsetof(DataRecord, size)), kMaxDataSize, 1));
}

void VirtualRobot::OnListPrimitives(const Delivery& d) {
  // This reply is reused from call to call, so the header fields are reset before anything can
  // fail. Old locators past count may remain in it, but the length given to Reply leaves them out.
  ListPrimitivesReply& reply = *listReply_;
  reply.recordCode = kListPrimitivesReplyCode;
  reply.status = kSensorSourceBadRequest;
  reply.total = 0;
  reply.count = 0;
  ListPrimitivesRequest request;
  if (!d.Read(&request) || request.recordCode != kListPrimitivesRequestCode) {
    // kSensorSourceBadRequest
  } else if (settings_.source == nullptr) {
    reply.status = kSensorSourceUnavailable;
  } else {
    const std::vector<std::string>& locators = settings_.source->Locators();
    const auto total = static_cast<uint32_t>(locators.size());
    // An index equal to the total is accepted and gives an empty page: with 50 locators, 50
    // answers kSensorSourceOk with count 0 and 51 is a bad request. The test also keeps the
    // subtraction below from wrapping.
    if (request.firstIndex <= total) {
      reply.status = kSensorSourceOk;
      reply.total = total;
      reply.count = std::min(kMaxLocatorsPerReply, total - request.firstIndex);
      for (uint32_t i = 0; i < reply.count; ++i) {
        const std::string& locator = locators[request.firstIndex + i];
        // Clears what an earlier reply left in the slot. As at most size - 1 bytes are copied, a
        // longer locator is cut and still ends in a NUL.
        std::memset(reply.locators[i], 0, kSensorLocatorSize);
        std::memcpy(reply.locators[i], locator.data(),
                    std::min<size_t>(locator.size(), kSensorLocatorSize - 1));
      }
    }
  }
  Reply(&reply, kListPrimitivesReplyHeaderSize + reply.count * kSensorLocatorSize);
}

OStatus VirtualRobot::NextRecord(Caller& caller, uint32_t capacity) {
  if (settings_.source == nullptr) return kSensorSourceUnavailable;
  if (sourceEnded_) return kSensorSourceEnded;
  // Under the real clock the caller is told to come back, so the wait inside Next does not hold up
  // the other objects.
  if (!settings_.source->HasRecord()) {
    if (GetKernel()->clock().Mode() == ClockMode::kReal) return kSensorSourceNoRecord;
    // Under the virtual clock the source waits for its next record: what
    // the objects wrote is shown first.
    GetKernel()->console().Flush();
  }
  if (!settings_.source->Next(record_)) {
    // Makes later calls return at the top, so recordsEnded runs only once. EndRecords sets this
    // flag too; sourceRanOut_ is what tells the source's own end from a requested one.
    sourceEnded_ = true;
    if (settings_.recordsEnded) settings_.recordsEnded();
    sourceRanOut_ = true;
    return kSensorSourceEnded;
  }
  // After a seek the record numbers go on rising from the last one handed
  // out, as every recording of the stream needs; the frame numbers are the
  // sought record's.
  if (reshift_) {
    reshift_ = false;
    // If 500 was the last number and the sought record is 200, the shift is 500 + 1 - 200 = 301:
    // it goes out as 501 and the one after it as 502. A sought record whose number is already
    // higher keeps it.
    recordShift_ =
        handedOut_ > 0 && record_.record <= lastRecord_ ? lastRecord_ + 1 - record_.record : 0;
  }
  record_.record += recordShift_;
  lastRecord_ = record_.record;
  // Must follow Next, since the record just taken may have brought new locators with it.
  LearnSourceLocators();
  // Skips 0 when the counter wraps, because 0 means that the caller has no record.
  caller.sequence = caller.sequence == UINT32_MAX ? 1 : caller.sequence + 1;
  // Emptied before the checks that can fail, so that after a failure no request for a later chunk
  // can find bytes of the previous record.
  caller.record.clear();
  entryIds_.clear();
  for (const robot::Entry& entry : record_.entries) {
    // The caller's table grows only when it opens something, so an entry may refer to a locator
    // past its end; that one counts as not opened.
    entryIds_.push_back(entry.locatorIndex < caller.sourceIds.size()
                            ? caller.sourceIds[entry.locatorIndex]
                            : kNoPrimitive);
  }
  const size_t size = robot::EncodedSize(record_.entries.size());
  if (record_.entries.size() > robot::kMaxEntries) return kSensorSourceUnavailable;
  if (size > capacity) return kSensorRecordTooLarge;
  caller.record.resize(size);
  const robot::EncodeResult encoded =
      robot::EncodeSensorFrameVectorData(record_, entryIds_, std::span(caller.record));
  if (encoded.status != robot::EncodeStatus::kOk) {
    caller.record.clear();
    return kSensorSourceUnavailable;
  }
  // Reached only when the encoding succeeded, so neither the count nor the tap sees a record that
  // the caller was refused. The tap gets the shifted record number, the same one as the caller.
  ++handedOut_;
  Tap(record_);
  return kSensorSourceOk;
}

std::size_t VirtualRobot::SeekableRecords() const {
  return settings_.source == nullptr ? 0 : settings_.source->SeekableRecords();
}

// Every check comes before the first change, so a refused seek leaves the source and the tap where
// they were. Callers' buffers are not touched: a record being read in chunks can still be finished
// afterwards.
std::string VirtualRobot::Seek(uint64_t micros) {
  const std::size_t count = SeekableRecords();
  if (count == 0) return "only a replay can seek";
  if (sourceEnded_) return "the records have ended";
  // Rounds up to the next record: with a period of P, 0 gives 0, 1 to P give 1, and P + 1 gives 2.
  // Using the remainder instead of adding P - 1 first avoids an overflow for very large times.
  const uint64_t index = micros / kRecordPeriodMicros + (micros % kRecordPeriodMicros != 0 ? 1 : 0);
  if (index >= count) {
    char last[48];
    std::snprintf(last, sizeof last, "%.3f",
                  static_cast<double>((count - 1) * kRecordPeriodMicros) / 1e6);
    return std::string("the replay's records are from 0 to ") + last + " s";
  }
  settings_.source->SeekTo(index);
  // The shift cannot be worked out here, as the sought record's number is known only once
  // NextRecord has taken it.
  reshift_ = true;
  if (settings_.tap != nullptr) settings_.tap->SeekTo(index);
  return "";
}

void VirtualRobot::Tap(const robot::SensorRecord& record) {
  if (settings_.tap == nullptr || settings_.tap->Empty()) return;
  // What the console showed before the record comes before it.
  GetKernel()->console().TapPending();
  if (!settings_.tap->Record(record, GetKernel()->clock().NowMicros())) {
    // Only asks for the run to end; the record itself is still delivered to the caller.
    RequestStop(RunStatus::kOutputFailed);
  }
}

void VirtualRobot::OnReadSensorRecord(const Delivery& d) {
  ReadSensorRecordReply& reply = *recordReply_;
  reply.recordCode = kReadSensorRecordReplyCode;
  reply.status = kSensorSourceBadRequest;
  reply.size = 0;
  reply.offset = 0;
  reply.length = 0;
  reply.sequence = 0;
  ReadSensorRecordRequest request;
  if (d.Read(&request) && request.recordCode == kReadSensorRecordRequestCode) {
    reply.offset = request.offset;
    Caller& caller = CallerOf(d.sender);
    OStatus status = kSensorSourceBadRequest;
    // Offset 0 always takes a new record, so repeating it moves on and does not resend. Later
    // chunks must name the current sequence: were the chunk limit 1000, a record of 2500 bytes
    // would be read at offsets 0, 1000 and 2000, the last with length 500.
    if (request.offset == 0) {
      status = NextRecord(caller, request.capacity);
    } else if (request.sequence == caller.sequence && request.sequence != 0 &&
               request.offset < caller.record.size()) {
      status = kSensorSourceOk;
    }
    reply.status = status;
    if (status == kSensorSourceOk) {
      reply.size = static_cast<uint32_t>(caller.record.size());
      // The offset is below the size for a later chunk and 0 for a first one, so the subtraction
      // cannot wrap.
      reply.length = std::min<uint32_t>(reply.size - request.offset, kMaxSensorRecordChunk);
      reply.sequence = caller.sequence;
      std::memcpy(reply.data, caller.record.data() + request.offset, reply.length);
    }
  }
  Reply(&reply, kReadSensorRecordReplyHeaderSize + reply.length);
}

}  // namespace host
