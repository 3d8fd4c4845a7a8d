// What the object_*_fuzz targets share: reading an input as a stream of
// choices, the peers' entries and the other objects' regions that the
// choices name, and the checks that end a run with a report.
//
// Values that a handler compares or bounds (entries, region IDs,
// offsets, counts) are mostly drawn from small sets of meaningful ones, with
// a way out to any raw value, so that mutation reaches both the deep paths
// and the edges.
#ifndef TESTS_FUZZ_OBJECT_FUZZ_INPUT_H_
#define TESTS_FUZZ_OBJECT_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objectcomm/messages.h"
#include "objectcomm/region_handles.h"
#include "objectcomm/self_delivery.h"
#include "testkit/fake_kernel.h"
#include "tests/fuzz/fuzz_input.h"
#include "wire/kernel_calls.h"
#include "wire/types.h"

namespace objfuzz {

using fake::Bytes;

// A fault that a sanitizer would not see: print it and stop, so libFuzzer
// and the replay test report the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "object fuzz check failed: %s\n", what);
  std::abort();
}

inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

using Input = fuzzing::Input;
using fuzzing::RunOperations;

// Little-endian building of a message.
inline void Put32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void Put16(Bytes& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}
inline void PutEntry(Bytes& bytes, const ServiceEntry& entry) {
  Put32(bytes, entry.oid);
  Put32(bytes, static_cast<uint32_t>(entry.selector));
}
inline void PutBytes(Bytes& bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
}
inline uint32_t Word(const Bytes& bytes, size_t offset) {
  return fake::WordAt(bytes, offset);
}
inline ServiceEntry EntryAt(const Bytes& bytes, size_t offset) {
  return ServiceEntry{Word(bytes, offset), static_cast<Selector>(Word(bytes, offset + 4))};
}

// Two subjects in other objects, each with its control entry (4) and its
// ready entry (5).
inline constexpr OID kPeerA = 0x00B00042;
inline constexpr OID kPeerB = 0x00B00043;

// An entry: a peer's control or ready entry, one of this object's own (which
// an observer reaches by in-object delivery), "not set", or any value.
inline ServiceEntry PickEntry(Input& in) {
  const OID self = fake::Kernel().SelfOID();
  switch (in.U8() % 8) {
    case 0:
      return {kPeerA, 4};
    case 1:
      return {kPeerA, 5};
    case 2:
      return {kPeerB, 4};
    case 3:
      return {kPeerB, 5};
    case 4:
      return {self, 4};
    case 5:
      return {self, static_cast<Selector>(in.U8() % 10)};
    case 6:
      return {kNoOID, kNoSelector};
    default: {
      const OID oid = in.U32();
      return {oid, static_cast<Selector>(in.U32())};
    }
  }
}

// A protocol field of a control reply: current, V1.0, or anything.
inline int32_t PickProtocol(Input& in) {
  switch (in.U8() % 4) {
    case 0:
      return kProtocolCurrent;
    case 1:
      return kProtocolV10Reply;
    case 2:
      return kProtocolV10;
    default:
      return static_cast<int32_t>(in.U32());
  }
}

// Queues what ReceiveReply hands out for the control messages of one
// connect or disconnect: well-formed replies with chosen fields, a failed
// receive, a reply too long for the buffer, or a short one.
inline void QueueControlReplies(Input& in) {
  const int n = in.U8() % 4;
  for (int i = 0; i < n; ++i) {
    Bytes reply;
    switch (in.U8() % 5) {
      case 0:
      case 1:
        Put32(reply, kControlReplyMessageCode);
        Put32(reply, 0);
        PutEntry(reply, PickEntry(in));
        Put32(reply, static_cast<uint32_t>(PickProtocol(in)));
        fake::Kernel().QueueReceivedReply(reply);
        break;
      case 2:
        Put32(reply, in.U32());
        Put32(reply, in.U32());
        PutEntry(reply, PickEntry(in));
        Put32(reply, static_cast<uint32_t>(PickProtocol(in)));
        fake::Kernel().QueueReceivedReply(reply);
        break;
      case 3:
        fake::Kernel().QueueReceivedReply({}, -static_cast<int32_t>(1 + in.U8()));
        break;
      default:
        // Not empty: the fake kernel copies a received reply with memcpy.
        reply = in.Take(1 + in.U8() % 40);
        if (reply.empty()) reply.push_back(0);
        fake::Kernel().QueueReceivedReply(reply);
        break;
    }
  }
}

// A ConnectRequest as the service manager sends it: header, then the name
// with its NUL (or, when chosen, without one).
inline Bytes ConnectRequestBytes(Input& in, uint32_t command, const ServiceEntry& subject) {
  Bytes bytes;
  Put32(bytes, kConnectRequestCode);
  Put32(bytes, command);
  PutEntry(bytes, subject);
  const uint8_t nameLength = in.U8();
  PutBytes(bytes, in.Take(nameLength));
  if (nameLength < 200) bytes.push_back(0);
  return bytes;
}

inline uint32_t PickConnectCommand(Input& in) {
  const uint8_t c = in.U8();
  if (c < 0xC0) return c % 2;
  return c == 0xFF ? in.U32() : c;
}

// Regions of another object that a notify may name, made once per process
// (the fake kernel keeps regions across Reset): a few sizes, one too small
// for any record.
class ForeignRegions {
 public:
  static constexpr int kCount = 4;
  static constexpr uint32_t kSizes[kCount] = {16, 0x1000, 0x1388, 0x10000};

  explicit ForeignRegions(OID owner) {
    for (int i = 0; i < kCount; ++i) ids_[i] = fake::Kernel().CreateForeignRegion(kSizes[i], owner);
  }
  uint32_t Id(int i) const { return ids_[i]; }
  uint32_t Size(int i) const { return kSizes[i]; }
  // The owner's own mapping, to write the region's contents.
  uint8_t* Data(int i) const { return fake::Kernel().ForeignAddress(ids_[i]); }

  // One of them, an ID next to them (another object's, or none), 0, -1, or
  // any value.
  uint32_t PickId(Input& in) const {
    const uint8_t r = in.U8();
    switch (r % 8) {
      case 4:
        return ids_[0] + kCount + in.U8() % 4;
      case 5:
        return 0;
      case 6:
        return 0xFFFFFFFFu;
      case 7:
        return in.U32();
      default:
        return ids_[r % kCount];
    }
  }

  // After the object let go of every region, none is attached any more.
  void CheckDetached() const {
    for (uint32_t id : ids_) Check(fake::Kernel().AttachCount(id) == 0, "a region stays attached");
  }

 private:
  uint32_t ids_[kCount] = {};
};

// The data of an item must lie inside the object's mapping of its region:
// a check that catches what the sanitizers cannot, since a mapping is not
// heap memory.
inline void CheckInsideMapping(uint32_t memoryID, const void* data, uint64_t size) {
  if (data == nullptr) return;
  const auto* base = static_cast<const uint8_t*>(fake::Kernel().ObjectAddress(memoryID));
  uint32_t regionSize = 0;
  Check(base != nullptr, "an item's data lies in a region that is not mapped");
  Check(VIZEZ::RegionSize(memoryID, &regionSize) == 0, "an item names an unknown region");
  const auto* p = static_cast<const uint8_t*>(data);
  Check(p >= base && p <= base + regionSize, "an item's data starts outside its region");
  Check(size <= static_cast<uint64_t>(base + regionSize - p),
        "an item's data ends outside its region");
}

// Frees the boxes of in-object calls whose caller's frames were abandoned by
// an entry that ended the delivery: nobody will collect them.
inline void DropAbandonedSelfCalls() {
  for (SelfCallBox* box : pendingSelfCalls) {
    delete[] static_cast<uint8_t*>(box->reply);
    delete box;
  }
  pendingSelfCalls.clear();
}

// Once the run let go of everything: no in-object call waits, and as many
// region descriptors live as before the run.
inline void CheckNothingLeft(size_t liveRegionsAtStart) {
  Check(pendingSelfCalls.empty(), "an in-object call is left pending");
  Check(regionHandles.Live() == liveRegionsAtStart, "a region descriptor outlives its holders");
}

}  // namespace objfuzz

#endif  // TESTS_FUZZ_OBJECT_FUZZ_INPUT_H_
