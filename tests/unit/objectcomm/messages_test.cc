/*
 * Checks the byte layout and limits of the messages exchanged between subjects and observers.
 * Messages are filled through their methods and compared with hand-written words, or decoded from
 * such words as if a peer had sent them. Size covers only the part in use, a full message refuses
 * further entries with kMessageFull, and readers must not rely on a count or length that a peer
 * supplies. The expected words fix the wire format, so a change to a record's fields or presets
 * shows up here.
 */
#include "objectcomm/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "objectcomm/rc_region.h"
#include "testkit/fake_kernel.h"

namespace {

using fake::Bytes;
using fake::BytesOf;
using fake::Kernel;
using fake::Words;

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds a fixed-width text field with zeros after the text. The width must exceed the length for
// a closing NUL: "Pair.S" has six characters, so width 7 leaves room for one.
Bytes Text(const std::string& s, size_t width) {
  Bytes bytes(width, 0);
  std::memcpy(bytes.data(), s.data(), std::min(s.size(), width));
  return bytes;
}

// Short input is filled with zeros to the size of the record, so a test can write just the leading
// fields. The bytes are copied rather than cast, which avoids alignment trouble and requires T to
// be trivially copyable.
template <typename T>
T Decode(const Bytes& bytes) {
  T record;
  Bytes padded = bytes;
  padded.resize(sizeof(T), 0);
  std::memcpy(&record, padded.data(), sizeof(T));
  return record;
}

TEST(ControlMessage, IsTheConnectRequestNameInA156ByteRecord) {
  ControlMessage m;
  m.command = kControlConnect;
  m.observer = ServiceEntry{0x00A10001, 6};
  EXPECT_TRUE(m.SetName("Dezarazu.SensorZOD5.OSensorFrameVectorData.O"));

  const Bytes expected = Concat(Words({12, 7, 0x00A10001, 6, 0, 1, 1}),
                                Text("Dezarazu.SensorZOD5.OSensorFrameVectorData.O", 128));
  // Seven words make 28 bytes, and the name field adds 128. The full field is sent however short
  // the name is.
  EXPECT_EQ(m.Size(), 156u);
  EXPECT_EQ(BytesOf(m), expected);
}

TEST(ControlMessage, NameIsCutToItsField) {
  struct Case {
    size_t length;  // characters before the NUL (or none within 300)
    bool whole;
  };
  // The field holds 128 bytes including the NUL, so 127 characters are the longest name that fits
  // whole and 128 is the first length that is cut.
  for (const Case c : {Case{0, true}, Case{127, true}, Case{128, false}, Case{300, false}}) {
    SCOPED_TRACE(c.length);
    // A request whose name fills the field and more, as a peer might send it.
    std::string source(c.length, 'n');
    source += '\0';
    // The guard bytes follow the message, whose last field is the name, so a copy that runs over
    // the end of the field changes them.
    struct Guarded {
      ControlMessage m;
      uint8_t guard[16];
    } g;
    std::memset(g.guard, 0xA5, sizeof g.guard);

    EXPECT_EQ(g.m.SetName(source.c_str()), c.whole);

    const size_t kept = std::min<size_t>(c.length, 127);
    EXPECT_EQ(std::string(g.m.name), std::string(kept, 'n'));
    EXPECT_EQ(g.m.name[kept], '\0');
    for (uint8_t b : g.guard) EXPECT_EQ(b, 0xA5);
  }
}

TEST(ConnectRequest, DecodesFromHandWrittenBytes) {
  // These are 23 bytes, four words and a seven-byte name. The rest of the record is filled with
  // zeros by Decode.
  const Bytes wire = Concat(Words({6, 1, 0x00B00001, 4}), Text("Pair.S", 7));
  const auto r = Decode<ConnectRequest>(wire);
  EXPECT_EQ(r.recordCode, kConnectRequestCode);
  EXPECT_EQ(r.command, kConnectCommandDisconnect);
  EXPECT_EQ(r.subject, (ServiceEntry{0x00B00001, 4}));
  EXPECT_STREQ(r.name, "Pair.S");

  // A name with no NUL in its 128 bytes reaches the control message cut.
  ConnectRequest longName;
  // With no NUL in the field, SetName has to stop by count. A plain string copy would read on past
  // the request.
  std::memset(longName.name, 'x', sizeof longName.name);
  ControlMessage m;
  EXPECT_FALSE(m.SetName(longName.name));
  EXPECT_EQ(std::string(m.name), std::string(127, 'x'));
}

TEST(ControlReplyMessage, PresetAndDecode) {
  EXPECT_EQ(BytesOf(ControlReplyMessage{}), Words({13, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0}));
  const auto r = Decode<ControlReplyMessage>(Words({13, 0, 0x00B00001, 5, 0xFFFFFFFF}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.subject, (ServiceEntry{0x00B00001, 5}));
  EXPECT_EQ(r.protocol, kProtocolV10Reply);
}

TEST(ReadyMessage, StoredFormSizesAndTheThirteenHandleLimit) {
  ReadyMessage m;
  // The stored form is a 20-byte header and 52 bytes for thirteen four-byte handles.
  EXPECT_EQ(BytesOf(m), Concat(Words({0x105, 5, 0xFFFFFFFF, 0xFFFFFFFF, 0}), Bytes(52, 0)));
  EXPECT_EQ(m.Size(), 20u);

  m.command = kReadyCommandReady;
  m.observer = ServiceEntry{0x00A10001, 7};
  for (uint32_t h = 1; h <= 13; ++h) ASSERT_EQ(m.AddHandle(0x100 + h), 0);
  EXPECT_EQ(m.AddHandle(0xDEAD), kMessageFull);
  EXPECT_EQ(m.count, 13);
  // 20 bytes of header plus 13 handles of 4 bytes. The refused fourteenth handle changes neither
  // the count nor the size.
  EXPECT_EQ(m.Size(), 72u);
  const Bytes wire = BytesOf(m);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 28),
            Words({0x105, 3, 0x00A10001, 7, 13, 0x101, 0x102}));
  // The thirteenth handle starts at 20 + 12 * 4 = 68 and holds 0x100 + 13 = 0x10D.
  EXPECT_EQ(fake::WordAt(wire, 68), 0x10Du);

  m.Clear();
  EXPECT_EQ(m.Size(), 20u);
}

TEST(ReadyMessageV10, StoredFormHoldsTwentyNinePresetPairsAndSendsThirteen) {
  ReadyMessageV10 m;
  Bytes expected = Words({14, 5, 0xFFFFFFFF, 0xFFFFFFFF, 0});
  // 252 bytes are the 20-byte header and 29 pairs of 8 bytes, with every unused pair preset to all
  // ones.
  expected.resize(252, 0xFF);
  EXPECT_EQ(BytesOf(m), expected);

  for (uint32_t i = 0; i < 13; ++i) ASSERT_EQ(m.AddPair(0x51, 16 + 8 * i), 0);
  EXPECT_EQ(m.AddPair(0x52, 0), kMessageFull);
  // The limit is thirteen pairs although the record stores more: 20 + 13 * 8 = 124 bytes are sent.
  EXPECT_EQ(m.Size(), 124u);
  const Bytes wire = BytesOf(m);
  EXPECT_EQ(fake::WordAt(wire, 20), 0x51u);
  EXPECT_EQ(fake::WordAt(wire, 24), 16u);
  EXPECT_EQ(fake::WordAt(wire, 20 + 8 * 13), 0xFFFFFFFFu);  // the 14th pair stays preset
}

TEST(ReadyMessages, CountOutsideTheLimitIsNoCountForAReader) {
  struct Case {
    int32_t count;
    int32_t valid;
  };
  // A count out of range is treated as 0 and not cut to the limit: 14 gives 0, not 13. A reader
  // therefore takes no entry from such a message.
  for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{13, 13}, Case{14, 0}, Case{0x7FFFFFFF, 0}}) {
    SCOPED_TRACE(c.count);
    auto ready = Decode<ReadyMessage>(Words({0x105, 3, 1, 2, static_cast<uint32_t>(c.count)}));
    auto v10 = Decode<ReadyMessageV10>(Words({14, 3, 1, 2, static_cast<uint32_t>(c.count)}));
    // The fourth word holds two 16-bit fields here, the count in the low half and the units in the
    // high half, so only the low half of the test value is checked.
    auto notify = Decode<NotifyMessage>(Words({0x106, 1, 2, static_cast<uint32_t>(c.count)}));
    EXPECT_EQ(ready.ValidCount(), c.valid);
    EXPECT_EQ(v10.ValidCount(), c.valid);
    EXPECT_EQ(notify.ValidCount(), c.valid);  // its 16-bit count reads -1 for the last case
  }
}

TEST(NotifyMessage, SlotsCarryTheRegionsHandleIdOffsetAndSize) {
  NotifyMessage m;
  EXPECT_EQ(BytesOf(m), Concat(Words({0x106, 0xFFFFFFFF, 0xFFFFFFFF, 0}), Bytes(208, 0)));
  EXPECT_EQ(m.Size(), 16u);

  m.subject = ServiceEntry{0x00A10001, 5};
  uint8_t data[64] = {};
  RCRegion* region = new RCRegion(0x51, 0x30, data, 40);
  ASSERT_EQ(m.AddSlot(*region), 0);
  m.units = 1;
  EXPECT_EQ(m.Size(), 32u);
  const Bytes wire = BytesOf(m);
  // The word 0x00010001 is one unit in the high half and one slot in the low half. The slot's four
  // words follow.
  EXPECT_EQ(
      Bytes(wire.begin(), wire.begin() + 32),
      Concat(Words({0x106, 0x00A10001, 5, 0x00010001}), Words({region->Handle(), 0x51, 0x30, 40})));
  EXPECT_EQ(RCRegion::FromHandle(region->Handle()), region);

  for (int i = 1; i < 13; ++i) ASSERT_EQ(m.AddSlot(*region), 0);
  // 16 bytes of header plus 13 slots of 16 bytes.
  EXPECT_EQ(m.Size(), 224u);
  EXPECT_EQ(m.AddSlot(*region), kMessageFull);
  EXPECT_EQ(m.count, 13);

  m.Clear();
  EXPECT_EQ(m.count, 0);
  EXPECT_EQ(m.units, 0);
  region->RemoveReference();
}

TEST(ONotifyMessage, SetDataAcceptsTheNineteenthEntryAndRefusesTheTwentieth) {
  ONotifyMessage m;
  EXPECT_EQ(BytesOf(m), Concat(Words({15, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0}), Bytes(236, 0)));
  // A shared entry takes three words, so 18 entries use 216 bytes and the nineteenth brings it to
  // 228. A twentieth would need 240, more than the 236 bytes of the data area.
  for (uint32_t i = 0; i < 18; ++i) ASSERT_EQ(m.SetData(0x51, 16 + i), 0);
  EXPECT_EQ(m.bytesUsed, 216u);
  EXPECT_EQ(m.SetData(0x52, 0x40), 0);
  EXPECT_EQ(m.bytesUsed, 228u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");

  EXPECT_EQ(m.SetData(0x53, 0x80), kMessageFull);
  EXPECT_EQ(Kernel().ConsoleOutput(),
            "Error ! OSubject::ONotifyMessage::SetData()\n\tData size exceeded message size.\n");
  EXPECT_EQ(m.Count(), 19);
  EXPECT_EQ(m.bytesUsed, 228u);
  EXPECT_EQ(m.Size(), 248u);

  const Bytes wire = BytesOf(m);
  EXPECT_EQ(Bytes(wire.begin() + 12, wire.begin() + 32), Words({19, 228, 2, 0x51, 16}));
  // The nineteenth entry starts right after the first 216 data bytes, behind the 20-byte header.
  EXPECT_EQ(Bytes(wire.begin() + 20 + 216, wire.begin() + 20 + 228), Words({2, 0x52, 0x40}));
  // The first word after the used part is still zero, so the refused entry left nothing behind.
  EXPECT_EQ(fake::WordAt(wire, 248), 0u);

  m.Clear();
  EXPECT_EQ(m.Size(), 20u);
  EXPECT_EQ(m.Count(), 0);
}

TEST(ONotifyMessage, ReadEntryStaysInsideTheBytesInUse) {
  struct Case {
    const char* what;
    Bytes area;
    // The length that the message claims to use. It may be larger than the data area, as a peer
    // could send it.
    uint32_t bytesUsed;
    uint32_t position;
    OStatus status;
    uint32_t kind;
    // Where the following entry starts, or 0 if the read failed.
    uint32_t next;
  };
  // Inline entry of 3 bytes, then a shared entry at the unaligned offset 11.
  Bytes mixed = Concat(Concat(Words({1, 3}), Bytes{0xAA, 0xBB, 0xCC}), Words({2, 0x51, 0x20}));
  // The wrapping length is the subtle case: 8 + 0xFFFFFFFC is 4 in 32 bits and would pass a plain
  // comparison with 16. In the last case 1000 bytes are claimed, but at position 228 only 8 of the
  // area's 236 remain, too few for a shared entry.
  const Case cases[] = {
      {"shared", Words({2, 0x51, 0x20}), 12, 0, 0, 2, 12},
      {"inline", mixed, 23, 0, 0, 1, 11},
      {"unaligned shared", mixed, 23, 11, 0, 2, 23},
      {"shared cut by bytes used", Words({2, 0x51, 0x20}), 8, 0, ONotifyMessage::kEntryTruncated, 0,
       0},
      {"inline longer than bytes used", Concat(Words({1, 200}), Bytes(8, 0)), 16, 0,
       ONotifyMessage::kEntryTruncated, 0, 0},
      {"inline length that wraps", Concat(Words({1, 0xFFFFFFFC}), Bytes(8, 0)), 16, 0,
       ONotifyMessage::kEntryTruncated, 0, 0},
      {"unknown kind", Words({7, 0, 0}), 12, 0, ONotifyMessage::kEntryUnknownKind, 7, 0},
      {"position at the end", Words({2, 0x51, 0x20}), 12, 12, ONotifyMessage::kEntryTruncated, 0,
       0},
      {"position far out", Words({2, 0x51, 0x20}), 12, 0xFFFFFFF0, ONotifyMessage::kEntryTruncated,
       0, 0},
      {"bytes used beyond the area", Concat(Bytes(228, 0), Words({2, 0x51})), 1000, 228,
       ONotifyMessage::kEntryTruncated, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ONotifyMessage m;
    std::memcpy(m.data, c.area.data(), c.area.size());
    m.bytesUsed = c.bytesUsed;
    ONotifyEntry entry;
    uint32_t next = 0;
    EXPECT_EQ(m.ReadEntry(c.position, &entry, &next), c.status);
    // An unknown kind is still reported to the caller, as 7 here, while a truncated entry leaves
    // the kind at 0.
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(next, c.next);
    if (c.status == 0 && entry.kind == kONotifyShared) {
      EXPECT_EQ(entry.memoryID, 0x51u);
      EXPECT_EQ(entry.offset, 0x20u);
    }
    if (c.status == 0 && entry.kind == kONotifyInline) {
      EXPECT_EQ(entry.size, 3u);
      // Inline data is not copied: the entry points into the message, just past the kind and size
      // words, and is valid only as long as the message is.
      EXPECT_EQ(entry.data, m.data + 8);
      EXPECT_EQ(entry.data[2], 0xCC);
    }
  }
}

}  // namespace
