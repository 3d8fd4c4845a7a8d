// The whole emulated robot: the services, the sensor publisher and the
// Dezarazu object, booted with RunSystem under the virtual clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/robot/csv_replay.h"
#include "host/robot/robot_model.h"
#include "host/robot/synthetic_robot.h"
#include "host/system/run.h"
#include "tests/host/services/services_support.h"
#include "tests/support/shared_sink.h"
#include "wire/kernel_gate.h"

namespace hosttest {
namespace {

using namespace host;

// One line of the kernel's trace, with the fields the tests look at.
struct Message {
  // The tests look for "call", "reply" and "send-with-reply-entry" here; the other strings hold
  // object and message names as the trace spells them.
  std::string kind;
  std::string from;
  std::string to;
  int selector = -1;
  int64_t code = -1;  // -1: none
  std::string name;
};

// Finds a value by text search, not by parsing JSON. The quotes and the colon are part of the tag,
// so "name" does not match inside "fromName". A quoted value ends at the next quote, with no
// handling of escapes; another one ends at a comma or brace, so "sel":12, gives 12. A missing key
// gives an empty string.
std::string Field(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  const size_t at = line.find(tag);
  if (at == std::string::npos) return {};
  size_t start = at + tag.size();
  if (line[start] == '"') {
    ++start;
    return line.substr(start, line.find('"', start) - start);
  }
  return line.substr(start, line.find_first_of(",}", start) - start);
}

Message Parse(const std::string& line) {
  Message m;
  m.kind = Field(line, "kind");
  m.from = Field(line, "fromName");
  m.to = Field(line, "toName");
  // std::stoi throws on empty text, so every line handed to Parse must carry "sel". The other
  // fields may be missing and then stay empty.
  m.selector = std::stoi(Field(line, "sel"));
  const std::string code = Field(line, "code");
  // Without a code in the line the field keeps its -1, since std::stoll would throw on the empty
  // string.
  if (!code.empty()) m.code = std::stoll(code);
  m.name = Field(line, "name");
  return m;
}

// What one run left behind. The trace keeps the order in which the kernel emitted its lines, so
// comparing two indexes compares which message came first. The status starts as a failure, and
// RunWith overwrites it with what RunSystem returns.
struct SystemRun {
  RunStatus status = RunStatus::kBadStart;
  std::string console;
  std::string diagnostics;
  std::vector<Message> trace;

  // The index of the first message at or after `from` that matches.
  size_t Find(const std::string& kind, const std::string& sender, const std::string& receiver,
              const std::string& name, size_t from = 0) const {
    for (size_t i = from; i < trace.size(); ++i) {
      const Message& m = trace[i];
      if (m.kind == kind && m.from == sender && m.to == receiver && m.name == name) return i;
    }
    // No match gives the size of the trace, which is above every real index. A search that starts
    // past the end gives the same, so searches can be chained with "+ 1" without a check in
    // between.
    return trace.size();
  }
  // Unlike Find, this ignores the kind: calls, sends and replies with the same sender, receiver
  // and name are counted together.
  size_t Count(const std::string& sender, const std::string& receiver,
               const std::string& name) const {
    size_t n = 0;
    for (const Message& m : trace) n += m.from == sender && m.to == receiver && m.name == name;
    return n;
  }
};

// Runs the system under the virtual clock with the console input taken from config.consoleText,
// and gathers all it puts out. The config is a copy, so a test can change its own and run again.
// The callbacks set here replace those of the caller; a test that needs its own calls RunSystem
// directly.
SystemRun RunWith(RunConfig config, RunSummary* summary = nullptr) {
  SystemRun run;
  config.clock = ClockMode::kVirtual;
  config.consoleFd = RunConfig::kConsoleText;
  config.objectsDir = TESTOBJ_DIR;
  // This callback and the next two hold references to the local run, so they are good only while
  // RunSystem is at work.
  config.consoleOut = [&](std::string_view text) { run.console += text; };
  config.diagnostics = [&](std::string_view text) { run.diagnostics += text; };
  config.traceSink = [&](std::string_view line) { run.trace.push_back(Parse(std::string(line))); };
  run.status = RunSystem(config, summary);
  return run;
}

// The search resumes one character after each match, so overlapping matches count as well: "aa"
// occurs twice in "aaa". The texts searched for here do not overlap themselves.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The console text up to and including the last prompt: what the report
// shows, without what the objects print as they are unloaded.
std::string Reports(const std::string& console) {
  const std::string prompt = "Hit return key> ";
  const size_t last = console.rfind(prompt);
  // A console without a prompt comes back whole. Otherwise the cut falls just behind the last
  // prompt, which therefore still belongs to the result.
  return last == std::string::npos ? console : console.substr(0, last + prompt.size());
}

// These are compared with the from and to of a Message, so they must match the names in the trace
// letter for letter.
constexpr const char* kPublisher = "SensorPublisher";
constexpr const char* kDezarazu = "Dezarazu";
constexpr const char* kServiceManager = "OServiceManager";
constexpr const char* kKernel = "kernel";

// Checks the boot by the order of trace indexes, then compares the printed report with a record
// made afresh from the same seed.
TEST(RunSystemTest, BootsRegistersConnectsAndReportsTheFirstRecord) {
  RunConfig config;
  config.seed = 5;
  config.consoleText = "\n";
  const SystemRun run = RunWith(config);
  EXPECT_EQ(run.status, RunStatus::kOrderly);
  EXPECT_EQ(run.diagnostics, "");

  // Registrations, then the connect handshake, all before start.
  const size_t start = run.Find("call", kKernel, kDezarazu, "LifecycleMessage",
                                run.Find("call", kKernel, kDezarazu, "LifecycleMessage") + 1);
  // Anchors the comparisons below. They lead up to start, and a message that was not found has the
  // index trace.size(), so it cannot pass as lying before start. The first LifecycleMessage call
  // is skipped because start is the second one.
  ASSERT_LT(start, run.trace.size());
  EXPECT_EQ(run.trace[start].selector, 1);
  const size_t published = run.Find("call", kPublisher, kServiceManager, "RegisterServiceEntry");
  const size_t observed = run.Find("call", kDezarazu, kServiceManager, "RegisterServiceEntry");
  // Dezarazu registers twice. Searching from observed + 1 finds the second registration, and if
  // that one precedes the connect, the first does too.
  const size_t dummy =
      run.Find("call", kDezarazu, kServiceManager, "RegisterServiceEntry", observed + 1);
  const size_t connect = run.Find("call", kServiceManager, kDezarazu, "ConnectRequest");
  const size_t control =
      run.Find("send-with-reply-entry", kDezarazu, kPublisher, "ControlMessage", connect);
  const size_t controlReply =
      run.Find("reply", kPublisher, kDezarazu, "ControlReplyMessage", control);
  // The reply to ConnectRequest is sought from the request on. It must come after the publisher's
  // control reply: Dezarazu answers the service manager only once its own exchange with the
  // publisher is done.
  const size_t connected = run.Find("reply", kDezarazu, kServiceManager, "StatusReply", connect);
  EXPECT_LT(published, connect);
  EXPECT_LT(dummy, connect);
  EXPECT_LT(connect, control);
  EXPECT_LT(control, controlReply);
  EXPECT_LT(controlReply, connected);
  EXPECT_LT(connected, start);
  EXPECT_EQ(run.trace[connect].selector, 6);

  // The index, then the first report: every reading of record 0 of the
  // synthetic robot with seed 5, at its own row.
  robot::SyntheticRobot same(5);
  robot::SensorRecord record;
  // The same seed gives the same first record, so the expected values are computed here and need
  // not be written into the test.
  ASSERT_TRUE(same.Next(record));
  const std::string& console = run.console;
  // Calling rfind with position 0 can match only at the very start, so nothing may be printed
  // ahead of the index.
  EXPECT_EQ(console.rfind("[ 0] PRM:/a1-Sensor:a1\n[ 1] PRM:/a2-Sensor:a2\n", 0), 0u);
  const size_t first = console.find("ZOD-5 numData 34 frameNumber 0\n");
  const size_t prompt = console.find("Hit return key> ");
  ASSERT_LT(first, prompt);
  // Cut off before the first prompt, so that a value from the second record cannot satisfy the
  // searches below.
  const std::string report = console.substr(first, prompt - first);
  for (size_t i = 0; i < robot::kPrimitiveCount; ++i) {
    const auto& f = record.entries[i].frames;
    char line[128];
    // The index is padded to two columns, as in "[ 1]" and "[10]", and the four numbers are the
    // values of the record's four frames. The text must match the report to the space.
    std::snprintf(line, sizeof line, "| [%2zu] val    %d %d %d %d\n", i, f[0].value, f[1].value,
                  f[2].value, f[3].value);
    EXPECT_NE(report.find(line), std::string::npos) << line;
  }
  EXPECT_NE(report.find("ACC X      | [ 1] val    "), std::string::npos);
  // One line of input: the second record, then the end of input.
  EXPECT_EQ(Occurrences(console, "Hit return key> "), 2u);
  // Each record holds four frames, so the frame number rises by 4: 0 for the first record, 4 for
  // the second. An 8 would mean that a third one was shown.
  EXPECT_NE(console.find("ZOD-5 numData 34 frameNumber 4\n"), std::string::npos);
  EXPECT_EQ(console.find("frameNumber 8"), std::string::npos);
}

// Turns the trace into a string with one letter for each message of interest, so that one
// comparison checks order and number together.
TEST(RunSystemTest, PublishesToTheObserverOnlyBetweenItsReadyMessages) {
  RunConfig config;
  config.consoleText = "\n\n\n\n";
  const SystemRun run = RunWith(config);
  EXPECT_EQ(run.status, RunStatus::kOrderly);
  // Between start and stop: ready, notify, ready, notify, ... and each
  // record is read from the virtual robot only after a ready.
  std::string sequence;
  // R is a ready from Dezarazu, N a notify from the publisher, and v the publisher's message to
  // the virtual robot with selector 12. All other messages are passed over.
  for (const Message& m : run.trace) {
    if (m.from == kDezarazu && m.to == kPublisher && m.name == "ReadyMessage") sequence += 'R';
    if (m.from == kPublisher && m.to == kDezarazu && m.name == "NotifyMessage") sequence += 'N';
    if (m.from == kPublisher && m.to == "OVirtualRobot" && m.selector == 12) sequence += 'v';
  }
  // After the end of input the object asks for one more, which is not even
  // read (the run ends before its time comes); the last ready (not ready)
  // comes at stop.
  EXPECT_EQ(sequence, "RvNRvNRvNRvNRvNRR");
  // Four line ends answer four prompts and the fifth meets the end of input, so there is one
  // prompt more than there are line ends. The five RvN groups above are the same five records.
  EXPECT_EQ(Occurrences(run.console, "Hit return key> "), 5u);
}

TEST(RunSystemTest, ShutsDownInOrderWithTheDisconnect) {
  RunConfig config;
  config.consoleText = "";
  // With empty input the first prompt already meets the end of input, so the shutdown follows a
  // single report.
  const SystemRun run = RunWith(config);
  EXPECT_EQ(run.status, RunStatus::kOrderly);
  EXPECT_EQ(Occurrences(run.console, "Hit return key> "), 1u);
  // stop to the publisher and Dezarazu, the disconnect, destroy.
  auto lifecycle = [&](const char* to, int selector) {
    // The lifecycle calls share one message name, so the selector has to tell them apart: 2 is
    // stop and 3 is destroy. As with Find, the size of the trace stands for not found.
    for (size_t i = 0; i < run.trace.size(); ++i) {
      const Message& m = run.trace[i];
      if (m.kind == "call" && m.from == kKernel && m.to == to && m.selector == selector) return i;
    }
    return run.trace.size();
  };
  // The later of the two stops is taken, so both objects must have been stopped before the
  // disconnect begins.
  const size_t stopped = std::max(lifecycle(kDezarazu, 2), lifecycle(kPublisher, 2));
  // The first ConnectRequest made the connection at boot; the second one, sought from just behind
  // it, is the disconnect.
  const size_t disconnect =
      run.Find("call", kServiceManager, kDezarazu, "ConnectRequest",
               run.Find("call", kServiceManager, kDezarazu, "ConnectRequest") + 1);
  const size_t control =
      run.Find("send-with-reply-entry", kDezarazu, kPublisher, "ControlMessage", disconnect);
  // The earlier of the two destroys is taken, so the control message of the disconnect must go out
  // while both objects still exist.
  const size_t destroyed = std::min(lifecycle(kDezarazu, 3), lifecycle(kPublisher, 3));
  ASSERT_LT(disconnect, run.trace.size());
  EXPECT_LT(stopped, disconnect);
  EXPECT_LT(control, destroyed);
  EXPECT_LT(destroyed, run.trace.size());
  EXPECT_EQ(run.Count(kDezarazu, kServiceManager, "CleanUpServiceEntriesOf"), 1u);
  EXPECT_EQ(run.Count(kPublisher, kServiceManager, "CleanUpServiceEntriesOf"), 1u);
  // One request for the connect and one for the disconnect.
  EXPECT_EQ(run.Count(kServiceManager, kDezarazu, "ConnectRequest"), 2u);
  EXPECT_EQ(run.diagnostics, "");
}

// Runs the same seed and input through both publishers. The reports must be equal, while the
// message counts prove that the two runs really used different messages.
TEST(RunSystemTest, TheLegacyPublisherGivesTheSameReportThroughV10Messages) {
  RunConfig config;
  config.seed = 9;
  config.consoleText = "\n\n";
  const SystemRun current = RunWith(config);
  config.legacyPublisher = true;
  const SystemRun legacy = RunWith(config);
  EXPECT_EQ(legacy.status, RunStatus::kOrderly);
  EXPECT_EQ(Occurrences(legacy.console, "Hit return key> "), 3u);
  // Compared through Reports, since the text printed while objects are unloaded is not part of
  // what the publishers must agree on.
  EXPECT_EQ(Reports(legacy.console), Reports(current.console));
  EXPECT_EQ(legacy.Count(kPublisher, kDezarazu, "ONotifyMessage"), 3u);
  // Two line ends give three records and so three readies, one more follows after the end of input
  // and the last comes at stop: 3 + 2 = 5.
  EXPECT_EQ(legacy.Count(kDezarazu, kPublisher, "ReadyMessageV10"), 5u);
  EXPECT_EQ(legacy.Count(kPublisher, kDezarazu, "NotifyMessage"), 0u);
  EXPECT_EQ(legacy.Count(kDezarazu, kPublisher, "ReadyMessage"), 0u);
  EXPECT_EQ(current.Count(kPublisher, kDezarazu, "ONotifyMessage"), 0u);
}

TEST(RunSystemTest, EndsOnceTheObjectAsksForTheRecordAfterTheLimit) {
  RunConfig config;
  config.recordLimit = 3;
  // Ten line ends would be enough for eleven records, so it is the limit of 3 that ends this run
  // and not the input.
  config.consoleText = std::string(10, '\n');
  const SystemRun run = RunWith(config);
  EXPECT_EQ(run.status, RunStatus::kOrderly);
  EXPECT_EQ(Occurrences(run.console, "Hit return key> "), 3u);
  EXPECT_EQ(run.Count(kPublisher, kDezarazu, "NotifyMessage"), 3u);
}

TEST(RunSystemTest, TheSummaryCountsTheRecordsAndSaysWhyTheRunEnded) {
  TempFolder folder;
  RunConfig recording;
  recording.consoleText = "\n\n";
  recording.tap.csv = folder / "three.csv";
  // Makes the recording of three records that the replay case below reads. Without it that case
  // would mean nothing, hence the ASSERT.
  ASSERT_EQ(RunWith(recording).status, RunStatus::kOrderly);
  struct Case {
    const char* what;
    std::string input;
    // 0 sets no limit.
    uint64_t limit;
    bool replay;
    // The one number expected of the prompts, the records made and the records handed over. They
    // agree in these runs because each record made is also shown.
    uint64_t records;
    RunEnd end;
  };
  // In the second row the two characters of "ab" answer two prompts just as two line ends do, so
  // it also gives 3 records. The last two rows have input to spare, which leaves the limit or the
  // replay to end the run.
  const Case cases[] = {
      {"two lines, then the end of input", "\n\n", 0, false, 3, RunEnd::kEndOfInput},
      {"a line without its line end", "ab", 0, false, 3, RunEnd::kEndOfInput},
      {"the record limit", std::string(10, '\n'), 4, false, 4, RunEnd::kRecordLimit},
      {"the end of the replay", std::string(10, '\n'), 0, true, 3, RunEnd::kEndOfReplay},
  };
  for (const Case& c : cases) {
    RunConfig config;
    config.consoleText = c.input;
    config.recordLimit = c.limit;
    // The path is left empty in the other cases, which then use the synthetic robot.
    if (c.replay) config.replay = folder / "three.csv";
    RunSummary summary;
    const SystemRun run = RunWith(config, &summary);
    EXPECT_EQ(run.status, RunStatus::kOrderly) << c.what;
    EXPECT_EQ(Occurrences(run.console, "Hit return key> "), c.records) << c.what;
    EXPECT_EQ(summary.recordsMade, c.records) << c.what;
    EXPECT_EQ(summary.recordsToObserver, c.records) << c.what;
    EXPECT_EQ(summary.end, c.end) << c.what;
  }
}

TEST(RunSystemTest, TheSummaryTextNamesEveryCount) {
  RunSummary summary;
  summary.recordsMade = 57;
  summary.recordsToObserver = 3;
  summary.simulatedMicros = 1824000;
  summary.wallMicros = 1830000;
  summary.end = RunEnd::kEndOfReplay;
  summary.replay = "walk.csv";
  // The figures follow from the counts: 57 - 3 = 54 never seen, and 57 records in 1.830 s make
  // 31.1 a second. The rate is taken over the wall clock; over the simulated 1.824 s it would be
  // 31.25.
  EXPECT_EQ(SummaryText(summary),
            "robothost: 57 records made, 3 handed to the observer, 54 it never saw\n"
            "robothost: 1.824 s simulated, 1.830 s wall clock, 31.1 records/s\n"
            "robothost: the run ended at the end of the replay file walk.csv\n");
  summary.recordsMade = 1;
  summary.recordsToObserver = 1;
  // With no wall time there is nothing to divide by, and the rate has to print as 0.0. The count
  // of 1 also checks the singular "record".
  summary.wallMicros = 0;
  summary.end = RunEnd::kSignal;
  EXPECT_EQ(SummaryText(summary),
            "robothost: 1 record made, 1 handed to the observer, 0 it never saw\n"
            "robothost: 1.824 s simulated, 0.000 s wall clock, 0.0 records/s\n"
            "robothost: the run ended on a signal\n");
  summary.end = RunEnd::kEndOfReplay;
  // Without a file name the same end is worded differently, so the text does not break off where
  // the name would stand.
  summary.replay.clear();
  // The last "robothost:" starts the third line, the only one that depends on the reason for the
  // end.
  EXPECT_EQ(SummaryText(summary).substr(SummaryText(summary).rfind("robothost:")),
            "robothost: the run ended when the records' source ended\n");
  summary.end = RunEnd::kOutputFailed;
  EXPECT_EQ(SummaryText(summary).substr(SummaryText(summary).rfind("robothost:")),
            "robothost: the run ended when an output failed\n");
}

// Records a run to CSV and plays the file back, which must give the same report. Both runs get the
// same console input, so they ask for the same number of records.
TEST(RunSystemTest, ARecordedRunReplaysToTheSameReport) {
  TempFolder folder;
  RunConfig config;
  config.seed = 11;
  config.consoleText = "\n\n";
  config.tap.csv = folder / "run.csv";
  const SystemRun recorded = RunWith(config);
  EXPECT_EQ(recorded.status, RunStatus::kOrderly);
  // Cleared so that the replay run does not record into the very file it reads from.
  config.tap.csv.clear();
  config.replay = folder / "run.csv";
  const SystemRun replayed = RunWith(config);
  EXPECT_EQ(replayed.status, RunStatus::kOrderly);
  EXPECT_EQ(Reports(replayed.console), Reports(recorded.console));
  // The replay has exactly the records shown; asked for a fourth, it ends.
  config.consoleText = "\n\n\n\n";
  const SystemRun past = RunWith(config);
  EXPECT_EQ(past.status, RunStatus::kOrderly);
  EXPECT_EQ(Reports(past.console), Reports(recorded.console));
}

// Takes what the tap hands out, as a sink that writes it somewhere would.
class CollectingSink : public RecordSink {
 public:
  // An empty string means success and any other is the error to report. The record is stored
  // before the outcome is decided, so the one that fails is in the list too: with failAfter at 2,
  // the list ends with two records.
  std::string WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) override {
    records.push_back(record);
    times.push_back(frame0Micros);
    return failAfter != 0 && records.size() >= failAfter ? "collector: full" : "";
  }
  void WriteConsole(std::string_view text, uint64_t) override { console += text; }
  std::string Close() override {
    // Counted rather than noted as a flag, so that a second close would show.
    ++closes;
    return "";
  }
  std::vector<robot::SensorRecord> records;
  std::vector<uint64_t> times;
  std::string console;
  size_t failAfter = 0;  // 0: never
  int closes = 0;
};

// Puts two collecting sinks next to the CSV recording, one of which fails on its second record.
// The CSV is read back afterwards as the measure for the sink that did not fail.
TEST(RunSystemTest, SinksSeeEveryRecordAndAllConsoleTextInOrder) {
  TempFolder folder;
  RunConfig config;
  config.seed = 4;
  config.consoleText = "\n\n";
  config.tap.csv = folder / "run.csv";
  // The test keeps a pointer of its own to each sink, since it looks into them after the run has
  // let go of its side.
  auto sink = std::make_shared<CollectingSink>();
  auto failing = std::make_shared<CollectingSink>();
  failing->failAfter = 2;
  config.tap.more = {testsupport::SharedSink::Of(sink), testsupport::SharedSink::Of(failing)};
  const SystemRun run = RunWith(config);
  EXPECT_EQ(run.status, RunStatus::kOutputFailed);
  EXPECT_EQ(run.diagnostics, "robothost: collector: full\n");

  // The same records as the CSV recording, in order, and the whole console.
  std::string error;
  // Loop::kOnce lets Next return false after the last record, which ends the reading loop below.
  auto replay = robot::CsvReplay::Load(folder / "run.csv", robot::Loop::kOnce, error);
  ASSERT_NE(replay, nullptr) << error;
  std::vector<robot::SensorRecord> recorded;
  for (robot::SensorRecord r; replay->Next(r);) recorded.push_back(r);
  EXPECT_EQ(sink->records, recorded);
  // One time came with each record.
  EXPECT_EQ(sink->times.size(), recorded.size());
  // The line end after the last prompt is the host's, for the terminal, and
  // not the objects' text.
  EXPECT_EQ(sink->console + "\n", run.console);
  EXPECT_EQ(sink->closes, 1);
  // A sink that fails gets nothing more, and the run ends there, in order:
  // the others get no record after it and are closed.
  EXPECT_EQ(recorded.size(), 2u);
  // The two line ends would have given three records. The failure at the second one stops the run
  // there, so the CSV and this sink both end at two.
  EXPECT_EQ(failing->records.size(), 2u);
  EXPECT_EQ(failing->closes, 0);
}

// Gives RunSystem one unusable setting at a time and compares the status and the whole diagnostics
// text. The empty console at the end of each case shows that no object got to print.
TEST(RunSystemTest, RefusesSettingsItCannotUseBeforeAnythingRuns) {
  TempFolder folder;
  // Each of these temporary streams is closed at the end of its statement, so the files are
  // complete before a run reads them.
  std::ofstream(folder / "bad.csv") << "record,frame\n";
  std::ofstream(folder / "pairs.txt") << "Only.One.Name\n";
  std::ofstream(folder / "text.so") << "not a module\n";
  {
    std::ifstream image(ImagePath("testobj_files.so"), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(image), {}};
    // Makes sure the real image was found and read; half of an empty file would test something
    // else.
    ASSERT_GT(bytes.size(), 1000u);
    std::ofstream(folder / "half.so", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  // An output that cannot be written ends the run as one that fails later.
  struct Case {
    const char* what;
    std::function<void(RunConfig&)> set;
    std::string diagnostics;
    // Refused settings are a bad start, the default here. The output cases override it with
    // kOutputFailed.
    RunStatus status = RunStatus::kBadStart;
  };
  const Case cases[] = {
      {"a replay that is not there", [&](RunConfig& c) { c.replay = folder / "none.csv"; },
       "robothost: --replay " + folder / "none.csv" + ": cannot read: No such file or directory\n"},
      {"a replay that is not CSV of records", [&](RunConfig& c) { c.replay = folder / "bad.csv"; },
       "robothost: " + folder / "bad.csv" +
           ":1: the header line is not "
           "\"record,frame_number,locator,frame,value,signal,pwm,ref_value,ref_signal\"\n"},
      {"a connection table with a line of one name",
       [&](RunConfig& c) { c.connect = folder / "pairs.txt"; },
       "robothost: " + folder / "pairs.txt" +
           ":1: expected two service names, SUBJECT OBSERVER, found 1\n"},
      {"a recording that cannot be written",
       [&](RunConfig& c) { c.tap.csv = folder / "no/such/folder.csv"; },
       "robothost: --record " + folder / "no/such/folder.csv" +
           ": cannot write: No such file or directory\n",
       RunStatus::kOutputFailed},
      {"an MCAP recording that cannot be written",
       [&](RunConfig& c) { c.tap.mcap = folder / "no/such/folder.mcap"; },
       "robothost: --record " + folder / "no/such/folder.mcap" +
           ": cannot write: No such file or directory\n",
       RunStatus::kOutputFailed},
      {"a trace that cannot be written",
       [&](RunConfig& c) { c.trace = folder / "no/such/trace.json"; },
       "robothost: --trace " + folder / "no/such/trace.json" +
           ": cannot write: No such file or directory\n",
       RunStatus::kOutputFailed},
      // Images are refused from the file, before any is opened: the good
      // image named first is not loaded either.
      {"an image that is not there", [&](RunConfig& c) { c.objects = {folder / "none.so"}; },
       "robothost: --object " + folder / "none.so" + ": cannot read: No such file or directory\n"},
      {"a text file as an image",
       [&](RunConfig& c) {
         c.objects = {ImagePath("testobj_files.so"), folder / "text.so"};
       },
       "robothost: --object " + folder / "text.so" + ": not an object image: not an ELF file\n"},
      {"an image cut short", [&](RunConfig& c) { c.objects = {folder / "half.so"}; },
       "robothost: --object " + folder / "half.so" +
           ": not an object image: it has no dynamic symbol table\n"},
      {"a module that is no image",
       [&](RunConfig& c) { c.objects = {ImagePath("testobj_no_prologue.so")}; },
       "robothost: --object " + ImagePath("testobj_no_prologue.so") +
           ": not an object image: it exports no VizezImageKit record\n"},
      {"an image of another kit",
       [&](RunConfig& c) {
         // The expected text takes its layout numbers from VIZEZ_GATE_LAYOUT_VERSION, the refused
         // image being one above this build's, so it follows when the layout changes.
         c.objects = {ImagePath("testobj_files.so"), ImagePath("testobj_other_kit.so")};
       },
       "robothost: --object " + ImagePath("testobj_other_kit.so") +
           ": built against object kit 9.4.1 (gate layout " +
           std::to_string(VIZEZ_GATE_LAYOUT_VERSION + 1) + "); this robothost runs gate layout " +
           std::to_string(VIZEZ_GATE_LAYOUT_VERSION) + "\n"},
      {"an image without an entry table",
       [&](RunConfig& c) { c.objects = {ImagePath("testobj_no_entry_table.so")}; },
       "robothost: --object " + ImagePath("testobj_no_entry_table.so") +
           ": it has no entry table (no EntryTable is exported)\n"},
  };
  for (const Case& c : cases) {
    RunConfig config;
    config.consoleFd = RunConfig::kConsoleText;
    // Every case starts from a fresh config, so a bad setting does not carry over into the next
    // one.
    c.set(config);
    SystemRun run;
    config.objectsDir = TESTOBJ_DIR;
    config.consoleOut = [&](std::string_view text) { run.console += text; };
    config.diagnostics = [&](std::string_view text) { run.diagnostics += text; };
    EXPECT_EQ(RunSystem(config), c.status) << c.what;
    EXPECT_EQ(run.diagnostics, c.diagnostics) << c.what;
    EXPECT_EQ(run.console, "") << c.what;
  }
}

// Reads a whole file into a string; one that cannot be opened gives an empty string.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the same settings twice, the second time with the intruder's image added. Only the
// recording's file name changes besides, so a difference between the two recordings would come
// from the intruder.
TEST(RunSystemTest, AnIntruderReachesNoLifecycleEntryAndNoRecord) {
  TempFolder folder;
  RunConfig config;
  config.consoleText = "\n\n\n";
  config.tap.csv = folder / "alone.csv";
  const SystemRun alone = RunWith(config);
  config.tap.csv = folder / "intruded.csv";
  config.objects = {ImagePath("testobj_hostile_intruder.so")};
  const SystemRun intruded = RunWith(config);
  EXPECT_EQ(intruded.status, RunStatus::kOrderly) << intruded.diagnostics;
  // Every lifecycle request is refused (-13); the file-system manager's 1 to
  // 3 are its file entries, which answer a short record with a status.
  for (const char* line :
       {"intruder: OServiceManager -13 -13 -13 -13\n", "intruder: OObjectManager -13 -13 -13 -13\n",
        "intruder: OSystemLogger -13 -13 -13 -13\n", "intruder: OVirtualRobot -13 -13 -13 -13\n",
        "intruder: OPowerManager -13 -13 -13 -13\n", "intruder: FileSystemManager -13 0 0 0\n",
        "intruder: SensorPublisher -13 -13 -13 -13\n", "intruder: Dezarazu -13 -13 -13 -13\n",
        "intruder: private -13 -13\n"}) {
    // Each line is looked for on its own, so their order on the console does not matter. The
    // numbers are the statuses the intruder printed for its requests.
    EXPECT_NE(intruded.console.find(line), std::string::npos) << line << intruded.console;
  }
  // The robot went on as without it: every report, every record recorded.
  EXPECT_EQ(Occurrences(intruded.console, "ZOD-5 numData 34"), 4u);
  EXPECT_EQ(Occurrences(alone.console, "ZOD-5 numData 34"), 4u);
  // The recordings must agree character for character, which covers the values and the order of
  // the records as well as their number.
  EXPECT_EQ(FileText(folder / "intruded.csv"), FileText(folder / "alone.csv"));
}

TEST(RunSystemTest, AnObjectThatTakesAllItCanStarvesNoOther) {
  RunConfig config;
  config.consoleText = "\n\n";
  config.objects = {ImagePath("testobj_hostile_hog.so")};
  const SystemRun run = RunWith(config);
  EXPECT_EQ(run.status, RunStatus::kOrderly) << run.diagnostics;
  // The hog prints how much it was granted. The expected numbers are the kernel's own limits per
  // object, so it must reach both of them exactly.
  EXPECT_NE(run.console.find("hog: " + std::to_string(kMaxRegionsPerObject) + " regions, " +
                             std::to_string(kMaxMessagesPerObject) + " messages\n"),
            std::string::npos)
      << run.console;
  // Two line ends still give the usual three reports while the hog holds all of that.
  EXPECT_EQ(Occurrences(run.console, "ZOD-5 numData 34"), 3u);
}

// The hostile image is the third image, after the six services, the
// publisher and Dezarazu.
constexpr const char* kHostileOid = "(OID 0x00010009)";

// Each image ends in its own way during its entry 4. The run must name the object and the cause,
// carry on with the others, and still return kDeadObject at the end.
TEST(RunSystemTest, AnObjectThatFaultsDiesAloneAndTheRestShutsDownInOrder) {
  struct Case {
    const char* act;
    const char* reason;
  };
  const Case cases[] = {
      {"recursion", "a stack overflow in its entry 4"},
      {"readonly", "a memory fault (SIGSEGV) in its entry 4"},
      {"abort", "an abort (SIGABRT) in its entry 4"},
      {"exit", "exit(0) in its entry 4"},
  };
  for (const Case& c : cases) {
    // The name serves twice: with ".so" added it is the image file, and without it the object's
    // name in the diagnostics and the trace.
    const std::string name = std::string("testobj_hostile_") + c.act;
    RunConfig config;
    config.consoleText = "\n\n\n";
    config.objects = {ImagePath((name + ".so").c_str())};
    const SystemRun run = RunWith(config);
    EXPECT_EQ(run.status, RunStatus::kDeadObject) << c.act;
    EXPECT_EQ(run.diagnostics,
              "kernel: \"" + name + "\" " + kHostileOid + " died: " + c.reason + "\n");
    // What it printed before is kept; the robot went on without it, and
    // Dezarazu's shutdown ran.
    EXPECT_NE(run.console.find(std::string("hostile: ") + c.act + "\n"), std::string::npos)
        << c.act;
    // Three line ends give four reports, as in a run without a fault.
    EXPECT_EQ(Occurrences(run.console, "ZOD-5 numData 34"), 4u) << c.act;
    EXPECT_NE(run.Find("call", kKernel, kDezarazu, "LifecycleMessage"), run.trace.size());
    // A dead object can take no more calls, so stop and destroy are not sent to it and the count
    // stays at two.
    EXPECT_EQ(run.Count(kKernel, name, "LifecycleMessage"), 2u) << "init and start only";
  }
}

// The watchdog only reports here: the entry returns later by itself, and the run ends orderly with
// its full number of records.
TEST(RunSystemTest, TheWatchdogReportsAnEntryThatRunsTooLongAndTheRunGoesOn) {
  RunConfig config;
  config.consoleText = "\n\n";
  // 100 ms is what the diagnostics show as 0.1 s, so the two must be changed together.
  config.watchdogMillis = 100;
  config.objects = {ImagePath("testobj_hostile_slow.so")};
  const SystemRun run = RunWith(config);
  EXPECT_EQ(run.status, RunStatus::kOrderly);
  EXPECT_EQ(run.diagnostics, std::string("kernel: watchdog: \"testobj_hostile_slow\" ") +
                                 kHostileOid + " has not returned from its entry 4 in 0.1 s\n");
  // Printed at the end of the slow entry, which shows that the report did not cut it short.
  EXPECT_NE(run.console.find("hostile: slow returns\n"), std::string::npos);
  EXPECT_EQ(Occurrences(run.console, "ZOD-5 numData 34"), 3u);
}

// Covers the object that never returns. The watchdog alone does not end it; the signal does, and
// the run then reports the object as dead and returns kStuck.
TEST(RunSystemTest, ASignalEndsAnObjectStuckInAnEntryWithoutWaitingForIt) {
  // In its own code and in a loop of kernel requests.
  for (const char* act : {"spin", "spincalls"}) {
    const std::string name = std::string("testobj_hostile_") + act;
    SystemRun run;
    RunConfig config;
    config.clock = ClockMode::kVirtual;
    config.consoleFd = RunConfig::kConsoleText;
    config.consoleText = "\n\n";
    config.objectsDir = TESTOBJ_DIR;
    config.watchdogMillis = 100;
    config.objects = {ImagePath((name + ".so").c_str())};
    // Set up by hand because RunWith would put its own diagnostics callback in place of the one
    // below, which has to send the signal.
    config.consoleOut = [&](std::string_view text) { run.console += text; };
    // The signal comes once the watchdog has spoken, as from a user who sees
    // the report.
    config.diagnostics = [&](std::string_view text) {
      run.diagnostics += text;
      // The signal goes to the test's own process while RunSystem is handling it. The later "died"
      // line does not contain the word "watchdog", so the signal is sent once.
      if (text.find("watchdog") != std::string_view::npos) kill(getpid(), SIGTERM);
    };
    run.status = RunSystem(config);
    EXPECT_EQ(run.status, RunStatus::kStuck) << act;
    const std::string who = "\"" + name + "\" " + kHostileOid;
    EXPECT_EQ(run.diagnostics, "kernel: watchdog: " + who +
                                   " has not returned from its entry 4 in 0.1 s\n"
                                   "kernel: " +
                                   who + " died: stuck in its entry 4, ended on a signal\n");
    // What the object printed before it got stuck must not be lost when it is ended.
    EXPECT_NE(run.console.find(std::string("hostile: ") + act + "\n"), std::string::npos);
  }
}

// Points objectsDir at a folder that does not exist, so the run fails on the robot's own images
// and not on one added through config.objects.
TEST(RunSystemTest, AnImageThatCannotBeLoadedIsABadStart) {
  RunConfig config;
  config.consoleFd = RunConfig::kConsoleText;
  config.objectsDir = "/nonexistent";
  std::string console;
  std::string diagnostics;
  config.consoleOut = [&](std::string_view text) { console += text; };
  config.diagnostics = [&](std::string_view text) { diagnostics += text; };
  EXPECT_EQ(RunSystem(config), RunStatus::kBadStart);
  // Only the path is looked for, which leaves the rest of the wording open.
  EXPECT_NE(diagnostics.find("/nonexistent/SensorPublisher.so"), std::string::npos) << diagnostics;
  // No object ran, so nothing may have reached the console.
  EXPECT_EQ(console, "");
}

}  // namespace
}  // namespace hosttest
