#include "host/mcap/mcap_sink.h"

#include <algorithm>
#include <utility>

namespace mcap {
namespace {

// Chunks waiting for the writer thread before the kernel thread waits.
constexpr std::size_t kMaxQueuedChunks = 4;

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

void McapSink::Add(const std::vector<ros::Message>& messages) {
  const std::vector<ros::Channel>& channels = model_.Channels();
  if (channelAnnounced_.size() <= channels.size()) {
    channelAnnounced_.resize(channels.size() + 1, false);
  }
  for (const ros::Message& message : messages) {
    if (!channelAnnounced_[message.channelId]) Announce(channels[message.channelId - 1u]);
    chunk_->AddMessage(message.channelId, message.logTimeNanos, message.payload);
  }
  if (chunk_->Records().size() >= limits_.bytes ||
      chunk_->EndTime() - chunk_->StartTime() >= limits_.spanNanos) {
    HandOver();
  }
}

std::string McapSink::WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) {
  if (failed_.load(std::memory_order_acquire)) return Fault();
  if (closed_) return "the recording is closed";
  lastMicros_ = frame0Micros;
  if (std::string fault = model_.EncodeRecord(record, frame0Micros, messages_); !fault.empty()) {
    return fault;
  }
  Add(messages_);
  return failed_.load(std::memory_order_acquire) ? Fault() : "";
}

void McapSink::WriteConsole(std::string_view text, uint64_t nowMicros) {
  if (closed_ || failed_.load(std::memory_order_acquire)) return;
  lastMicros_ = nowMicros;
  lines_.clear();
  console_.Write(text, nowMicros, lines_);
  if (!lines_.empty()) Add(lines_);
}

void McapSink::HandOver() {
  if (chunk_->Empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < kMaxQueuedChunks || !fault_.empty(); });
  queue_.push_back(std::move(chunk_));
  if (spare_.empty()) {
    chunk_ = std::make_unique<ChunkBuilder>();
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
    lines_.clear();
    console_.Flush(lastMicros_, lines_);
    if (!lines_.empty()) Add(lines_);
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
