// The command line of the robothost program: one table of its options, from
// which the parser, --help, the manual page and the shell completion are all
// made, so that none of them can leave an option out.
#ifndef HOST_ROBOTHOST_OPTIONS_H_
#define HOST_ROBOTHOST_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/system/run.h"

namespace robothost {

struct Options {
  // What the options say of the run itself, its defaults where they say
  // nothing: --fast sets clock to kVirtual, --records recordLimit,
  // --object IMAGE adds to objects, --watchdog S sets watchdogMillis; the
  // sinks' options go to run.tap: --record FILE csv or (FILE.mcap) mcap,
  // --serve [ADDR:]PORT serveAddress and servePort, --dds-publish TOPIC
  // ddsTopic; the others the field of their own name.
  host::RunConfig run;
  std::string ddsSource;   // --source dds:TOPIC: the topic; empty: none
  uint64_t ddsDomain = 0;  // the DDS domain of the source and the publisher
  bool quiet = false;      // no run summary
  bool help = false;
  bool version = false;
};

// How often an option may be given.
enum class Arity {
  kFlag,      // no value; giving it twice changes nothing
  kOnce,      // one value; a second is refused
  kRepeated,  // one value each time, all of them kept
};

// What a shell completes an option's value with.
enum class ValueKind {
  kNone,       // a flag
  kText,       // anything: no completion
  kFile,       // a file name
  kDirectory,  // a folder name
  kImage,      // an object image (a .so file)
  kChoice,     // one of OptionSpec::choices
};

struct OptionSpec {
  std::string_view name;   // "--records"
  std::string_view alias;  // another spelling ("-h"); empty: none
  std::string_view value;  // the value's name in the help ("N"); empty: a flag
  Arity arity;
  ValueKind kind;
  std::string_view choices;  // kChoice: the words, space-separated
  std::string_view help;     // one paragraph, wrapped where it is shown
  // Takes the value (empty for a flag) into options. On a bad value returns
  // false and sets why to what follows the option's name in the message
  // ("needs a positive whole number, not '0'").
  bool (*apply)(const std::string& value, Options& options, std::string& why);
};

// Every option, in the order --help lists them.
std::span<const OptionSpec> OptionTable();

// Parses argv. On a bad option or value returns nothing and sets error to one
// line (without the program name or a line end).
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

// "long" or "wide"; false for anything else.
bool ParseLayout(std::string_view text, robot::CsvLayout* out);

// The text of --help.
std::string HelpText();

// What the program is: one line, then a paragraph. Shared by --help and
// the manual page.
extern const std::string_view kSummary;
extern const std::string_view kDescription;

struct ExitMeaning {
  int status;
  std::string_view when;  // "after an orderly shutdown"
};
// Every exit status, in order.
std::span<const ExitMeaning> ExitStatusTable();

// A space that Wrap does not break at ("16 ms"), written in the tables' texts
// as \u00a0.
inline constexpr std::string_view kNoBreakSpace = "\u00a0";

// Text wrapped at width columns, every line (the first included) after
// indent spaces; each line ends in '\n'.
std::string Wrap(std::string_view text, size_t indent, size_t width);

}  // namespace robothost

#endif  // HOST_ROBOTHOST_OPTIONS_H_
