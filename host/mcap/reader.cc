/*
 * Walks an MCAP file from its opening magic to its closing one, checks the records on the way and
 * hands schemas, channels, messages and metadata to a Visitor, stopping at the first fault.
 * FileReader takes one top-level record a step: TopFrame loads it, Top judges it by the section it
 * stands in, Definition, Message and Chunk check it and call the visitor, and Footer settles the
 * end. A chunk's records go through the same Definition and Message as those outside chunks, so
 * one table of schemas and one of channels serve the whole file. Read runs all steps in one call,
 * SteppedReader one step a call. A fault is a string, empty for none.
 */
#include "host/mcap/reader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "host/mcap/compression.h"
#include "host/mcap/crc32.h"
#include "host/mcap/format.h"

namespace mcap {
namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Names an opcode for a fault message by using it as an index, so the names must stay in the order
// of the opcode values. 0 and anything past Data End come out as a number: 0x80 gives "opcode
// 0x80".
std::string OpName(uint8_t op) {
  static constexpr std::string_view kNames[] = {"",           "Header",           "Footer",
                                                "Schema",     "Channel",          "Message",
                                                "Chunk",      "Message Index",    "Chunk Index",
                                                "Attachment", "Attachment Index", "Statistics",
                                                "Metadata",   "Metadata Index",   "Summary Offset",
                                                "Data End"};
  if (op > 0 && op < std::size(kNames)) return std::string(kNames[op]);
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", op);
  return std::string("opcode ") + text;
}

// What may stand between Data End and the Summary Offset records. Top takes the Summary Offset
// records before it asks this, since they have an order of their own to keep.
bool IsSummaryOp(uint8_t op) {
  switch (static_cast<Op>(op)) {
    case Op::kSchema:
    case Op::kChannel:
    case Op::kChunkIndex:
    case Op::kAttachmentIndex:
    case Op::kMetadataIndex:
    case Op::kStatistics:
      return true;
    default:
      return false;
  }
}

// Opcodes up to 0x0F are the format's own; others are skipped by length.
constexpr uint8_t kLastKnownOp = static_cast<uint8_t>(Op::kDataEnd);

// A record as framed: content points into the reader's content_ or records_ and holds until that
// buffer is refilled. A content shorter than length means a record passed over or a huge Message
// Index read in part.
struct Record {
  uint8_t op = 0;
  uint64_t length = 0;  // of the content, which may not all be held
  std::span<const uint8_t> content;
};

// Records of these opcodes are looked into at the top level of a file; the
// others are passed over by their length. A Message Index only for its
// channel and its entries' length, so a large one is read in part.
bool LooksInto(uint8_t op) {
  switch (static_cast<Op>(op)) {
    case Op::kHeader:
    case Op::kFooter:
    case Op::kSchema:
    case Op::kChannel:
    case Op::kMessage:
    case Op::kChunk:
    case Op::kMessageIndex:
    case Op::kDataEnd:
      return true;
    default:
      return false;
  }
}
constexpr std::size_t kMessageIndexHead = 6;  // channel_id, the entries' length

// A record passed over that is read all the same.
constexpr uint64_t kSmallRecord = 64 * 1024;
// How much a CRC over bytes not held in memory reads at a time.
constexpr std::size_t kCrcBlock = 1 << 20;

class FileReader {
 public:
  // Keeps references, so input, visitor and structure must outlive the reader. The size is asked
  // for once, and the later bounds are checked against that value.
  FileReader(Input& input, Visitor& visitor, Structure& structure)
      : in_(input), size_(input.Size()), visitor_(visitor), structure_(structure) {}

  std::string Run() {
    while (Step()) {
    }
    return fault_;
  }

  // Takes the magic, then one top-level record a call (a chunk with all its
  // messages); false once the file is done, Fault() then "" for a good end.
  bool Step() {
    if (done_) return false;
    // Offset 0 can only mean that the magic is still to be taken: Begin moves at_ past it, and
    // after that at_ only grows.
    if (at_ == 0) return Begin();
    const uint64_t at = at_;
    if (at == size_) return End(At(at, "truncated: the file ends without a Footer"));
    Record record;
    if (!TopFrame(at, record)) return End(Why(at));
    // The sum cannot overflow or pass the end of the file, because TopFrame has held the length
    // against the bytes left.
    const uint64_t next = at + kRecordPrefixSize + record.length;
    if (first_ && record.op != static_cast<uint8_t>(Op::kHeader)) {
      return End(At(at, "the first record is " + Article(record.op) + ", not a Header"));
    }
    first_ = false;
    if (record.op == static_cast<uint8_t>(Op::kFooter)) return End(Footer(at, record, next));
    if (!Top(at, record)) return End(Why(at));
    at_ = next;
    return true;
  }

  const std::string& Fault() const { return fault_; }

 private:
  bool Begin() {
    std::array<uint8_t, kMagic.size()> magic{};
    // A file shorter than the magic is read as far as it goes, so that it is told as not an MCAP
    // file rather than as a failed read.
    const std::size_t got = static_cast<std::size_t>(std::min<uint64_t>(size_, magic.size()));
    if (!Load(0, std::span(magic).first(got))) return End(readFault_);
    // The last three bytes of the magic, the version digit and a line end, are left out of this
    // comparison, so that a file of another major version gets the message below.
    if (got < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end() - 3, magic.begin())) {
      return End("byte 0: not an MCAP file");
    }
    if (!std::equal(kMagic.begin(), kMagic.end(), magic.begin())) {
      return End("byte 0: not an MCAP file of major version 0");
    }
    // The data section's CRC covers the magic too, so the running CRC begins with it.
    window_ = {0, kMagic.size(), Crc32(magic)};
    at_ = kMagic.size();
    return true;
  }
  bool End(std::string fault) {
    fault_ = std::move(fault);
    done_ = true;
    return false;
  }

  static std::string At(uint64_t at, const std::string& what) {
    return "byte " + std::to_string(at) + ": " + what;
  }
  // The fault of the record at at: a read that failed is told as it is.
  std::string Why(uint64_t at) const { return readFault_.empty() ? At(at, error_) : readFault_; }
  static std::string Article(uint8_t op) {
    const std::string name = OpName(op);
    const bool vowel = name.find_first_of("AEIOU") == 0;
    return (vowel ? "an " : "a ") + name;
  }

  // An empty out, as for a record without content, asks nothing of the input. A failure stays in
  // readFault_, which Why prefers to error_, so that no byte offset is put before it.
  bool Load(uint64_t offset, std::span<uint8_t> out) {
    if (out.empty()) return true;
    readFault_ = in_.ReadAt(offset, out);
    if (readFault_.empty()) return true;
    error_ = readFault_;
    return false;
  }

  // Checks a record's opcode and length against the bytes left.
  static bool CheckFrame(uint8_t op, uint64_t length, uint64_t left, std::string& error) {
    // left does not count the prefix. The length is compared as it is, with nothing added, so that
    // one near 2^64 cannot wrap round and pass.
    if (length > left) {
      error = "truncated: " + Article(op) + " record of " + std::to_string(length) +
              " bytes runs past the end (" + std::to_string(left) + " bytes left)";
      return false;
    }
    if (op == 0) {
      error = "opcode 0x00 is not a record";
      return false;
    }
    return true;
  }

  // Takes the record at data[at] of a chunk's records; false with error
  // when it does not fit.
  static bool Frame(std::span<const uint8_t> data, std::size_t at, Record& record,
                    std::string& error) {
    // at must not lie past the end of data, or the unsigned difference would wrap; Chunk calls
    // this only while at is below the size.
    if (data.size() - at < kRecordPrefixSize) {
      error = "truncated: " + std::to_string(data.size() - at) +
              " bytes left, too few for a record's opcode and length";
      return false;
    }
    record.op = data[at];
    std::memcpy(&record.length, data.data() + at + 1, sizeof record.length);
    if (!CheckFrame(record.op, record.length, data.size() - at - kRecordPrefixSize, error)) {
      return false;
    }
    record.content = data.subspan(at + kRecordPrefixSize, static_cast<std::size_t>(record.length));
    return true;
  }

  // Takes the record at file offset at, reading the part of its content
  // that the reader looks into.
  bool TopFrame(uint64_t at, Record& record) {
    std::array<uint8_t, kRecordPrefixSize> prefix{};
    if (size_ - at < kRecordPrefixSize) {
      return Fail("truncated: " + std::to_string(size_ - at) +
                  " bytes left, too few for a record's opcode and length");
    }
    if (!Load(at, prefix)) return false;
    record.op = prefix[0];
    std::memcpy(&record.length, prefix.data() + 1, sizeof record.length);
    if (!CheckFrame(record.op, record.length, size_ - at - kRecordPrefixSize, error_)) {
      return false;
    }
    // Small records passed over are read all the same, so that the running
    // CRC goes on.
    uint64_t held = record.length <= kSmallRecord ? record.length : 0;
    // Held in the end: a Chunk of 100 KiB whole, an Attachment of 100 KiB not at all, either of 1
    // KiB whole. Above kMaxRecordSize a Message Index keeps its first 6 bytes, and the other
    // records looked into are refused before memory is taken for them.
    if (LooksInto(record.op) && record.length > kSmallRecord) {
      held = record.length;
      if (held > kMaxRecordSize) {
        if (record.op != static_cast<uint8_t>(Op::kMessageIndex)) {
          return Fail(Article(record.op) + " record of " + std::to_string(record.length) +
                      " bytes, more than the " + std::to_string(kMaxRecordSize) +
                      " this reader takes");
        }
        held = kMessageIndexHead;
      }
    }
    // The buffer serves each top-level record in turn, so views that a visitor got into the last
    // one end here.
    content_.resize(static_cast<std::size_t>(held));
    if (!Load(at + kRecordPrefixSize, content_)) return false;
    record.content = content_;
    // The running CRC goes on over a record read whole and right after it.
    if (window_.end == at && held == record.length) {
      // Prefix first, then content, as they lie in the file. After a record not held whole,
      // window_.end stays behind and the window grows no more until Data End starts a new one.
      window_.crc = Crc32(content_, Crc32(prefix, window_.crc));
      window_.end = at + kRecordPrefixSize + held;
    }
    return true;
  }

  // The CRC of the file's bytes [from, to): continued from the running CRC
  // where that began at from, the rest read in blocks.
  bool CrcOf(uint64_t from, uint64_t to, uint32_t& crc) {
    uint64_t at = from;
    crc = 0;
    // The window serves only if it starts at from and does not run past to, since a CRC cannot be
    // wound back; otherwise the whole range is read. With a window of [0, 5000) and a range of [0,
    // 9000), 4000 bytes are read.
    if (window_.start == from && window_.end <= to) {
      at = window_.end;
      crc = window_.crc;
    }
    if (at < to) block_.resize(kCrcBlock);
    while (at < to) {
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(to - at, kCrcBlock));
      if (!Load(at, std::span(block_).first(n))) return false;
      crc = Crc32(std::span(block_).first(n), crc);
      at += n;
    }
    return true;
  }

  bool Metadata(const Record& record) {
    if (record.content.size() != record.length) return true;  // passed over
    ByteReader r(record.content);
    std::string_view name;
    uint32_t length = 0;
    if (!r.GetString(name) || !r.Get(length)) return Short(record.op);
    std::span<const uint8_t> map;
    if (!r.GetBytes(length, map)) return Short(record.op);
    ByteReader entries(map);
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    while (entries.Left() > 0) {
      std::string_view key;
      std::string_view value;
      if (!entries.GetString(key) || !entries.GetString(value)) return Short(record.op);
      pairs.emplace_back(key, value);
    }
    // The pairs keep the file's order and any repeated key. They are views into content_, good
    // until the next top-level record is loaded.
    return Visit(visitor_.OnMetadata(name, pairs));
  }

  // Returns false so that a check can end in "return Fail(...)". The reason carries no place yet:
  // Step adds the record's offset through Why.
  bool Fail(std::string what) {
    error_ = std::move(what);
    return false;
  }
  bool Short(uint8_t op) { return Fail(Article(op) + " record too short for its fields"); }

  // A record of the data section or the summary.
  bool Top(uint64_t at, const Record& record) {
    const auto op = static_cast<Op>(record.op);
    // Unknown opcodes are passed over in both sections, even between or after Summary Offset
    // records.
    if (record.op > kLastKnownOp) return true;
    if (dataEnded_) {
      if (record.op == static_cast<uint8_t>(Op::kSummaryOffset)) {
        // The first one's offset is kept for the Footer's check. 0 stands for none, as no record
        // can start at byte 0.
        if (summaryOffsetStart_ == 0) summaryOffsetStart_ = at;
        return record.length >= 17 || Short(record.op);
      }
      if (summaryOffsetStart_ != 0) {
        return Fail(Article(record.op) + " record after the Summary Offset records");
      }
      if (!IsSummaryOp(record.op)) {
        return Fail(Article(record.op) + " record after Data End");
      }
      structure_.summary = true;
      if (op == Op::kStatistics) {
        structure_.statistics = true;
        // The message count is the first field. Statistics above kSmallRecord are not held, so the
        // count then stays as it was although statistics is set.
        if (record.content.size() >= sizeof structure_.statisticsMessages) {
          std::memcpy(&structure_.statisticsMessages, record.content.data(),
                      sizeof structure_.statisticsMessages);
        }
      }
      if (op == Op::kSchema || op == Op::kChannel) return Definition(record, Place::kSummary);
      return true;
    }
    switch (op) {
      case Op::kHeader: {
        // Step has made sure that the first record is a Header, so this catches any later one.
        if (headerSeen_) return Fail("a second Header");
        headerSeen_ = true;
        ByteReader r(record.content);
        std::string_view profile;
        std::string_view library;
        return (r.GetString(profile) && r.GetString(library)) || Short(record.op);
      }
      case Op::kSchema:
      case Op::kChannel:
        return Definition(record, Place::kData);
      case Op::kMessage:
        return Message(record.content);
      case Op::kChunk:
        return Chunk(record.content);
      case Op::kMessageIndex: {
        ByteReader r(record.content);
        uint16_t channel = 0;
        uint32_t length = 0;
        // The two reads come first: once they pass, record.length is at least 6 and the
        // subtraction cannot wrap. The entries are held against record.length because a huge index
        // has only 6 bytes of content here. A record of 38 bytes has room for 32 bytes of entries,
        // two of 16.
        if (!r.Get(channel) || !r.Get(length) || length > record.length - kMessageIndexHead) {
          return Short(record.op);
        }
        if (length % 16 != 0)
          return Fail("a Message Index of " + std::to_string(length) +
                      " bytes of entries, not a multiple of 16");
        return true;
      }
      case Op::kAttachment:
        return true;
      case Op::kMetadata:
        return Metadata(record);
      case Op::kDataEnd: {
        if (record.content.size() < kDataEndContentSize) return Short(record.op);
        uint32_t stored = 0;
        std::memcpy(&stored, record.content.data(), sizeof stored);
        // A stored 0 means that the file gives no CRC, so nothing is compared.
        if (stored != 0) {
          uint32_t computed = 0;
          // The range ends where the Data End record starts, as the CRC leaves that record out. On
          // false the reason is in readFault_.
          if (!CrcOf(0, at, computed)) return false;
          if (computed != stored) {
            return Fail("data section CRC is " + Hex(stored) + ", the data give " + Hex(computed));
          }
        }
        dataEnded_ = true;
        structure_.dataEnd = true;
        structure_.dataCrc = stored;
        // The Footer's summary_start is compared with this offset. The window starts again here,
        // empty, for the summary's CRC.
        summaryStart_ = at + kRecordPrefixSize + record.length;
        window_ = {summaryStart_, summaryStart_, 0};
        return true;
      }
      default:
        return Fail(Article(record.op) + " record before Data End");
    }
  }

  // Where a definition was found. kData and kChunk are treated alike; definitions in the summary
  // are checked but not told to the visitor.
  enum class Place { kData, kChunk, kSummary };

  // Takes a Schema or a Channel: anything that is not a Schema is read as a Channel, so callers
  // must pass no other record. The first record of an id is kept, an equal repeat is passed over
  // in silence, and a differing one is a fault.
  bool Definition(const Record& record, Place place) {
    ByteReader r(record.content);
    if (record.op == static_cast<uint8_t>(Op::kSchema)) {
      Schema schema;
      std::string_view name;
      std::string_view encoding;
      std::string_view data;
      if (!r.Get(schema.id) || !r.GetString(name) || !r.GetString(encoding) || !r.GetString(data)) {
        return Short(record.op);
      }
      if (schema.id == 0) return true;  // not a schema: readers ignore it
      schema.name = name;
      schema.encoding = encoding;
      schema.data = data;
      const auto [found, added] = schemas_.try_emplace(schema.id, schema);
      if (!added) {
        if (found->second != schema) {
          return Fail("Schema " + std::to_string(schema.id) + " differs from its earlier record");
        }
        return true;
      }
      // An id first met in the summary still enters the table, so that a Channel after it can name
      // it.
      if (place == Place::kSummary) return true;
      return Visit(visitor_.OnSchema(schema));
    }
    Channel channel;
    std::string_view topic;
    std::string_view encoding;
    uint32_t mapLength = 0;
    std::span<const uint8_t> map;
    if (!r.Get(channel.id) || !r.Get(channel.schemaId) || !r.GetString(topic) ||
        !r.GetString(encoding) || !r.Get(mapLength) || !r.GetBytes(mapLength, map)) {
      return Short(record.op);
    }
    channel.topic = topic;
    channel.messageEncoding = encoding;
    ByteReader entries(map);
    while (entries.Left() > 0) {
      std::string_view key;
      std::string_view value;
      if (!entries.GetString(key) || !entries.GetString(value)) {
        return Fail("Channel " + std::to_string(channel.id) + ": its metadata map is cut short");
      }
      channel.metadata.emplace_back(key, value);
    }
    const Schema* schema = nullptr;
    // Schema id 0 is a channel without a schema, for which the visitor gets a null pointer. Other
    // ids must be in the table already, whether from an earlier chunk or from outside one.
    if (channel.schemaId != 0) {
      const auto found = schemas_.find(channel.schemaId);
      if (found == schemas_.end()) {
        return Fail("Channel " + std::to_string(channel.id) + " names schema " +
                    std::to_string(channel.schemaId) +
                    ", which no Schema record before it defines");
      }
      // The pointer stays good while the reader lives: a std::map does not move its elements, and
      // none are erased from this one.
      schema = &found->second;
    }
    const auto [found, added] = channels_.try_emplace(channel.id, channel);
    if (!added) {
      if (found->second != channel) {
        return Fail("Channel " + std::to_string(channel.id) + " differs from its earlier record");
      }
      return true;
    }
    if (place == Place::kSummary) return true;
    return Visit(visitor_.OnChannel(channel, schema));
  }

  // Turns the visitor's answer into the reader's: a string that is not empty stops the reading and
  // is told with the record's place, like a fault of the file.
  bool Visit(std::string fault) {
    if (fault.empty()) return true;
    return Fail(std::move(fault));
  }

  // Serves messages inside and outside chunks. What follows the four fixed fields is the payload,
  // a view into records_ or content_.
  bool Message(std::span<const uint8_t> content) {
    ByteReader r(content);
    MessageView message;
    if (!r.Get(message.channelId) || !r.Get(message.sequence) || !r.Get(message.logTime) ||
        !r.Get(message.publishTime)) {
      return Short(static_cast<uint8_t>(Op::kMessage));
    }
    message.data = r.Rest();
    if (channels_.count(message.channelId) == 0) {
      return Fail("a Message on channel " + std::to_string(message.channelId) +
                  ", which no Channel record before it defines");
    }
    // Both ends count as inside: in a chunk of 100..200 a message at 200 passes and one at 201
    // does not. Outside a chunk the bounds are left over from the last one, hence the test of
    // inChunk_.
    if (inChunk_ && (message.logTime < chunkStart_ || message.logTime > chunkEnd_)) {
      return Fail("a Message at log time " + std::to_string(message.logTime) +
                  " outside the chunk's times " + std::to_string(chunkStart_) + ".." +
                  std::to_string(chunkEnd_));
    }
    return Visit(visitor_.OnMessage(message));
  }

  // Takes the chunk's fields, then its compression and stated size, and only then unpacks it. The
  // records are walked after their CRC has been checked, so the visitor sees nothing of a chunk
  // whose CRC is wrong.
  bool Chunk(std::span<const uint8_t> content) {
    ByteReader r(content);
    uint64_t size = 0;
    uint32_t crc = 0;
    std::string_view compressionName;
    uint64_t length = 0;
    std::span<const uint8_t> data;
    // length is held against the bytes left while it still has 64 bits: narrowed first, a huge
    // value could turn into one that fits.
    if (!r.Get(chunkStart_) || !r.Get(chunkEnd_) || !r.Get(size) || !r.Get(crc) ||
        !r.GetString(compressionName) || !r.Get(length) || length > r.Left() ||
        !r.GetBytes(static_cast<std::size_t>(length), data)) {
      return Short(static_cast<uint8_t>(Op::kChunk));
    }
    const std::optional<Compression> compression = OfChunkName(compressionName);
    if (!compression) {
      return Fail("a Chunk compressed as '" + std::string(compressionName) +
                  "', which this reader does not know");
    }
    // Asked before Decompress is given the size, since a small record can state a huge one.
    if (size > kMaxChunkSize) {
      return Fail("a Chunk of " + std::to_string(size) + " bytes uncompressed, more than the " +
                  std::to_string(kMaxChunkSize) + " this reader takes");
    }
    if (const std::string fault = Decompress(*compression, data, size, records_); !fault.empty()) {
      return Fail("chunk: " + fault);
    }
    if (crc != 0) {
      const uint32_t computed = Crc32(records_);
      if (computed != crc) {
        return Fail("chunk CRC is " + Hex(crc) + ", the records give " + Hex(computed));
      }
    }
    // The visitor's messages point into records_: it stays as it is until
    // the next chunk.
    const std::span<const uint8_t> records = records_;
    inChunk_ = true;
    std::size_t at = 0;
    // A chunk without records skips the loop, yet is counted and reported through OnChunkEnd.
    while (at < records.size()) {
      Record record;
      std::string fault;
      bool ok = Frame(records, at, record, fault);
      if (ok) {
        switch (static_cast<Op>(record.op)) {
          case Op::kSchema:
          case Op::kChannel:
            ok = Definition(record, Place::kChunk);
            break;
          case Op::kMessage:
            ok = Message(record.content);
            break;
          default:
            // Unknown opcodes are skipped here as well; a known one, such as a Chunk within a
            // chunk, is a fault.
            ok = record.op > kLastKnownOp ||
                 Fail(Article(record.op) + " record, which has no place in a chunk");
        }
        // Definition, Message and Fail leave their reason in error_, Frame in fault; from here on
        // fault has it in either case.
        fault = error_;
      }
      if (!ok) {
        inChunk_ = false;
        // This offset counts in the uncompressed records, not in the file. Step puts the chunk's
        // own offset before it: "byte 500: in the chunk at byte 31: ...".
        return Fail("in the chunk at byte " + std::to_string(at) + ": " + fault);
      }
      at += kRecordPrefixSize + record.content.size();
    }
    inChunk_ = false;
    // Reached only once all the chunk's records have passed.
    ++structure_.chunks;
    auto& counts = structure_.compressions;
    const auto known = std::find_if(counts.begin(), counts.end(),
                                    [&](const auto& c) { return c.first == compressionName; });
    if (known == counts.end()) {
      counts.emplace_back(compressionName, 1);
    } else {
      ++known->second;
    }
    return Visit(visitor_.OnChunkEnd());
  }

  // Returns the whole fault with its place, since that may be the Footer or the bytes after it. A
  // file without Data End can still end well here if both offsets in the Footer are 0;
  // structure_.dataEnd tells the difference.
  std::string Footer(uint64_t at, const Record& record, uint64_t next) {
    if (record.length != kFooterContentSize) {
      return At(at, "a Footer of " + std::to_string(record.length) + " bytes, not " +
                        std::to_string(kFooterContentSize));
    }
    std::array<uint8_t, kMagic.size()> magic{};
    // Exactly the magic must be left: bytes after it are refused as well as too few.
    const bool closed = size_ - next == kMagic.size();
    if (closed && !Load(next, magic)) return readFault_;
    if (!closed || !std::equal(kMagic.begin(), kMagic.end(), magic.begin())) {
      return At(next, size_ - next < kMagic.size()
                          ? "truncated: the closing magic is missing"
                          : "the Footer is not followed by the closing magic alone");
    }
    uint64_t summaryStart = 0;
    uint64_t summaryOffsetStart = 0;
    uint32_t crc = 0;
    std::memcpy(&summaryStart, record.content.data(), 8);
    std::memcpy(&summaryOffsetStart, record.content.data() + 8, 8);
    std::memcpy(&crc, record.content.data() + 16, 4);
    // 0 in either offset makes no claim and is not compared, even when records stand after Data
    // End.
    if (summaryStart != 0 && (!dataEnded_ || summaryStart != summaryStart_)) {
      return At(at, "the Footer's summary_start " + std::to_string(summaryStart) +
                        " is not where the summary begins");
    }
    if (summaryOffsetStart != 0 && summaryOffsetStart != summaryOffsetStart_) {
      return At(at, "the Footer's summary_offset_start " + std::to_string(summaryOffsetStart) +
                        " is not where the Summary Offset records begin");
    }
    structure_.footer = true;
    structure_.summaryCrc = crc;
    if (crc != 0) {
      // From the summary through the Footer's summary_offset_start.
      const uint64_t from = summaryStart != 0 ? summaryStart : at;
      // The 25 bytes of the Footer that its CRC covers: opcode, length and the two offsets, put
      // together from the record in hand without the CRC field. When summary_start is 0, from
      // equals at and these are all that is covered.
      std::array<uint8_t, kRecordPrefixSize + 16> footer{};
      footer[0] = record.op;
      std::memcpy(footer.data() + 1, &record.length, sizeof record.length);
      std::memcpy(footer.data() + kRecordPrefixSize, record.content.data(), 16);
      uint32_t computed = 0;
      if (!CrcOf(from, at, computed)) return readFault_;
      computed = Crc32(footer, computed);
      if (computed != crc) {
        return At(at, "summary CRC is " + Hex(crc) + ", the summary gives " + Hex(computed));
      }
    }
    return "";
  }

  Input& in_;
  const uint64_t size_;
  uint64_t at_ = 0;  // of the next top-level record; 0 before the magic
  bool first_ = true;
  bool done_ = false;
  std::string fault_;
  Visitor& visitor_;
  Structure& structure_;
  // The reason alone, set by the checks; fault_ is the final text with its place, set by End.
  std::string error_;
  std::string readFault_;         // a read of the input that failed, told as it is
  std::vector<uint8_t> content_;  // of the top-level record in hand
  std::vector<uint8_t> block_;    // for CRCs over bytes not held
  // The CRC of the file's bytes [start, end), run on as records are read.
  struct Window {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t crc = 0;
  };
  Window window_;
  bool headerSeen_ = false;
  bool dataEnded_ = false;
  uint64_t summaryStart_ = 0;
  uint64_t summaryOffsetStart_ = 0;
  std::map<uint16_t, Schema> schemas_;
  // Not cleared between chunks: a channel defined in the first chunk serves the messages of later
  // ones.
  std::map<uint16_t, Channel> channels_;
  std::vector<uint8_t> records_;
  bool inChunk_ = false;
  uint64_t chunkStart_ = 0;
  uint64_t chunkEnd_ = 0;
};

}  // namespace

// pread leaves the descriptor's own position alone and may give less than asked: if 60 of 100
// bytes come, the next turn asks for 40 at offset + 60.
std::string FdInput::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("cannot read: ") + std::strerror(errno);
    // The end of the file is a fault here, as bytes are still wanted; trying again could loop for
    // ever.
    if (n == 0) return "cannot read: the file became shorter while it was read";
    out = out.subspan(static_cast<std::size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return "";
}

std::string Read(std::span<const uint8_t> file, Visitor& visitor) {
  SpanInput input(file);
  return Read(input, visitor);
}

// For callers that need only the visitor's calls: the Structure is filled and dropped.
std::string Read(Input& input, Visitor& visitor) {
  Structure structure;
  return Read(input, visitor, structure);
}

// structure is filled as the records pass, so after a fault it holds what was found up to there.
std::string Read(Input& input, Visitor& visitor, Structure& structure) {
  return FileReader(input, visitor, structure).Run();
}

class SteppedReader::Impl : public FileReader {
 public:
  // structure_ is built after the base class, so FileReader's constructor may only store the
  // reference and must not use the object.
  Impl(Input& input, Visitor& visitor) : FileReader(input, visitor, structure_) {}

 private:
  Structure structure_;
};

SteppedReader::SteppedReader(Input& input, Visitor& visitor)
    : impl_(std::make_unique<Impl>(input, visitor)) {}
// Defined where Impl is complete, as deleting it through a unique_ptr needs.
SteppedReader::~SteppedReader() = default;

bool SteppedReader::Step() {
  return impl_->Step();
}

// Also empty while the reading is under way, so it means a good end only once Step has returned
// false.
const std::string& SteppedReader::Fault() const {
  return impl_->Fault();
}

}  // namespace mcap
