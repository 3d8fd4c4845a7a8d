// Reads a whole MCAP file held in memory from front to back, checking it as
// it goes, and hands each Schema, Channel and Message to a visitor, the
// messages of a chunk after it has been decompressed and its CRC checked.
// The first fault ends the reading with one line "byte N: WHAT IS WRONG",
// N being the file offset of the record at fault (for a record inside a
// chunk, the chunk's, with the record's place in the chunk in the text).
#ifndef HOST_MCAP_READER_H_
#define HOST_MCAP_READER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mcap {

struct Schema {
  uint16_t id = 0;
  std::string name;
  std::string encoding;
  std::string data;
  friend bool operator==(const Schema&, const Schema&) = default;
};

struct Channel {
  uint16_t id = 0;
  uint16_t schemaId = 0;
  std::string topic;
  std::string messageEncoding;
  std::vector<std::pair<std::string, std::string>> metadata;  // in file order
  friend bool operator==(const Channel&, const Channel&) = default;
};

struct MessageView {
  uint16_t channelId = 0;
  uint32_t sequence = 0;
  uint64_t logTime = 0;
  uint64_t publishTime = 0;
  std::span<const uint8_t> data;
};

class Visitor {
 public:
  virtual ~Visitor() = default;
  // Each returns "" or what is wrong with the record, which ends the reading.
  // A schema or channel is handed over once, at its first record; the
  // message's channel has been handed over before it.
  virtual std::string OnSchema(const Schema& schema) {
    (void)schema;
    return "";
  }
  virtual std::string OnChannel(const Channel& channel, const Schema* schema) = 0;
  virtual std::string OnMessage(const MessageView& message) = 0;
};

// The largest chunk, uncompressed, that a reader takes.
inline constexpr uint64_t kMaxChunkSize = uint64_t{1} << 30;

// Returns "" or "byte N: WHAT IS WRONG", for example
//   byte 0: not an MCAP file
//   byte 8: the first record is not a Header
//   byte N: truncated: a record of L bytes runs past the end of the file
//   byte N: truncated: the file ends without a Footer
//   byte N: chunk CRC is 0xSTORED, the records give 0xCOMPUTED
//   byte N: in the chunk at byte M: a Message on channel C, which no
//           Channel record before it defines
std::string Read(std::span<const uint8_t> file, Visitor& visitor);

}  // namespace mcap

#endif  // HOST_MCAP_READER_H_
