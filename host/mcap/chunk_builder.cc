/*
 * Serialises records one after another into a single buffer and notes beside it where each one
 * lies, definitions in one list and messages in an index per channel. Positions are kept as
 * offsets because the buffer may move as it grows. Clear() resets both together, so one builder
 * can serve chunk after chunk.
 */
#include "host/mcap/chunk_builder.h"

#include <algorithm>

#include "host/mcap/format.h"

namespace mcap {

void ChunkBuilder::Clear() {
  records_.clear();
  start_ = 0;
  end_ = 0;
  messages_ = 0;
  // Only channels used in this chunk are reset, so the cost does not depend on the highest channel
  // id. Clearing the entries keeps their capacity for the next chunk.
  for (std::size_t i = 0; i < used_; ++i) {
    slotOf_[indexes_[i].channelId] = 0;
    indexes_[i].entries.clear();
  }
  used_ = 0;
  definitions_.clear();
}

void ChunkBuilder::AddSchema(const SchemaRecord& schema) {
  const std::size_t at = records_.size();
  ByteWriter w(records_);
  w.Begin(Op::kSchema);
  w.Put(schema.id);
  w.PutString(schema.name);
  w.PutString(schema.encoding);
  w.PutString(schema.data);
  w.End();
  definitions_.push_back({Op::kSchema, at, records_.size() - at});
}

void ChunkBuilder::AddChannel(const ChannelRecord& channel) {
  const std::size_t at = records_.size();
  ByteWriter w(records_);
  w.Begin(Op::kChannel);
  w.Put(channel.id);
  w.Put(channel.schemaId);
  w.PutString(channel.topic);
  w.PutString(channel.messageEncoding);
  const std::size_t map = w.BeginLength();
  for (const auto& [key, value] : channel.metadata) {
    w.PutString(key);
    w.PutString(value);
  }
  w.EndLength(map);
  w.End();
  definitions_.push_back({Op::kChannel, at, records_.size() - at});
}

void ChunkBuilder::AddMessage(uint16_t channelId, uint64_t logTime, std::span<const uint8_t> data) {
  uint8_t* to = AddMessage(channelId, logTime, data.size());
  // An empty span may hold a null pointer, which memcpy must not be given.
  if (!data.empty()) std::memcpy(to, data.data(), data.size());
}

uint8_t* ChunkBuilder::AddMessage(uint16_t channelId, uint64_t logTime, std::size_t size) {
  const std::size_t at = records_.size();
  // One resize and a fixed layout: this runs for every frame of every record.
  records_.resize(at + kRecordPrefixSize + kMessagePrefixSize + size);
  uint8_t* p = records_.data() + at;
  // The length leaves out the opcode and the length field itself, which take the first 9 bytes.
  const uint64_t length = kMessagePrefixSize + size;
  const uint32_t sequence = 0;
  p[0] = static_cast<uint8_t>(Op::kMessage);
  std::memcpy(p + 1, &length, 8);
  std::memcpy(p + 9, &channelId, 2);
  std::memcpy(p + 11, &sequence, 4);
  std::memcpy(p + 15, &logTime, 8);
  std::memcpy(p + 23, &logTime, 8);

  if (messages_ == 0) {
    // The first message sets both ends; otherwise the initial 0 would remain the minimum.
    start_ = end_ = logTime;
  } else {
    start_ = std::min(start_, logTime);
    end_ = std::max(end_, logTime);
  }
  ++messages_;

  if (slotOf_.size() <= channelId) slotOf_.resize(std::size_t{channelId} + 1, 0);
  // Zero means not seen in this chunk: if channel 7 comes first, its slot becomes 1 and its
  // entries go to indexes_[0].
  uint32_t& slot = slotOf_[channelId];
  if (slot == 0) {
    if (used_ == indexes_.size()) indexes_.emplace_back();
    indexes_[used_].channelId = channelId;
    slot = static_cast<uint32_t>(++used_);
  }
  indexes_[slot - 1].entries.push_back({logTime, at});
  return p + kRecordPrefixSize + kMessagePrefixSize;
}

}  // namespace mcap
