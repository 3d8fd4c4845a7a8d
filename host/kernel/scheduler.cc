// The scheduler: which object runs next, waits, and the cycle-of-waits check.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "host/kernel/kernel.h"
#include "host/kernel/sanitizer.h"

#ifdef VIZEZ_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace host {

int32_t Kernel::RefuseWait(const KernelObject* self, const char* what) {
  if (self->state == ObjectState::kPrologue) {
    // The boot waits for the prologue to end; a wait would end it for the
    // boot with no entry table registered.
    Diagnose("kernel: " + Describe(self) + " made " + what +
             " in its prologue, where it cannot wait; refused\n");
    return kErrWrongContext;
  }
  const Message* m = self->current;
  if (m == nullptr || !m->nonBlocking) return kOk;
  char entry[24];
  std::snprintf(entry, sizeof entry, "%" PRId32, m->selector);
  Diagnose("kernel: " + Describe(self) + " made " + what + " in its entry " + entry +
           ", which is declared non-blocking; refused\n");
  return kErrWouldBlock;
}

void Kernel::SetCurrent(KernelObject* object) {
#ifdef VIZEZ_ASAN
  const bool wasImage = current_ != nullptr && current_->kind == ObjectKind::kImage;
  const bool isImage = object != nullptr && object->kind == ObjectKind::kImage;
  if (isImage && !wasImage) __lsan_disable();
  if (wasImage && !isImage) __lsan_enable();
#endif
  current_ = object;
}

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
// Written by the signal handler so that a poll in progress wakes up.
int gWakePipe[2] = {-1, -1};

const char* WaitName(WaitKind wait) {
  switch (wait) {
    case WaitKind::kCall:
      return "Call";
    case WaitKind::kReceiveReply:
      return "ReceiveReply";
    case WaitKind::kConsole:
      return "a console read";
    case WaitKind::kNone:
      break;
  }
  return "nothing";
}

}  // namespace

void Kernel::InitWakePipe() {
  if (gWakePipe[0] >= 0) return;
  if (pipe2(gWakePipe, O_NONBLOCK | O_CLOEXEC) != 0) gWakePipe[0] = gWakePipe[1] = -1;
}

void Kernel::WakeFromOutside() {
  if (gWakePipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(gWakePipe[1], &byte, 1);
  }
}

void Kernel::InterruptFromSignal() {
  gInterrupted = 1;
  WakeFromOutside();
}

bool Kernel::Interrupted() {
  return gInterrupted != 0;
}
void Kernel::ClearInterrupt() {
  gInterrupted = 0;
}

void Kernel::RequestStop(RunStatus status) {
  if (!stopRequested_ || static_cast<int>(status) > static_cast<int>(stopStatus_)) {
    stopStatus_ = status;
  }
  stopRequested_ = true;
}

void Kernel::MakeReady(KernelObject* object) {
  if (object->ready) return;
  object->ready = true;
  object->nextReady = nullptr;
  if (readyTail_ == nullptr) {
    readyHead_ = readyTail_ = object;
  } else {
    readyTail_->nextReady = object;
    readyTail_ = object;
  }
}

KernelObject* Kernel::PopReady() {
  KernelObject* object = readyHead_;
  if (object == nullptr) return nullptr;
  readyHead_ = object->nextReady;
  if (readyHead_ == nullptr) readyTail_ = nullptr;
  object->ready = false;
  return object;
}

void Kernel::Wake(KernelObject* object, int32_t result) {
  object->wait.result = result;
  object->wait.done = true;
  MakeReady(object);
}

KernelObject* Kernel::HandOffTarget(const KernelObject* leaving) {
  // Only when the scheduler would pick the same object next anyway (it is
  // the one ready object), and not for ever: the scheduler loop still looks
  // at stops, signals and timers every kMaxHandOffs switches.
  KernelObject* next = readyHead_;
  if (!handOffAllowed_ || next == nullptr || next != readyTail_ || next == leaving || deadlock_ ||
      stopRequested_ || ++handOffs_ > kMaxHandOffs) {
    return nullptr;
  }
  PopReady();
  return PrepareResume(next) ? next : nullptr;
}

void Kernel::Block(KernelObject* object) {
  object->state = ObjectState::kBlocked;
  if (KernelObject* next = HandOffTarget(object)) {
    SetCurrent(next);
    Watch(next);
    Context::Switch(*object->context, *next->context);
  } else {
    Context::Switch(*object->context, kernelContext_);
  }
}

void Kernel::Leave(KernelObject* object) {
  if (KernelObject* next = HandOffTarget(object)) {
    SetCurrent(next);
    Watch(next);
    Context::SwitchAbandoning(*object->context, *next->context);
  }
  Context::SwitchAbandoning(*object->context, kernelContext_);
}

void Kernel::CheckForCycle(KernelObject* object) {
  const KernelObject* next = object->wait.awaited;
  for (size_t steps = 0; next != nullptr && steps <= objects_.size(); ++steps) {
    if (next == object) {
      ReportCycle(object);
      deadlock_ = true;
      return;
    }
    if (next->state != ObjectState::kBlocked || next->wait.done ||
        (next->wait.kind != WaitKind::kCall && next->wait.kind != WaitKind::kReceiveReply)) {
      return;
    }
    next = next->wait.awaited;
  }
}

void Kernel::ReportCycle(KernelObject* object) {
  std::string text = "kernel: deadlock: a cycle of waits: ";
  KernelObject* o = object;
  for (size_t steps = 0; steps <= objects_.size(); ++steps) {
    text +=
        Describe(o) + " waits in " + WaitName(o->wait.kind) + " for " + Describe(o->wait.awaited);
    o->wait.reported = true;
    o = o->wait.awaited;
    if (o == object || o == nullptr) break;
    text += ", ";
  }
  Diagnose(text + "\n");
}

void Kernel::ReportStuck() {
  std::string text = "kernel: deadlock: no object can run and nothing outside can wake one:";
  for (const auto& o : objects_) {
    if (o->state != ObjectState::kBlocked || o->wait.done) continue;
    o->wait.reported = true;
    text += " " + Describe(o.get()) + " waits in " + WaitName(o->wait.kind);
    if (o->wait.awaited != nullptr) text += " for " + Describe(o->wait.awaited);
    text += ";";
  }
  text.back() = '\n';
  Diagnose(text);
}

bool Kernel::RunNativeEntry(KernelObject* object) {
  const Message* m = object->current;
  Delivery delivery;
  delivery.sender = m->sender;
  delivery.selector = m->selector;
  delivery.transfer = m->transfer;
  delivery.data = m->data;
  delivery.size = m->size;
  try {
    object->native->Dispatch(delivery, m->nativeEntry);
  } catch (const InlineEntryEnd&) {
    // ExitEntry (or an abort) of a handler on its caller's context.
  } catch (...) {
    return false;
  }
  return true;
}

void Kernel::EntryStart(void* argument) {
  auto* object = static_cast<KernelObject*>(argument);
  Kernel* kernel = Active();
  Message* m = object->current;
  bool threw = false;
  // An exception must not leave the context; the object dies of it. The
  // context is left only after the handler is done, so that the thread's
  // record of exceptions being handled stays in order.
  if (object->kind == ObjectKind::kNative) {
    threw = !RunNativeEntry(object);
  } else {
    try {
      if (m->entry != nullptr) m->entry(m->data);
    } catch (...) {
      threw = true;
    }
  }
  if (threw) kernel->Die(object, "an exception left its entry");
  // An entry that returns has ended, as with ExitEntry.
  kernel->EndEntry(object);
}

void Kernel::PrologueStart(void* argument) {
  auto* object = static_cast<KernelObject*>(argument);
  Kernel* kernel = Active();
  bool threw = false;
  try {
    object->prologue(&object->startup);
  } catch (...) {
    threw = true;
  }
  if (threw) kernel->Die(object, "an exception left its prologue");
  kernel->EndPrologue(object);
}

bool Kernel::PrepareResume(KernelObject* object) {
  switch (object->state) {
    case ObjectState::kPrologue:
      if (!object->prologuePending) return false;
      object->prologuePending = false;
      object->context->Reset(&PrologueStart, object);
      return true;
    case ObjectState::kWaiting: {
      Message* m = object->queue.Pop();
      if (m == nullptr) return false;
      if (m->timer >= 0) {
        timers_.At(m->timer).tickQueued = false;
        m->timer = -1;
      }
      object->current = m;
      object->state = ObjectState::kInEntry;
      object->context->Reset(&EntryStart, object);
      return true;
    }
    case ObjectState::kBlocked:
      if (!object->wait.done) return false;
      object->state = ObjectState::kInEntry;
      object->wait.kind = WaitKind::kNone;
      object->wait.awaited = nullptr;
      return true;
    default:
      return false;
  }
}

bool Kernel::MayRunInline(const KernelObject* target) const {
  // Exactly where the switch path would hand off to the callee and have it
  // hand back at once: nothing else may run in between, and the scheduler
  // loop has nothing to look at (a condition, a stop, a signal).
  return handOffAllowed_ && readyHead_ == nullptr && target->state == ObjectState::kWaiting &&
         target->queue.Empty() && inlineCallee_ == nullptr && !deadlock_ && !stopRequested_ &&
         gInterrupted == 0;
}

int32_t Kernel::CallInline(KernelObject* self, KernelObject* target, Selector selector,
                           const Route& route, const void* request, uint32_t requestSize,
                           void* reply, uint32_t replySize) {
  // The message as Post makes it, charged to the caller's share the same
  // way, handed to the callee instead of queued.
  Message* m = NewMessage(self, target, selector, Transfer::kCall, route, request, requestSize);
  if (m == nullptr) return kErrLimit;
  m->caller = self;
  TraceMessage(Transfer::kCall, m->sender, m->receiver, selector, m->data, requestSize);
  // The caller waits as in the switch path: whoever looks sees it blocked in
  // Call for the callee, and the reply wakes it the same way.
  self->wait.Begin(WaitKind::kCall, target, reply, replySize);
  self->state = ObjectState::kBlocked;
  target->current = m;
  target->state = ObjectState::kInEntry;
  SetCurrent(target);
  inlineCallee_ = target;
  const bool threw = !RunNativeEntry(target);
  inlineCallee_ = nullptr;
  if (threw) Bury(target, "an exception left its entry", Burial::kDeath);
  // The end of the entry, as EndEntry has it.
  if (target->current != nullptr) {
    target->current = nullptr;
    FinishUnreplied(m, kErrNoReply);
    ReleaseMessage(m);
  }
  if (target->state != ObjectState::kDead) {
    target->state = ObjectState::kWaiting;
    target->wait.kind = WaitKind::kNone;
    if (!target->queue.Empty()) MakeReady(target);
  }
  SetCurrent(self);
  if (self->state == ObjectState::kDead) Context::SwitchAbandoning(*self->context, kernelContext_);
  // The reply made the caller ready. When something became ready before it,
  // that runs first, as it would have after the switch; and when the loop
  // has something to look at, the caller waits for the loop to resume it.
  if (readyHead_ == self && !deadlock_ && !stopRequested_ && gInterrupted == 0) {
    PopReady();
    PrepareResume(self);
  } else {
    Block(self);
  }
  return self->wait.result;
}

void Kernel::Resume(KernelObject* object) {
  if (!PrepareResume(object)) return;
  handOffs_ = 0;
  SetCurrent(object);
  Watch(object);
  onContext_ = true;
  // Objects may hand control to one another (Block, Leave); whichever one
  // comes back here has set its own state, unless it faulted.
  Context::Switch(kernelContext_, *object->context);
  Watch(nullptr);
  SetCurrent(nullptr);
  onContext_ = false;
  TakeFault();
}

void Kernel::Watch(const KernelObject* object) {
  if (watchdog_ == nullptr) return;
  int64_t entry = kRunsStaticCode;
  if (object != nullptr && object->state == ObjectState::kPrologue) {
    entry = kRunsPrologue;
  } else if (object != nullptr && object->current != nullptr) {
    entry = object->current->selector;
  }
  watchdog_->Running(object, entry);
}

void Kernel::ServeConsoleReaders() {
  while (!consoleReaders_.empty()) {
    if (console_.Buffered() == 0) console_.Pump();
    if (console_.Buffered() > 0) {
      KernelObject* reader = consoleReaders_.front();
      consoleReaders_.pop_front();
      const size_t n = console_.Take(reader->wait.buffer, reader->wait.bufferSize);
      Wake(reader, static_cast<int32_t>(n));
    } else if (console_.AtEnd()) {
      KernelObject* reader = consoleReaders_.front();
      consoleReaders_.pop_front();
      console_.TakeEnd();
      Wake(reader, 0);
    } else {
      return;
    }
  }
}

bool Kernel::FireDueTimers() {
  bool fired = false;
  const uint64_t now = clock_.NowMicros();
  for (int index = timers_.TakeDue(now); index >= 0; index = timers_.TakeDue(now)) {
    Timer& timer = timers_.At(index);
    KernelObject* object = Lookup(timer.object);
    KernelObject* target = nullptr;
    Route route;
    Message* m = nullptr;
    if (object == nullptr ||
        CheckTarget(nullptr, timer.object, timer.selector, 0, &target, &route) != kOk ||
        Post(nullptr, target, timer.selector, Transfer::kTimer, route, nullptr, 0, &m) != kOk) {
      // Nowhere to deliver it now: the tick is lost, the timer goes on.
      timers_.Fired(index, now);
      timers_.At(index).tickQueued = false;
      continue;
    }
    m->timer = index;
    timers_.Fired(index, now);
    fired = true;
  }
  return fired;
}

bool Kernel::WaitForOutside() {
  const int inputFd = consoleReaders_.empty() ? -1 : console_.PollFd();
  const int controlFd = control_.InputFd();
  // Paused, the run waits for a command (or a signal) however idle it is.
  const bool stopped = clock_.Stopped();
  uint64_t due = 0;
  const bool timer = !stopped && timers_.NextDue(&due) && (timersKeepRunning_ || inputFd >= 0);
  if (inputFd < 0 && !timer && !stopped) return false;
  const bool virtualClock = clock_.Mode() == ClockMode::kVirtual;
  if (virtualClock && inputFd < 0 && !stopped) {
    // Commands that have come are carried out before time moves on.
    if (controlFd >= 0) {
      pollfd control{controlFd, POLLIN, 0};
      if (poll(&control, 1, 0) > 0) {
        control_.ReadInput();
        return true;
      }
    }
    clock_.AdvanceTo(due);
    return true;
  }
  // Virtual time does not pass while an object waits for the terminal.
  const bool useTimeout = timer && !virtualClock;
  timespec timeout{};
  if (useTimeout) {
    const uint64_t wait = clock_.WallMicrosUntil(due);
    constexpr uint64_t kMicrosPerSecond = 1000000;
    constexpr long kNanosPerMicro = 1000;
    timeout.tv_sec = static_cast<time_t>(wait / kMicrosPerSecond);
    timeout.tv_nsec = static_cast<long>(wait % kMicrosPerSecond) * kNanosPerMicro;
  }
  pollfd fds[3];
  nfds_t count = 0;
  int wakeAt = -1;
  int inputAt = -1;
  int controlAt = -1;
  if (gWakePipe[0] >= 0) {
    wakeAt = static_cast<int>(count);
    fds[count++] = pollfd{gWakePipe[0], POLLIN, 0};
  }
  if (inputFd >= 0) {
    inputAt = static_cast<int>(count);
    fds[count++] = pollfd{inputFd, POLLIN, 0};
  }
  if (controlFd >= 0) {
    controlAt = static_cast<int>(count);
    fds[count++] = pollfd{controlFd, POLLIN, 0};
  }
  const int ready = ppoll(fds, count, useTimeout ? &timeout : nullptr, nullptr);
  if (ready > 0 && wakeAt >= 0 && (fds[wakeAt].revents & POLLIN) != 0) {
    char drain[64];
    while (read(gWakePipe[0], drain, sizeof drain) > 0) {
    }
  }
  if (inputAt >= 0) console_.Pump();
  if (ready > 0 && controlAt >= 0 && fds[controlAt].revents != 0) control_.ReadInput();
  return true;
}

RunOutcome Kernel::Run() {
  return RunUntil(nullptr);
}

bool Kernel::Settled() const {
  if (readyHead_ != nullptr) return false;
  for (const auto& o : objects_) {
    if (o->state == ObjectState::kInEntry || o->state == ObjectState::kPrologue) return false;
    if (o->state == ObjectState::kBlocked && o->wait.kind != WaitKind::kConsole) return false;
  }
  return true;
}

RunOutcome Kernel::RunUntil(const std::function<bool()>& done) {
  // A condition is looked at between any two objects' turns.
  handOffAllowed_ = !done;
  for (;;) {
    RunOutcome outcome = RunOutcome::kIdle;
    bool end = true;
    if (done && done()) {
      outcome = RunOutcome::kDone;
    } else if (gInterrupted != 0) {
      outcome = RunOutcome::kInterrupted;
    } else if (deadlock_) {
      outcome = RunOutcome::kDeadlock;
    } else if (stopRequested_) {
      outcome = RunOutcome::kStopped;
    } else {
      end = false;
    }
    if (end) {
      console_.Flush();
      handOffAllowed_ = false;
      return outcome;
    }
    control_.Service();
    if (KernelObject* object = PopReady()) {
      Resume(object);
      // Real time passes while objects run: look at the timers now and then.
      if (clock_.Mode() == ClockMode::kReal && ++resumesSinceTimerCheck_ >= 16) {
        resumesSinceTimerCheck_ = 0;
        FireDueTimers();
      }
      continue;
    }
    console_.Flush();
    if (!consoleReaders_.empty()) {
      ServeConsoleReaders();
      if (readyHead_ != nullptr) continue;
    }
    if (FireDueTimers()) continue;
    if (control_.EndStep()) continue;
    if (WaitForOutside()) continue;
    // A wait that was reported once (as a cycle or as stuck) is not news:
    // the objects that can go on do so, the stuck ones stay where they are.
    for (const auto& o : objects_) {
      if (o->state == ObjectState::kBlocked && !o->wait.done && !o->wait.reported) {
        ReportStuck();
        deadlock_ = true;
        break;
      }
    }
    if (!deadlock_) {
      handOffAllowed_ = false;
      return RunOutcome::kIdle;
    }
  }
}

}  // namespace host
