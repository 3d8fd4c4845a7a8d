// Faults inside an image. On the robot an object that faults is removed and
// the rest goes on; here the fault is a signal on the kernel's thread (or a
// call of exit, or the watchdog's end of a stuck entry), taken while the
// image runs on its own context. The context is left for good at once; the
// kernel context then buries the object with the report, and the run goes
// on as after any death. Anything else (a fault of the host, of another
// thread, of an image outside its entries) goes on to the handler that was
// there before, or to the default action.
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/kernel/kernel.h"

namespace host {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The watchdog's request to end a stuck object. Its default action is to
// ignore it, so a stray one does no harm.
constexpr int kEndStuckSignal = SIGURG;
// A stack overflow leaves no stack to run a handler on.
constexpr size_t kAltStackSize = 128 * 1024;
// How long the end of a stuck object may take before the host gives up on
// an orderly end and exits.
constexpr auto kEndGrace = std::chrono::seconds(2);

struct sigaction gPrevious[NSIG];
int gInstalled = 0;  // kernels that share the handlers (a kernel in a kernel's test)

void Forward(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = gPrevious[signal];
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // The default action (an ignored fault would fault again for ever). The
  // signal is not blocked here (SA_NODEFER), so it acts at once.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

uintptr_t ProgramCounter(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;  // never the image's code: ended at its next kernel request
#endif
}

const char* SignalFault(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "a memory fault (SIGSEGV)";
    case SIGBUS:
      return "a memory fault (SIGBUS)";
    case SIGILL:
      return "an illegal instruction (SIGILL)";
    case SIGFPE:
      return "an arithmetic fault (SIGFPE)";
    case SIGABRT:
      return "an abort (SIGABRT)";
  }
  return "a fault";
}

std::string Seconds(uint64_t micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(micros) / 1e6);
  return text;
}

}  // namespace

void Kernel::InstallFaultHandlers() {
  thread_ = pthread_self();
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    void* map =
        mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map != MAP_FAILED) {
      stack_t stack{};
      stack.ss_sp = map;
      stack.ss_size = kAltStackSize;
      if (sigaltstack(&stack, nullptr) == 0) {
        altStack_ = map;
      } else {
        munmap(map, kAltStackSize);
      }
    }
  }
  if (gInstalled++ > 0) return;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // SA_NODEFER: a handler that leaves by a switch never unblocks its signal.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  action.sa_sigaction = &OnFaultSignal;
  for (const int signal : kFaultSignals) sigaction(signal, &action, &gPrevious[signal]);
  action.sa_flags |= SA_RESTART;
  action.sa_sigaction = &OnEndStuck;
  sigaction(kEndStuckSignal, &action, &gPrevious[kEndStuckSignal]);
}

void Kernel::RemoveFaultHandlers() {
  if (--gInstalled == 0) {
    for (const int signal : kFaultSignals) sigaction(signal, &gPrevious[signal], nullptr);
    sigaction(kEndStuckSignal, &gPrevious[kEndStuckSignal], nullptr);
  }
  if (altStack_ != nullptr) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(altStack_, kAltStackSize);
    altStack_ = nullptr;
  }
}

void Kernel::OnFaultSignal(int signal, siginfo_t* info, void* context) {
  Kernel* kernel = Active();
  KernelObject* object = kernel != nullptr ? kernel->current_ : nullptr;
  if (object != nullptr && object->kind == ObjectKind::kImage && kernel->onContext_ &&
      object->state != ObjectState::kDead && pthread_equal(pthread_self(), kernel->thread_)) {
    const bool overflow =
        (signal == SIGSEGV || signal == SIGBUS) && object->context->InGuard(info->si_addr);
    kernel->DieOfFault(object, overflow ? FaultKind::kStackOverflow : FaultKind::kSignal, signal);
  }
  Forward(signal, info, context);
}

void Kernel::OnEndStuck(int, siginfo_t*, void* context) {
  Kernel* kernel = Active();
  if (kernel == nullptr || kernel->watchdog_ == nullptr ||
      !pthread_equal(pthread_self(), kernel->thread_)) {
    return;
  }
  KernelObject* object = kernel->current_;
  if (object == nullptr || object->kind != ObjectKind::kImage || !kernel->onContext_ ||
      object->state == ObjectState::kDead ||
      kernel->watchdog_->Serial() != kernel->endSerial_.load(std::memory_order_relaxed)) {
    return;
  }
  // In the image's own code nothing of the kernel's or a library's is half
  // done; elsewhere (a kernel request, a library call) the object is ended
  // when it next comes to the kernel, or on a later try.
  if (InImageCode(object, ProgramCounter(context))) {
    kernel->DieOfFault(object, FaultKind::kStuck, 0);
  }
  kernel->endAtRequest_ = 1;
}

void Kernel::ExitCalled(int status) {
  Kernel* kernel = Active();
  KernelObject* object = kernel != nullptr ? kernel->current_ : nullptr;
  if (object == nullptr || object->kind != ObjectKind::kImage ||
      object->state == ObjectState::kDead || !pthread_equal(pthread_self(), kernel->thread_)) {
    return;
  }
  if (!kernel->onContext_) kernel->FatalOffContext(object, "exit");
  kernel->DieOfFault(object, FaultKind::kExit, status);
}

void Kernel::DieOfFault(KernelObject* object, FaultKind kind, int value) {
  fault_.object = object;
  fault_.kind = kind;
  fault_.value = value;
  Context::SwitchAbandoning(*object->context, kernelContext_);
}

void Kernel::TakeFault() {
  KernelObject* object = fault_.object;
  if (object == nullptr) return;
  const FaultKind kind = fault_.kind;
  const int value = fault_.value;
  fault_.object = nullptr;
  fault_.kind = FaultKind::kNone;
  endAtRequest_ = 0;
  std::string what;
  switch (kind) {
    case FaultKind::kStackOverflow:
      what = "a stack overflow in " + WhereItRuns(object);
      break;
    case FaultKind::kSignal:
      what = std::string(SignalFault(value)) + " in " + WhereItRuns(object);
      break;
    case FaultKind::kExit:
      what = "exit(" + std::to_string(value) + ") in " + WhereItRuns(object);
      break;
    case FaultKind::kStuck:
      what = "stuck in " + WhereItRuns(object) + ", ended on a signal";
      endedStuck_ = true;
      break;
    case FaultKind::kCall:
      what = std::string("it called ") + fault_.function + "(" +
             (value == kNoCallStatus ? "" : std::to_string(value)) + ") in " + WhereItRuns(object);
      break;
    case FaultKind::kNone:
      return;
  }
  // What the object printed comes before the report of its end.
  console_.Flush();
  Bury(object, what, Burial::kDeath);
}

bool Kernel::InImageCode(const KernelObject* object, uintptr_t pc) {
  return pc >= object->codeBegin && pc < object->codeEnd;
}

void Kernel::FindImageCode(KernelObject* object) {
  link_map* map = nullptr;
  if (dlinfo(object->handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
  struct Search {
    ElfW(Addr) base;
    const char* name;
    uintptr_t begin = UINTPTR_MAX;
    uintptr_t end = 0;
  } search{map->l_addr, map->l_name};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_addr != s->base || std::strcmp(info->dlpi_name, s->name) != 0) return 0;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
          const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
          s->begin = std::min(s->begin, begin);
          s->end = std::max(s->end, begin + segment.p_memsz);
        }
        return 1;
      },
      &search);
  if (search.begin < search.end) {
    object->codeBegin = search.begin;
    object->codeEnd = search.end;
  }
}

std::string Kernel::WhereText(int64_t entry) {
  if (entry == kRunsPrologue) return "its prologue";
  if (entry == kRunsStaticCode) return "its static construction or teardown";
  return "its entry " + std::to_string(entry);
}

std::string Kernel::WhereItRuns(const KernelObject* object) const {
  if (object->state == ObjectState::kPrologue) return WhereText(kRunsPrologue);
  if (object->current != nullptr) return WhereText(object->current->selector);
  return "its entry";
}

void Kernel::ReportStuck(const WatchdogTurn& turn) {
  const auto* object = static_cast<const KernelObject*>(turn.object);
  Diagnose("kernel: watchdog: " + Describe(object) + " has not returned from " +
           WhereText(turn.entry) + " in " + Seconds(watchdog_->LimitMicros()) + "\n");
}

void Kernel::ReportHog(const void* object, unsigned percent) {
  Diagnose("kernel: watchdog: " + Describe(static_cast<const KernelObject*>(object)) + " took " +
           std::to_string(percent) + " % of the last " + Seconds(Watchdog::kHogWindowMicros) +
           " in its entries\n");
}

void Kernel::EndStuck(const WatchdogTurn& turn) {
  using Clock = std::chrono::steady_clock;
  if (endSerial_.exchange(turn.serial, std::memory_order_relaxed) != turn.serial) {
    endSince_ = Clock::now();
  } else if (Clock::now() - endSince_ >= kEndGrace) {
    // The object cannot be left (it stays where the host cannot end it):
    // nothing of the kernel's can be touched from here, the report is all.
    const auto* object = static_cast<const KernelObject*>(turn.object);
    Diagnose("kernel: " + Describe(object) + " is stuck in " + WhereText(turn.entry) +
             " and cannot be ended; the host exits without its shutdown\n");
    _exit(ExitCode(RunStatus::kStuck));
  }
  pthread_kill(thread_, kEndStuckSignal);
}

void Kernel::NoteEndSignal() {
  Watchdog::NoteEndSignal();
}

}  // namespace host

// The process's exit: an image that calls it dies of it instead of taking
// the whole robot with it. Everyone else gets the C library's.
extern "C" void exit(int status) noexcept {
  host::Kernel::ExitCalled(status);
  using ExitFunction = void (*)(int);
  static const auto next = reinterpret_cast<ExitFunction>(dlsym(RTLD_NEXT, "exit"));
  if (next != nullptr) next(status);
  _exit(status);
}
