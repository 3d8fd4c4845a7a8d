// The boot and shutdown sequencer.
//
// Boot: load every image (services, the native objects, are added first),
// run the prologues, send initialisation (selector 0) to every object, let
// the native objects connect (BootPhase::kConnect: the service manager pairs
// observers with subjects), send start (selector 1) to every object.
// Shutdown: stop (2) to every object in reverse order, BootPhase::kDisconnect,
// destroy (3) in reverse order, unload the images in reverse order.
//
// Each lifecycle request is the 12-byte LifecycleMessage {0, argument, 0},
// made as a call whose StatusReply the sequencer keeps; the next object gets
// its request once the previous one has answered.
#ifndef HOST_KERNEL_BOOT_H_
#define HOST_KERNEL_BOOT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/kernel/kernel.h"

namespace host {

inline constexpr Selector kSelectorInit = 0;
inline constexpr Selector kSelectorStart = 1;
inline constexpr Selector kSelectorStop = 2;
inline constexpr Selector kSelectorDestroy = 3;

// One lifecycle request and how it went.
struct LifecycleResult {
  OID oid = kNoOID;
  Selector selector = 0;
  int32_t kernelStatus = 0;  // 0: the object replied; else why not (status.h)
  int32_t status = 0;        // the status of its StatusReply
};

class BootSequencer {
 public:
  explicit BootSequencer(Kernel& kernel) : kernel_(kernel) {}

  // The objects, in the order they are loaded and started (services first).
  OID AddNative(std::unique_ptr<NativeObject> object);
  void AddImage(ImageToLoad image);
  // The argument word of every lifecycle request (offset 4).
  void SetLifecycleArgument(uint32_t argument) { argument_ = argument; }

  // Orderly when every object came up; BadStart when an image did not load
  // or did not register its entry table (then nothing is initialised);
  // Deadlock, Interrupted, or DeadObject when an object died on the way.
  RunStatus Boot();
  // Runs until an object asks to stop (Kernel::RequestStop), nothing can
  // happen any more, a deadlock or a signal. Orderly, or what ended it.
  RunStatus Run();
  // Stops, disconnects, destroys and unloads whatever boot brought up. The
  // worst status of the whole run so far.
  RunStatus Shutdown();
  // Boot, Run (only after a good boot) and Shutdown.
  RunStatus RunAll();

  const std::vector<LifecycleResult>& Lifecycle() const { return lifecycle_; }
  RunStatus Status() const { return status_; }

 private:
  void Note(RunStatus status);
  void Absorb(RunOutcome outcome);
  void RunUntilDone(const std::function<bool()>& done);
  // Start-up goes in load order, shut-down in the reverse.
  enum class Order { kLoad, kReverse };
  void LifecycleToAll(Selector selector, Order order);
  void Phase(BootPhase phase);

  Kernel& kernel_;
  std::vector<ImageToLoad> images_;
  std::vector<OID> order_;        // every object, in load order
  std::vector<OID> initialised_;  // those that were sent init
  uint32_t argument_ = 0;
  bool booted_ = false;
  bool shutDown_ = false;
  RunStatus status_ = RunStatus::kOrderly;
  std::vector<LifecycleResult> lifecycle_;
};

}  // namespace host

#endif  // HOST_KERNEL_BOOT_H_
