// Steering a run: the clock stopped, stepped and sped up, the control
// file's commands and refusals, commands posted from another thread, and
// the trace of each.
#include "host/kernel/run_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/host/host_test_support.h"

namespace hosttest {
namespace {

using namespace host;

// Ticks every frame period, and stops after `last` ticks.
class FrameTicker : public NativeObject {
 public:
  explicit FrameTicker(size_t last) : NativeObject("ticker") {
    AddEntry(7, [this, last](const Delivery&) {
      ticks.push_back(NowMicros());
      if (ticks.size() == last) CancelTimer(7);
    });
    AddEntry(8, [this](const Delivery&) { StartTimer(7, 8000, 8000); });
  }
  std::vector<uint64_t> ticks;
};

// The control file's lines through a pipe whose writer is closed: its end
// is reached once they are read.
int ControlPipe(const std::string& lines) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  EXPECT_EQ(write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  close(fds[1]);
  return fds[0];
}

class RunControlTest : public HostTest {
 protected:
  void Capture() {
    kernel().trace().SetSink([this](std::string_view line) {
      if (line.find("\"kind\":\"control\"") != std::string_view::npos) trace_ += line;
    });
  }
  std::string trace_;
};

TEST_F(RunControlTest, AControlFileStepsAPausedVirtualRunFrameByFrame) {
  // Paused from the start, each step runs exactly its frames, so the ticks
  // due in it, its last instant's included; what cannot be carried out is
  // refused with its line and changes nothing; the lines after a step wait
  // for its end.
  FrameTicker* ticker = Add<FrameTicker>(6);
  Capture();
  std::vector<std::string> refused;
  const int fd = ControlPipe("step 3\n\nbogus 1\nstep 2\nseek 1\nrate 2\npause\nresume");
  RunControl& control = kernel().control();
  control.SetInput(fd, [&](const std::string& line) { refused.push_back(line); });
  control.AddListener([&](const ControlReport& report) {
    if (!report.refusal.empty()) {
      refused.push_back(std::to_string(report.command.tag) + ": " + ControlText(report.command) +
                        ": " + report.refusal);
    }
  });
  ControlCommand pause;
  pause.from = ControlFrom::kStart;
  control.Apply(pause);
  ASSERT_EQ(kernel().SendFromKernel(ticker->Oid(), 8, nullptr, 0), kOk);
  EXPECT_EQ(kernel().Run(), RunOutcome::kIdle);
  close(fd);
  EXPECT_EQ(ticker->ticks, (std::vector<uint64_t>{8000, 16000, 24000, 32000, 40000, 48000}));
  EXPECT_EQ(refused, (std::vector<std::string>{
                         "3: \"bogus 1\": not a command (pause, resume, step N, seek T, rate X)",
                         "5: seek 1.000000: only a replay can seek",
                         "6: rate 2: the simulated clock has no speed"}));
  EXPECT_EQ(
      trace_,
      "{\"t\":0,\"kind\":\"control\",\"from\":\"start\",\"command\":\"pause\"}\n"
      "{\"t\":0,\"kind\":\"control\",\"from\":\"control\",\"command\":\"step\",\"frames\":3}\n"
      "{\"t\":24000,\"kind\":\"control\",\"from\":\"step\",\"command\":\"pause\"}\n"
      "{\"t\":24000,\"kind\":\"control\",\"from\":\"control\",\"command\":\"step\","
      "\"frames\":2}\n"
      "{\"t\":40000,\"kind\":\"control\",\"from\":\"step\",\"command\":\"pause\"}\n"
      "{\"t\":40000,\"kind\":\"control\",\"from\":\"control\",\"command\":\"pause\"}\n"
      "{\"t\":40000,\"kind\":\"control\",\"from\":\"control\",\"command\":\"resume\"}\n");
}

TEST(RunControlParse, EachCommandAndWhatIsRefused) {
  struct Case {
    const char* line;
    const char* text;  // ControlText of what it parses to, or the refusal
  };
  const Case cases[] = {
      {"pause", "pause"},
      {"  resume\t", "resume"},
      {"step 4", "step 4"},
      {"seek 1.25", "seek 1.250000"},
      {"seek 0", "seek 0.000000"},
      {"rate 0.01", "rate 0.01"},
      {"rate 100", "rate 100"},
      {"step 0", "step needs a whole number of frames from 1 to 1000000, not '0'"},
      {"step 1000001", "step needs a whole number of frames from 1 to 1000000, not '1000001'"},
      {"step -1", "step needs a whole number of frames from 1 to 1000000, not '-1'"},
      {"step", "\"step\": step takes one value"},
      {"pause now", "\"pause now\": pause takes no value"},
      {"seek -1", "seek needs a time in seconds after the first record, not '-1'"},
      {"seek nan", "seek needs a time in seconds after the first record, not 'nan'"},
      {"seek 1e3", "seek needs a time in seconds after the first record, not '1e3'"},
      {"rate 0.001", "rate needs a number from 0.01 to 100, not '0.001'"},
      {"rate inf", "rate needs a number from 0.01 to 100, not 'inf'"},
      {"Pause", "\"Pause\": not a command (pause, resume, step N, seek T, rate X)"},
  };
  for (const Case& c : cases) {
    ControlCommand command;
    std::string why;
    const bool parsed = ParseControlLine(c.line, &command, &why);
    EXPECT_EQ(parsed ? ControlText(command) : why, c.text) << c.line;
  }
}

TEST(RunControlClock, AStoppedClockStandsStillAndAStepEndsExactlyAtItsSpan) {
  Clock clock(ClockMode::kReal);
  clock.Stop();
  const uint64_t stopped = clock.NowMicros();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(clock.NowMicros(), stopped);
  EXPECT_EQ(clock.WallMicrosUntil(stopped + 1), UINT64_MAX);
  clock.RunFor(5000);
  EXPECT_TRUE(clock.Stepping());
  EXPECT_LE(clock.WallMicrosUntil(stopped + 1'000'000), 5000u);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!clock.StepEnded() && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(clock.StepEnded());
  EXPECT_EQ(clock.NowMicros(), stopped + 5000);
  clock.Stop();
  EXPECT_EQ(clock.NowMicros(), stopped + 5000);
  // A new rate counts from the time it is set: no jump, then faster.
  clock.SetRate(100);
  EXPECT_EQ(clock.NowMicros(), stopped + 5000);
  clock.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(clock.NowMicros(), stopped + 5000 + 10 * 1000 * 100);

  Clock virtualClock(ClockMode::kVirtual);
  virtualClock.RunFor(100);
  virtualClock.AdvanceTo(500);
  EXPECT_EQ(virtualClock.NowMicros(), 100u);
  EXPECT_TRUE(virtualClock.StepEnded());
  virtualClock.Stop();
  virtualClock.AdvanceTo(900);
  EXPECT_EQ(virtualClock.NowMicros(), 100u);
}

class RealRunControlTest : public HostTest {
 protected:
  RealRunControlTest() : HostTest(ClockMode::kReal) {}
};

TEST_F(RealRunControlTest, ACommandPostedFromAnotherThreadWakesAPausedRun) {
  // Paused, nothing is due and the kernel waits for the outside; a resume
  // posted from a viewer's thread ends the wait, and the ticks come.
  FrameTicker* ticker = Add<FrameTicker>(3);
  std::vector<std::string> heard;
  kernel().control().AddListener([&](const ControlReport& report) {
    heard.push_back(ControlText(report.command) + (report.paused ? " paused" : " running"));
  });
  kernel().control().Apply(ControlCommand{});
  ASSERT_EQ(kernel().SendFromKernel(ticker->Oid(), 8, nullptr, 0), kOk);
  const auto wallStart = std::chrono::steady_clock::now();
  std::thread viewer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ControlCommand resume;
    resume.kind = ControlCommand::Kind::kResume;
    resume.from = ControlFrom::kViewer;
    kernel().control().Post(resume);
  });
  EXPECT_EQ(kernel().Run(), RunOutcome::kIdle);
  viewer.join();
  EXPECT_EQ(ticker->ticks.size(), 3u);
  // The clock stood still while the viewer waited: it is behind the
  // machine's by that much at least.
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - wallStart);
  EXPECT_LE(kernel().clock().NowMicros() + 40'000, static_cast<uint64_t>(wall.count()));
  EXPECT_EQ(heard, (std::vector<std::string>{"pause paused", "resume running"}));
}

}  // namespace
}  // namespace hosttest
