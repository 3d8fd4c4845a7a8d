// A sink through which a viewer steers the run (the live server): it hands
// the viewer's commands to the kernel's run control and tells the viewer
// what became of them.
#ifndef HOST_SINKS_STEERABLE_H_
#define HOST_SINKS_STEERABLE_H_

#include <cstdint>
#include <functional>

#include "host/kernel/run_control.h"

namespace host {

// What the run offers a viewer, fixed once the robot has booted.
struct SteeringOffer {
  // Takes a command to the kernel's thread (RunControl::Post); any thread.
  std::function<void(const ControlCommand& command)> post;
  uint64_t firstStampMicros = 0;  // the stream's first record's
  uint64_t records = 0;           // a replay's records; 0: no seek
  bool speed = true;              // false under the virtual clock
  double rate = 1.0;              // the real clock's at the start (--rate)
};

class Steerable {
 public:
  virtual ~Steerable() = default;
  // On the kernel's thread, before the first record.
  virtual void Offer(const SteeringOffer& offer) = 0;
  // On the kernel's thread: what became of a command, or a step's end;
  // stampMicros is the stream's time now (the record last handed out, or
  // after a seek the one sought).
  virtual void Steered(const ControlReport& report, uint64_t stampMicros) = 0;
  // The replay has no more records.
  virtual void Ended(uint64_t stampMicros) = 0;
};

}  // namespace host

#endif  // HOST_SINKS_STEERABLE_H_
