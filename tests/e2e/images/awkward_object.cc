// Objects that put robothost in awkward spots, one image per AWKWARD_ROLE:
//   slow_stop      its stop entry takes 1 s of wall time, so that signals
//                  can come during the shutdown;
//   ticker         a periodic timer of 8 ms from its start on;
//   prologue_call  makes a Call to the service manager in its prologue,
//                  before the entry table is registered;
//   knot_a/knot_b  entry 4 of each calls entry 4 of the other, and knot_a's
//                  timer pokes its own 40 ms after its start: a cycle of
//                  waits once the robot has shown its first record.
#include <time.h>

#include <cstdio>

#include "runtime/object.h"
#include "runtime/object_image.h"
#include "wire/kernel_calls.h"

#ifndef AWKWARD_ROLE
#error "AWKWARD_ROLE names the role"
#endif

namespace {

constexpr Selector kEntry = 4;

bool Is(const char* role) {
  const char* mine = AWKWARD_ROLE;
  while (*mine != 0 && *mine == *role) {
    ++mine;
    ++role;
  }
  return *mine == *role;
}

void Print(const char* text) {
  VIZEZ::ConsoleWrite(text, static_cast<uint32_t>(__builtin_strlen(text)));
}

}  // namespace

class AwkwardObject : public OObject {
 public:
  OStatus OnStart(const LifecycleEvent&) override {
    if (Is("ticker")) VIZEZ::StartTimer(kEntry, 8000, 8000);
    // 40 ms on: after the first record (32 ms), before the second.
    if (Is("knot_a")) VIZEZ::StartTimer(kEntry, 40000, 0);
    return 0;
  }
  OStatus OnStop(const LifecycleEvent&) override {
    if (Is("slow_stop")) {
      // 1 s however many signals come meanwhile.
      timespec until{};
      clock_gettime(CLOCK_MONOTONIC, &until);
      until.tv_sec += 1;
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
      }
      Print("slow_stop stopped\n");
    }
    return 0;
  }
  OStatus OnDestroy(const LifecycleEvent&) override {
    if (Is("slow_stop")) Print("slow_stop destroyed\n");
    return 0;
  }
};
extern AwkwardObject applicationObject;

void EntryPoke(void*) {
  const char* other = Is("knot_a") ? "AwkwardKnotB" : Is("knot_b") ? "AwkwardKnotA" : nullptr;
  OID peer = kNoOID;
  if (other != nullptr && VIZEZ::FindObject(other, &peer) == 0) {
    const uint32_t word = 0;
    uint32_t reply[2];
    VIZEZ::Call(peer, kEntry, &word, sizeof word, reply, sizeof reply);
  }
  VIZEZ::ExitEntry();
}

// The table's own prologue goes by another name, so that the prologue_call
// role can run its Call first.
#define VizezImagePrologue TablePrologue
VIZEZ_OBJECT_IMAGE(AwkwardObject, {kEntry, EntryPoke});
#undef VizezImagePrologue

extern "C" __attribute__((visibility("default"))) void VizezImagePrologue(void* startupBlock) {
  if (Is("prologue_call")) {
    OID manager = kNoOID;
    const int32_t found = VIZEZ::FindObject("OServiceManager", &manager);
    const uint32_t word = 0;
    uint32_t reply[2];
    const int32_t called = VIZEZ::Call(manager, kEntry, &word, sizeof word, reply, sizeof reply);
    char text[80];
    std::snprintf(text, sizeof text, "prologue: FindObject %d, Call %d\n", found, called);
    Print(text);
  }
  TablePrologue(startupBlock);
}
