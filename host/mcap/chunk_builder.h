// One chunk of an MCAP file being filled: the Schema, Channel and Message
// records in the order they came, and per channel the index of its
// messages. It is filled on the kernel thread and written out (compressed,
// with its message indexes) by the file writer, possibly on another thread.
#ifndef HOST_MCAP_CHUNK_BUILDER_H_
#define HOST_MCAP_CHUNK_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/mcap/format.h"

namespace mcap {

struct SchemaRecord {
  uint16_t id;
  std::string_view name;
  std::string_view encoding;
  std::string_view data;
};

struct ChannelRecord {
  uint16_t id;
  uint16_t schemaId;
  std::string_view topic;
  std::string_view messageEncoding;
  // Sorted by key, each key once.
  std::span<const std::pair<std::string, std::string>> metadata;
};

class ChunkBuilder {
 public:
  struct IndexEntry {
    uint64_t logTime;
    uint64_t offset;  // of the Message record's opcode in Records()
  };
  struct ChannelIndex {
    uint16_t channelId;
    std::vector<IndexEntry> entries;
  };
  // Where a Schema or Channel record sits in Records(): the file's summary
  // repeats it.
  struct Span {
    Op op;
    std::size_t offset;
    std::size_t length;
  };

  // Empties the chunk, keeping its storage.
  void Clear();

  void AddSchema(const SchemaRecord& schema);
  void AddChannel(const ChannelRecord& channel);
  // sequence 0 and publish time = log time, as rosbag2 writes them.
  void AddMessage(uint16_t channelId, uint64_t logTime, std::span<const uint8_t> data);
  // The same with the data left to the caller: returns where its size bytes
  // go, valid until the next change of the chunk.
  uint8_t* AddMessage(uint16_t channelId, uint64_t logTime, std::size_t size);
  // Keeps room for this many bytes of records, so filling allocates nothing.
  void Reserve(std::size_t bytes) { records_.reserve(bytes); }

  bool Empty() const { return records_.empty(); }
  std::span<const uint8_t> Records() const { return records_; }
  // Min and max log time of the messages; 0 and 0 without messages.
  uint64_t StartTime() const { return messages_ == 0 ? 0 : start_; }
  uint64_t EndTime() const { return messages_ == 0 ? 0 : end_; }
  uint64_t MessageCount() const { return messages_; }
  // One per channel with messages here, in order of their first message.
  std::span<const ChannelIndex> Indexes() const { return {indexes_.data(), used_}; }
  std::span<const Span> Definitions() const { return definitions_; }

 private:
  WriteBuffer records_;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
  uint64_t messages_ = 0;
  // indexes_[0, used_) are this chunk's; the rest keep storage for later.
  std::vector<ChannelIndex> indexes_;
  std::size_t used_ = 0;
  // Per channel id, 1 + its position in indexes_, or 0.
  std::vector<uint32_t> slotOf_;
  std::vector<Span> definitions_;
};

}  // namespace mcap

#endif  // HOST_MCAP_CHUNK_BUILDER_H_
