#include "host/robothost/options.h"

#include <gtest/gtest.h>

namespace robothost {
namespace {

std::optional<Options> Parse(const std::vector<std::string>& args, std::string& error) {
  return ParseOptions(args, error);
}

TEST(RobothostOptions, DefaultsAreRealTimeSyntheticAndUnlimited) {
  std::string error;
  const auto o = Parse({}, error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->run.clock, host::ClockMode::kReal);
  EXPECT_EQ(o->run.recordLimit, 0u);
  EXPECT_TRUE(o->run.replay.empty());
  EXPECT_EQ(o->run.seed, 1u);
  EXPECT_EQ(o->run.fsRoot, "robot-fs");
  EXPECT_TRUE(o->run.objects.empty());
  EXPECT_EQ(o->run.watchdogMillis, 10000u);
}

TEST(RobothostOptions, EveryOptionIsTaken) {
  std::string error;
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
  EXPECT_EQ(o->run.record, "out.csv");
  EXPECT_EQ(o->run.recordMcap, "out.mcap");
  EXPECT_EQ(o->run.mcapCompression, mcap::Compression::kLz4);
  EXPECT_TRUE(o->run.legacyPublisher);
  EXPECT_EQ(o->run.trace, "t.jsonl");
  EXPECT_EQ(o->run.fsRoot, "/tmp/fs");
  EXPECT_EQ(o->run.connect, "pairs.txt");
  EXPECT_EQ(o->run.objects, (std::vector<std::string>{"a.so", "b.so"}));
  EXPECT_EQ(o->run.watchdogMillis, 0u);
  EXPECT_TRUE(o->quiet);
  // The seed is the synthetic robot's, which a replay replaces.
  const auto seeded = Parse({"--seed", "42", "--records=2", "--rate", "0.5"}, error);
  ASSERT_TRUE(seeded) << error;
  EXPECT_EQ(seeded->run.seed, 42u);
  EXPECT_EQ(seeded->run.rate, 0.5);
}

TEST(RobothostOptions, ABadOptionOrValueGetsOneClearLine) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate' (see --help)"},
      {{"--records", "0"}, "--records needs a positive whole number, not '0'"},
      {{"--records", "-3"}, "--records needs a positive whole number, not '-3'"},
      {{"--records", "3x"}, "--records needs a positive whole number, not '3x'"},
      {{"--seed", "ten"}, "--seed needs a whole number, not 'ten'"},
      {{"--seed", "18446744073709551616"},
       "--seed needs a whole number, not '18446744073709551616'"},
      {{"--replay"}, "--replay needs a value"},
      {{"--watchdog", "1.5"}, "--watchdog needs a whole number, not '1.5'"},
      {{"--watchdog", "86401"}, "--watchdog takes at most 86400 seconds"},
      {{"--trace="}, "--trace needs a value"},
      {{"--fast=yes"}, "--fast takes no value"},
      {{"--loop"}, "--loop goes with --replay FILE"},
      {{"--record", "a.mcap", "--record", "b.mcap"},
       "--record takes one CSV file and one .mcap file, not two of a kind"},
      {{"--record", "a.csv", "--record", "b.txt"},
       "--record takes one CSV file and one .mcap file, not two of a kind"},
      {{"--mcap-compression", "bz2"}, "--mcap-compression needs none, zstd or lz4, not 'bz2'"},
      {{"--serve", "65536"},
       "--serve needs [ADDRESS:]PORT with a port from 0 to 65535, not '65536'"},
      {{"--serve=:8765"}, "--serve needs [ADDRESS:]PORT with a port from 0 to 65535, not ':8765'"},
      {{"--serve", "::1:8765"},
       "--serve needs [ADDRESS:]PORT with a port from 0 to 65535, not '::1:8765'"},
      {{"--serve", "host:"},
       "--serve needs [ADDRESS:]PORT with a port from 0 to 65535, not 'host:'"},
      {{"--rate", "0"}, "--rate needs a number from 0.01 to 100, not '0'"},
      {{"--rate", "fast"}, "--rate needs a number from 0.01 to 100, not 'fast'"},
      {{"--rate", "1e3"}, "--rate needs a number from 0.01 to 100, not '1e3'"},
      {{"--rate=200"}, "--rate needs a number from 0.01 to 100, not '200'"},
      {{"--rate", "2", "--fast"}, "--rate paces the real-time clock and does not go with --fast"},
      {{"--seed", "3", "--replay", "a.csv"},
       "--seed sets the synthetic robot's noise and does not go with --replay FILE"},
      {{"--source", "dds:walk", "--seed", "3"},
       "--seed sets the synthetic robot's noise and does not go with --source"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Parse(c.args, error)) << c.args[0];
    EXPECT_EQ(error, c.error);
  }
}

TEST(RobothostOptions, ServeTakesAPortWithAnOptionalAddress) {
  struct Case {
    const char* value;
    const char* address;
    uint16_t port;
  };
  const Case cases[] = {
      {"8765", "127.0.0.1", 8765},
      {"0", "127.0.0.1", 0},
      {"0.0.0.0:9000", "0.0.0.0", 9000},
      {"[::1]:65535", "::1", 65535},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto o = Parse({"--serve", c.value}, error);
    ASSERT_TRUE(o) << c.value << ": " << error;
    EXPECT_EQ(o->serveAddress, c.address) << c.value;
    EXPECT_EQ(o->servePort, c.port) << c.value;
  }
  std::string error;
  EXPECT_FALSE(Parse({}, error)->servePort);
}

TEST(RobothostOptions, HelpListsEveryOptionWithItsDefault) {
  const std::string help = HelpText();
  for (const char* option :
       {"--fast", "--records N", "--replay FILE", "--loop", "--record FILE", "--seed N",
        "--legacy-publisher", "--trace FILE", "--fs-root DIR", "--connect FILE", "--object IMAGE",
        "--mcap-compression", "--watchdog S", "--serve [ADDR:]PORT", "--quiet", "--rate X",
        "--help", "--version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_NE(help.find("default: robot-fs"), std::string::npos);
  EXPECT_NE(help.find("(default: zstd)"), std::string::npos);
  EXPECT_NE(help.find("default: 1)"), std::string::npos);
}

TEST(RobothostOptions, DdsTopicsAndDomain) {
  std::string error;
  const auto o =
      Parse({"--source", "dds:robot/a", "--dds-publish=relay", "--dds-domain", "230"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->ddsSource, "robot/a");
  EXPECT_EQ(o->ddsPublish, "relay");
  EXPECT_EQ(o->ddsDomain, 230u);
  EXPECT_EQ(Parse({}, error)->ddsDomain, 0u);

  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--source", "walk.csv"}, "--source takes dds:TOPIC, not 'walk.csv'"},
      {{"--source", "dds:"}, "--source takes dds:TOPIC, not 'dds:'"},
      {{"--source", "dds:a", "--replay", "b.csv"},
       "--source and --replay both name the records' source"},
      {{"--dds-domain", "231"}, "--dds-domain needs a whole number from 0 to 230, not '231'"},
      {{"--dds-publish"}, "--dds-publish needs a value"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Parse(c.args, error)) << c.args[0];
    EXPECT_EQ(error, c.error);
  }
  for (const char* option : {"--source dds:TOPIC", "--dds-publish TOPIC", "--dds-domain N"}) {
    EXPECT_NE(HelpText().find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace robothost
