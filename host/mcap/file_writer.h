// Writes an MCAP file chunk by chunk: the magic and the Header when it is
// made, then each chunk with its message indexes in one write, and at the
// end Data End, the summary (schemas, channels, statistics, chunk indexes),
// the summary offsets and the footer. Each write is whole or taken back, so
// a file cut short at any moment keeps every chunk written before.
#ifndef HOST_MCAP_FILE_WRITER_H_
#define HOST_MCAP_FILE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/mcap/chunk_builder.h"
#include "host/mcap/compression.h"
#include "host/mcap/format.h"

namespace mcap {

// The Header record: rosbag2's profile, this program as the library.
struct HeaderRecord {
  std::string_view profile = kProfile;
  std::string_view library = kLibrary;
};

class FileWriter {
 public:
  const std::string& Path() const { return path_; }
  // Creates or truncates the file at path and writes the magic and the
  // Header. On failure returns null and sets error to
  // "PATH: cannot write: REASON".
  static std::unique_ptr<FileWriter> Create(const std::string& path, Compression compression,
                                            std::string& error, HeaderRecord header = {});
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Compresses the chunk and writes it with its message indexes; an empty
  // chunk writes nothing. Returns "" or "PATH: cannot write: REASON" (after
  // which every call returns the same).
  std::string WriteChunk(const ChunkBuilder& chunk);

  // Writes a Metadata record (name, then the entries in the order given;
  // keys must differ) in the data section, indexed in the summary. Returns
  // "" or "PATH: cannot write: REASON".
  std::string WriteMetadata(std::string_view name,
                            const std::vector<std::pair<std::string, std::string>>& entries);
  // Writes Data End, the summary and the footer, and closes the file.
  // Returns "" or what went wrong.
  std::string Finish();

  // For a file that continues another: writes every Schema and Channel
  // record that earlier one has had, in its data section, so that this file
  // reads on its own. Returns "" or "PATH: cannot write: REASON".
  std::string ContinueFrom(const FileWriter& earlier);

  uint64_t Written() const { return written_; }

 private:
  FileWriter(std::string path, int fd, Compression compression);

  // Where a chunk and its message indexes lie in the file, for its index.
  struct ChunkPlace {
    uint64_t start = 0;  // of the Chunk record
    uint64_t length = 0;
    uint64_t compressedSize = 0;
    uint64_t indexLength = 0;  // of its message indexes, which follow it
    std::vector<std::pair<uint16_t, uint64_t>> indexOffsets;  // by channel
  };
  // The steps of WriteChunk. The Chunk record into out_; false when the
  // compressor failed (the file is then closed with fault_ set).
  bool EncodeChunk(const ChunkBuilder& chunk, ChunkPlace& place);
  // Its message indexes after it in out_, counted per channel.
  void EncodeMessageIndexes(const ChunkBuilder& chunk, ChunkPlace& place);
  // The schemas, channels, times and counts that the summary repeats.
  void KeepForSummary(const ChunkBuilder& chunk);
  // The chunk's index, for the summary.
  void AddChunkIndex(const ChunkBuilder& chunk, ChunkPlace& place);
  // Writes out_ whole, or takes the file back to its last whole write.
  bool WriteOut();
  std::string Fail(int error);

  std::string path_;
  int fd_;
  std::string fault_;
  Compressor compressor_;
  uint64_t written_ = 0;  // bytes in the file
  uint32_t dataCrc_ = 0;  // of those bytes
  WriteBuffer out_;

  // What the summary repeats: each Schema and Channel record once, by id.
  std::map<uint16_t, std::vector<uint8_t>> schemas_;
  std::map<uint16_t, std::vector<uint8_t>> channels_;
  WriteBuffer chunkIndexes_;
  WriteBuffer metadataIndexes_;
  uint32_t metadataCount_ = 0;
  uint64_t messageCount_ = 0;
  uint32_t chunkCount_ = 0;
  uint64_t startTime_ = 0;
  uint64_t endTime_ = 0;
  std::map<uint16_t, uint64_t> channelCounts_;
};

}  // namespace mcap

#endif  // HOST_MCAP_FILE_WRITER_H_
