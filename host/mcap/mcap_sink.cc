#include "host/mcap/mcap_sink.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace mcap {
namespace {

// Chunks waiting for the writer before the encoder waits.
constexpr std::size_t kMaxQueuedChunks = 4;
// A chunk passes its size limit by at most a record's or a line's messages.
constexpr std::size_t kSlack = 256 * 1024;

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
                                           std::string& error, ChunkLimits limits,
                                           SplitLimits split, RecordingInfo info) {
  std::unique_ptr<FileWriter> file = FileWriter::Create(path, compression, error);
  if (file == nullptr) return nullptr;
  if (!info.metadata.empty()) {
    error = file->WriteMetadata(kRunMetadataName, info.metadata);
    if (!error.empty()) return nullptr;
  }
  std::unique_ptr<McapSink> sink(new McapSink(std::move(file), limits, std::move(info)));
  sink->path_ = path;
  sink->compression_ = compression;
  sink->split_ = split;
  return sink;
}

McapSink::McapSink(std::unique_ptr<FileWriter> file, ChunkLimits limits, RecordingInfo info)
    : limits_({std::min(limits.bytes, kMaxChunkBytes), limits.spanNanos}),
      messages_({}, info.messages),
      chunk_(std::make_unique<ChunkBuilder>()),
      file_(std::move(file)),
      info_(std::move(info)) {
  messages_.SetTimeOrigin(info_.timeOriginNanos);
  // Every message of a file costs an index entry: the lines the console
  // wrote at one time go in one Log message.
  messages_.SetConsoleMessages(ros::StreamEncoder::ConsoleMessages::kPerPiece);
  chunk_->Reserve(limits_.bytes + kSlack);
  encoder_ = std::thread([this] { EncoderLoop(); });
  writer_ = std::thread([this] { WriterLoop(); });
}

McapSink::~McapSink() {
  if (!closed_) handover_.Close();
  if (encoder_.joinable()) encoder_.join();
  if (writer_.joinable()) writer_.join();
}

std::string McapSink::Fault() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fault_;
}

void McapSink::SetFault(std::string fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fault_.empty()) fault_ = std::move(fault);
  failed_.store(true, std::memory_order_release);
  // The encoder stops waiting for room.
  chunkTaken_.notify_all();
}

std::string McapSink::WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) {
  if (failed_.load(std::memory_order_acquire)) return Fault();
  if (closed_) return "the recording is closed";
  if (!handover_.PushRecord(record, frame0Micros, host::SinkHandover::Wake::kIfWaiting)) {
    SetFault(host::SinkHandover::FellBehind(file_->Path()));
    return Fault();
  }
  return "";
}

void McapSink::WriteConsole(std::string_view text, uint64_t nowMicros) {
  if (closed_ || failed_.load(std::memory_order_acquire)) return;
  // Published with the next record: the console's text waits for no one.
  if (!handover_.PushConsole(text, nowMicros, host::ConsoleGap::kNone,
                             host::SinkHandover::Wake::kNo)) {
    SetFault(host::SinkHandover::FellBehind(file_->Path()));
  }
}

std::string McapSink::Close() {
  if (closed_) return Fault();
  closed_ = true;
  finishing_ = true;
  handover_.Close();
  encoder_.join();
  writer_.join();
  if (std::string fault = Fault(); !fault.empty()) return fault;
  return file_->Finish();
}

auto McapSink::Writer() {
  return [this](const ros::Channel& channel, uint64_t logTimeNanos, const auto& payload) {
    const std::size_t size = payload.Size();
    payload.WriteTo({chunk_->AddMessage(channel.id, logTimeNanos, size), size});
  };
}

auto McapSink::ConsoleWriter() {
  return [this, write = Writer()](const ros::Channel& channel, uint64_t logTimeNanos,
                                  const auto& payload) {
    AnnounceConsole();
    // The latched channels may come with the run's first line.
    AnnounceMade();
    write(channel, logTimeNanos, payload);
    // A text of many lines is cut into chunks where one passes twice the
    // limit, so that no chunk grows past what a reader takes; the texts of
    // a report stay far below that and go whole into a chunk.
    if (chunk_->Records().size() >= 2 * limits_.bytes) HandOverChunk();
  };
}

void McapSink::EncoderLoop() {
  host::SinkHandover::Item item;
  // After a fault the hand-over is still emptied, so that the kernel thread
  // never waits for a recording that has failed.
  while (!handover_.Ended()) {
    handover_.WaitForItems();
    while (handover_.Pop(item, record_, text_)) {
      if (failed_.load(std::memory_order_acquire)) continue;
      if (item.kind == host::SinkHandover::Kind::kConsole) {
        EncodeConsole(text_, item.micros);
      } else if (std::string fault = EncodeRecord(record_, item.micros); !fault.empty()) {
        SetFault(std::move(fault));
      }
    }
  }
  if (finishing_ && !failed_.load(std::memory_order_acquire)) {
    messages_.FinishConsole(lastMicros_, ConsoleWriter());
    HandOverChunk();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  chunksEnd_ = true;
  chunkQueued_.notify_one();
}

void McapSink::AnnounceConsole() {
  if (consoleAnnounced_) return;
  Announce(messages_.Console());
  consoleAnnounced_ = true;
}

void McapSink::AnnounceMade() {
  const std::vector<ros::Channel>& channels = messages_.Channels();
  for (; announced_ < channels.size(); ++announced_) Announce(channels[announced_]);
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
}

// Either limit closes the chunk: with the defaults, messages stamped 5.0 s and 6.0 s span
// 1'000'000'000 ns and end it however small it is.
void McapSink::CheckLimits() {
  if (chunk_->Records().size() >= limits_.bytes ||
      chunk_->EndTime() - chunk_->StartTime() >= limits_.spanNanos) {
    HandOverChunk();
  }
}

std::string McapSink::EncodeRecord(const robot::SensorRecord& record, uint64_t frame0Micros) {
  lastMicros_ = frame0Micros;
  std::string fault = messages_.EncodeRecord(
      record, frame0Micros, [this](uint64_t) { AnnounceMade(); }, Writer());
  CheckLimits();
  return fault;
}

void McapSink::EncodeConsole(std::string_view text, uint64_t nowMicros) {
  lastMicros_ = nowMicros;
  messages_.EncodeConsole(text, nowMicros, ConsoleWriter());
  CheckLimits();
}

// Same exchange as HandOverBatch, but it notifies each time, because the writer waits without
// lingering first.
void McapSink::HandOverChunk() {
  if (chunk_->Empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  chunkTaken_.wait(lock, [this] { return chunks_.size() < kMaxQueuedChunks || !fault_.empty(); });
  chunks_.push_back(std::move(chunk_));
  if (spareChunks_.empty()) {
    lock.unlock();
    chunk_ = std::make_unique<ChunkBuilder>();
    chunk_->Reserve(limits_.bytes + kSlack);
  } else {
    chunk_ = std::move(spareChunks_.back());
    spareChunks_.pop_back();
    lock.unlock();
  }
  chunkQueued_.notify_one();
}

void McapSink::WriterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    chunkQueued_.wait(lock, [this] { return !chunks_.empty() || chunksEnd_; });
    if (chunks_.empty()) return;
    std::unique_ptr<ChunkBuilder> chunk = std::move(chunks_.front());
    chunks_.pop_front();
    const bool failed = !fault_.empty();
    lock.unlock();
    std::string fault = failed ? "" : WriteSplit(*chunk);
    chunk->Clear();
    if (!fault.empty()) SetFault(std::move(fault));
    lock.lock();
    spareChunks_.push_back(std::move(chunk));
    chunkTaken_.notify_one();
  }
}

std::string McapSink::WriteSplit(const ChunkBuilder& chunk) {
  if (splitDue_) {
    splitDue_ = false;
    fileStarted_ = false;
    if (std::string fault = file_->Finish(); !fault.empty()) return fault;
    std::string error;
    std::unique_ptr<FileWriter> next =
        FileWriter::Create(SplitPath(path_, files_++), compression_, error);
    if (next == nullptr) return error;
    // Each file of the recording says what made it, and replays on its own.
    if (!info_.metadata.empty()) {
      if (std::string fault = next->WriteMetadata(kRunMetadataName, info_.metadata);
          !fault.empty()) {
        return fault;
      }
    }
    if (std::string fault = next->ContinueFrom(*file_); !fault.empty()) return fault;
    file_ = std::move(next);
  }
  if (std::string fault = file_->WriteChunk(chunk); !fault.empty()) return fault;
  if (chunk.MessageCount() > 0 && !fileStarted_) {
    fileStarted_ = true;
    fileStart_ = chunk.StartTime();
  }
  splitDue_ = (split_.bytes != 0 && file_->Written() >= split_.bytes) ||
              (split_.nanos != 0 && fileStarted_ && chunk.EndTime() - fileStart_ >= split_.nanos);
  return "";
}

}  // namespace mcap
