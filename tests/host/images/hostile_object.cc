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
//   recursion recurses without end
//   readonly  writes into a region that it attached read-only
//   abort     calls std::abort()
//   exit      calls std::exit(0)
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/kernel_calls.h"
#include "platform/std_streams.h"
#include "runtime/object_image.h"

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
  }
  VIZEZ::ExitEntry();
}

void EntryIdle(void*) {
  VIZEZ::ExitEntry();
}

VIZEZ_OBJECT_IMAGE(HostileObject, {kActSelector, &EntryAct}, {kIdleSelector, &EntryIdle});
