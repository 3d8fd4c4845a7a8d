// The MCAP recorder as a sink on the record tap: the run's channels
// (ros/channel_model.h) in an MCAP file in rosbag2's form, one SensorFrame
// message per frame and one Log message per console line.
//
// The kernel thread only encodes messages into the chunk being filled; a
// full chunk goes to a thread of the sink's own, which compresses it and
// writes it with its message indexes, so compression never lengthens a
// record cycle. Chunks close at 1 MiB or a second of messages, which bounds
// what a crash can take.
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
#include <vector>

#include "host/mcap/chunk_builder.h"
#include "host/mcap/compression.h"
#include "host/mcap/file_writer.h"
#include "host/ros/channel_model.h"
#include "host/sinks/record_sink.h"

namespace mcap {

struct ChunkLimits {
  std::size_t bytes = 1024 * 1024;     // uncompressed records
  uint64_t spanNanos = 1'000'000'000;  // from the chunk's first message
};

class McapSink : public host::RecordSink {
 public:
  // Creates or truncates the file and writes its header. On failure returns
  // null and sets error to "PATH: cannot write: REASON".
  static std::unique_ptr<McapSink> Create(const std::string& path, Compression compression,
                                          std::string& error, ChunkLimits limits = {});
  ~McapSink() override;

  // Return "" or what went wrong: "PATH: cannot write: REASON" (also for a
  // chunk that failed to go out earlier), or "more primitives than 16-bit
  // channel ids".
  std::string WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) override;
  void WriteConsole(std::string_view text, uint64_t nowMicros) override;
  // Writes an unfinished console line, the last chunk and the summary.
  std::string Close() override;

 private:
  McapSink(std::unique_ptr<FileWriter> file, ChunkLimits limits);
  // The channel of the entry, announced in the chunk at its first use; 0
  // once no channel id is left.
  uint16_t ChannelOf(const robot::Entry& entry);
  void Announce(const ros::Channel& channel);
  void AddLine(std::string_view line, uint64_t nowMicros);
  // Hands the chunk over once it is full.
  void CheckLimits();
  // Hands the chunk being filled to the writer thread, waiting only while
  // its queue is full.
  void HandOver();
  void WriterLoop();
  std::string Fault();

  ChunkLimits limits_;
  ros::ChannelModel model_;
  ros::ConsoleLog console_;
  struct Known {
    std::string locator;
    uint16_t channelId;
  };
  // Per locator index of the source, the channel last found for it.
  std::vector<Known> byIndex_;
  std::vector<uint16_t> channels_;  // of the record's entries
  std::unique_ptr<ChunkBuilder> chunk_;
  std::vector<bool> schemaAnnounced_;
  std::vector<bool> channelAnnounced_;
  uint64_t lastMicros_ = 0;
  bool closed_ = false;

  std::unique_ptr<FileWriter> file_;  // used by the writer thread until it ends
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<ChunkBuilder>> queue_;   // to write, in order
  std::vector<std::unique_ptr<ChunkBuilder>> spare_;  // written, for reuse
  bool ending_ = false;
  std::string fault_;
  std::atomic<bool> failed_{false};
  std::thread writer_;
};

}  // namespace mcap

#endif  // HOST_MCAP_MCAP_SINK_H_
