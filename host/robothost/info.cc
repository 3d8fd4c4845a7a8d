/*
 * Reads one recording and tells what it holds, as text or as JSON. Info opens the file, has an
 * MCAP or a CSV reader fill a Report, and hands that to one of two writers, so the Report is what
 * the two halves share. For MCAP a visitor counts while the file is being read, so a damaged file
 * still reports what came before the fault; a CSV file is loaded whole or refused. An empty fault
 * is what makes a report complete.
 */
#include "host/robothost/info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>

#include "host/mcap/format.h"
#include "host/mcap/mcap_replay.h"
#include "host/mcap/reader.h"
#include "host/robot/csv_replay.h"
#include "host/robot/robot_model.h"
#include "host/ros/channel_model.h"
#include "host/ros/messages.h"
#include "host/sinks/record_sink.h"
#include "host/system/time_origin.h"

namespace robothost {
namespace {

using robot::kWideFixedColumns;

// One line of the channel (MCAP) or primitive (CSV) table.
struct Row {
  std::string topic;  // MCAP only
  std::string schema;
  std::string locator;
  // Empty when the robot's model has no such locator.
  std::string name;
  std::string unit;
  uint64_t messages = 0;  // MCAP only
  uint64_t records = 0;   // records that have the primitive
};

// What both forms report.
struct Report {
  // For CSV the text carries the layout too, "CSV, long" or "CSV, wide"; the writers tell the
  // kinds apart by comparing with "MCAP".
  std::string format;  // "MCAP" or "CSV"
  uint64_t size = 0;
  std::string fault;  // empty: the file is complete and sound
  uint64_t records = 0;
  // This and the next three hold a value only when records is not 0.
  uint64_t firstRecord = 0;
  uint64_t lastRecord = 0;
  uint64_t firstMicros = 0;  // of the first record's frame 0
  uint64_t lastMicros = 0;   // of the last record's frame 0
  std::vector<Row> rows;
  mcap::Structure structure;  // MCAP only
  uint64_t messages = 0;      // MCAP only
  // The recording's time origin, when it names one (MCAP only): its log
  // times are then dates, and the robot's clock is theirs less the origin.
  std::optional<uint64_t> originNanos;
  // Log times as the file has them, origin included, used for the dates alone.
  uint64_t firstLogNanos = 0;
  uint64_t lastLogNanos = 0;
};

// Turns the reader's callbacks into rows and counts. It relies on their order: a message before
// its channel adds to the total alone, and a sensor frame before the origin keeps its log time
// unreduced.
class Tally : public mcap::Visitor {
 public:
  explicit Tally(Report& report) : report_(report) {}

  std::string OnChannel(const mcap::Channel& channel, const mcap::Schema* schema) override {
    Row row;
    row.topic = channel.topic;
    row.schema = schema != nullptr ? schema->name : "";
    for (const auto& [key, value] : channel.metadata) {
      if (key == ros::kLocatorKey) row.locator = value;
      if (key == ros::kUnitKey) row.unit = value;
    }
    if (const robot::Primitive* primitive = robot::FindPrimitive(row.locator)) {
      row.name = primitive->name;
    }
    // Ids may have gaps: if id 5 comes first, the table grows to six slots and the other five stay
    // 0, for no row.
    if (rowOf_.size() <= channel.id) rowOf_.resize(std::size_t{channel.id} + 1, 0);
    report_.rows.push_back(row);
    // Taken after the push, so the size is the new row's index plus 1, and the first row is stored
    // as 1.
    rowOf_[channel.id] = report_.rows.size();
    // Kept as long as rowOf_, so that the bounds test in OnMessage serves for both.
    sensor_.resize(rowOf_.size(), false);
    sensor_[channel.id] = row.schema == ros::kSensorFrameType;
    return "";
  }

  std::string OnMetadata(
      std::string_view name,
      const std::vector<std::pair<std::string_view, std::string_view>>& entries) override {
    if (name != mcap::kRunMetadataName) return "";
    for (const auto& [key, value] : entries) {
      uint64_t nanos = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), nanos);
      // The whole value has to be a number that fits 64 bits: "12x" stops short of the end and is
      // passed over, as is one too large.
      if (key == mcap::kTimeOriginKey && error == std::errc() &&
          end == value.data() + value.size()) {
        report_.originNanos = nanos;
      }
    }
    return "";
  }

  std::string OnMessage(const mcap::MessageView& message) override {
    ++report_.messages;
    const std::size_t row = message.channelId < rowOf_.size() ? rowOf_[message.channelId] : 0;
    if (row == 0) return "";
    Row& r = report_.rows[row - 1];
    // Raised before the remainder test below, so messages 1, 5 and 9 of a sensor channel each
    // start an entry: nine messages make 3 records.
    ++r.messages;
    ros::SensorFrame frame;
    if (!sensor_[message.channelId] || !ros::DecodeSensorFrame(message.data, frame).empty()) {
      return "";
    }
    // Several messages carry the same record number, so a record is counted when the number
    // changes: 7, 7, 7, 8 makes 2. The test for 0 lets a first record numbered 0 count, as
    // lastRecord starts at 0.
    if (report_.records == 0 || frame.record != report_.lastRecord) {
      // The robot's clock counts from the origin; a log time before it is
      // the file's own fault, shown as it is.
      const uint64_t origin = report_.originNanos.value_or(0);
      // With an origin of 1000000000 ns, a log time of 1032000000 gives 32000000 ns, stored as
      // 32000 micros.
      const uint64_t clock = message.logTime >= origin ? message.logTime - origin : message.logTime;
      if (report_.records == 0) {
        report_.firstRecord = frame.record;
        report_.firstMicros = clock / 1000;
        report_.firstLogNanos = message.logTime;
      }
      ++report_.records;
      report_.lastRecord = frame.record;
      report_.lastMicros = clock / 1000;
      report_.lastLogNanos = message.logTime;
    }
    // A record's entry has four frames: it is counted at its first.
    if (r.messages % robot::kFramesPerEntry == 1) ++r.records;
    return "";
  }

 private:
  Report& report_;
  std::vector<std::size_t> rowOf_;  // per channel id, 1 + its row, or 0
  std::vector<bool> sensor_;        // per channel id: a SensorFrame channel
};

void ReadMcap(int fd, uint64_t size, Report& report) {
  report.format = "MCAP";
  mcap::FdInput input(fd, size);
  Tally tally(report);
  report.fault = mcap::Read(input, tally, report.structure);
}

// Uses fd to look at the first bytes and path for the load. A refused file keeps its size, format
// and fault but gets no rows.
void ReadCsv(const std::string& path, int fd, Report& report) {
  char start[kWideFixedColumns.size() + 1] = {};
  const ssize_t got = pread(fd, start, sizeof start, 0);
  // The buffer has room for the fixed columns and the comma after them. A short file or a failed
  // read gives a shorter view, which cannot match and counts as long.
  const std::string_view begun(start, got > 0 ? static_cast<std::size_t>(got) : 0);
  report.format = begun == std::string(kWideFixedColumns) + "," ? "CSV, wide" : "CSV, long";
  std::string error;
  const auto replay = robot::CsvReplay::Load(path, robot::Loop::kOnce, error);
  if (replay == nullptr) {
    // "PATH:LINE: what" or "PATH: what": the fault without the path.
    report.fault = error.substr(std::min(error.size(), path.size() + 1));
    // For "a.csv" six characters were cut: "a.csv:3: bad" leaves "3: bad", while "a.csv: bad"
    // leaves a leading space, removed here.
    if (!report.fault.empty() && report.fault[0] == ' ') report.fault.erase(0, 1);
    return;
  }
  // Rows have to stay in the order of Locators(), as an entry's locatorIndex finds its row below.
  for (const std::string& locator : replay->Locators()) {
    Row row;
    row.locator = locator;
    if (const robot::Primitive* primitive = robot::FindPrimitive(locator)) {
      row.name = primitive->name;
      row.unit = primitive->unit;
    }
    report.rows.push_back(row);
  }
  // Frame numbers count the robot's frames from its start, 8 ms each.
  robot::SensorRecord record;
  uint64_t micros = 0;
  uint32_t lastFrame = 0;
  while (replay->Next(record)) {
    const uint32_t frame = record.entries[0].frameNumber;
    if (report.records == 0) {
      report.firstRecord = record.record;
      // The clock starts at the first frame's own time, not at 0: frame 1000 gives 8000000 micros.
      micros = uint64_t{frame} * host::kFramePeriodMicros;
      report.firstMicros = micros;
    } else {
      // The step is taken in 32 bits, so a frame counter that wraps still moves time forward,
      // while micros goes on in 64 bits.
      micros += uint64_t{static_cast<uint32_t>(frame - lastFrame)} * host::kFramePeriodMicros;
    }
    lastFrame = frame;
    ++report.records;
    report.lastRecord = record.record;
    report.lastMicros = micros;
    for (const robot::Entry& entry : record.entries) ++report.rows[entry.locatorIndex].records;
  }
}

// The fraction is padded to six digits, so 32000 gives 0.032000. Json writes the text unquoted, as
// a number.
std::string Seconds(uint64_t micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64, micros / 1'000'000,
                micros % 1'000'000);
  return text;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and would
        // look like control characters without the cast.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Both times are those of first frames, so the last record's own length is added: one record alone
// lasts kRecordPeriodMicros, not 0.
uint64_t DurationMicros(const Report& report) {
  return report.records == 0 ? 0
                             : report.lastMicros - report.firstMicros + host::kRecordPeriodMicros;
}

std::string Text(const std::string& path, const Report& report) {
  std::string out;
  // Pads labels to 13 columns. The count is unsigned, so a label must not be longer than that;
  // "compression:" has 12 and leaves one space.
  const auto line = [&out](std::string_view label, const std::string& value) {
    out.append(label).append(13 - label.size(), ' ').append(value).append("\n");
  };
  line("file:", path);
  line("format:", report.format);
  line("size:", std::to_string(report.size) + " bytes");
  const bool mcapFile = report.format == "MCAP";
  const mcap::Structure& s = report.structure;
  if (report.fault.empty()) {
    std::string what = "yes";
    if (mcapFile) {
      // A CRC of 0 stands for none in the file.
      what += s.dataCrc != 0 ? ", data CRC " + Hex(s.dataCrc) + " checked" : ", no data CRC";
      what += s.summary ? ", summary" : ", no summary";
      if (s.summary) {
        what += s.summaryCrc != 0 ? " with CRC " + Hex(s.summaryCrc) + " checked" : " without CRC";
      }
    }
    line("complete:", what);
  } else {
    line("complete:", "no: " + report.fault);
  }
  line("records:", report.records == 0 ? "0"
                                       : std::to_string(report.records) + ", record " +
                                             std::to_string(report.firstRecord) + " to " +
                                             std::to_string(report.lastRecord));
  if (report.records != 0) {
    line("time:", Seconds(report.firstMicros) + " s to " + Seconds(report.lastMicros) +
                      " s on the robot's clock (first frames of the first and last records)");
    line("duration:", Seconds(DurationMicros(report)) + " s");
  }
  // Without an origin, as with a CSV file, no date can be given; with an origin but no records,
  // only the start is known.
  if (!report.originNanos) {
    line("real dates:", "unknown: the recording has no time origin");
  } else if (report.records == 0) {
    line("real dates:", "from " + host::FormatIso8601(*report.originNanos));
  } else {
    line("real dates:", host::FormatIso8601(report.firstLogNanos) + " to " +
                            host::FormatIso8601(report.lastLogNanos) + " (the run began " +
                            host::FormatIso8601(*report.originNanos) + ")");
  }
  if (mcapFile) {
    std::string compression;
    // Chunks without compression have an empty name, shown as none: "zstd (12 chunks), none (1
    // chunk)".
    for (const auto& [name, chunks] : s.compressions) {
      if (!compression.empty()) compression += ", ";
      compression += (name.empty() ? std::string("none") : name) + " (" + std::to_string(chunks) +
                     (chunks == 1 ? " chunk)" : " chunks)");
    }
    line("compression:", compression.empty() ? "no chunks" : compression);
    line("messages:", std::to_string(report.messages));
    line("channels:", std::to_string(report.rows.size()));
    for (const Row& row : report.rows) {
      out += "  " + row.topic + "  " + (row.schema.empty() ? "(no schema)" : row.schema) + "  " +
             std::to_string(row.messages) + " messages";
      if (!row.locator.empty()) out += "  " + row.locator;
      if (!row.unit.empty()) out += "  " + row.unit;
      out += "\n";
    }
  } else {
    line("primitives:", std::to_string(report.rows.size()));
    for (const Row& row : report.rows) {
      out += "  " + row.locator + "  " + (row.name.empty() ? "(not in the model)" : row.name) +
             "  " + std::to_string(row.records) + " records";
      if (!row.unit.empty()) out += "  " + row.unit;
      out += "\n";
    }
  }
  return out;
}

// Keys for record numbers, times and dates are left out when there is nothing to put in them,
// while fault, origin and the CRCs are written as null.
std::string Json(const std::string& path, const Report& report) {
  const bool mcapFile = report.format == "MCAP";
  const mcap::Structure& s = report.structure;
  std::string out = "{\"file\":" + Quoted(path) +
                    ",\"format\":" + Quoted(mcapFile ? "mcap" : "csv") +
                    ",\"size\":" + std::to_string(report.size);
  out += ",\"complete\":" + std::string(report.fault.empty() ? "true" : "false");
  out += ",\"fault\":" + (report.fault.empty() ? std::string("null") : Quoted(report.fault));
  out += ",\"records\":" + std::to_string(report.records);
  if (report.records != 0) {
    out += ",\"first_record\":" + std::to_string(report.firstRecord) +
           ",\"last_record\":" + std::to_string(report.lastRecord) +
           ",\"first_time\":" + Seconds(report.firstMicros) +
           ",\"last_time\":" + Seconds(report.lastMicros) +
           ",\"duration\":" + Seconds(DurationMicros(report));
  }
  out += ",\"origin\":" +
         (report.originNanos ? Quoted(host::FormatIso8601(*report.originNanos)) : "null");
  if (report.originNanos && report.records != 0) {
    out += ",\"first_date\":" + Quoted(host::FormatIso8601(report.firstLogNanos)) +
           ",\"last_date\":" + Quoted(host::FormatIso8601(report.lastLogNanos));
  }
  if (mcapFile) {
    out += ",\"chunks\":" + std::to_string(s.chunks) + ",\"compression\":{";
    for (std::size_t i = 0; i < s.compressions.size(); ++i) {
      const auto& [name, chunks] = s.compressions[i];
      out +=
          (i == 0 ? "" : ",") + Quoted(name.empty() ? "none" : name) + ":" + std::to_string(chunks);
    }
    out += "},\"data_crc\":" + (s.dataCrc != 0 ? Quoted(Hex(s.dataCrc)) : std::string("null"));
    out += ",\"summary\":" + std::string(s.summary ? "true" : "false");
    out +=
        ",\"summary_crc\":" + (s.summaryCrc != 0 ? Quoted(Hex(s.summaryCrc)) : std::string("null"));
    out += ",\"messages\":" + std::to_string(report.messages) + ",\"channels\":[";
    for (std::size_t i = 0; i < report.rows.size(); ++i) {
      const Row& row = report.rows[i];
      out += std::string(i == 0 ? "" : ",") + "{\"topic\":" + Quoted(row.topic) +
             ",\"schema\":" + Quoted(row.schema) + ",\"messages\":" + std::to_string(row.messages);
      if (!row.locator.empty()) out += ",\"locator\":" + Quoted(row.locator);
      if (!row.unit.empty()) out += ",\"unit\":" + Quoted(row.unit);
      out += "}";
    }
  } else {
    out += ",\"primitives\":[";
    for (std::size_t i = 0; i < report.rows.size(); ++i) {
      const Row& row = report.rows[i];
      out += std::string(i == 0 ? "" : ",") + "{\"locator\":" + Quoted(row.locator) +
             ",\"name\":" + (row.name.empty() ? std::string("null") : Quoted(row.name)) +
             ",\"records\":" + std::to_string(row.records) +
             ",\"unit\":" + (row.unit.empty() ? std::string("null") : Quoted(row.unit)) + "}";
    }
  }
  // Closes the array that either branch left open, channels or primitives, and then the object.
  return out + "]}\n";
}

}  // namespace

std::optional<InfoOptions> ParseInfoOptions(const std::vector<std::string>& args,
                                            std::string& error) {
  InfoOptions o;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (arg == "--json") {
      o.json = true;
    } else if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
      error = "info: unknown option '" + arg + "' (see info --help)";
      return std::nullopt;
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 1) {
    error = "info needs one FILE (see info --help)";
    return std::nullopt;
  }
  o.file = files[0];
  return o;
}

// Returns nothing, with complete untouched, only when the file cannot be opened or is not a
// regular one. A damaged or refused file still gets a report, with complete false and the fault in
// it.
std::optional<std::string> Info(const InfoOptions& options, bool& complete, std::string& error) {
  const std::string& path = options.file;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int reason = fd < 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : ESPIPE;
    if (fd >= 0) close(fd);
    error = path + ": cannot read: " + std::strerror(reason);
    return std::nullopt;
  }
  Report report;
  report.size = static_cast<uint64_t>(st.st_size);
  if (mcap::IsMcapPath(path)) {
    ReadMcap(fd, report.size, report);
  } else {
    ReadCsv(path, fd, report);
  }
  close(fd);
  complete = report.fault.empty();
  return options.json ? Json(path, report) : Text(path, report);
}

// The exit statuses named here are for the caller to derive from complete and from an empty
// result; Info returns none itself.
std::string InfoHelpText() {
  return "Usage: robothost info [--json] FILE\n"
         "Tells what a recording holds, a CSV file or an MCAP file (.mcap): its records\n"
         "(count, first and last number and time, duration), its primitives or channels\n"
         "with their counts, units and schemas, compression, size, and whether the file\n"
         "is complete (for MCAP: its summary and CRCs). Times are on the robot's clock.\n"
         "\n"
         "  --json              one JSON object instead of text\n"
         "\n"
         "Exit status: 0 when the file was read whole; 1 when it is incomplete or refused\n"
         "(the report tells how far it was read); 2 when it cannot be read at all.\n";
}

}  // namespace robothost
