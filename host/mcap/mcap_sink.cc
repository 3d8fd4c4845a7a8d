#include "host/mcap/mcap_sink.h"

#include <algorithm>
#include <utility>

namespace mcap {
namespace {

// Chunks waiting for the writer thread before the kernel thread waits.
constexpr std::size_t kMaxQueuedChunks = 4;
// A chunk passes its size limit by at most a record's or a line's messages.
constexpr std::size_t kChunkSlack = 256 * 1024;

// rosbag2 keeps each topic's publisher QoS so that a replay offers the
// same: reliable, volatile, keep the last 10, everything else the default.
constexpr std::string_view kQosKey = "offered_qos_profiles";
constexpr std::string_view kQosProfile =
    "- history: 1\n  depth: 10\n  reliability: 1\n  durability: 2\n  deadline:\n    sec: 0\n"
    "    nsec: 0\n  lifespan:\n    sec: 0\n    nsec: 0\n  liveliness: 1\n"
    "  liveliness_lease_duration:\n    sec: 0\n    nsec: 0\n"
    "  avoid_ros_namespace_conventions: false";

}  // namespace

std::unique_ptr<McapSink> McapSink::Create(const std::string& path, Compression compression,
                                           std::string& error, ChunkLimits limits) {
  std::unique_ptr<FileWriter> file = FileWriter::Create(path, compression, error);
  if (file == nullptr) return nullptr;
  return std::unique_ptr<McapSink>(new McapSink(std::move(file), limits));
}

McapSink::McapSink(std::unique_ptr<FileWriter> file, ChunkLimits limits)
    : limits_(limits),
      console_(model_.Console().id),
      chunk_(std::make_unique<ChunkBuilder>()),
      file_(std::move(file)) {
  chunk_->Reserve(limits_.bytes + kChunkSlack);
  writer_ = std::thread([this] { WriterLoop(); });
}

McapSink::~McapSink() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

std::string McapSink::Fault() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fault_;
}

void McapSink::Announce(const ros::Channel& channel) {
  const ros::Schema& schema = *channel.schema;
  if (schemaAnnounced_.size() <= schema.id) schemaAnnounced_.resize(schema.id + 1u, false);
  if (!schemaAnnounced_[schema.id]) {
    chunk_->AddSchema({schema.id, schema.name, schema.encoding, schema.text});
    schemaAnnounced_[schema.id] = true;
  }
  std::vector<std::pair<std::string, std::string>> metadata = channel.metadata;
  metadata.emplace_back(kQosKey, kQosProfile);
  std::sort(metadata.begin(), metadata.end());
  chunk_->AddChannel({channel.id, schema.id, channel.topic, channel.messageEncoding, metadata});
  channelAnnounced_[channel.id] = true;
}

uint16_t McapSink::ChannelOf(const robot::Entry& entry) {
  // Entries name their locator's index in the source: a check of the
  // locator text then replaces a lookup of it.
  if (entry.locatorIndex < byIndex_.size()) {
    const Known& known = byIndex_[entry.locatorIndex];
    if (known.channelId != 0 && known.locator == entry.locator) return known.channelId;
  }
  const ros::Channel* channel = model_.ChannelOf(entry.locator);
  if (channel == nullptr) return 0;
  if (channelAnnounced_.size() <= channel->id) channelAnnounced_.resize(channel->id + 1u, false);
  if (!channelAnnounced_[channel->id]) Announce(*channel);
  if (entry.locatorIndex < robot::kMaxEntries * 256) {
    if (byIndex_.size() <= entry.locatorIndex) byIndex_.resize(entry.locatorIndex + 1u);
    byIndex_[entry.locatorIndex] = {entry.locator, channel->id};
  }
  return channel->id;
}

void McapSink::CheckLimits() {
  if (chunk_->Records().size() >= limits_.bytes ||
      chunk_->EndTime() - chunk_->StartTime() >= limits_.spanNanos) {
    HandOver();
  }
}

std::string McapSink::WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) {
  if (failed_.load(std::memory_order_acquire)) return Fault();
  if (closed_) return "the recording is closed";
  lastMicros_ = frame0Micros;
  channels_.clear();
  for (const robot::Entry& entry : record.entries) {
    const uint16_t id = ChannelOf(entry);
    if (id == 0) return "more primitives than 16-bit channel ids";
    channels_.push_back(id);
  }
  // Frame by frame, each entry's in the record's order, as a live viewer
  // gets them.
  ros::SensorFrame frame;
  frame.record = record.record;
  for (std::size_t k = 0; k < robot::kFramesPerEntry; ++k) {
    const uint64_t micros = frame0Micros + k * host::kFramePeriodMicros;
    frame.stamp = ros::TimeOfMicros(micros);
    for (std::size_t e = 0; e < record.entries.size(); ++e) {
      const robot::Entry& entry = record.entries[e];
      frame.frameNumber = entry.frameNumber + static_cast<uint32_t>(k);
      frame.frame = entry.frames[k];
      uint8_t* payload =
          chunk_->AddMessage(channels_[e], micros * 1'000, ros::kSensorFramePayloadSize);
      ros::EncodeSensorFrame(frame, std::span<uint8_t, ros::kSensorFramePayloadSize>(
                                        payload, ros::kSensorFramePayloadSize));
    }
  }
  CheckLimits();
  return failed_.load(std::memory_order_acquire) ? Fault() : "";
}

void McapSink::AddLine(std::string_view line, uint64_t nowMicros) {
  const ros::Channel& console = model_.Console();
  if (channelAnnounced_.size() <= console.id) channelAnnounced_.resize(console.id + 1u, false);
  if (!channelAnnounced_[console.id]) Announce(console);
  const ros::LogMessage log = ros::ConsoleLog::LogOf(line, nowMicros);
  const std::size_t size = ros::LogPayloadSize(log);
  ros::EncodeLog(log,
                 std::span<uint8_t>(chunk_->AddMessage(console.id, nowMicros * 1'000, size), size));
}

void McapSink::WriteConsole(std::string_view text, uint64_t nowMicros) {
  if (closed_ || failed_.load(std::memory_order_acquire)) return;
  lastMicros_ = nowMicros;
  console_.Split(text, [&](std::string_view line) { AddLine(line, nowMicros); });
  CheckLimits();
}

void McapSink::HandOver() {
  if (chunk_->Empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < kMaxQueuedChunks || !fault_.empty(); });
  queue_.push_back(std::move(chunk_));
  if (spare_.empty()) {
    chunk_ = std::make_unique<ChunkBuilder>();
    chunk_->Reserve(limits_.bytes + kChunkSlack);
  } else {
    chunk_ = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
}

void McapSink::WriterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || ending_; });
    if (queue_.empty()) return;
    std::unique_ptr<ChunkBuilder> chunk = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::string fault = fault_.empty() ? file_->WriteChunk(*chunk) : "";
    chunk->Clear();
    lock.lock();
    if (!fault.empty() && fault_.empty()) {
      fault_ = std::move(fault);
      failed_.store(true, std::memory_order_release);
    }
    spare_.push_back(std::move(chunk));
    changed_.notify_all();
  }
}

std::string McapSink::Close() {
  if (closed_) return Fault();
  closed_ = true;
  if (!failed_.load(std::memory_order_acquire)) {
    console_.SplitRest([&](std::string_view line) { AddLine(line, lastMicros_); });
    HandOver();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  writer_.join();
  if (!fault_.empty()) return fault_;
  return file_->Finish();
}

}  // namespace mcap
