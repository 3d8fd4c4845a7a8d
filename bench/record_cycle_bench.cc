// The record cycle of the whole emulated robot against a plain program that
// prints the same report, side by side in one run:
//
//   build/bench/record_cycle_bench [--records N] [--rounds R]
//
// - "plain": formats Dezarazu's report of each record with vsnprintf, one
//   call per fragment the object prints, and writes it with one write per
//   record to /dev/null;
// - "robot": RunSystem on the virtual clock replaying a one-record file with
//   the loop on, a return key typed ahead for every record, the console to
//   /dev/null: the publisher's notify, the whole report as LogMessages, the
//   prompt answered at once, the ready;
// - the same with 4 and 13 observers of the publisher's subject (quiet
//   observer images loaded beside Dezarazu) and with records of 128 and 256
//   primitives;
// - robothost itself as a program for the same run, with its peak RSS.
//
// Rounds alternate between the variants; each figure is the median over the
// rounds, per record. Before timing, the robot's console text of a short run
// is compared byte for byte with the plain program's. Heap allocations are
// counted per object (the one that runs when the allocation is made) over
// records of the steady state.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/sensor_table.h"
#include "host/kernel/kernel.h"
#include "host/robot/csv_format.h"
#include "host/robot/synthetic_robot.h"
#include "host/sinks/record_sink.h"
#include "host/system/run.h"
#include "tests/support/shared_sink.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

namespace {

// Allocations, counted by the object that runs.

constexpr size_t kCountSlots = 64;
// Off, the run around the counted records (loading, start-up, the first
// records, shut-down: proof that the counter sees the objects), or the
// counted records.
enum class Count { kOff, kAround, kCounted };
std::atomic<Count> gCount{Count::kOff};
uint64_t gAllocationsAround = 0;
uint64_t gAllocationsAroundInObjects = 0;  // of those, while an object ran
uint64_t gAllocationsBy[kCountSlots + 1];  // by OID - kFirstOID; the last: the host

void CountAllocation() {
  const Count count = gCount.load(std::memory_order_relaxed);
  if (count == Count::kOff) return;
  const host::Kernel* kernel = host::Kernel::Active();
  const host::KernelObject* running = kernel == nullptr ? nullptr : kernel->Current();
  if (count == Count::kAround) {
    ++gAllocationsAround;
    if (running != nullptr) ++gAllocationsAroundInObjects;
    return;
  }
  size_t slot = kCountSlots;
  if (running != nullptr && running->oid - host::kFirstOID < kCountSlots) {
    slot = running->oid - host::kFirstOID;
  }
  ++gAllocationsBy[slot];
}

}  // namespace

// Every heap allocation of the process goes through these (the program
// exports them, so the images' and the C++ library's calls land here too).
// The parameters keep the names of glibc's declarations of the same functions.
extern "C" void* malloc(size_t size) {
  CountAllocation();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t __nmemb, size_t size) {
  CountAllocation();
  return __libc_calloc(__nmemb, size);
}
extern "C" void* realloc(void* __ptr, size_t size) {
  CountAllocation();
  return __libc_realloc(__ptr, size);
}
extern "C" void* memalign(size_t alignment, size_t size) {
  CountAllocation();
  return __libc_memalign(alignment, size);
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) {
  CountAllocation();
  return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** __memptr, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  CountAllocation();
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *__memptr = block;
  return 0;
}
extern "C" void free(void* __ptr) {
  __libc_free(__ptr);
}

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "record_cycle_bench: %s\n", what.c_str());
  std::exit(1);
}

// The synthetic robot's first record with `primitives` entries: its 34, then
// made-up sensors the robot model does not know (opened for the run).
robot::SensorRecord MakeRecord(size_t primitives) {
  robot::SyntheticRobot synthetic(1);
  robot::SensorRecord record;
  synthetic.Next(record);
  const size_t own = record.entries.size();
  for (size_t i = own; i < primitives; ++i) {
    robot::Entry extra = record.entries[i % own];
    char locator[64];
    std::snprintf(locator, sizeof locator, "PRM:/bench/x%03zu-Sensor:x%03zu", i, i);
    extra.locator = locator;
    extra.locatorIndex = static_cast<uint32_t>(i);
    record.entries.push_back(extra);
  }
  return record;
}

std::string WriteCsv(const std::string& folder, const robot::SensorRecord& record) {
  std::string text(robot::kCsvHeader);
  text += '\n';
  robot::AppendCsvRows(record, text);
  std::string path = folder + "/record_" + std::to_string(record.entries.size()) + ".csv";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

class Report {
 public:
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    // As the object's logger: at most 243 characters per fragment.
    char text[244];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const size_t length = std::min<size_t>(static_cast<size_t>(std::max(n, 0)), sizeof text - 1);
    std::memcpy(buffer_ + size_, text, length);
    size_ += length;
  }
  void WriteTo(int fd) {
    if (write(fd, buffer_, size_) < 0) Fail("cannot write the plain report");
    size_ = 0;
  }
  std::string Take() {
    std::string text(buffer_, size_);
    size_ = 0;
    return text;
  }

 private:
  char buffer_[1 << 16];
  size_t size_ = 0;
};

class PlainProgram {
 public:
  explicit PlainProgram(const robot::SensorRecord& record) : record_(record) {
    for (size_t i = 0; i < kNumberOfSensors; ++i) {
      for (size_t j = 0; j < record_.entries.size(); ++j) {
        if (record_.entries[j].locator == kZOD5Sensors[i].locator) {
          index_[i] = static_cast<int>(j);
          break;
        }
      }
    }
  }

  // The report of the k-th record of the looped file, as Dezarazu prints it.
  void Format(uint64_t k, Report& out) {
    if (k == 0) {
      for (size_t i = 0; i < kNumberOfSensors; ++i) {
        out.Print("[%2d] %s\n", index_[i], kZOD5Sensors[i].locator);
      }
    }
    const auto frameNumber =
        static_cast<uint32_t>(record_.entries[0].frameNumber + robot::kFramesPerRecord * k);
    out.Print("ZOD-5 numData %d frameNumber %d\n", static_cast<int>(record_.entries.size()),
              static_cast<int>(frameNumber));
    Separator(out);
    for (const ReportRow& row : kZOD5ReportRows) {
      out.Print("%s", row.label);
      const int index = index_[row.sensor];
      const auto& f = record_.entries[static_cast<size_t>(index)].frames;
      out.Print("[%2d] val    %d %d %d %d\n", index, f[0].value, f[1].value, f[2].value,
                f[3].value);
      out.Print("%s", kContinuation);
      out.Print("     sig    %d %d %d %d\n", f[0].signal, f[1].signal, f[2].signal, f[3].signal);
      if (kZOD5Sensors[row.sensor].kind == SensorKind::kJoint) {
        out.Print("%s", kContinuation);
        out.Print("     pwm    %d %d %d %d\n", f[0].pwm, f[1].pwm, f[2].pwm, f[3].pwm);
        out.Print("%s", kContinuation);
        out.Print("     refval %d %d %d %d\n", f[0].refValue, f[1].refValue, f[2].refValue,
                  f[3].refValue);
        out.Print("%s", kContinuation);
        out.Print("     refsig %d %d %d %d\n", f[0].refSignal, f[1].refSignal, f[2].refSignal,
                  f[3].refSignal);
      }
      Separator(out);
    }
    out.Print("Hit return key> ");
  }

 private:
  static constexpr const char* kContinuation = "           | ";
  static void Separator(Report& out) {
    out.Print("-----------+");
    out.Print("---------------------------------------------------------\n");
  }
  const robot::SensorRecord& record_;
  int index_[kNumberOfSensors] = {};
};

// Counts the records handed out and turns the allocation count on for the
// steady state: from record `from` to record `to`.
class CountingSink : public host::RecordSink {
 public:
  CountingSink(uint64_t from, uint64_t to) : from_(from), to_(to) {}
  std::string WriteRecord(const robot::SensorRecord&, uint64_t) override {
    ++records_;
    if (records_ == from_) gCount = Count::kCounted;
    if (records_ == to_) gCount = Count::kAround;
    return "";
  }
  std::string Close() override {
    gCount = Count::kAround;
    return "";
  }

 private:
  uint64_t from_;
  uint64_t to_;
  uint64_t records_ = 0;
};

struct Variant {
  std::string name;
  size_t primitives = 34;
  size_t observers = 1;  // Dezarazu and observers - 1 bench observers
  std::string csv;
  std::string connect;
  std::vector<std::string> images;
};

struct SystemRun {
  double seconds = 0;
  std::string console;
  std::string diagnostics;
  host::RunStatus status = host::RunStatus::kBadStart;
};

int gNull = -1;

SystemRun RunSystemOnce(const Variant& v, uint64_t records, bool keepConsole,
                        const std::shared_ptr<host::RecordSink>& sink = nullptr) {
  SystemRun run;
  host::RunConfig config;
  config.clock = host::ClockMode::kVirtual;
  config.replay = v.csv;
  config.loop = true;
  config.recordLimit = records;
  config.objectsDir = OBJECTS_DIR;
  config.objects = v.images;
  config.connect = v.connect;
  config.fsRoot = std::filesystem::temp_directory_path() / "record_cycle_bench_fs";
  config.consoleFd = host::RunConfig::kConsoleText;
  config.consoleText.assign(records + 1, '\n');
  if (keepConsole) {
    config.consoleOut = [&run](std::string_view text) { run.console += text; };
  } else {
    config.consoleOut = [](std::string_view text) {
      if (write(gNull, text.data(), text.size()) < 0) Fail("cannot write to /dev/null");
    };
  }
  config.diagnostics = [&run](std::string_view text) { run.diagnostics += text; };
  if (sink) config.tap.more.push_back(testsupport::SharedSink::Of(sink));
  const Clock::time_point start = Clock::now();
  run.status = host::RunSystem(config);
  run.seconds = Seconds(Clock::now() - start);
  if (run.status != host::RunStatus::kOrderly) {
    Fail(v.name + ": the run ended " + host::RunStatusName(run.status) + ": " + run.diagnostics);
  }
  return run;
}

double RunPlainOnce(PlainProgram& plain, uint64_t records) {
  static Report report;
  const Clock::time_point start = Clock::now();
  for (uint64_t k = 0; k < records; ++k) {
    plain.Format(k, report);
    report.WriteTo(gNull);
  }
  return Seconds(Clock::now() - start);
}

// robothost as a program, for the same run: wall time and peak RSS.
struct ProgramRun {
  double seconds = 0;
  long maxRssKiB = 0;
};

ProgramRun RunRobothost(const std::string& csv, uint64_t records, const std::string& input) {
  const std::string count = std::to_string(records);
  const char* argv[] = {ROBOTHOST, "--fast",    "--replay",    csv.c_str(),
                        "--loop",  "--records", count.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const Clock::time_point start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, ROBOTHOST, &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    Fail("cannot start robothost");
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail("robothost did not end orderly");
  }
  ProgramRun run;
  run.seconds = Seconds(Clock::now() - start);
  run.maxRssKiB = usage.ru_maxrss;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t records = 20000;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--records" && i + 1 < argc) {
      records = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: record_cycle_bench [--records N] [--rounds R]\n");
      return 2;
    }
  }
  if (records < 10 || rounds < 1) Fail("at least 10 records and 1 round");
  gNull = open("/dev/null", O_WRONLY);
  char folderTemplate[] = "/tmp/record_cycle_bench.XXXXXX";
  if (mkdtemp(folderTemplate) == nullptr) Fail("cannot make a folder");
  const std::string folder = folderTemplate;

  // The variants: the cycle as robothost runs it, then more observers, then
  // larger records.
  std::map<size_t, robot::SensorRecord> recordsBySize;
  std::vector<Variant> variants;
  auto add = [&](size_t primitives, size_t observers) {
    Variant v;
    v.primitives = primitives;
    v.observers = observers;
    v.name = std::to_string(observers) + (observers == 1 ? " observer,  " : " observers, ") +
             std::to_string(primitives) + " primitives";
    if (recordsBySize.count(primitives) == 0) {
      recordsBySize.emplace(primitives, MakeRecord(primitives));
    }
    v.csv = WriteCsv(folder, recordsBySize.at(primitives));
    if (observers > 1) {
      // Copies of the observer image: each one opens as an instance of its
      // own. Their OIDs follow Dezarazu's (the six services, the publisher,
      // Dezarazu come first).
      std::string table;
      for (size_t i = 1; i < observers; ++i) {
        const std::string image = folder + "/BenchObserver" + std::to_string(i) + ".so";
        std::filesystem::copy_file(OBSERVER_IMAGE, image,
                                   std::filesystem::copy_options::overwrite_existing);
        v.images.push_back(image);
        char line[128];
        std::snprintf(line, sizeof line,
                      "SensorPublisher.Sensor.OSensorFrameVectorData.S Bench.Observer.%08x.O\n",
                      static_cast<unsigned>(host::kFirstOID + 8 + (i - 1)));
        table += line;
      }
      v.connect = folder + "/connect_" + std::to_string(observers) + ".txt";
      std::ofstream(v.connect) << table;
    }
    variants.push_back(v);
  };
  add(34, 1);
  add(34, 4);
  add(34, 13);
  add(128, 1);
  add(256, 1);

  // The robot prints what the plain program prints.
  {
    PlainProgram plain(recordsBySize.at(34));
    Report report;
    constexpr uint64_t kCompared = 3;
    for (uint64_t k = 0; k < kCompared; ++k) plain.Format(k, report);
    // The host ends the console's last line, the prompt's, at the end of the run.
    const std::string expected = report.Take() + "\n";
    const SystemRun run = RunSystemOnce(variants[0], kCompared, true);
    if (run.console != expected) {
      std::ofstream(folder + "/robot.txt") << run.console;
      std::ofstream(folder + "/plain.txt") << expected;
      Fail("the robot's console differs from the plain report; see " + folder);
    }
    for (const Variant& v : variants) {
      if (v.observers > 1 && RunSystemOnce(v, kCompared, true).console != expected) {
        Fail(v.name + ": the console differs from the plain report");
      }
    }
  }

  // Allocations in the steady state: records 100 to 100 + counted.
  const uint64_t counted = std::min<uint64_t>(1000, records / 2);
  std::vector<std::string> allocationLines;
  for (const Variant& v : variants) {
    std::fill(std::begin(gAllocationsBy), std::end(gAllocationsBy), 0);
    gAllocationsAround = 0;
    gAllocationsAroundInObjects = 0;
    auto sink = std::make_shared<CountingSink>(100, 100 + counted);
    gCount = Count::kAround;
    RunSystemOnce(v, 100 + counted + 10, false, sink);
    gCount = Count::kOff;
    uint64_t total = 0;
    std::string by;
    for (size_t slot = 0; slot <= kCountSlots; ++slot) {
      const uint64_t n = gAllocationsBy[slot];
      total += n;
      if (n == 0) continue;
      char part[64];
      if (slot == kCountSlots) {
        std::snprintf(part, sizeof part, " host %llu", static_cast<unsigned long long>(n));
      } else {
        std::snprintf(part, sizeof part, " oid %08x: %llu",
                      static_cast<unsigned>(host::kFirstOID + slot),
                      static_cast<unsigned long long>(n));
      }
      by += part;
    }
    char line[256];
    std::snprintf(
        line, sizeof line,
        "  %-28s %.3f per record (%llu in %llu records;%s %llu around them, %llu in objects)",
        v.name.c_str(), static_cast<double>(total) / static_cast<double>(counted),
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(counted),
        by.c_str(), static_cast<unsigned long long>(gAllocationsAround),
        static_cast<unsigned long long>(gAllocationsAroundInObjects));
    allocationLines.push_back(line);
  }

  // The timed rounds, alternating.
  std::vector<double> plainTimes;
  std::vector<std::vector<double>> robotTimes(variants.size());
  std::vector<double> programTimes;
  long maxRss = 0;
  const std::string input = folder + "/returns.txt";
  std::ofstream(input) << std::string(records + 1, '\n');
  for (int round = 0; round < rounds; ++round) {
    PlainProgram plain(recordsBySize.at(34));
    plainTimes.push_back(RunPlainOnce(plain, records) / static_cast<double>(records));
    for (size_t i = 0; i < variants.size(); ++i) {
      robotTimes[i].push_back(RunSystemOnce(variants[i], records, false).seconds /
                              static_cast<double>(records));
    }
    const ProgramRun program = RunRobothost(variants[0].csv, records, input);
    programTimes.push_back(program.seconds / static_cast<double>(records));
    maxRss = std::max(maxRss, program.maxRssKiB);
  }

  const double plainMedian = Median(plainTimes);
  std::printf("record cycle: %llu records per round, %d rounds, medians per record\n\n",
              static_cast<unsigned long long>(records), rounds);
  std::printf("  %-38s %10s %8s\n", "what", "us/record", "ratio");
  std::printf("  %-38s %10.2f %8.2f\n", "plain program (vsnprintf, one write)", plainMedian * 1e6,
              1.0);
  for (size_t i = 0; i < variants.size(); ++i) {
    const double m = Median(robotTimes[i]);
    std::printf("  %-38s %10.2f %8.2f\n", ("robot, " + variants[i].name).c_str(), m * 1e6,
                m / plainMedian);
  }
  const double programMedian = Median(programTimes);
  std::printf("  %-38s %10.2f %8.2f\n", "robothost program, 1 observer, 34 prim.",
              programMedian * 1e6, programMedian / plainMedian);
  // Linear growth shows as the same cost for every observer or primitive
  // added, however many there are already.
  const double base = Median(robotTimes[0]);
  std::printf("\ngrowth over the 1-observer, 34-primitive cycle:\n");
  for (size_t i = 1; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    const double extra = Median(robotTimes[i]) - base;
    if (v.observers > 1) {
      std::printf("  %-28s %7.0f ns per added observer\n", v.name.c_str(),
                  extra * 1e9 / static_cast<double>(v.observers - 1));
    } else {
      std::printf("  %-28s %7.1f ns per added primitive\n", v.name.c_str(),
                  extra * 1e9 / static_cast<double>(v.primitives - 34));
    }
  }
  std::printf("\nrobothost peak RSS: %.2f MiB\n", static_cast<double>(maxRss) / 1024.0);
  std::printf("heap allocations in the steady state, all objects and the host:\n");
  for (const std::string& line : allocationLines) std::printf("%s\n", line.c_str());
  std::filesystem::remove_all(folder);
  return 0;
}
