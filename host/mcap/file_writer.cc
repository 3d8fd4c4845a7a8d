/*
 * Encodes each part of an MCAP file into the buffer out_ and passes it to the file descriptor
 * through WriteOut, which alone advances written_ and dataCrc_. Until that call, a record's file
 * offset is written_ plus its position in out_, and the index records are computed that way.
 * Chunks, metadata and definitions leave their traces in maps, counters and pre-encoded index
 * buffers, which Finish turns into the summary. A failure closes the descriptor, sets fd_ to -1
 * and leaves its text in fault_, which later writing calls return at once.
 */
#include "host/mcap/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/mcap/crc32.h"
#include "host/mcap/format.h"

namespace mcap {

std::unique_ptr<FileWriter> FileWriter::Create(const std::string& path, Compression compression,
                                               std::string& error, HeaderRecord header) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = path + ": cannot write: " + std::strerror(errno);
    return nullptr;
  }
  // The writer owns the descriptor from here, so the failure return below leaks nothing.
  std::unique_ptr<FileWriter> writer(new FileWriter(path, fd, compression));
  ByteWriter w(writer->out_);
  w.PutBytes(kMagic);
  w.Begin(Op::kHeader);
  w.PutString(header.profile);
  w.PutString(header.library);
  w.End();
  if (!writer->WriteOut()) {
    error = writer->fault_;
    return nullptr;
  }
  return writer;
}

FileWriter::FileWriter(std::string path, int fd, Compression compression)
    : path_(std::move(path)), fd_(fd), compressor_(compression) {}

FileWriter::~FileWriter() {
  if (fd_ >= 0) close(fd_);
}

// Takes the error number as an argument because close may overwrite errno. Finish calls this with
// fd_ already -1, which skips the close.
std::string FileWriter::Fail(int error) {
  fault_ = path_ + ": cannot write: " + std::strerror(error);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return fault_;
}

bool FileWriter::WriteOut() {
  std::size_t done = 0;
  while (done < out_.size()) {
    const ssize_t n = write(fd_, out_.data() + done, out_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full disk.
      const int error = n < 0 ? errno : ENOSPC;
      struct stat st {};
      // Only a regular file can be cut back, and only a partial write leaves something to cut.
      // errno was saved above because these calls may change it.
      if (done > 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        [[maybe_unused]] const int truncated = ftruncate(fd_, static_cast<off_t>(written_));
      }
      Fail(error);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Reached only once the whole buffer is out, so the CRC and written_ never count bytes of a
  // failed write.
  dataCrc_ = Crc32(out_, dataCrc_);
  written_ += done;
  out_.clear();
  return true;
}

std::string FileWriter::WriteChunk(const ChunkBuilder& chunk) {
  if (fd_ < 0) return fault_;
  if (chunk.Empty()) return "";
  ChunkPlace place;
  place.start = written_;
  if (!EncodeChunk(chunk, place)) return fault_;
  EncodeMessageIndexes(chunk, place);
  // The summary state below is updated only after this succeeds, so chunkIndexes_ never points at
  // a chunk that was not written.
  if (!WriteOut()) return fault_;
  KeepForSummary(chunk);
  AddChunkIndex(chunk, place);
  return "";
}

bool FileWriter::EncodeChunk(const ChunkBuilder& chunk, ChunkPlace& place) {
  const std::span<const uint8_t> records = chunk.Records();
  out_.clear();
  ByteWriter w(out_);
  w.Begin(Op::kChunk);
  w.Put(chunk.StartTime());
  w.Put(chunk.EndTime());
  w.Put(uint64_t{records.size()});
  // The CRC is of the uncompressed records, so it is taken from the chunk and not from the
  // compressor's output.
  w.Put(Crc32(records));
  w.PutString(ChunkName(compressor_.Kind()));
  // The records are compressed in place behind their size field.
  const std::size_t sizeAt = out_.size();
  w.Put(uint64_t{0});
  if (const std::string fault = compressor_.Compress(records, out_); !fault.empty()) {
    // The compressor gives a text and no errno, so Fail cannot be used, but the writer ends in the
    // same closed state.
    fault_ = path_ + ": " + fault;
    close(fd_);
    fd_ = -1;
    return false;
  }
  // With the size field at 100 and out_ grown to 608 bytes, this gives 608 - 100 - 8 = 500. The
  // field is addressed by offset because compression may have moved the buffer.
  place.compressedSize = out_.size() - sizeAt - sizeof(uint64_t);
  std::memcpy(out_.data() + sizeAt, &place.compressedSize, sizeof place.compressedSize);
  w.End();
  place.length = out_.size();
  return true;
}

void FileWriter::EncodeMessageIndexes(const ChunkBuilder& chunk, ChunkPlace& place) {
  // The message indexes follow in one run; the chunk index points at each.
  ByteWriter w(out_);
  place.indexOffsets.reserve(chunk.Indexes().size());
  for (const ChunkBuilder::ChannelIndex& index : chunk.Indexes()) {
    // Taken before Begin, so the offset is that of the opcode. For a chunk at 1000 with length
    // 300, the first index lies at 1300; with two entries it takes 9 + 2 + 4 + 32 = 47 bytes, so
    // the next lies at 1347.
    place.indexOffsets.emplace_back(index.channelId, place.start + out_.size());
    w.Begin(Op::kMessageIndex);
    w.Put(index.channelId);
    w.Put(static_cast<uint32_t>(index.entries.size() * 16));
    for (const ChunkBuilder::IndexEntry& entry : index.entries) {
      w.Put(entry.logTime);
      w.Put(entry.offset);
    }
    w.End();
    // Counted before the write, which does no harm: if the write fails, Finish returns the fault
    // and writes no statistics.
    channelCounts_[index.channelId] += index.entries.size();
  }
  place.indexLength = out_.size() - place.length;
}

void FileWriter::KeepForSummary(const ChunkBuilder& chunk) {
  const std::span<const uint8_t> records = chunk.Records();
  for (const ChunkBuilder::Span& definition : chunk.Definitions()) {
    auto& known = definition.op == Op::kSchema ? schemas_ : channels_;
    uint16_t id = 0;
    // The id is the first content field of both Schema and Channel records, right behind the
    // prefix: for a record at offset 40 it is at 49.
    std::memcpy(&id, records.data() + definition.offset + kRecordPrefixSize, sizeof id);
    // The first record with an id is kept and repeats are ignored. The bytes are copied, so they
    // outlive the chunk.
    known.try_emplace(
        id, records.begin() + static_cast<std::ptrdiff_t>(definition.offset),
        records.begin() + static_cast<std::ptrdiff_t>(definition.offset + definition.length));
  }
  if (chunk.MessageCount() > 0) {
    // The first messages set both times outright; otherwise the initial 0 would win every min.
    // This test must precede the addition to messageCount_ below.
    if (messageCount_ == 0) {
      startTime_ = chunk.StartTime();
      endTime_ = chunk.EndTime();
    } else {
      startTime_ = std::min(startTime_, chunk.StartTime());
      endTime_ = std::max(endTime_, chunk.EndTime());
    }
  }
  messageCount_ += chunk.MessageCount();
  ++chunkCount_;
}

void FileWriter::AddChunkIndex(const ChunkBuilder& chunk, ChunkPlace& place) {
  // Pairs sort by channel id first, so the map is written in id order.
  std::sort(place.indexOffsets.begin(), place.indexOffsets.end());
  ByteWriter index(chunkIndexes_);
  index.Begin(Op::kChunkIndex);
  index.Put(chunk.StartTime());
  index.Put(chunk.EndTime());
  index.Put(place.start);
  index.Put(place.length);
  const std::size_t map = index.BeginLength();
  for (const auto& [channelId, offset] : place.indexOffsets) {
    index.Put(channelId);
    index.Put(offset);
  }
  index.EndLength(map);
  index.Put(place.indexLength);
  index.PutString(ChunkName(compressor_.Kind()));
  index.Put(place.compressedSize);
  index.Put(uint64_t{chunk.Records().size()});
  index.End();
}

std::string FileWriter::ContinueFrom(const FileWriter& earlier) {
  if (fd_ < 0) return fault_;
  out_.clear();
  // Schemas before the channels that name them.
  for (const auto* known : {&earlier.schemas_, &earlier.channels_}) {
    for (const auto& [id, record] : *known) out_.insert(out_.end(), record.begin(), record.end());
  }
  if (!WriteOut()) return fault_;
  // The maps are replaced, not merged, so this belongs before the first chunk. The copies put the
  // definitions in this file's summary too.
  schemas_ = earlier.schemas_;
  channels_ = earlier.channels_;
  return "";
}

std::string FileWriter::WriteMetadata(
    std::string_view name, const std::vector<std::pair<std::string, std::string>>& entries) {
  if (fd_ < 0) return fault_;
  out_.clear();
  ByteWriter w(out_);
  w.Begin(Op::kMetadata);
  w.PutString(name);
  const std::size_t map = w.BeginLength();
  for (const auto& [key, value] : entries) {
    w.PutString(key);
    w.PutString(value);
  }
  w.EndLength(map);
  w.End();
  // Both values are taken before WriteOut, which advances written_ and empties out_.
  const uint64_t offset = written_;
  const uint64_t length = out_.size();
  if (!WriteOut()) return fault_;
  ByteWriter index(metadataIndexes_);
  index.Begin(Op::kMetadataIndex);
  index.Put(offset);
  index.Put(length);
  index.PutString(name);
  index.End();
  ++metadataCount_;
  return "";
}

std::string FileWriter::Finish() {
  if (fd_ < 0) return fault_;
  out_.clear();
  ByteWriter w(out_);
  w.Begin(Op::kDataEnd);
  // The data section's CRC covers every byte before this record.
  w.Put(dataCrc_);
  w.End();
  // Data End takes 9 + 4 = 13 bytes, so with 1000 bytes written the summary starts at 1013.
  const uint64_t summaryStart = written_ + out_.size();

  struct Group {
    Op op;
    uint64_t start;
    uint64_t length;
  };
  std::vector<Group> groups;
  // Notes where a run of same-type records lies, for the summary offsets; a run that put nothing
  // gets none.
  const auto group = [&](Op op, auto&& put) {
    const uint64_t start = written_ + out_.size();
    put();
    const uint64_t length = written_ + out_.size() - start;
    if (length > 0) groups.push_back({op, start, length});
  };
  group(Op::kSchema, [&] {
    for (const auto& [id, record] : schemas_) w.PutBytes(record);
  });
  group(Op::kChannel, [&] {
    for (const auto& [id, record] : channels_) w.PutBytes(record);
  });
  group(Op::kStatistics, [&] {
    w.Begin(Op::kStatistics);
    w.Put(messageCount_);
    w.Put(static_cast<uint16_t>(schemas_.size()));
    w.Put(static_cast<uint32_t>(channels_.size()));
    w.Put(uint32_t{0});  // attachments
    w.Put(metadataCount_);
    w.Put(chunkCount_);
    w.Put(startTime_);
    w.Put(endTime_);
    const std::size_t map = w.BeginLength();
    for (const auto& [id, count] : channelCounts_) {
      w.Put(id);
      w.Put(count);
    }
    w.EndLength(map);
    w.End();
  });
  group(Op::kMetadataIndex, [&] { w.PutBytes(metadataIndexes_); });
  group(Op::kChunkIndex, [&] { w.PutBytes(chunkIndexes_); });

  const uint64_t summaryOffsetStart = written_ + out_.size();
  for (const Group& g : groups) {
    w.Begin(Op::kSummaryOffset);
    w.Put(static_cast<uint8_t>(g.op));
    w.Put(g.start);
    w.Put(g.length);
    w.End();
  }
  // The summary CRC runs up to the footer's own CRC field, so the footer's
  // length is written here, not filled in afterwards.
  w.Put(static_cast<uint8_t>(Op::kFooter));
  w.Put(uint64_t{kFooterContentSize});
  w.Put(summaryStart);
  w.Put(summaryOffsetStart);
  const std::size_t summaryAt = static_cast<std::size_t>(summaryStart - written_);
  w.Put(Crc32(std::span<const uint8_t>(out_).subspan(summaryAt)));
  w.PutBytes(kMagic);
  if (!WriteOut()) return fault_;
  // close can still report a failed write. fd_ is cleared before Fail so that the descriptor is
  // not closed twice.
  const bool closed = close(fd_) == 0;
  const int error = errno;
  fd_ = -1;
  if (!closed) return Fail(error);
  return "";
}

}  // namespace mcap
