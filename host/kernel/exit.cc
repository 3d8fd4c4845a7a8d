// How entries, prologues and objects end: ExitEntry, ExitPrologue, abort,
// and the burial of an object that died or was unloaded.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "host/kernel/kernel.h"

namespace host {

void Kernel::ExitEntry() {
  KernelObject* self = current_;
  if (self == nullptr) {
    Diagnose("kernel: ExitEntry with no object running\n");
    std::abort();
  }
  if (!onContext_) FatalOffContext(self, "ExitEntry");
  if (self == inlineCallee_) throw InlineEntryEnd{};
  // The watchdog asked to end this turn while it was in a library: the end
  // of the entry is the kernel's, and the next turn must not begin.
  if (endAtRequest_ != 0 && self->kind == ObjectKind::kImage &&
      watchdog_->Serial() == endSerial_.load(std::memory_order_relaxed)) {
    DieOfFault(self, FaultKind::kStuck, 0);
  }
  if (self->state == ObjectState::kPrologue) EndPrologue(self);
  EndEntry(self);
}

void Kernel::ExitPrologue() {
  KernelObject* self = current_;
  if (self == nullptr) {
    Diagnose("kernel: ExitPrologue with no object running\n");
    std::abort();
  }
  if (!onContext_) FatalOffContext(self, "ExitPrologue");
  if (self == inlineCallee_) throw InlineEntryEnd{};
  // From an entry it can only mean that the entry is over.
  if (self->state != ObjectState::kPrologue) EndEntry(self);
  EndPrologue(self);
}

void Kernel::Abort() {
  KernelObject* self = current_;
  if (self == nullptr) {
    Diagnose("kernel: abort with no object running\n");
    std::abort();
  }
  if (!onContext_) FatalOffContext(self, "abort");
  if (self == inlineCallee_) {
    // Buried before the throw, so whoever catches it already finds the object dead.
    Bury(self, "aborted", Burial::kDeath);
    throw InlineEntryEnd{};
  }
  Die(self, "aborted");
}

// A message still current here got no final answer from the entry, so it is finished with
// kErrNoReply before the object goes back to waiting.
void Kernel::EndEntry(KernelObject* object) {
  if (Message* m = object->current) {
    object->current = nullptr;
    FinishUnreplied(m, kErrNoReply);
    ReleaseMessage(m);
  }
  object->state = ObjectState::kWaiting;
  object->wait.kind = WaitKind::kNone;
  // Messages that queued up while the entry ran make the object ready at once; with an empty queue
  // it stays waiting.
  if (!object->queue.Empty()) MakeReady(object);
  Leave(object);
}

void Kernel::EndPrologue(KernelObject* object) {
  object->state = ObjectState::kWaiting;
  if (!object->queue.Empty()) MakeReady(object);
  // The prologue's frames are dropped, not unwound; the context needs a Reset before it can run
  // again.
  Context::SwitchAbandoning(*object->context, kernelContext_);
}

void Kernel::Die(KernelObject* object, const char* reason) {
  // A C string: nothing may be left on this stack to free, it is abandoned.
  Bury(object, reason, Burial::kDeath);
  Context::SwitchAbandoning(*object->context, kernelContext_);
}

// Ends the process with _exit, because the exit defined in fault.cc would bring an image through
// ExitCalled straight back here.
void Kernel::FatalOffContext(KernelObject* object, const char* what) {
  Diagnose("kernel: " + Describe(object) + " called " + what +
           " outside an entry (during static construction or teardown); the host cannot go on\n");
  console_.Flush();
  _exit(ExitCode(RunStatus::kBadStart));
}

void Kernel::Bury(KernelObject* object, const std::string& reason, Burial burial) {
  if (object->state == ObjectState::kDead) return;
  object->state = ObjectState::kDead;
  object->deathReason = reason;
  if (burial == Burial::kDeath) {
    anyDied_ = true;
    Diagnose("kernel: " + Describe(object) + " died: " + reason + "\n");
  }
  if (Message* m = object->current) {
    object->current = nullptr;
    FinishUnreplied(m, kErrObjectDead);
    ReleaseMessage(m);
  }
  for (Message* m = object->queue.TakeAll(); m != nullptr;) {
    Message* next = m->next;
    FinishUnreplied(m, kErrObjectDead);
    ReleaseMessage(m);
    m = next;
  }
  for (ReplyEntryState& slot : object->replyEntries) {
    if (slot.reply != nullptr) ReleaseMessage(slot.reply);
  }
  object->replyEntries.clear();
  // Calls it made and that still wait for an answer: the answer has nowhere
  // to go now.
  for (auto& o : objects_) {
    for (Message* m = o->queue.Front(); m != nullptr; m = m->next) {
      if (m->caller == object) {
        m->caller = nullptr;
        m->orphaned = true;
      }
    }
    if (o->current != nullptr && o->current->caller == object) {
      o->current->caller = nullptr;
      o->current->orphaned = true;
    }
  }
  consoleReaders_.erase(std::remove(consoleReaders_.begin(), consoleReaders_.end(), object),
                        consoleReaders_.end());
  object->wait.kind = WaitKind::kNone;
  object->wait.awaited = nullptr;
  timers_.CancelAllOf(object->oid);
  regions_.ReleaseAllOf(object->oid);
  for (const int fd : object->descriptors) close(fd);
  object->descriptors.clear();
  NoticeGone(object->oid);
}

}  // namespace host
