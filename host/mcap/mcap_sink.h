// The MCAP recorder as a sink on the record tap: the run's channels
// (ros/channel_model.h) in an MCAP file in rosbag2's form, one SensorFrame
// message per frame and one Log message per console line, and the standard
// channels if asked for (ros/standard_channels.h).
//
// The kernel thread only copies what it is given into the hand-over
// (host/sinks/sink_handover.h); a thread of the sink's own encodes the
// messages into chunks, and another compresses each full chunk and writes it
// with its message indexes, so neither encoding nor compression lengthens a
// record cycle. Each hand-over waits only while the next stage is that far
// behind (nothing is dropped), and the kernel thread makes a system call
// only to wake an encoder that found nothing for a while.
// Chunks close at 1 MiB or a second of messages, which bounds what a crash
// can take; one console text of many lines is cut at twice that, so no
// chunk holds more than 2 MiB and one record or console line more, far
// below what the reader takes (reader.h).
#ifndef HOST_MCAP_MCAP_SINK_H_
#define HOST_MCAP_MCAP_SINK_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/mcap/chunk_builder.h"
#include "host/mcap/compression.h"
#include "host/mcap/file_writer.h"
#include "host/mcap/reader.h"
#include "host/ros/stream_encoder.h"
#include "host/sinks/record_sink.h"
#include "host/sinks/sink_handover.h"
#include "host/sinks/split_limits.h"

namespace mcap {

struct ChunkLimits {
  std::size_t bytes = 1024 * 1024;     // uncompressed records, at most kMaxChunkBytes
  uint64_t spanNanos = 1'000'000'000;  // from the chunk's first message
};

// Where the recording continues in a next file (split_limits.h): an MCAP
// file parts between chunks, which hold whole records, once its messages
// span the limit's time.
using host::SplitLimits;
using host::SplitPath;

// What a recording says of the run that made it: the run's time origin
// (nanoseconds since the Unix epoch, added to every log time and stamp) and
// a Metadata record named kRunMetadataName at the start of each file.
struct RecordingInfo {
  uint64_t timeOriginNanos = 0;
  std::vector<std::pair<std::string, std::string>> metadata;  // empty: no record
  // Which channels the stream goes out on.
  ros::EncoderOptions messages;
};

// Twice this and a record or a console line more stays within kMaxChunkSize.
inline constexpr std::size_t kMaxChunkBytes = 2 * 1024 * 1024;
static_assert(2 * kMaxChunkBytes + 1024 * 1024 <= kMaxChunkSize);

class McapSink : public host::RecordSink {
 public:
  // From the kernel thread to the encoder: some 1,200 records of 34 entries
  // and their console text.
  static constexpr std::size_t kHandoverBytes = 4 * 1024 * 1024;

  // Creates or truncates the file and writes its header. On failure returns
  // null and sets error to "PATH: cannot write: REASON".
  static std::unique_ptr<McapSink> Create(const std::string& path, Compression compression,
                                          std::string& error, ChunkLimits limits = {},
                                          SplitLimits split = {}, RecordingInfo info = {});
  ~McapSink() override;

  // Return "" or what went wrong: "PATH: cannot write: REASON" (also for a
  // chunk that failed to go out earlier), or "more primitives than 16-bit
  // channel ids".
  std::string WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) override;
  void WriteConsole(std::string_view text, uint64_t nowMicros) override;
  // Writes an unfinished console line, the last chunk and the summary.
  std::string Close() override;

 private:
  McapSink(std::unique_ptr<FileWriter> file, ChunkLimits limits, RecordingInfo info);
  // The writer thread's: the next file, once the one in hand is past its
  // split limits.
  std::string WriteSplit(const ChunkBuilder& chunk);

  // The encoder thread's: messages into chunks.
  void EncoderLoop();
  std::string EncodeRecord(const robot::SensorRecord& record, uint64_t frame0Micros);
  void EncodeConsole(std::string_view text, uint64_t nowMicros);
  // The encoder's visitor: each message into the chunk being filled, its
  // channel announced in the chunk before its first message (console lines
  // check their one channel; a record's channels are announced at its
  // first frame, in the order they were made).
  auto Writer();
  auto ConsoleWriter();
  void AnnounceConsole();
  // Every channel but the console's, up to the last made.
  void AnnounceMade();
  void Announce(const ros::Channel& channel);
  // Hands the chunk over once it is full.
  void CheckLimits();
  // Hands the chunk being filled to the writer thread.
  void HandOverChunk();

  // The writer thread's: chunks into the file.
  void WriterLoop();

  std::string Fault();
  void SetFault(std::string fault);

  ChunkLimits limits_;
  host::SinkHandover handover_{kHandoverBytes, host::Overflow::kBackPressure};
  bool closed_ = false;  // the kernel thread's
  // Set before the hand-over closes: the encoder writes out the last line
  // and chunk (Close), or leaves them (the sink destroyed unclosed).
  bool finishing_ = false;

  // Used by the encoder thread only.
  ros::StreamEncoder messages_;
  robot::SensorRecord record_;  // rebuilt from the hand-over
  std::string text_;
  std::unique_ptr<ChunkBuilder> chunk_;
  std::vector<bool> schemaAnnounced_;
  bool consoleAnnounced_ = false;
  std::size_t announced_ = 1;  // messages_.Channels()[1, this) are announced
  uint64_t lastMicros_ = 0;

  std::unique_ptr<FileWriter> file_;  // used by the writer thread until it ends
  std::string path_;
  Compression compression_ = Compression::kZstd;
  SplitLimits split_;
  RecordingInfo info_;
  uint64_t files_ = 1;      // files begun
  bool splitDue_ = false;   // the next chunk begins a new file
  uint64_t fileStart_ = 0;  // log time of the file's first chunk
  bool fileStarted_ = false;

  // The chunks between the encoder and the writer, under mutex_.
  std::mutex mutex_;
  std::condition_variable chunkQueued_;               // the writer waits for a chunk
  std::condition_variable chunkTaken_;                // the encoder waits for room
  std::deque<std::unique_ptr<ChunkBuilder>> chunks_;  // to write, in order
  std::vector<std::unique_ptr<ChunkBuilder>> spareChunks_;
  // The writer ends once the chunks are done.
  bool chunksEnd_ = false;
  std::string fault_;
  std::atomic<bool> failed_{false};
  std::thread encoder_;
  std::thread writer_;
};

}  // namespace mcap

#endif  // HOST_MCAP_MCAP_SINK_H_
