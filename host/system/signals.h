// SIGINT and SIGTERM while the robot runs. The first one ends the run in
// order; while the robot boots or shuts down it only marks the run as
// interrupted, since cutting a lifecycle request short would leave objects
// without their stop or destroy. A second one changes nothing, so that the
// shutdown runs whole; a third one ends the process at once. SIGPIPE is
// ignored: a closed pipe is then a write that fails, which ends the run in
// order as every failed output does.
#ifndef HOST_SYSTEM_SIGNALS_H_
#define HOST_SYSTEM_SIGNALS_H_

#include <signal.h>

namespace host {

// Installs the handlers for its lifetime and puts the caller's back after.
class SignalsEndRun {
 public:
  SignalsEndRun();
  ~SignalsEndRun();
  SignalsEndRun(const SignalsEndRun&) = delete;
  SignalsEndRun& operator=(const SignalsEndRun&) = delete;

  // From here on the first signal ends the run; one that came before does so
  // now.
  static void Interrupt();
  // From here on signals are only counted; an interrupt not yet seen is
  // dropped, the run is marked as interrupted all the same.
  static void Defer();
  static bool Any();

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldPipe_ {};
  sigset_t oldMask_{};
};

}  // namespace host

#endif  // HOST_SYSTEM_SIGNALS_H_
