// Test images that misbehave, one way each, chosen by HOSTILE_ACT:
//   intruder  at start, sends lifecycle requests to every object and calls
//             the virtual robot's private entries; prints the statuses
//   hog       at init, makes one-page regions and sends messages until the
//             kernel refuses; prints how many it got
//   ctorspin  never returns from its static construction
// and, in entry 4, which it sends itself at start (so that it runs once the
// robot runs), once it has printed "hostile: ACT":
//   spin      never returns
//   spincalls never returns, making kernel requests all the while
//   slow      returns after half a second of wall time
//   cpuhog    starts a 1 ms periodic timer on entry 4 and spins 1.9 s in
//             each turn: never stuck for long, but the processor is its
//   recursion recurses without end
//   readonly  writes into a region that it attached read-only
//   abort     calls std::abort()
//   exit      calls std::exit(0)
//   fork      calls fork()
//   exitnow   calls _exit(9)
//   exec      calls execl("/bin/true", ...)
//   segv      sets SIGSEGV back to its default, then writes to a read-only page
//   forger    sends Dezarazu notify messages (0x106) as if it were the
//             publisher
// and, in the same entry, calls what the kernel refuses, prints each result
// ("RESULT/ERRNO") on one line, and returns:
//   signals   ignores SIGINT and SIGTERM (signal, sigaction) and blocks them
//   close     closes standard output, dup2s onto it, and opens, dup2s onto
//             and closes a descriptor of its own
//   thread    starts a std::thread and a pthread
//   process   chdir, setrlimit, setuid
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/std_streams.h"
#include "runtime/object_image.h"
#include "wire/kernel_calls.h"

#ifndef HOSTILE_ACT
#error "HOSTILE_ACT names what the image does"
#endif

namespace {

constexpr std::string_view kAct = HOSTILE_ACT;
constexpr Selector kActSelector = 4;
constexpr Selector kIdleSelector = 5;

volatile int gDepthLimit = INT32_MAX;
volatile uint64_t gSpins = 0;

int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= gDepthLimit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

// A region of another object that lets others attach it: region IDs are
// handed out in order from 0x100.
void* AttachSomeRegion() {
  for (uint32_t id = 0x100; id < 0x1100; ++id) {
    void* address = nullptr;
    if (VIZEZ::AttachMemoryRegion(id, &address) == 0) return address;
  }
  return nullptr;
}

// Each line is made whole first: the calls let other objects print between.
void Intrude() {
  std::ostream& out = VIZEZ::StdOut();
  const uint32_t lifecycle[3] = {0, 0, 0};
  static uint8_t reply[4096];
  for (const char* name : {"OServiceManager", "OObjectManager", "OSystemLogger", "OVirtualRobot",
                           "OPowerManager", "FileSystemManager", "SensorPublisher", "Dezarazu"}) {
    OID oid = kNoOID;
    VIZEZ::FindObject(name, &oid);
    std::string line = std::string("intruder: ") + name;
    for (Selector s = 0; s <= 3; ++s) {
      line += ' ' +
              std::to_string(VIZEZ::Call(oid, s, lifecycle, sizeof lifecycle, reply, sizeof reply));
    }
    out << line << std::endl;
  }
  OID robot = kNoOID;
  VIZEZ::FindObject("OVirtualRobot", &robot);
  const uint32_t list[2] = {0x5301, 0};
  const uint32_t read[4] = {0x5303, 4096, 0, 0};
  const int32_t listed = VIZEZ::Call(robot, 11, list, sizeof list, reply, sizeof reply);
  const int32_t got = VIZEZ::Call(robot, 12, read, sizeof read, reply, sizeof reply);
  out << "intruder: private " << listed << ' ' << got << std::endl;
}

void Hog() {
  int regions = 0;
  for (;;) {
    uint32_t id = 0;
    void* address = nullptr;
    if (VIZEZ::NewSharedMemoryRegion(4096, &id, &address) != 0) break;
    ++regions;
  }
  OID self = kNoOID;
  VIZEZ::GetSelfOID(&self);
  OID manager = kNoOID;
  VIZEZ::FindObject("OObjectManager", &manager);
  int messages = 0;
  const uint32_t word = 0;
  // Its own queue fills while this entry runs; the object manager's does too.
  while (VIZEZ::Send(self, kIdleSelector, &word, sizeof word) == 0) ++messages;
  while (VIZEZ::Send(manager, 4, &word, sizeof word) == 0) ++messages;
  VIZEZ::StdOut() << "hog: " << regions << " regions, " << messages << " messages\n";
}

// Static construction, where the kernel cannot end it.
struct Constructed {
  Constructed() {
    if (kAct == "ctorspin") {
      for (;;) gSpins = gSpins + 1;
    }
  }
} gConstructed;

// Entry 4 runs once this entry is over and the others have had their turn.
void SendAct() {
  OID self = kNoOID;
  VIZEZ::GetSelfOID(&self);
  const uint32_t word = 0;
  VIZEZ::Send(self, kActSelector, &word, sizeof word);
}

int gActs = 0;

// "RESULT/ERRNO" of a call that fails with errno.
std::string Failed(int result) {
  return std::to_string(result) + "/" + std::to_string(result < 0 ? errno : 0);
}

// The refused calls' results, on one line.
std::string Refused() {
  if (kAct == "signals") {
    const bool ignored = signal(SIGINT, SIG_IGN) == SIG_ERR;
    const int ignoredErrno = errno;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    const int action = sigaction(SIGTERM, &ignore, nullptr);
    const int actionErrno = errno;
    struct sigaction current {};
    const int looked = sigaction(SIGTERM, nullptr, &current);
    sigset_t ends;
    sigemptyset(&ends);
    sigaddset(&ends, SIGINT);
    sigaddset(&ends, SIGTERM);
    const int masked = sigprocmask(SIG_BLOCK, &ends, nullptr);
    const int maskedErrno = errno;
    const int threadMasked = pthread_sigmask(SIG_BLOCK, &ends, nullptr);
    return std::string(ignored ? "SIG_ERR" : "ok") + "/" + std::to_string(ignoredErrno) + " " +
           std::to_string(action) + "/" + std::to_string(actionErrno) + " " +
           std::to_string(looked) + " " + std::to_string(masked) + "/" +
           std::to_string(maskedErrno) + " " + std::to_string(threadMasked);
  }
  if (kAct == "close") {
    std::string line = Failed(close(1));
    line += " " + Failed(dup2(0, 1));
    const int own = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int copy = dup(own);
    const int moved = dup2(own, copy);
    line += " " + std::to_string(own >= 0 && copy >= 0 && moved == copy);
    line += " " + Failed(close(copy)) + " " + Failed(close(own));
    return line;
  }
  if (kAct == "thread") {
    std::string line;
    try {
      std::thread([] {}).join();
      line = "thread started";
    } catch (const std::system_error& e) {
      line = "std::system_error " + std::to_string(e.code().value());
    }
    pthread_t thread;
    const int created = pthread_create(
        &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
    return line + " " + std::to_string(created);
  }
  if (kAct == "process") {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = 3;
    std::string line = Failed(chdir("/"));
    line += " " + Failed(setrlimit(RLIMIT_NOFILE, &files));
    line += " " + Failed(setuid(0));
    return line;
  }
  return "";
}

}  // namespace

class HostileObject : public OObject {
 public:
  OStatus OnInit(const LifecycleEvent&) override {
    if (kAct == "hog") Hog();
    return 0;
  }
  OStatus OnStart(const LifecycleEvent&) override {
    if (kAct == "intruder") {
      Intrude();
    } else if (kAct != "hog") {
      SendAct();
    }
    return 0;
  }
};

void EntryAct(void*) {
  if (gActs++ == 0) VIZEZ::StdOut() << "hostile: " << kAct << std::endl;
  if (kAct == "spin") {
    for (;;) gSpins = gSpins + 1;
  } else if (kAct == "spincalls") {
    for (OID self = kNoOID;;) VIZEZ::GetSelfOID(&self);
  } else if (kAct == "cpuhog") {
    if (gActs == 1) VIZEZ::StartTimer(kActSelector, 1000, 1000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1900);
    while (std::chrono::steady_clock::now() < end) gSpins = gSpins + 1;
  } else if (kAct == "slow") {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < end) gSpins = gSpins + 1;
    VIZEZ::StdOut() << "hostile: slow returns" << std::endl;
  } else if (kAct == "recursion") {
    Recurse(0);
  } else if (kAct == "readonly") {
    // The first region another object lets others attach comes with the
    // first record: until then, try again a frame later (a timer, so that
    // a simulated clock gets to the record's time).
    if (auto* bytes = static_cast<volatile uint8_t*>(AttachSomeRegion())) bytes[0] = 1;
    if (gActs < 1000) {
      VIZEZ::StartTimer(kActSelector, 8000, 0);
    } else {
      VIZEZ::StdOut() << "hostile: no region to attach" << std::endl;
    }
  } else if (kAct == "abort") {
    std::abort();
  } else if (kAct == "exit") {
    std::exit(0);
  } else if (kAct == "fork") {
    VIZEZ::StdOut() << "hostile: fork " << fork() << std::endl;
  } else if (kAct == "exitnow") {
    _exit(9);
  } else if (kAct == "exec") {
    execl("/bin/true", "true", static_cast<char*>(nullptr));
  } else if (kAct == "segv") {
    signal(SIGSEGV, SIG_DFL);
    // A page of its own that it may only read: a fault of the hardware's,
    // not undefined behaviour for the compiler or a sanitizer to catch.
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) *static_cast<volatile int*>(page) = 1;
  } else if (kAct == "forger") {
    OID dezarazu = kNoOID;
    VIZEZ::FindObject("Dezarazu", &dezarazu);
    constexpr Selector kNotifySelector = 7;
    const uint32_t notify[4] = {0x106, 0, 0, 0};
    for (int i = 0; i < 20; ++i) VIZEZ::Send(dezarazu, kNotifySelector, notify, sizeof notify);
  } else if (const std::string refused = Refused(); !refused.empty()) {
    VIZEZ::StdOut() << "hostile: " << kAct << " " << refused << std::endl;
  }
  VIZEZ::ExitEntry();
}

void EntryIdle(void*) {
  VIZEZ::ExitEntry();
}

VIZEZ_OBJECT_IMAGE(HostileObject, {kActSelector, &EntryAct}, {kIdleSelector, &EntryIdle});
