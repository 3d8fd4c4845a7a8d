#include "host/system/signals.h"

#include <unistd.h>

#include <csignal>

#include "host/kernel/kernel.h"

namespace host {
namespace {

enum SignalPhase : int { kSignalsDeferred, kSignalsInterrupt };
volatile std::sig_atomic_t gSignalPhase = kSignalsDeferred;
volatile std::sig_atomic_t gSignals = 0;

void WriteToStandardError(const char* text, size_t length) {
  [[maybe_unused]] const ssize_t n = write(2, text, length);
}

void OnEndSignal(int) {
  // An object stuck in an entry is ended whatever the phase.
  Kernel::NoteEndSignal();
  const int count = gSignals + 1;
  gSignals = count;
  if (count == 1) {
    if (gSignalPhase == kSignalsInterrupt) Kernel::InterruptFromSignal();
  } else if (count == 2) {
    static constexpr char kText[] = "robothost: shutting down; a third signal ends it at once\n";
    WriteToStandardError(kText, sizeof kText - 1);
  } else {
    static constexpr char kText[] =
        "robothost: third signal: exiting without finishing the shutdown\n";
    WriteToStandardError(kText, sizeof kText - 1);
    _exit(ExitCode(RunStatus::kInterrupted));
  }
}

}  // namespace

SignalsEndRun::SignalsEndRun() {
  gSignalPhase = kSignalsDeferred;
  gSignals = 0;
  Kernel::ClearInterrupt();
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, &oldInt_);
  sigaction(SIGTERM, &action, &oldTerm_);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &oldPipe_);
  // A caller may hold them blocked until the handlers are in place: one that
  // came meanwhile is handled now.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGINT);
  sigaddset(&endSignals, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &endSignals, &oldMask_);
}

SignalsEndRun::~SignalsEndRun() {
  // The caller's mask first, so that a caller that blocked them gets no
  // signal between the handlers and its exit.
  pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
  sigaction(SIGPIPE, &oldPipe_, nullptr);
  gSignalPhase = kSignalsDeferred;
}

void SignalsEndRun::Interrupt() {
  gSignalPhase = kSignalsInterrupt;
  if (gSignals != 0) Kernel::InterruptFromSignal();
}

void SignalsEndRun::Defer() {
  gSignalPhase = kSignalsDeferred;
  Kernel::ClearInterrupt();
}

bool SignalsEndRun::Any() {
  return gSignals != 0;
}

}  // namespace host
