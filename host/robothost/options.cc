/*
 * Turns robothost's argument list into an Options value, driven by one table of rows that also
 * yields the help text here and is handed out for other documents. The parser finds the row for an
 * argument, takes its value from after '=' or from the next argument, and calls the row's apply
 * function, which checks the value and stores it, or words the complaint. Requirements and
 * conflicts between options are checked only once the whole list is read, so the order of options
 * does not matter to them. The first fault ends the parse with one message and no Options.
 */
#include "host/robothost/options.h"

#include <charconv>
#include <cmath>
#include <map>

#include "host/mcap/compression.h"

namespace robothost {
namespace {

// DDS domain identifiers that map to ports.
constexpr uint64_t kMaxDdsDomain = 230;
// Each client may hold a few MiB of queued messages (README, "Watching a
// run live"): this keeps the most the server can hold within reason.
constexpr uint64_t kMaxServeClients = 256;
// A day: more than any entry needs, and far from overflowing microseconds.
constexpr uint64_t kMaxWatchdogSeconds = 86400;
// A year: far from overflowing nanoseconds.
constexpr uint64_t kMaxSplitSeconds = 366 * 86400;
// Slower than this a record comes less than once in three seconds; faster,
// the host's timers cannot keep up with the clock.
constexpr double kMinRate = host::kMinRunRate;
constexpr double kMaxRate = host::kMaxRunRate;

// --help: the column the options' texts start in, and the widest line.
constexpr size_t kHelpColumn = 22;
constexpr size_t kHelpWidth = 79;

// The whole text must be digits: from_chars takes no leading space or plus sign, nor a minus for
// an unsigned type, and ptr == end refuses "12x". In that last case *out already holds 12, so a
// caller must not use it after false. A number too large for 64 bits also gives false.
bool ParseNumber(const std::string& text, uint64_t* out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && ptr == end;
}

// The complaint starts with a verb because ParseOptions puts the option's name before it: "--seed
// needs a whole number, not 'x'". The other complaints in the table follow the same form.
bool WholeNumber(const std::string& text, uint64_t* out, std::string& why) {
  if (ParseNumber(text, out)) return true;
  why = "needs a whole number, not '" + text + "'";
  return false;
}

// For "0" the zero has been stored by the time false is returned; ParseOptions then drops the
// whole Options, so it is not seen.
bool PositiveNumber(const std::string& text, uint64_t* out, std::string& why) {
  if (ParseNumber(text, out) && *out > 0) return true;
  why = "needs a positive whole number, not '" + text + "'";
  return false;
}

// The text must be longer than the ending: "a.mcap" matches, while a file named just ".mcap" does
// not and is taken as CSV. Letter case counts.
bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// [ADDR:]PORT, with an IPv6 address in brackets ("[::1]:8765"). The address
// is resolved when the server listens.
bool ParseServe(const std::string& text, std::string* address, uint16_t* port) {
  // Without a colon the whole text is the port and *address keeps what it held. The split is at
  // the last colon, so "[::1]:8765" gives "[::1]" and "8765", and the brackets are then taken off.
  std::string portText = text;
  if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
      // An IPv6 address without brackets is refused, because its last group could not be told from
      // a port: "::1:8765" leaves the host "::1", which still has colons.
      return false;
    }
    // ":8765" and "[]:8765" are refused rather than read as the default address, which is had by
    // leaving out the colon too.
    if (host.empty()) return false;
    *address = host;
    portText = text.substr(colon + 1);
  }
  uint64_t number = 0;
  // The port is parsed as 64 bits and compared before it is narrowed, so 65536 is refused instead
  // of becoming 0. Port 0 itself passes.
  if (!ParseNumber(portText, &number) || number > UINT16_MAX) return false;
  *port = static_cast<uint16_t>(number);
  return true;
}

// The fixed format has no exponent, so "1e2" stops at the 'e' and fails the ptr == end test.
// from_chars does read "inf" and "nan", which isfinite turns away. A negative number passes here
// and is left to the caller's range check.
bool ParseRate(const std::string& text, double* out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out, std::chars_format::fixed);
  return ec == std::errc() && ptr == end && std::isfinite(*out);
}

// A whole number of bytes, or of KiB, MiB or GiB with K, M or G after it.
bool ParseSize(std::string text, uint64_t* out) {
  unsigned shift = 0;
  if (!text.empty()) {
    const char unit = text.back();
    // A capital K, M or G is removed and becomes a shift; other endings, "k" included, stay in the
    // text and make ParseNumber fail. "4K" gives 4 << 10 = 4096, and "K" alone leaves an empty
    // text, which is refused.
    shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
    if (shift != 0) text.pop_back();
  }
  uint64_t number = 0;
  // The limit is shifted down rather than the number up, so the test itself cannot overflow. With
  // G the largest number let through is UINT64_MAX >> 30 = 17179869183.
  if (!ParseNumber(text, &number) || number == 0 || number > (UINT64_MAX >> shift)) return false;
  *out = number << shift;
  return true;
}

// Returns true so that a row can store its text and report success in one expression. It does not
// test for an empty value, since ParseOptions refuses one before it calls a row.
bool Keep(const std::string& value, std::string* to) {
  *to = value;
  return true;
}

}  // namespace

// Kept out of the unnamed namespace, so it can be linked from other files. *out is left alone when
// the word is neither of the two.
bool ParseLayout(std::string_view text, robot::CsvLayout* out) {
  if (text == "long") {
    *out = robot::CsvLayout::kLong;
  } else if (text == "wide") {
    *out = robot::CsvLayout::kWide;
  } else {
    return false;
  }
  return true;
}

namespace {

constexpr OptionSpec kOptions[] = {
    {"--fast", "", "", Arity::kFlag, ValueKind::kNone, "",
     "run on a simulated clock that moves 32\u00a0ms a record without waiting: reproducible "
     "runs (default: real time, a record every 32\u00a0ms)",
     [](const std::string&, Options& o, std::string&) {
       o.run.clock = host::ClockMode::kVirtual;
       return true;
     }},
    {"--rate", "", "X", Arity::kOnce, ValueKind::kText, "",
     "real time at X times the speed: 2 makes a record every 16\u00a0ms, 0.5 every 64\u00a0ms "
     "(default: 1)",
     [](const std::string& v, Options& o, std::string& why) {
       if (ParseRate(v, &o.run.rate) && o.run.rate >= kMinRate && o.run.rate <= kMaxRate) {
         return true;
       }
       // The range is written out here and in the help of --rate and --control, while the test
       // uses the constants from host. A change to those constants needs these texts changed as
       // well.
       why = "needs a number from 0.01 to 100, not '" + v + "'";
       return false;
     }},
    {"--control", "", "FILE", Arity::kOnce, ValueKind::kFile, "",
     "steer the run with the commands of FILE (a FIFO), one a line: pause, resume, step N "
     "(N frames of 8\u00a0ms, then paused), seek T (a replay, to T seconds after its first "
     "record), rate X (the real-time speed, 0.01 to 100)",
     [](const std::string& v, Options& o, std::string&) { return Keep(v, &o.run.control); }},
    {"--start-paused", "", "", Arity::kFlag, ValueKind::kNone, "",
     "stop the clock once the robot has booted, before its first record: --control (or a "
     "viewer) lets it go on",
     [](const std::string&, Options& o, std::string&) { return o.run.startPaused = true; }},
    {"--records", "", "N", Arity::kOnce, ValueKind::kText, "",
     "show N reports, then shut down in order (default: no limit)",
     [](const std::string& v, Options& o, std::string& why) {
       return PositiveNumber(v, &o.run.recordLimit, why);
     }},
    {"--replay", "", "FILE", Arity::kOnce, ValueKind::kFile, "",
     "publish the records of a CSV file, or of an MCAP file (FILE.mcap), instead of the "
     "synthetic robot",
     [](const std::string& v, Options& o, std::string&) { return Keep(v, &o.run.replay); }},
    {"--loop", "", "", Arity::kFlag, ValueKind::kNone, "",
     "with --replay: start again at the end of the file",
     [](const std::string&, Options& o, std::string&) { return o.run.loop = true; }},
    {"--record", "", "FILE", Arity::kRepeated, ValueKind::kFile, "",
     "also write every published record to a CSV file, or to an MCAP file for ROS 2 tools if "
     "FILE ends in .mcap (one of each may be given)",
     [](const std::string& v, Options& o, std::string& why) {
       // The file name's extension says the format; one file of each.
       std::string& to = EndsWith(v, ".mcap") ? o.run.tap.mcap : o.run.tap.csv;
       // The row's arity lets --record come any number of times, so the limit is kept here. An
       // empty string means not yet given: "a.csv" and "b.mcap" fill different fields, while a
       // second CSV name finds its field taken.
       if (!to.empty()) {
         why = "takes one CSV file and one .mcap file, not two of a kind";
         return false;
       }
       return Keep(v, &to);
     }},
    {"--mcap-compression", "", "none|zstd|lz4", Arity::kOnce, ValueKind::kChoice, "none zstd lz4",
     "how the MCAP file's chunks are compressed (default: zstd)",
     [](const std::string& v, Options& o, std::string& why) {
       // The parser decides by OfOptionName and does not read the row's choices, which serve the
       // completion. A new compression therefore has to be added to the choices, the help and the
       // complaint too.
       const std::optional<mcap::Compression> compression = mcap::OfOptionName(v);
       if (!compression) {
         why = "needs none, zstd or lz4, not '" + v + "'";
         return false;
       }
       o.run.tap.mcapCompression = *compression;
       return true;
     }},
    {"--standard-channels", "", "on|off", Arity::kOnce, ValueKind::kChoice, "on off",
     "whether the MCAP recording and the live server carry, besides the robot's own channels, "
     "the standard ROS 2 ones: /joint_states, /joint_commands, /imu, /range/NAME, "
     "/robot_description, /tf_static, /tf, and /clock under --fast (default: on)",
     [](const std::string& v, Options& o, std::string& why) {
       if (v == "on" || v == "off") {
         o.run.tap.standardChannels = v == "on";
         return true;
       }
       why = "needs on or off, not '" + v + "'";
       return false;
     }},
    {"--csv-layout", "", "long|wide", Arity::kOnce, ValueKind::kChoice, "long wide",
     "the CSV recording's form: a row per primitive and frame (long, the default), or a row "
     "per frame with a time column and a column per primitive field (wide, which plotting "
     "tools read as it is); --replay reads both",
     [](const std::string& v, Options& o, std::string& why) {
       if (ParseLayout(v, &o.run.tap.csvLayout)) return true;
       why = "needs long or wide, not '" + v + "'";
       return false;
     }},
    {"--split-size", "", "SIZE", Arity::kOnce, ValueKind::kText, "",
     "a recording continues in a next file (FILE_1.mcap, FILE_2.mcap, ..., or FILE_1.csv, ...) "
     "once its file has SIZE bytes (K, M, G after it: KiB, MiB, GiB); each file is complete",
     [](const std::string& v, Options& o, std::string& why) {
       if (ParseSize(v, &o.run.tap.splitBytes)) return true;
       why = "needs a positive size in bytes (K, M or G after it: 1024, 1024^2, 1024^3), not '" +
             v + "'";
       return false;
     }},
    {"--split-duration", "", "S", Arity::kOnce, ValueKind::kText, "",
     "the same once a file's records span S\u00a0seconds",
     [](const std::string& v, Options& o, std::string& why) {
       // The number goes straight into the options and is compared afterwards. The most allowed is
       // 366 * 86400 = 31622400 seconds, about 3.2e16 nanoseconds, which fits 64 bits.
       if (!PositiveNumber(v, &o.run.tap.splitSeconds, why)) return false;
       if (o.run.tap.splitSeconds <= kMaxSplitSeconds) return true;
       why = "takes at most " + std::to_string(kMaxSplitSeconds) + " seconds";
       return false;
     }},
    {"--time-origin", "", "now|DATE|SECONDS", Arity::kOnce, ValueKind::kText, "",
     "the date and time the run's clock starts at, which every recorded and served message's "
     "time is counted from: now (the default; a replayed MCAP file keeps the one it was "
     "recorded with), an ISO\u00a08601 date and time such as 2026-01-01T00:00:00Z, or seconds "
     "since 1970; with --fast and a fixed date a recording is the same byte for byte from run "
     "to run",
     [](const std::string& v, Options& o, std::string& why) {
       const std::optional<host::TimeOrigin> origin = host::ParseTimeOrigin(v);
       if (!origin) {
         why =
             "needs now, a date and time such as 2026-01-01T00:00:00Z, or seconds since 1970, "
             "not '" +
             v + "'";
         return false;
       }
       o.run.timeOrigin = *origin;
       return true;
     }},
    {"--seed", "", "N", Arity::kOnce, ValueKind::kText, "",
     "the synthetic robot's noise (default: 1)",
     [](const std::string& v, Options& o, std::string& why) {
       return WholeNumber(v, &o.run.seed, why);
     }},
    {"--legacy-publisher", "", "", Arity::kFlag, ValueKind::kNone, "",
     "the publisher answers as a peer of the V1.0 library",
     [](const std::string&, Options& o, std::string&) { return o.run.legacyPublisher = true; }},
    {"--trace", "", "FILE", Arity::kOnce, ValueKind::kFile, "",
     "write one JSON line per kernel message to FILE",
     [](const std::string& v, Options& o, std::string&) { return Keep(v, &o.run.trace); }},
    {"--fs-root", "", "DIR", Arity::kOnce, ValueKind::kDirectory, "",
     "the file-system manager's root folder (default: robot-fs)",
     [](const std::string& v, Options& o, std::string&) { return Keep(v, &o.run.fsRoot); }},
    {"--connect", "", "FILE", Arity::kOnce, ValueKind::kFile, "",
     "more SUBJECT OBSERVER service pairs, one per line",
     [](const std::string& v, Options& o, std::string&) { return Keep(v, &o.run.connect); }},
    {"--object", "", "IMAGE", Arity::kRepeated, ValueKind::kImage, "",
     "load one more object image (may be repeated)",
     [](const std::string& v, Options& o, std::string&) {
       // Images are kept in the order given, and one named twice is kept twice.
       o.run.objects.push_back(v);
       return true;
     }},
    {"--source", "", "dds:TOPIC", Arity::kOnce, ValueKind::kText, "",
     "take the records from a DDS topic instead of the synthetic robot",
     [](const std::string& v, Options& o, std::string& why) {
       // rfind with position 0 tests for the prefix only, and size 4 is "dds:" with no topic after
       // it. The topic is stored without the prefix, and an empty ddsSource is how main.cc knows
       // that the option was not given.
       if (v.rfind("dds:", 0) != 0 || v.size() == 4) {
         why = "takes dds:TOPIC, not '" + v + "'";
         return false;
       }
       return Keep(v.substr(4), &o.ddsSource);
     }},
    {"--dds-publish", "", "TOPIC", Arity::kOnce, ValueKind::kText, "",
     "also publish every record on a DDS topic",
     [](const std::string& v, Options& o, std::string&) { return Keep(v, &o.run.tap.ddsTopic); }},
    {"--dds-domain", "", "N", Arity::kOnce, ValueKind::kText, "",
     "the DDS domain of both (default: 0)",
     [](const std::string& v, Options& o, std::string& why) {
       // ParseNumber is called directly so that a wrong word and a number out of range get the
       // same complaint, which names the range. main.cc later narrows the value to 32 bits, which
       // this limit makes lossless.
       if (ParseNumber(v, &o.ddsDomain) && o.ddsDomain <= kMaxDdsDomain) return true;
       why =
           "needs a whole number from 0 to " + std::to_string(kMaxDdsDomain) + ", not '" + v + "'";
       return false;
     }},
    {"--watchdog", "", "S", Arity::kOnce, ValueKind::kText, "",
     "report an object that has not returned from an entry in S\u00a0seconds of wall time, or "
     "whose entries took more than 80\u00a0% of 5\u00a0s; a signal then ends it, and the shutdown "
     "after a signal ends whatever object still runs after 2\u00a0s (default: 10; 0: never)",
     [](const std::string& v, Options& o, std::string& why) {
       // Seconds are read into a local because the option is stored in milliseconds. The limit is
       // tested before multiplying, so the most stored is 86400 * 1000 = 86400000; 0 passes and
       // stays 0.
       uint64_t seconds = 0;
       if (!WholeNumber(v, &seconds, why)) return false;
       if (seconds > kMaxWatchdogSeconds) {
         why = "takes at most " + std::to_string(kMaxWatchdogSeconds) + " seconds";
         return false;
       }
       o.run.watchdogMillis = seconds * 1000;
       return true;
     }},
    {"--serve", "", "[ADDR:]PORT", Arity::kOnce, ValueKind::kText, "",
     "serve the run live to Foxglove WebSocket clients at ws://ADDR:PORT, and a dashboard page "
     "at http://ADDR:PORT/ (ADDR a host name or address, 127.0.0.1 unless given; port 0: a free "
     "one, named on standard error)",
     [](const std::string& v, Options& o, std::string& why) {
       // servePort is an optional whose presence says that --serve was given, and it is set only
       // after the text has parsed. Code that asks whether to serve must test has_value(), as the
       // requirements below do, because port 0 is a valid request.
       uint16_t port = 0;
       if (!ParseServe(v, &o.run.tap.serveAddress, &port)) {
         why = "needs [ADDRESS:]PORT with a port from 0 to 65535, not '" + v + "'";
         return false;
       }
       o.run.tap.servePort = port;
       return Keep(v, &o.run.tap.serveGiven);
     }},
    {"--serve-max-clients", "", "N", Arity::kOnce, ValueKind::kText, "",
     "WebSocket clients the live server takes at once; the next is refused (default: 16)",
     [](const std::string& v, Options& o, std::string& why) {
       if (!PositiveNumber(v, &o.run.tap.serveMaxClients, why)) return false;
       if (o.run.tap.serveMaxClients <= kMaxServeClients) return true;
       why = "takes at most " + std::to_string(kMaxServeClients) + ", not '" + v + "'";
       return false;
     }},
    {"--quiet", "", "", Arity::kFlag, ValueKind::kNone, "", "no run summary on standard error",
     [](const std::string&, Options& o, std::string&) { return o.quiet = true; }},
    {"--help", "-h", "", Arity::kFlag, ValueKind::kNone, "", "show this text",
     [](const std::string&, Options& o, std::string&) { return o.help = true; }},
    {"--version", "", "", Arity::kFlag, ValueKind::kNone, "",
     "show the version and the commit it was built from",
     [](const std::string&, Options& o, std::string&) { return o.version = true; }},
};

// An option that does nothing without another is refused, not ignored.
struct Requirement {
  std::string_view option;
  // Looks at the finished Options, not at which names were typed. So --mcap-compression with only
  // --record a.csv is refused: --record was given, but tap.mcap is still empty.
  bool (*met)(const Options&);
  std::string_view message;
};
// The option here must be a row's main name, not its alias, because ParseOptions counts under the
// main name. The first unmet entry supplies the error.
constexpr Requirement kRequirements[] = {
    {"--loop", [](const Options& o) { return !o.run.replay.empty(); },
     "--loop goes with --replay FILE"},
    {"--mcap-compression", [](const Options& o) { return !o.run.tap.mcap.empty(); },
     "--mcap-compression goes with --record FILE.mcap"},
    {"--standard-channels",
     [](const Options& o) { return !o.run.tap.mcap.empty() || o.run.tap.servePort.has_value(); },
     "--standard-channels goes with --record FILE.mcap or --serve [ADDR:]PORT"},
    {"--csv-layout", [](const Options& o) { return !o.run.tap.csv.empty(); },
     "--csv-layout goes with --record FILE (a CSV file)"},
    {"--split-size", [](const Options& o) { return o.run.tap.Records(); },
     "--split-size goes with --record FILE"},
    {"--split-duration", [](const Options& o) { return o.run.tap.Records(); },
     "--split-duration goes with --record FILE"},
    {"--dds-domain",
     [](const Options& o) { return !o.ddsSource.empty() || !o.run.tap.ddsTopic.empty(); },
     "--dds-domain goes with --source dds:TOPIC or --dds-publish TOPIC"},
    {"--serve-max-clients", [](const Options& o) { return o.run.tap.servePort.has_value(); },
     "--serve-max-clients goes with --serve [ADDR:]PORT"},
};

// Options that contradict each other.
struct Conflict {
  // The order within a pair does not matter, but both must be main names from the option table. A
  // misspelled one would never match and the check would silently do nothing.
  std::string_view first;
  std::string_view second;
  std::string_view message;
};
// The first pair found is the one reported: with --seed, --replay and --source all given, the
// message is about --source and --replay.
constexpr Conflict kConflicts[] = {
    {"--source", "--replay", "--source and --replay both name the records' source"},
    {"--rate", "--fast", "--rate paces the real-time clock and does not go with --fast"},
    {"--seed", "--replay",
     "--seed sets the synthetic robot's noise and does not go with --replay FILE"},
    {"--seed", "--source", "--seed sets the synthetic robot's noise and does not go with --source"},
};

const OptionSpec* Find(std::string_view name) {
  for (const OptionSpec& entry : kOptions) {
    // The test for an empty alias matters: without it an empty argument would equal the missing
    // alias of the first row and be taken as --fast. Names must match in full, so abbreviations
    // are unknown options.
    if (name == entry.name || (!entry.alias.empty() && name == entry.alias)) return &entry;
  }
  return nullptr;
}

// Each text is worded to follow its number, as in "2 for a bad option, file or start". The table
// only documents: main.cc returns the numbers itself or through host::ExitCode, so a changed
// status has to be changed in both places.
constexpr ExitMeaning kExitStatuses[] = {
    {0, "after an orderly shutdown"},
    {2, "for a bad option, file or start"},
    {3, "when a deadlock stopped the robot"},
    {4, "when an object died"},
    {5, "when an output could not be written"},
    {6,
     "when a signal came while an object was stuck in an entry, which was ended without "
     "waiting for it"},
    {130, "when a signal (Ctrl-C) ended the run, after an orderly shutdown"},
};

}  // namespace

const std::string_view kSummary =
    "the robot's operating system on this PC, with the Dezarazu object";
const std::string_view kDescription =
    "Runs the robot's operating system on this PC with the Dezarazu object: the terminal is the "
    "robot's console. Each character typed (its line end included) answers one prompt and shows "
    "the newest sensor record; end of input (Ctrl-D) or Ctrl-C shuts the robot down in order. A "
    "summary of the run goes to standard error at the end.";

// The span points into the constant table, so it stays valid for the whole program and its rows
// must not be outlived by nothing else.
std::span<const OptionSpec> OptionTable() {
  return kOptions;
}

std::span<const ExitMeaning> ExitStatusTable() {
  return kExitStatuses;
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  // Counts how often each option came. The keys view the table's names, which last, and not the
  // local name, which is gone after each turn; this also makes an alias count as its main name.
  std::map<std::string_view, int> given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Options that take a value accept "--name VALUE" and "--name=VALUE".
    std::string name = arg;
    std::optional<std::string> inlineValue;
    // Only arguments that start with "--" are split, and at the first '=': "--trace=a=b" gives the
    // value "a=b", while "-h=1" is looked up whole and is unknown.
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    const OptionSpec* entry = Find(name);
    if (entry == nullptr) {
      error = "unknown option '" + arg + "' (see --help)";
      return std::nullopt;
    }
    std::string value;
    if (entry->arity == Arity::kFlag) {
      if (inlineValue) {
        error = name + " takes no value";
        return std::nullopt;
      }
    } else if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, so "--trace --fast" writes the trace to
      // a file named "--fast". The ++i keeps it from being read again as an option.
      value = args[++i];
    } else {
      error = name + " needs a value";
      return std::nullopt;
    }
    // Catches both "--trace=" and an empty next argument. Many fields use an empty string to mean
    // not given, so storing one would make the option vanish without a word.
    if (entry->arity != Arity::kFlag && value.empty()) {
      error = name + " needs " + std::string(entry->value) + ", not an empty string";
      return std::nullopt;
    }
    // A flag may be repeated, since it only sets the same thing again, and a kRepeated row handles
    // its own limits. The lookup may insert a zero count, which the increment below raises at
    // once, so count() > 0 in the later checks still means given.
    if (entry->arity == Arity::kOnce && given[entry->name] > 0) {
      error =
          std::string(entry->name) + " is given twice; it takes one " + std::string(entry->value);
      return std::nullopt;
    }
    ++given[entry->name];
    std::string why;
    // A flag's row gets an empty value. Several return the assignment of true itself, which serves
    // as their success. On failure o may be half changed, and is dropped with the return.
    if (!entry->apply(value, o, why)) {
      error = name + " " + why;
      return std::nullopt;
    }
  }
  // Waits for the end of the list so that "--loop --replay FILE" works as well as the other order.
  // Requirements come before conflicts, so an unmet requirement is the one reported when both
  // apply.
  for (const Requirement& r : kRequirements) {
    if (given.count(r.option) > 0 && !r.met(o)) {
      error = r.message;
      return std::nullopt;
    }
  }
  for (const Conflict& c : kConflicts) {
    if (given.count(c.first) > 0 && given.count(c.second) > 0) {
      error = c.message;
      return std::nullopt;
    }
  }
  return o;
}

// Fills lines greedily and ends the text with a line break. Wrap("aa bb cc", 2, 7) puts "aa" up to
// column 4, fits "bb" exactly since 4 + 1 + 2 = 7, and moves "cc" to a second line, also indented
// by 2.
std::string Wrap(std::string_view text, size_t indent, size_t width) {
  std::string out;
  size_t column = 0;
  while (!text.empty()) {
    const size_t space = text.find(' ');
    std::string word(text.substr(0, space));
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    for (size_t at = word.find(kNoBreakSpace); at != std::string::npos;
         at = word.find(kNoBreakSpace, at)) {
      word.replace(at, kNoBreakSpace.size(), " ");
    }
    // The first condition keeps a word wider than the line from leaving an empty line before it:
    // at the start of a line it is placed anyway and runs over the width.
    if (column > indent && column + 1 + word.size() > width) {
      out += '\n';
      column = 0;
    }
    if (column == 0) {
      out.append(indent, ' ');
      column = indent;
    } else {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  out += '\n';
  return out;
}

std::string HelpText() {
  std::string text =
      "Usage: robothost [OPTION]...\n"
      "       robothost info [--json] FILE         (see robothost info --help)\n"
      "       robothost convert [OPTION]... IN OUT (see robothost convert --help)\n" +
      Wrap(kDescription, 0, kHelpWidth) + "\n";
  for (const OptionSpec& entry : kOptions) {
    std::string left = "  ";
    if (!entry.alias.empty()) left += std::string(entry.alias) + ", ";
    left += entry.name;
    if (!entry.value.empty()) left += " " + std::string(entry.value);
    std::string body = Wrap(entry.help, kHelpColumn, kHelpWidth);
    // Wrap has indented the first line too. A short left part is padded to the column and takes
    // the place of that indent: "  --rate X" has 10 characters and gets 12 spaces. One of 22 or
    // more stands on its own line, as no space would be left between it and the text.
    if (left.size() < kHelpColumn) {
      left.append(kHelpColumn - left.size(), ' ');
      body.erase(0, kHelpColumn);
    } else {
      left += '\n';
    }
    text += left + body;
  }
  std::string statuses;
  for (const ExitMeaning& e : kExitStatuses) {
    // The statuses are joined into one sentence before wrapping, so lines break where the width
    // asks and not at each entry: "Exit status: 0 after an orderly shutdown; 2 for a bad option,
    // file or start; ...".
    statuses += (statuses.empty() ? "Exit status: " : "; ") + std::to_string(e.status) + " ";
    statuses += e.when;
  }
  return text + "\n" + Wrap(statuses + ".", 0, kHelpWidth);
}

}  // namespace robothost
