/*
 * Takes a kernel's objects from loading to unloading, running the kernel after each request or
 * notice until it is dealt with. The outcome of each run goes through Absorb, which folds it into
 * one status that only gets graver and clears what ended the run. Native objects enter the kernel
 * at once, while images wait for Boot, so everything must be added before it. Boot fills the lists
 * that Shutdown walks backwards, and each of the two does its work once.
 */
#include "host/kernel/boot.h"

#include <algorithm>
#include <cstring>

namespace host {

OID BootSequencer::AddNative(std::unique_ptr<NativeObject> object) {
  const OID oid = kernel_.AddNative(std::move(object));
  if (oid != kNoOID) order_.push_back(oid);
  return oid;
}

void BootSequencer::AddImage(ImageToLoad image) {
  images_.push_back(std::move(image));
}

// Needs the values of RunStatus to rise with gravity.
void BootSequencer::Note(RunStatus status) {
  // A later, milder event does not hide an earlier, graver one.
  if (static_cast<int>(status) > static_cast<int>(status_)) status_ = status;
}

void BootSequencer::Absorb(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kDeadlock:
      Note(RunStatus::kDeadlock);
      // The objects that are not stuck still shut down.
      kernel_.ClearDeadlock();
      break;
    case RunOutcome::kInterrupted:
      Note(RunStatus::kInterrupted);
      Kernel::ClearInterrupt();
      break;
    case RunOutcome::kStopped:
      Note(kernel_.StopStatus());
      kernel_.ClearStop();
      break;
    case RunOutcome::kIdle:
    case RunOutcome::kDone:
      break;
  }
  // Looked at after every outcome, since an object can die without ending the run.
  if (kernel_.AnyDied()) Note(RunStatus::kDeadObject);
  if (kernel_.EndedStuckObject()) Note(RunStatus::kStuck);
}

void BootSequencer::RunUntilDone(const std::function<bool()>& done) {
  // A stop asked for meanwhile is noted and does not cut the wait short: the
  // sequence goes on to every object, none is left without its request.
  for (;;) {
    const RunOutcome outcome = kernel_.RunUntil(done);
    Absorb(outcome);
    // Any other outcome returns even if done is still false, so callers must check their condition
    // again.
    if (outcome != RunOutcome::kStopped) return;
  }
}

void BootSequencer::LifecycleToAll(Selector selector, Order order) {
  // After init only objects that were sent init are addressed. If B of A, B, C is dead by then,
  // stop goes to C, then A.
  std::vector<OID> targets = selector == kSelectorInit ? order_ : initialised_;
  if (order == Order::kReverse) std::reverse(targets.begin(), targets.end());
  for (const OID oid : targets) {
    const ObjectState state = kernel_.StateOf(oid);
    if (state == ObjectState::kDead || state == ObjectState::kBlocked) continue;
    // Recorded before the call, so an object whose init fails still gets stop and destroy.
    if (selector == kSelectorInit) initialised_.push_back(oid);
    const uint32_t message[3] = {0, argument_, 0};
    LifecycleResult result;
    result.oid = oid;
    result.selector = selector;
    KernelCall* call =
        kernel_.CallFromKernel(oid, selector, message, sizeof message, &result.kernelStatus);
    if (call != nullptr) {
      RunUntilDone([call] { return call->done; });
      // The wait can end in a deadlock or with nothing left to run, and then there is no reply to
      // read.
      result.kernelStatus = call->done ? call->status : kErrNoReply;
      if (call->done && call->status == kOk) {
        int32_t status = 1;  // as a peer that writes no status
        // The status is the second word of the reply; a reply under 8 bytes counts as 1. It is
        // only kept in lifecycle_ and does not change the run's status.
        if (call->reply.size() >= 8) std::memcpy(&status, call->reply.data() + 4, sizeof status);
        result.status = status;
      }
    }
    lifecycle_.push_back(result);
  }
}

void BootSequencer::Phase(BootPhase phase) {
  kernel_.NotifyPhase(phase);
  // Until the notices are handled: a timer that goes on must not keep the
  // boot here.
  RunUntilDone([this] { return kernel_.Settled(); });
}

RunStatus BootSequencer::Boot() {
  if (booted_) return status_;
  booted_ = true;
  for (const ImageToLoad& image : images_) {
    OID oid = kNoOID;
    if (kernel_.LoadImage(image, &oid) != kOk) {
      Note(RunStatus::kBadStart);
      // The other images are still loaded, so one boot notes each that fails; Shutdown unloads
      // those that did load.
      continue;
    }
    order_.push_back(oid);
  }
  if (status_ == RunStatus::kBadStart) return status_;
  // Prologues, one image at a time.
  for (const OID oid : order_) {
    if (kernel_.StateOf(oid) != ObjectState::kPrologue) continue;
    // This may return with the object still in its prologue, which the entry table check below
    // then catches.
    RunUntilDone([&] { return kernel_.StateOf(oid) != ObjectState::kPrologue; });
    if (!kernel_.EntryTableRegistered(oid) || kernel_.StateOf(oid) == ObjectState::kDead) {
      kernel_.Diagnose("kernel: \"" + kernel_.NameOf(oid) +
                       "\" did not register its entry table\n");
      Note(RunStatus::kBadStart);
    }
  }
  if (status_ == RunStatus::kBadStart) return status_;
  LifecycleToAll(kSelectorInit, Order::kLoad);
  Phase(BootPhase::kConnect);
  LifecycleToAll(kSelectorStart, Order::kLoad);
  return status_;
}

RunStatus BootSequencer::Run() {
  if (status_ == RunStatus::kOrderly) Absorb(kernel_.Run());
  return status_;
}

RunStatus BootSequencer::Shutdown() {
  if (shutDown_) return status_;
  shutDown_ = true;
  kernel_.ClearStop();
  LifecycleToAll(kSelectorStop, Order::kReverse);
  Phase(BootPhase::kDisconnect);
  LifecycleToAll(kSelectorDestroy, Order::kReverse);
  // Walks order_, not initialised_: objects that never got init are unloaded too.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) kernel_.UnloadImage(*it);
  kernel_.console().Flush();
  // Unloading does not pass through Absorb, so deaths are looked for once more.
  if (kernel_.AnyDied()) Note(RunStatus::kDeadObject);
  if (kernel_.EndedStuckObject()) Note(RunStatus::kStuck);
  return status_;
}

RunStatus BootSequencer::RunAll() {
  if (Boot() == RunStatus::kOrderly) Run();
  return Shutdown();
}

}  // namespace host
