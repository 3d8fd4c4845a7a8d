/*
 * Feeds command lines to ParseOptions and compares the result field by field, or the refusal byte
 * for byte. The command lines hold just the arguments, without a program name in front. Two tests
 * walk OptionTable(), so an option added to the table fails here until it has a refusal case and
 * its usage stands in the help text. HelpText and Wrap are compared on exact text, line breaks
 * included, so rewording the help can fail a test without any change in parsing. No state passes
 * from one test to another.
 */
#include "host/robothost/options.h"

#include <gtest/gtest.h>

#include <set>

namespace robothost {
namespace {

// Lets the tests pass braced lists of literals, which become a vector of strings here; {} is an
// empty command line. The result is empty on a refusal, and the reason is then in error.
std::optional<Options> Parse(const std::vector<std::string>& args, std::string& error) {
  return ParseOptions(args, error);
}

TEST(RobothostOptions, DefaultsAreRealTimeSyntheticAndUnlimited) {
  std::string error;
  const auto o = Parse({}, error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->run.clock, host::ClockMode::kReal);
  // 0 is what the field holds when --records is absent. The option itself refuses 0, as the
  // refusal table below shows.
  EXPECT_EQ(o->run.recordLimit, 0u);
  EXPECT_TRUE(o->run.replay.empty());
  EXPECT_EQ(o->run.seed, 1u);
  EXPECT_EQ(o->run.fsRoot, "robot-fs");
  EXPECT_TRUE(o->run.objects.empty());
  // The field is in milliseconds while the refusal text counts --watchdog in seconds, so the
  // default is ten seconds.
  EXPECT_EQ(o->run.watchdogMillis, 10000u);
}

TEST(RobothostOptions, EveryOptionIsTaken) {
  std::string error;
  // Mixes the two spellings, "--name value" and "--name=value", which have to give the same
  // result. --seed and --rate cannot join this command line, since --seed is refused with --replay
  // and --rate with --fast; they get their own further down.
  const auto o = Parse({"--fast",
                        "--records",
                        "3",
                        "--replay=in.csv",
                        "--loop",
                        "--record",
                        "out.csv",
                        "--record=out.mcap",
                        "--mcap-compression",
                        "lz4",
                        "--standard-channels",
                        "off",
                        "--legacy-publisher",
                        "--trace",
                        "t.jsonl",
                        "--fs-root",
                        "/tmp/fs",
                        "--connect",
                        "pairs.txt",
                        "--object",
                        "a.so",
                        "--object=b.so",
                        "--watchdog",
                        "0",
                        "--quiet"},
                       error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->run.clock, host::ClockMode::kVirtual);
  EXPECT_EQ(o->run.recordLimit, 3u);
  EXPECT_EQ(o->run.replay, "in.csv");
  EXPECT_TRUE(o->run.loop);
  // --record is given twice and sorted by file name: out.mcap goes to the MCAP file and out.csv to
  // the CSV file, whatever their order on the command line says about neither.
  EXPECT_EQ(o->run.tap.csv, "out.csv");
  EXPECT_EQ(o->run.tap.mcap, "out.mcap");
  EXPECT_EQ(o->run.tap.mcapCompression, mcap::Compression::kLz4);
  EXPECT_FALSE(o->run.tap.standardChannels);
  EXPECT_TRUE(o->run.legacyPublisher);
  EXPECT_EQ(o->run.trace, "t.jsonl");
  EXPECT_EQ(o->run.fsRoot, "/tmp/fs");
  EXPECT_EQ(o->run.connect, "pairs.txt");
  // --object adds to a list instead of replacing the value, and the order of the command line is
  // kept.
  EXPECT_EQ(o->run.objects, (std::vector<std::string>{"a.so", "b.so"}));
  // 0 is a valid value here, unlike for --records.
  EXPECT_EQ(o->run.watchdogMillis, 0u);
  EXPECT_TRUE(o->quiet);
  const auto split =
      Parse({"--record", "r.mcap", "--split-size", "3M", "--split-duration", "60"}, error);
  ASSERT_TRUE(split) << error;
  // The suffix M multiplies by 1024 * 1024, so 3M is 3145728 bytes.
  EXPECT_EQ(split->run.tap.splitBytes, 3u << 20);
  EXPECT_EQ(split->run.tap.splitSeconds, 60u);
  // The seed is the synthetic robot's, which a replay replaces.
  const auto seeded = Parse({"--seed", "42", "--records=2", "--rate", "0.5"}, error);
  ASSERT_TRUE(seeded) << error;
  EXPECT_EQ(seeded->run.seed, 42u);
  // 0.5 has an exact binary form, so comparing the doubles with == is sound; a rate such as 0.1
  // would depend on both sides rounding alike.
  EXPECT_EQ(seeded->run.rate, 0.5);
}

// Every refusal, exact to the byte; each option of the table has at least
// one here, so that an option added without its refusals shows.
TEST(RobothostOptions, ABadOptionOrValueGetsOneClearLine) {
  // The option under test stands first in args, because the coverage check below takes the name
  // from args[0].
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // A bad value is reported before a missing partner: bz2 without --record complains about bz2,
  // lz4 without --record about the missing file. A --record name without .mcap counts as CSV, so
  // a.csv and b.txt are two of a kind. Several numbers sit just past a limit: 18446744073709551616
  // is 2^64, one more than 64 bits hold, and 17179869184G is 2^34 * 2^30 = 2^64, which would wrap
  // to 0 if multiplied without a check.
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate' (see --help)"},
      {{"walk.csv"}, "unknown option 'walk.csv' (see --help)"},
      {{"--fast=yes"}, "--fast takes no value"},
      {{"--rate", "0"}, "--rate needs a number from 0.01 to 100, not '0'"},
      {{"--rate", "fast"}, "--rate needs a number from 0.01 to 100, not 'fast'"},
      {{"--rate", "1e3"}, "--rate needs a number from 0.01 to 100, not '1e3'"},
      {{"--rate=200"}, "--rate needs a number from 0.01 to 100, not '200'"},
      {{"--rate", "2", "--fast"}, "--rate paces the real-time clock and does not go with --fast"},
      {{"--records", "0"}, "--records needs a positive whole number, not '0'"},
      {{"--records", "-3"}, "--records needs a positive whole number, not '-3'"},
      {{"--records", "3x"}, "--records needs a positive whole number, not '3x'"},
      {{"--records", "2", "--records=3"}, "--records is given twice; it takes one N"},
      {{"--replay"}, "--replay needs a value"},
      {{"--replay", ""}, "--replay needs FILE, not an empty string"},
      {{"--replay", "a.csv", "--replay", "b.csv"}, "--replay is given twice; it takes one FILE"},
      {{"--loop"}, "--loop goes with --replay FILE"},
      {{"--loop=1", "--replay", "a.csv"}, "--loop takes no value"},
      {{"--record", "a.mcap", "--record", "b.mcap"},
       "--record takes one CSV file and one .mcap file, not two of a kind"},
      {{"--record", "a.csv", "--record", "b.txt"},
       "--record takes one CSV file and one .mcap file, not two of a kind"},
      {{"--record="}, "--record needs FILE, not an empty string"},
      {{"--mcap-compression", "bz2"}, "--mcap-compression needs none, zstd or lz4, not 'bz2'"},
      {{"--mcap-compression", "lz4"}, "--mcap-compression goes with --record FILE.mcap"},
      {{"--mcap-compression", "lz4", "--record", "a.csv"},
       "--mcap-compression goes with --record FILE.mcap"},
      {{"--standard-channels", "maybe", "--record", "a.mcap"},
       "--standard-channels needs on or off, not 'maybe'"},
      {{"--standard-channels", "off", "--record", "a.csv"},
       "--standard-channels goes with --record FILE.mcap or --serve [ADDR:]PORT"},
      {{"--seed", "ten"}, "--seed needs a whole number, not 'ten'"},
      {{"--seed", "18446744073709551616"},
       "--seed needs a whole number, not '18446744073709551616'"},
      {{"--seed", "3", "--replay", "a.csv"},
       "--seed sets the synthetic robot's noise and does not go with --replay FILE"},
      {{"--source", "dds:walk", "--seed", "3"},
       "--seed sets the synthetic robot's noise and does not go with --source"},
      {{"--legacy-publisher=no"}, "--legacy-publisher takes no value"},
      {{"--control", ""}, "--control needs FILE, not an empty string"},
      {{"--control", "a", "--control", "b"}, "--control is given twice; it takes one FILE"},
      {{"--start-paused=yes"}, "--start-paused takes no value"},
      {{"--trace="}, "--trace needs FILE, not an empty string"},
      {{"--trace", "a", "--trace", "b"}, "--trace is given twice; it takes one FILE"},
      {{"--fs-root"}, "--fs-root needs a value"},
      {{"--fs-root", "a", "--fs-root=b"}, "--fs-root is given twice; it takes one DIR"},
      {{"--connect", ""}, "--connect needs FILE, not an empty string"},
      {{"--connect", "a", "--connect", "a"}, "--connect is given twice; it takes one FILE"},
      {{"--object"}, "--object needs a value"},
      {{"--object", ""}, "--object needs IMAGE, not an empty string"},
      {{"--source", "walk.csv"}, "--source takes dds:TOPIC, not 'walk.csv'"},
      {{"--source", "dds:"}, "--source takes dds:TOPIC, not 'dds:'"},
      {{"--source", "dds:a", "--replay", "b.csv"},
       "--source and --replay both name the records' source"},
      {{"--source", "dds:a", "--source", "dds:b"},
       "--source is given twice; it takes one dds:TOPIC"},
      {{"--dds-publish"}, "--dds-publish needs a value"},
      {{"--dds-publish", ""}, "--dds-publish needs TOPIC, not an empty string"},
      {{"--dds-publish", "a", "--dds-publish", "b"},
       "--dds-publish is given twice; it takes one TOPIC"},
      {{"--dds-domain", "231"}, "--dds-domain needs a whole number from 0 to 230, not '231'"},
      {{"--dds-domain", "-1"}, "--dds-domain needs a whole number from 0 to 230, not '-1'"},
      {{"--dds-domain", "3"}, "--dds-domain goes with --source dds:TOPIC or --dds-publish TOPIC"},
      {{"--watchdog", "1.5"}, "--watchdog needs a whole number, not '1.5'"},
      {{"--time-origin", "yesterday"},
       "--time-origin needs now, a date and time such as 2026-01-01T00:00:00Z, or seconds since "
       "1970, not 'yesterday'"},
      {{"--time-origin", "now", "--time-origin", "now"},
       "--time-origin is given twice; it takes one now|DATE|SECONDS"},
      {{"--watchdog", "86401"}, "--watchdog takes at most 86400 seconds"},
      {{"--split-size", "0", "--record", "a.mcap"},
       "--split-size needs a positive size in bytes (K, M or G after it: 1024, 1024^2, 1024^3), "
       "not '0'"},
      {{"--split-size", "17179869184G", "--record", "a.mcap"},
       "--split-size needs a positive size in bytes (K, M or G after it: 1024, 1024^2, 1024^3), "
       "not '17179869184G'"},
      {{"--split-duration", "31622401", "--record", "a.mcap"},
       "--split-duration takes at most 31622400 seconds"},
      {{"--split-size", "1M"}, "--split-size goes with --record FILE"},
      {{"--split-duration", "5"}, "--split-duration goes with --record FILE"},
      {{"--csv-layout", "wide", "--record", "a.mcap"},
       "--csv-layout goes with --record FILE (a CSV file)"},
      {{"--csv-layout", "tall", "--record", "a.csv"},
       "--csv-layout needs long or wide, not 'tall'"},
      {{"--serve", "65536"},
       "--serve needs [ADDRESS:]PORT with a port from 0 to 65535, not '65536'"},
      {{"--serve=:8765"}, "--serve needs [ADDRESS:]PORT with a port from 0 to 65535, not ':8765'"},
      {{"--serve", "::1:8765"},
       "--serve needs [ADDRESS:]PORT with a port from 0 to 65535, not '::1:8765'"},
      {{"--serve", "host:"},
       "--serve needs [ADDRESS:]PORT with a port from 0 to 65535, not 'host:'"},
      {{"--serve", "0", "--serve", "1"}, "--serve is given twice; it takes one [ADDR:]PORT"},
      {{"--serve-max-clients", "0", "--serve", "0"},
       "--serve-max-clients needs a positive whole number, not '0'"},
      {{"--serve-max-clients=257", "--serve", "0"},
       "--serve-max-clients takes at most 256, not '257'"},
      {{"--serve-max-clients", "4"}, "--serve-max-clients goes with --serve [ADDR:]PORT"},
      {{"--quiet=1"}, "--quiet takes no value"},
      {{"--help=all"}, "--help takes no value"},
      {{"--version=1"}, "--version takes no value"},
  };
  // Names of the options refused so far, without their values. Stray words such as walk.csv land
  // here too and do no harm, since the check below goes from the option table to this set.
  std::set<std::string> refused;
  for (const Case& c : cases) {
    // A fresh string for each case, so that a message left by the case before cannot pass for this
    // one's.
    std::string error;
    EXPECT_FALSE(Parse(c.args, error)) << c.args[0];
    EXPECT_EQ(error, c.error) << c.args[0];
    // Cuts "--rate=200" down to "--rate". Without a '=' find gives npos, and substr then keeps the
    // whole argument.
    refused.insert(c.args[0].substr(0, c.args[0].find('=')));
  }
  for (const OptionSpec& entry : OptionTable()) {
    // A set counts a name as 0 or 1, so the number of cases an option has does not matter as long
    // as there is one.
    EXPECT_EQ(refused.count(std::string(entry.name)), 1u) << entry.name << " has no refusal case";
  }
}

TEST(RobothostOptions, FlagsAndRepeatedOptionsMayBeGivenAgain) {
  std::string error;
  // -h and --help do not end the parsing: the objects after them are still taken, and the same
  // image named twice stays in the list twice. Options with a single value are refused when
  // repeated, as the table above shows for --replay and others.
  const auto o = Parse({"--fast", "--fast", "--quiet", "--quiet", "-h", "--help", "--object",
                        "a.so", "--object", "a.so"},
                       error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->run.clock, host::ClockMode::kVirtual);
  EXPECT_TRUE(o->help);
  EXPECT_EQ(o->run.objects, (std::vector<std::string>{"a.so", "a.so"}));
}

TEST(RobothostOptions, ServeTakesAPortWithAnOptionalAddress) {
  struct Case {
    const char* value;
    const char* address;
    uint16_t port;
  };
  // A port alone listens on the loopback address. An IPv6 address needs brackets, which are
  // dropped from the result; without them the last colon could belong to the address or to the
  // port, and ::1:8765 is refused above. A name such as localhost is kept as written and not
  // resolved at this point.
  const Case cases[] = {
      {"8765", "127.0.0.1", 8765},           {"0", "127.0.0.1", 0},
      {"0.0.0.0:9000", "0.0.0.0", 9000},     {"[::1]:65535", "::1", 65535},
      {"localhost:8080", "localhost", 8080},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto o = Parse({"--serve", c.value}, error);
    ASSERT_TRUE(o) << c.value << ": " << error;
    EXPECT_EQ(o->run.tap.serveAddress, c.address) << c.value;
    EXPECT_EQ(o->run.tap.servePort, c.port) << c.value;
  }
  std::string error;
  EXPECT_FALSE(Parse({}, error)->run.tap.servePort);
  // 16 is the default when --serve comes alone. 256 is the largest number taken, as 257 has a
  // refusal case above.
  EXPECT_EQ(Parse({"--serve", "0"}, error)->run.tap.serveMaxClients, 16u);
  EXPECT_EQ(Parse({"--serve", "0", "--serve-max-clients", "256"}, error)->run.tap.serveMaxClients,
            256u);
}

TEST(RobothostOptions, HelpListsEveryOptionWithItsDefault) {
  const std::string help = HelpText();
  for (const OptionSpec& entry : OptionTable()) {
    std::string usage = std::string(entry.name);
    // A flag has an empty value in the table, so its name alone is looked up. For the others the
    // placeholder must follow the name after one space, as in "--replay FILE".
    if (!entry.value.empty()) usage += " " + std::string(entry.value);
    EXPECT_NE(help.find(" " + usage), std::string::npos) << usage;
  }
  EXPECT_NE(help.find("  -h, --help          show this text\n"), std::string::npos);
  // This usage is too long to share a line with its description, which therefore starts on the
  // next line, indented; -h above shows the short form on a single line.
  EXPECT_NE(help.find("  --mcap-compression none|zstd|lz4\n                      how the MCAP"),
            std::string::npos);
  // The defaults are spelled out in the help, so changing one, such as the robot-fs checked in the
  // first test, means changing the text as well.
  EXPECT_NE(help.find("default: robot-fs"), std::string::npos);
  EXPECT_NE(help.find("(default: zstd)"), std::string::npos);
  EXPECT_NE(help.find("default: 1)"), std::string::npos);
  // The line break is part of the fragment, so adding or removing words earlier in that paragraph
  // can move the break and fail this check.
  EXPECT_NE(help.find("; 130 when a signal (Ctrl-C) ended\nthe run"), std::string::npos);
  // Every line fits an 80-column terminal.
  size_t start = 0;
  while (start < help.size()) {
    const size_t end = help.find('\n', start);
    // Has to stop the test: with end at npos, end + 1 wraps to 0, and the loop would start over
    // from the first line forever.
    ASSERT_NE(end, std::string::npos) << "the text does not end in a line end";
    // Counts bytes, not columns, so a character of several UTF-8 bytes uses up more of the 79 than
    // it shows.
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    start = end + 1;
  }
}

TEST(RobothostOptions, WrapBreaksBetweenWordsAtTheWidth) {
  struct Case {
    const char* text;
    size_t indent;
    size_t width;
    const char* wrapped;
  };
  // The width includes the indent: two spaces and "one two" make exactly 9 and fit. A word that is
  // too long is not cut, so "unbreakable-word" takes 20 columns at width 8. The no-break space
  // holds 16 and ms together: "every 16" is exactly 8 wide and would have stayed on one line if
  // the text could break there. The result ends in a line end even for a single word.
  const Case cases[] = {
      {"one two three", 0, 7, "one two\nthree\n"},
      {"one two three", 2, 9, "  one two\n  three\n"},
      {"unbreakable-word x", 4, 8, "    unbreakable-word\n    x\n"},
      {"a", 0, 79, "a\n"},
      {"every 16\u00a0ms", 0, 8, "every\n16 ms\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wrap(c.text, c.indent, c.width), c.wrapped) << c.text;
  }
}

TEST(RobothostOptions, DdsTopicsAndDomain) {
  std::string error;
  // --source carries the prefix dds:, which is cut from the stored topic, while --dds-publish
  // takes the bare topic. 230 is the highest domain, as 231 is refused above. Either of the two
  // topics is enough to allow --dds-domain.
  const auto o =
      Parse({"--source", "dds:robot/a", "--dds-publish=relay", "--dds-domain", "230"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->ddsSource, "robot/a");
  EXPECT_EQ(o->run.tap.ddsTopic, "relay");
  EXPECT_EQ(o->ddsDomain, 230u);
  EXPECT_EQ(Parse({}, error)->ddsDomain, 0u);
}

}  // namespace
}  // namespace robothost
