/*
 * Turns one recording into another by three routes, chosen by the file names and options. An MCAP
 * file to an MCAP file is copied message by message, chunk for chunk; a pair with a CSV file in it
 * goes through sensor records, whose times are rebuilt from frame numbers; the third route replays
 * the input through the simulated robot, which writes the output as it runs. Options have to pass
 * the parser first, as it refuses pairs that a route would ignore. On each route the input is
 * opened or loaded before the output is created.
 */
#include "host/robothost/convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "host/mcap/chunk_builder.h"
#include "host/mcap/file_writer.h"
#include "host/mcap/mcap_replay.h"
#include "host/mcap/mcap_sink.h"
#include "host/mcap/reader.h"
#include "host/robot/csv_replay.h"
#include "host/robothost/options.h"
#include "host/sinks/csv_sink.h"
#include "host/sinks/progress.h"
#include "host/system/run.h"
#include "host/system/run_files.h"

namespace robothost {
namespace {

// A conversion was asked for: its progress shows from the first record.
constexpr std::chrono::milliseconds kProgressDelay{0};
constexpr int kExitBadFile = 2;
constexpr int kExitWriteFailed = 5;

// Copies the Schema, Channel and Message records of each whole chunk into
// a chunk of the output, which goes out once the input's chunk has been
// read whole; what the reader had not finished when it stopped is dropped.
class ChunkCopier : public mcap::Visitor {
 public:
  explicit ChunkCopier(mcap::FileWriter& out) : out_(out) {}

  std::string OnSchema(const mcap::Schema& schema) override {
    chunk_.AddSchema({schema.id, schema.name, schema.encoding, schema.data});
    return "";
  }
  std::string OnChannel(const mcap::Channel& channel, const mcap::Schema* schema) override {
    (void)schema;
    // Sorted by key and then value, so that unique, which compares neighbours by key alone, keeps
    // the smallest value of a key: {b,1}, {a,2}, {a,1} becomes {a,1}, {b,1}.
    std::vector<std::pair<std::string, std::string>> metadata = channel.metadata;
    std::sort(metadata.begin(), metadata.end());
    metadata.erase(std::unique(metadata.begin(), metadata.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   metadata.end());
    chunk_.AddChannel(
        {channel.id, channel.schemaId, channel.topic, channel.messageEncoding, metadata});
    return "";
  }
  std::string OnMessage(const mcap::MessageView& message) override {
    // AddMessage makes room and returns where the payload goes. The fixed fields lie just before
    // that address, so the copies below count back from it.
    uint8_t* data = chunk_.AddMessage(message.channelId, message.logTime, message.data.size());
    // An empty payload may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!message.data.empty()) std::memcpy(data, message.data.data(), message.data.size());
    // The builder writes sequence 0 and the log time as the publish time,
    // the recorder's own form; another writer's are kept.
    std::memcpy(data - mcap::kMessagePrefixSize + 2, &message.sequence, sizeof message.sequence);
    // The publish time is the last fixed field and ends where the payload begins.
    std::memcpy(data - sizeof message.publishTime, &message.publishTime,
                sizeof message.publishTime);
    // Kept apart from messages_ until the chunk is written, so that Messages() leaves out those of
    // a chunk that was cut short.
    ++pendingMessages_;
    return "";
  }
  // Records met outside a chunk wait in chunk_ and go out with the next chunk that ends, or with
  // the last Flush in CopyMcap.
  std::string OnChunkEnd() override { return Flush(); }

  // Writes what was read since the last chunk (messages outside chunks).
  std::string Flush() {
    if (chunk_.Empty()) return "";
    writeFault_ = out_.WriteChunk(chunk_);
    // Cleared whether or not the write worked, so that a failed chunk is not sent twice.
    chunk_.Clear();
    if (!writeFault_.empty()) return writeFault_;
    ++chunks_;
    messages_ += pendingMessages_;
    pendingMessages_ = 0;
    return "";
  }

  // Not empty when the output failed rather than the input; CopyMcap asks for it first, as the two
  // give different exit statuses.
  const std::string& WriteFault() const { return writeFault_; }
  uint64_t Chunks() const { return chunks_; }
  uint64_t Messages() const { return messages_; }

 private:
  mcap::FileWriter& out_;
  mcap::ChunkBuilder chunk_;
  std::string writeFault_;
  uint64_t chunks_ = 0;
  uint64_t messages_ = 0;
  uint64_t pendingMessages_ = 0;
};

// Lets mcap::Read drive a ChunkCopier, then judges in a fixed order: a failed write, a fault in
// the input, a fault on closing.
int CopyMcap(const ConvertOptions& options,
             const std::function<void(std::string_view)>& diagnostics) {
  const int fd = open(options.in.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // st_size serves as the input's length below, which needs a regular file. A directory can be
  // opened for reading, so it is caught by its mode.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = fd < 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : ESPIPE;
    if (fd >= 0) close(fd);
    diagnostics("robothost: convert: " + options.in + ": cannot read: " + std::strerror(error) +
                "\n");
    return kExitBadFile;
  }
  std::string error;
  // Created only once the input is open, so that a mistyped IN leaves an existing OUT as it was.
  std::unique_ptr<mcap::FileWriter> out =
      mcap::FileWriter::Create(options.out, options.compression, error);
  if (out == nullptr) {
    close(fd);
    diagnostics("robothost: convert: " + error + "\n");
    return kExitWriteFailed;
  }
  mcap::FdInput input(fd, static_cast<uint64_t>(st.st_size));
  ChunkCopier copier(*out);
  std::string fault = mcap::Read(input, copier);
  close(fd);
  if (!copier.WriteFault().empty()) {
    diagnostics("robothost: convert: " + copier.WriteFault() + "\n");
    return kExitWriteFailed;
  }
  // Without recover no half copy is left behind. The copier still refers to the writer, so nothing
  // may be flushed after the reset.
  if (!fault.empty() && !options.recover) {
    out.reset();
    unlink(options.out.c_str());
    diagnostics("robothost: convert: " + options.in + ": " + fault + "\n");
    return kExitBadFile;
  }
  // After a whole read, records behind the last chunk are still waiting and go out here. After a
  // fault chunk_ may hold part of a broken chunk, so it is dropped.
  if (fault.empty()) fault = copier.Flush();
  // Reached after an input fault too when recover is set, so that the shortened copy is closed
  // like a whole one. A fault on closing is reported ahead of one from the flush.
  if (const std::string closed = out->Finish(); !closed.empty() || !copier.WriteFault().empty()) {
    diagnostics("robothost: convert: " + (closed.empty() ? copier.WriteFault() : closed) + "\n");
    return kExitWriteFailed;
  }
  if (options.recover) {
    diagnostics("robothost: convert: " + options.out + ": " + std::to_string(copier.Chunks()) +
                " whole chunks, " + std::to_string(copier.Messages()) + " messages" +
                (fault.empty() ? std::string(" (the file was complete)")
                               : "; the rest dropped at " + options.in + ": " + fault) +
                "\n");
  }
  return 0;
}

// On failure the result is null and *count keeps its old value. ConvertRecords reads until Next
// returns false, hence Loop::kOnce.
std::unique_ptr<robot::RecordSource> LoadRecords(const std::string& path, std::size_t* count,
                                                 std::string& error) {
  if (mcap::IsMcapPath(path)) {
    auto replay = mcap::McapReplay::Load(path, robot::Loop::kOnce, error);
    if (replay != nullptr) *count = replay->RecordCount();
    return replay;
  }
  auto replay = robot::CsvReplay::Load(path, robot::Loop::kOnce, error);
  if (replay != nullptr) *count = replay->RecordCount();
  return replay;
}

// Without the objects: each record at the time of its frame numbers, 8 ms a
// frame from the first record's.
int ConvertRecords(const ConvertOptions& options,
                   const std::function<void(std::string_view)>& diagnostics) {
  std::string error;
  std::size_t count = 0;
  std::unique_ptr<robot::RecordSource> source = LoadRecords(options.in, &count, error);
  if (source == nullptr) {
    diagnostics("robothost: convert: " + error + "\n");
    return kExitBadFile;
  }
  std::unique_ptr<host::RecordSink> sink;
  if (mcap::IsMcapPath(options.out)) {
    // The standard channels, as a run's recording has them.
    mcap::RecordingInfo info;
    info.messages.standard = true;
    sink = mcap::McapSink::Create(options.out, options.compression, error, {}, {}, info);
  } else {
    sink = host::CsvSink::Create(options.out, error, options.layout);
  }
  if (sink == nullptr) {
    diagnostics("robothost: convert: " + error + "\n");
    return kExitWriteFailed;
  }
  host::Progress progress(count, kProgressDelay);
  robot::SensorRecord record;
  uint64_t done = 0;
  uint64_t micros = 0;
  uint32_t lastFrame = 0;
  std::string fault;
  while (fault.empty() && source->Next(record)) {
    // A record without entries takes the last frame number and so adds no time. Otherwise frames
    // 100 to 104 add 4 x 8000 = 32000 micros. The difference is cut to 32 bits, so a counter that
    // wraps from 4294967294 to 2 also gives 4 frames.
    const uint32_t frame = record.entries.empty() ? lastFrame : record.entries[0].frameNumber;
    if (done > 0)
      micros += uint64_t{static_cast<uint32_t>(frame - lastFrame)} * host::kFramePeriodMicros;
    lastFrame = frame;
    fault = sink->WriteRecord(record, micros);
    progress.Update(++done);
  }
  // Closed even after a failed write, but then the write's fault is the one reported.
  const std::string closed = sink->Close();
  progress.Finish();
  if (fault.empty()) fault = closed;
  if (!fault.empty()) {
    diagnostics("robothost: convert: " + fault + "\n");
    return kExitWriteFailed;
  }
  return 0;
}

// Through the whole robot under the simulated clock, every prompt answered;
// the console goes only to the recording.
int ConvertThroughObjects(const ConvertOptions& options,
                          const std::function<void(std::string_view)>& diagnostics) {
  std::string error;
  std::size_t count = 0;
  // Loaded to count the records and to refuse a bad file with status 2 before the robot starts.
  // The records are then dropped: the run gets the path, not the data.
  if (LoadRecords(options.in, &count, error) == nullptr) {
    diagnostics("robothost: convert: " + error + "\n");
    return kExitBadFile;
  }
  host::RunConfig config;
  config.clock = host::ClockMode::kVirtual;
  config.replay = options.in;
  (mcap::IsMcapPath(options.out) ? config.tap.mcap : config.tap.csv) = options.out;
  config.tap.csvLayout = options.layout;
  config.tap.mcapCompression = options.compression;
  config.consoleFd = host::RunConfig::kConsoleText;
  // One answer a record, and one for the prompt after the last.
  config.consoleText.assign(count + 1, '\n');
  config.consoleOut = [](std::string_view) {};
  config.diagnostics = diagnostics;
  config.tap.progress = true;
  config.tap.progressTotal = count;
  config.tap.progressDelay = kProgressDelay;
  return host::ExitCode(host::RunSystem(config));
}

// The text has to be longer than the ending, so a file named just ".mcap" does not match, and the
// subtraction cannot go below zero.
bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Options and file names may come in any order, so rules that depend on OUT's extension or on two
// options together wait until the loop is done. A repeated option overwrites the earlier value.
std::optional<ConvertOptions> ParseConvertOptions(const std::vector<std::string>& args,
                                                  std::string& error) {
  ConvertOptions o;
  std::vector<std::string> files;
  // Both options have defaults, so their values cannot show whether the user named them; these
  // flags can.
  bool compressionGiven = false;
  bool layoutGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--recover") {
      o.recover = true;
    } else if (arg == "--through-objects") {
      o.throughObjects = true;
    } else if (arg == "--mcap-compression" || arg.rfind("--mcap-compression=", 0) == 0) {
      std::string text;
      // An argument longer than the bare name has its value after the "=". Otherwise the next
      // argument is taken, whatever it looks like, and ++i keeps the loop from reading it again;
      // at the end of args text stays empty.
      if (arg.size() > std::strlen("--mcap-compression")) {
        text = arg.substr(std::strlen("--mcap-compression="));
      } else if (i + 1 < args.size()) {
        text = args[++i];
      }
      const std::optional<mcap::Compression> compression = mcap::OfOptionName(text);
      if (!compression) {
        error = "convert: --mcap-compression needs none, zstd or lz4, not '" + text + "'";
        return std::nullopt;
      }
      o.compression = *compression;
      compressionGiven = true;
    } else if (arg == "--csv-layout" || arg.rfind("--csv-layout=", 0) == 0) {
      std::string text;
      if (arg.size() > std::strlen("--csv-layout")) {
        text = arg.substr(std::strlen("--csv-layout="));
      } else if (i + 1 < args.size()) {
        text = args[++i];
      }
      if (!ParseLayout(text, &o.layout)) {
        error = "convert: --csv-layout needs long or wide, not '" + text + "'";
        return std::nullopt;
      }
      layoutGiven = true;
    } else if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
      // A lone "--" or a name with a single dash does not get here: it counts as a file.
      error = "convert: unknown option '" + arg + "' (see convert --help)";
      return std::nullopt;
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) {
    error = "convert needs IN and OUT, two files (see convert --help)";
    return std::nullopt;
  }
  o.in = files[0];
  o.out = files[1];
  const bool mcapOut = EndsWith(o.out, ".mcap");
  if (compressionGiven && !mcapOut) {
    error = "convert: --mcap-compression goes with an MCAP output (OUT.mcap)";
    return std::nullopt;
  }
  if (layoutGiven && mcapOut) {
    error = "convert: --csv-layout goes with a CSV output";
    return std::nullopt;
  }
  // CopyMcap is the one route that looks at recover, and Convert takes it only for two MCAP paths.
  if (o.recover && (!EndsWith(o.in, ".mcap") || !mcapOut)) {
    error = "convert: --recover copies an MCAP file to an MCAP file (IN.mcap OUT.mcap)";
    return std::nullopt;
  }
  if (o.recover && o.throughObjects) {
    error = "convert: --recover and --through-objects do not go together";
    return std::nullopt;
  }
  // The output is created before an MCAP copy reads its input, so the same file in both places
  // could be lost before it was copied.
  if (std::string same = host::CheckOutputsApart({{o.in, o.in}}, {{o.out, o.out}}); !same.empty()) {
    error = "convert: " + same;
    return std::nullopt;
  }
  return o;
}

// throughObjects is tested first, as it applies to both forms. What reaches ConvertRecords has a
// CSV file on at least one side; CSV to CSV can change the layout.
int Convert(const ConvertOptions& options,
            const std::function<void(std::string_view)>& diagnostics) {
  if (options.throughObjects) return ConvertThroughObjects(options, diagnostics);
  if (mcap::IsMcapPath(options.in) && mcap::IsMcapPath(options.out)) {
    return CopyMcap(options, diagnostics);
  }
  return ConvertRecords(options, diagnostics);
}

// The defaults of ConvertOptions and the exit statuses above are repeated here by hand and have to
// be changed together.
std::string ConvertHelpText() {
  return "Usage: robothost convert [OPTION]... IN OUT\n"
         "Writes the records of IN to OUT, each a CSV file or an MCAP file (.mcap), without\n"
         "running the objects; an MCAP file to an MCAP file is copied whole, console and all.\n"
         "A progress line goes to standard error when it is a terminal.\n"
         "\n"
         "  --mcap-compression none|zstd|lz4\n"
         "                      how OUT.mcap's chunks are compressed (default: zstd)\n"
         "  --csv-layout long|wide\n"
         "                      a CSV OUT's form (default: long; see robothost --help)\n"
         "  --through-objects   replay IN through the whole robot, every prompt answered,\n"
         "                      so that OUT.mcap holds the console's report too\n"
         "  --recover           IN.mcap was cut short (a crash, a full disk): copy every\n"
         "                      whole chunk and close OUT.mcap with a summary\n"
         "\n"
         "Exit status: 0 when OUT was written; 2 for a bad option or an IN that cannot be\n"
         "read or is refused; 5 when OUT could not be written.\n";
}

}  // namespace robothost
