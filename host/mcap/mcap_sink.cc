/*
 * Moves recorded data through three threads joined by two bounded queues: the caller fills batch_,
 * the encoder turns batches into chunks of MCAP records, and the writer passes the chunks to
 * file_. Ownership moves with the unique_ptr at each hand-over, so one thread at a time holds a
 * buffer and mutex_ guards just the queues, spares, flags and fault_. Emptied buffers come back
 * through the spare lists. After the first fault both loops go on emptying their queues without
 * encoding or writing, so nobody stays blocked. Close drains the stages in order, joins the
 * threads and then finishes the file.
 */
#include "host/mcap/mcap_sink.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace mcap {
namespace {

// Batches and chunks waiting for the next stage before the one handing
// them over waits.
constexpr std::size_t kMaxQueuedBatches = 16;
// With the default limits, full queues hold about 1 MiB of batches (16 x 64 KiB) and 4 MiB of
// chunks (4 x 1 MiB).
constexpr std::size_t kMaxQueuedChunks = 4;
// How long the encoder looks again for a batch before it sleeps until woken.
constexpr auto kLinger = std::chrono::milliseconds(1);
// A chunk or batch passes its size limit by at most a record's or a line's
// messages.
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
                                           std::string& error, ChunkLimits limits) {
  std::unique_ptr<FileWriter> file = FileWriter::Create(path, compression, error);
  if (file == nullptr) return nullptr;
  return std::unique_ptr<McapSink>(new McapSink(std::move(file), limits));
}

McapSink::McapSink(std::unique_ptr<FileWriter> file, ChunkLimits limits)
    : limits_(limits),
      batch_(std::make_unique<RecordBatch>()),
      console_(model_.Console().id),
      chunk_(std::make_unique<ChunkBuilder>()),
      file_(std::move(file)) {
  batch_->Reserve(limits_.batchBytes + kSlack);
  chunk_->Reserve(limits_.bytes + kSlack);
  // The threads start in the body, once all members are built: both loops lock mutex_ at once and
  // use members declared after file_.
  encoder_ = std::thread([this] { EncoderLoop(); });
  writer_ = std::thread([this] { WriterLoop(); });
}

// Ends a sink that was not closed: finishing_ stays false, so the encoder works through the queued
// batches but leaves the open chunk, and the batch still being filled is dropped. After Close both
// threads are already joined and the joinable checks skip them.
McapSink::~McapSink() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batchesEnd_ = true;
  }
  batchQueued_.notify_one();
  // The encoder goes first, since it sets chunksEnd_, without which the writer does not return.
  if (encoder_.joinable()) encoder_.join();
  if (writer_.joinable()) writer_.join();
}

std::string McapSink::Fault() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fault_;
}

// Keeps the first fault and drops later ones. failed_ repeats the state as an atomic, so the
// kernel thread can test for a fault on each call without taking mutex_.
void McapSink::SetFault(std::string fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fault_.empty()) fault_ = std::move(fault);
  failed_.store(true, std::memory_order_release);
  // Whoever waits for room stops waiting.
  batchTaken_.notify_all();
  chunkTaken_.notify_all();
}

// --- the kernel thread ---

std::string McapSink::WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) {
  // A fault of the other threads surfaces here, on a later call than the one that brought the
  // data, and from then on nothing more is taken.
  if (failed_.load(std::memory_order_acquire)) return Fault();
  if (closed_) return "the recording is closed";
  batch_->AddRecord(record, frame0Micros);
  if (batch_->Size() >= limits_.batchBytes) HandOverBatch();
  return "";
}

// Has no way to return a fault: text given after one is dropped, and the next WriteRecord or Close
// reports it.
void McapSink::WriteConsole(std::string_view text, uint64_t nowMicros) {
  if (closed_ || failed_.load(std::memory_order_acquire)) return;
  batch_->AddConsole(text, nowMicros);
  if (batch_->Size() >= limits_.batchBytes) HandOverBatch();
}

// Queues the batch being filled and puts an empty one in its place. After a fault the wait ends
// even with 16 batches queued, and this one is pushed past the limit; the encoder then clears it
// without encoding it.
void McapSink::HandOverBatch() {
  if (batch_->Empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  batchTaken_.wait(lock, [this] { return batches_.size() < kMaxQueuedBatches || !fault_.empty(); });
  batches_.push_back(std::move(batch_));
  // Read under the lock: the encoder decides to sleep under it.
  const bool wake = encoderAsleep_;
  // A new batch is allocated outside the lock so that the encoder need not wait for it; a spare is
  // taken inside, because the encoder adds to that list.
  if (spareBatches_.empty()) {
    lock.unlock();
    batch_ = std::make_unique<RecordBatch>();
    batch_->Reserve(limits_.batchBytes + kSlack);
  } else {
    batch_ = std::move(spareBatches_.back());
    spareBatches_.pop_back();
    lock.unlock();
  }
  // A busy or lingering encoder looks at batches_ again under the lock before it sleeps, so
  // leaving out the notify loses no batch.
  if (wake) batchQueued_.notify_one();
}

std::string McapSink::Close() {
  if (closed_) return Fault();
  closed_ = true;
  // Must come before batchesEnd_ is set: an encoder that found the end with an empty queue would
  // leave without this batch.
  HandOverBatch();
  {
    // Both flags change under one lock, so the encoder cannot see the end without also seeing that
    // it has to finish.
    std::lock_guard<std::mutex> lock(mutex_);
    batchesEnd_ = true;
    finishing_ = true;
  }
  batchQueued_.notify_one();
  encoder_.join();
  writer_.join();
  // file_ is the writer thread's until the join above. After a fault the file is left without
  // Finish.
  if (std::string fault = Fault(); !fault.empty()) return fault;
  return file_->Finish();
}

// --- the encoder thread ---

void McapSink::EncoderLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool lingered = false;
  for (;;) {
    if (batches_.empty() && !batchesEnd_) {
      // On the virtual clock the robot hands a batch over every few hundred
      // microseconds: a look a moment later finds the next, and the robot
      // never pays for waking this thread. In real time the second look
      // finds nothing and the thread sleeps until the next batch.
      if (!lingered) {
        lingered = true;
        lock.unlock();
        std::this_thread::sleep_for(kLinger);
        lock.lock();
        continue;
      }
      encoderAsleep_ = true;
      batchQueued_.wait(lock, [this] { return !batches_.empty() || batchesEnd_; });
      encoderAsleep_ = false;
    }
    lingered = false;
    // Empty at this point means batchesEnd_ is set, so batches still queued at the end are worked
    // through first.
    if (batches_.empty()) break;
    std::unique_ptr<RecordBatch> batch = std::move(batches_.front());
    batches_.pop_front();
    const bool failed = !fault_.empty();
    lock.unlock();
    if (!failed) {
      std::string fault;
      // The callbacks return nothing that could stop Replay, so after a fault they skip the rest
      // of the batch themselves.
      batch->Replay(
          record_,
          [&](const robot::SensorRecord& record, uint64_t micros) {
            if (fault.empty()) fault = EncodeRecord(record, micros);
          },
          [&](std::string_view text, uint64_t micros) {
            if (fault.empty()) EncodeConsole(text, micros);
          });
      if (!fault.empty()) SetFault(std::move(fault));
    }
    batch->Clear();
    lock.lock();
    spareBatches_.push_back(std::move(batch));
    batchTaken_.notify_one();
  }
  const bool finishing = finishing_ && fault_.empty();
  lock.unlock();
  if (finishing) {
    // The unfinished line takes the time of the last record or console text encoded.
    console_.SplitRest([&](std::string_view line) { AddLine(line, lastMicros_); });
    HandOverChunk();
  }
  lock.lock();
  // Set after the last HandOverChunk, as the writer returns once it finds chunks_ empty with this
  // flag set.
  chunksEnd_ = true;
  chunkQueued_.notify_one();
}

uint16_t McapSink::ChannelOf(const robot::Entry& entry) {
  // Entries name their locator's index in the source: a check of the
  // locator text then replaces a lookup of it.
  if (entry.locatorIndex < byIndex_.size()) {
    const Known& known = byIndex_[entry.locatorIndex];
    // Id 0 marks a slot that resize made but no entry has filled yet.
    if (known.channelId != 0 && known.locator == entry.locator) return known.channelId;
  }
  const ros::Channel* channel = model_.ChannelOf(entry.locator);
  if (channel == nullptr) return 0;
  if (channelAnnounced_.size() <= channel->id) channelAnnounced_.resize(channel->id + 1u, false);
  if (!channelAnnounced_[channel->id]) Announce(*channel);
  // Bounds the table: an entry with a larger index still gets its channel, but through the model
  // each time.
  if (entry.locatorIndex < robot::kMaxEntries * 256) {
    if (byIndex_.size() <= entry.locatorIndex) byIndex_.resize(entry.locatorIndex + 1u);
    byIndex_[entry.locatorIndex] = {entry.locator, channel->id};
  }
  return channel->id;
}

// Adds the schema before the channel that names it. The announced flags hold for the whole file,
// not per chunk, so two channels sharing a schema write it once.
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
  channels_.clear();
  // All channels are found before the first message is added, so a record that runs out of ids
  // leaves none of its messages in the chunk.
  for (const robot::Entry& entry : record.entries) {
    const uint16_t id = ChannelOf(entry);
    if (id == 0) return "more primitives than 16-bit channel ids";
    channels_.push_back(id);
  }
  // Frame by frame, each entry's in the record's order, as a live viewer
  // gets them.
  ros::SensorFrame frame;
  frame.record = record.record;
  // Entries a and b come out as a0 b0 a1 b1 and so on, so log times do not step back within a
  // record.
  for (std::size_t k = 0; k < robot::kFramesPerEntry; ++k) {
    const uint64_t micros = frame0Micros + k * host::kFramePeriodMicros;
    frame.stamp = ros::TimeOfMicros(micros);
    for (std::size_t e = 0; e < record.entries.size(); ++e) {
      const robot::Entry& entry = record.entries[e];
      frame.frameNumber = entry.frameNumber + static_cast<uint32_t>(k);
      frame.frame = entry.frames[k];
      // The payload is encoded in place in the chunk, before the next AddMessage. Log times are
      // nanoseconds, hence the factor 1'000.
      uint8_t* payload =
          chunk_->AddMessage(channels_[e], micros * 1'000, ros::kSensorFramePayloadSize);
      ros::EncodeSensorFrame(frame, std::span<uint8_t, ros::kSensorFramePayloadSize>(
                                        payload, ros::kSensorFramePayloadSize));
    }
  }
  CheckLimits();
  return "";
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

void McapSink::EncodeConsole(std::string_view text, uint64_t nowMicros) {
  lastMicros_ = nowMicros;
  console_.Split(text, [&](std::string_view line) { AddLine(line, nowMicros); });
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

// --- the writer thread ---

void McapSink::WriterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    chunkQueued_.wait(lock, [this] { return !chunks_.empty() || chunksEnd_; });
    if (chunks_.empty()) return;
    std::unique_ptr<ChunkBuilder> chunk = std::move(chunks_.front());
    chunks_.pop_front();
    const bool failed = !fault_.empty();
    lock.unlock();
    // After a fault chunks are taken and cleared unwritten, so the encoder still finds room.
    std::string fault = failed ? "" : file_->WriteChunk(*chunk);
    chunk->Clear();
    if (!fault.empty()) SetFault(std::move(fault));
    lock.lock();
    spareChunks_.push_back(std::move(chunk));
    chunkTaken_.notify_one();
  }
}

}  // namespace mcap
