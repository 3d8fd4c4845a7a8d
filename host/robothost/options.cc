#include "host/robothost/options.h"

#include <charconv>
#include <cmath>

#include "host/mcap/compression.h"

namespace robothost {
namespace {

// DDS domain identifiers that map to ports.
constexpr uint64_t kMaxDdsDomain = 230;
// A day: more than any entry needs, and far from overflowing microseconds.
constexpr uint64_t kMaxWatchdogSeconds = 86400;

bool ParseNumber(const std::string& text, uint64_t* out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && ptr == end;
}

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// [ADDR:]PORT, with an IPv6 address in brackets ("[::1]:8765"). The address
// is checked when the server listens.
bool ParseServe(const std::string& text, std::string* address, uint16_t* port) {
  std::string portText = text;
  if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
      return false;
    }
    if (host.empty()) return false;
    *address = host;
    portText = text.substr(colon + 1);
  }
  uint64_t number = 0;
  if (!ParseNumber(portText, &number) || number > UINT16_MAX) return false;
  *port = static_cast<uint16_t>(number);
  return true;
}

bool ParseRate(const std::string& text, double* out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out, std::chars_format::fixed);
  return ec == std::errc() && ptr == end && std::isfinite(*out);
}

// Slower than this a record comes less than once in three seconds; faster,
// the host's timers cannot keep up with the clock.
constexpr double kMinRate = 0.01;
constexpr double kMaxRate = 100.0;

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  host::RunConfig& run = o.run;
  bool fast = false;
  bool seedGiven = false;
  bool rateGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Options that take a value accept "--name VALUE" and "--name=VALUE".
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    const auto value = [&](std::string* out) {
      if (inlineValue) {
        *out = *inlineValue;
      } else if (i + 1 < args.size()) {
        *out = args[++i];
      } else {
        error = name + " needs a value";
        return false;
      }
      if (out->empty()) {
        error = name + " needs a value";
        return false;
      }
      return true;
    };
    const auto flag = [&](bool* out) {
      if (inlineValue) {
        error = name + " takes no value";
        return false;
      }
      *out = true;
      return true;
    };
    const auto number = [&](uint64_t* out, bool positive) {
      std::string text;
      if (!value(&text)) return false;
      if (!ParseNumber(text, out) || (positive && *out == 0)) {
        error =
            name + " needs a " + (positive ? "positive " : "") + "whole number, not '" + text + "'";
        return false;
      }
      return true;
    };

    bool ok = true;
    if (name == "--help" || name == "-h") {
      ok = flag(&o.help);
    } else if (name == "--version") {
      ok = flag(&o.version);
    } else if (name == "--fast") {
      ok = flag(&fast);
      if (ok) run.clock = host::ClockMode::kVirtual;
    } else if (name == "--rate") {
      std::string text;
      ok = value(&text);
      if (ok && (!ParseRate(text, &run.rate) || run.rate < kMinRate || run.rate > kMaxRate)) {
        error = name + " needs a number from 0.01 to 100, not '" + text + "'";
        ok = false;
      }
      rateGiven = true;
    } else if (name == "--records") {
      ok = number(&run.recordLimit, true);
    } else if (name == "--replay") {
      ok = value(&run.replay);
    } else if (name == "--loop") {
      ok = flag(&run.loop);
    } else if (name == "--record") {
      // The file name's extension says the format; one file of each.
      std::string path;
      ok = value(&path);
      std::string& to = EndsWith(path, ".mcap") ? run.recordMcap : run.record;
      if (ok && !to.empty()) {
        error = "--record takes one CSV file and one .mcap file, not two of a kind";
        ok = false;
      }
      if (ok) to = path;
    } else if (name == "--mcap-compression") {
      std::string text;
      ok = value(&text);
      const std::optional<mcap::Compression> compression = mcap::OfOptionName(text);
      if (ok && !compression) {
        error = name + " needs none, zstd or lz4, not '" + text + "'";
        ok = false;
      }
      if (ok) run.mcapCompression = *compression;
    } else if (name == "--seed") {
      ok = number(&run.seed, false);
      seedGiven = true;
    } else if (name == "--legacy-publisher") {
      ok = flag(&run.legacyPublisher);
    } else if (name == "--trace") {
      ok = value(&run.trace);
    } else if (name == "--fs-root") {
      ok = value(&run.fsRoot);
    } else if (name == "--connect") {
      ok = value(&run.connect);
    } else if (name == "--watchdog") {
      uint64_t seconds = 0;
      ok = number(&seconds, false);
      if (ok && seconds > kMaxWatchdogSeconds) {
        error = "--watchdog takes at most " + std::to_string(kMaxWatchdogSeconds) + " seconds";
        ok = false;
      }
      if (ok) run.watchdogMillis = seconds * 1000;
    } else if (name == "--serve") {
      std::string text;
      ok = value(&text);
      uint16_t port = 0;
      if (ok && !ParseServe(text, &o.serveAddress, &port)) {
        error = "--serve needs [ADDRESS:]PORT with a port from 0 to 65535, not '" + text + "'";
        ok = false;
      }
      if (ok) o.servePort = port;
    } else if (name == "--quiet") {
      ok = flag(&o.quiet);
    } else if (name == "--object") {
      std::string image;
      ok = value(&image);
      if (ok) run.objects.push_back(image);
    } else if (name == "--dds-publish") {
      ok = value(&o.ddsPublish);
    } else if (name == "--dds-domain") {
      ok = number(&o.ddsDomain, false);
      if (ok && o.ddsDomain > kMaxDdsDomain) {
        error = "--dds-domain needs a whole number from 0 to " + std::to_string(kMaxDdsDomain) +
                ", not '" + std::to_string(o.ddsDomain) + "'";
        ok = false;
      }
    } else if (name == "--source") {
      std::string source;
      ok = value(&source);
      if (ok && (source.rfind("dds:", 0) != 0 || source.size() == 4)) {
        error = "--source takes dds:TOPIC, not '" + source + "'";
        ok = false;
      }
      if (ok) o.ddsSource = source.substr(4);
    } else {
      error = "unknown option '" + arg + "' (see --help)";
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  if (run.loop && run.replay.empty()) {
    error = "--loop goes with --replay FILE";
    return std::nullopt;
  }
  if (!o.ddsSource.empty() && !run.replay.empty()) {
    error = "--source and --replay both name the records' source";
    return std::nullopt;
  }
  if (rateGiven && fast) {
    error = "--rate paces the real-time clock and does not go with --fast";
    return std::nullopt;
  }
  if (seedGiven && !run.replay.empty()) {
    error = "--seed sets the synthetic robot's noise and does not go with --replay FILE";
    return std::nullopt;
  }
  if (seedGiven && !o.ddsSource.empty()) {
    error = "--seed sets the synthetic robot's noise and does not go with --source";
    return std::nullopt;
  }
  return o;
}

std::string HelpText() {
  return "Usage: robothost [OPTION]...\n"
         "Runs the robot's operating system on this PC with the Dezarazu object: the\n"
         "terminal is the robot's console. Each character typed (its line end\n"
         "included) answers one prompt and shows the newest sensor record; end of\n"
         "input (Ctrl-D) or Ctrl-C shuts the robot down in order. A summary of the\n"
         "run goes to standard error at the end.\n"
         "\n"
         "  --fast              run on a simulated clock that moves 32 ms a record\n"
         "                      without waiting: reproducible runs (default: real\n"
         "                      time, a record every 32 ms)\n"
         "  --rate X            real time at X times the speed: 2 makes a record\n"
         "                      every 16 ms, 0.5 every 64 ms (default: 1)\n"
         "  --records N         show N reports, then shut down in order (default: no\n"
         "                      limit)\n"
         "  --replay FILE       publish the records of a CSV file, or of an MCAP file\n"
         "                      (FILE.mcap), instead of the synthetic robot\n"
         "  --loop              with --replay: start again at the end of the file\n"
         "  --record FILE       also write every published record to a CSV file, or\n"
         "                      to an MCAP file for ROS 2 tools if FILE ends in .mcap\n"
         "                      (one of each may be given)\n"
         "  --mcap-compression none|zstd|lz4\n"
         "                      how the MCAP file's chunks are compressed (default: zstd)\n"
         "  --seed N            the synthetic robot's noise (default: 1)\n"
         "  --legacy-publisher  the publisher answers as a peer of the V1.0 library\n"
         "  --trace FILE        write one JSON line per kernel message to FILE\n"
         "  --fs-root DIR       the file-system manager's root folder (default: robot-fs)\n"
         "  --connect FILE      more SUBJECT OBSERVER service pairs, one per line\n"
         "  --object IMAGE      load one more object image (may be repeated)\n"
         "  --source dds:TOPIC  take the records from a DDS topic instead of the\n"
         "                      synthetic robot\n"
         "  --dds-publish TOPIC also publish every record on a DDS topic\n"
         "  --dds-domain N      the DDS domain of both (default: 0)\n"
         "  --watchdog S        report an object that has not returned from an entry\n"
         "                      in S seconds of wall time; a signal then ends it\n"
         "                      (default: 10; 0: never)\n"
         "  --serve [ADDR:]PORT serve the run live to Foxglove WebSocket clients at\n"
         "                      ws://ADDR:PORT, and a dashboard page at\n"
         "                      http://ADDR:PORT/ (ADDR 127.0.0.1 unless given;\n"
         "                      port 0: a free one, named on standard error)\n"
         "  --quiet             no run summary on standard error\n"
         "  --help              show this text\n"
         "  --version           show the version and the commit it was built from\n"
         "\n"
         "Exit status: 0 after an orderly shutdown; 2 for a bad option, file or start;\n"
         "3 when a deadlock stopped the robot; 4 when an object died; 5 when an output\n"
         "could not be written; 6 when a signal came while an object was stuck in an\n"
         "entry, which was ended without waiting for it; 130 when a signal (Ctrl-C)\n"
         "ended the run, after an orderly shutdown.\n";
}

}  // namespace robothost
