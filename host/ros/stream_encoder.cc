/*
 * Gives each entry of a record its channel id by position, so that the encoder's frame loop can
 * index the channels directly.
 */
#include "host/ros/stream_encoder.h"

namespace ros {

std::string StreamEncoder::Resolve(const robot::SensorRecord& record) {
  std::string fault;
  if (entryChannels_.size() < record.entries.size()) entryChannels_.resize(record.entries.size());
  for (std::size_t e = 0; e < record.entries.size(); ++e) {
    const robot::Entry& entry = record.entries[e];
    KnownChannel& known = entryChannels_[e];
    // Id 0 never counts as known: an entry without a channel is looked up, and its fault reported,
    // again with each record.
    if (known.id != 0 && known.locator == entry.locator) continue;
    const Channel* channel = model_.ChannelOf(entry.locator);
    known.id = channel != nullptr ? channel->id : 0;
    known.locator = entry.locator;
    if (channel == nullptr) fault = kNoChannelIdFault;
  }
  return fault;
}

}  // namespace ros
