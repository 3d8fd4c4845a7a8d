// The robot's kernel on a PC: objects, their messages, shared memory, the
// console and the clock, all on one OS thread.
//
// Every object runs on a context of its own. The scheduler (Run) resumes one
// ready object at a time, in the order they became ready, until nothing can
// run; then it waits for the terminal or the next timer with poll. With the
// virtual clock, time moves only while every object is idle, so the same
// inputs give the same run, byte for byte.
//
// The gate (VizezKernelGateTable, wire/kernel_gate.h) reaches the one
// active kernel and acts for the running object. Its slots and direct
// requests are the member functions below of the same names, taking the
// slot's arguments or the request's block; each does what the object's call
// of that name in wire/kernel_calls.h says, and returns the statuses listed
// there.
#ifndef HOST_KERNEL_KERNEL_H_
#define HOST_KERNEL_KERNEL_H_

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/kernel/clock.h"
#include "host/kernel/console.h"
#include "host/kernel/context.h"
#include "host/kernel/kernel_object.h"
#include "host/kernel/message.h"
#include "host/kernel/native_object.h"
#include "host/kernel/region_table.h"
#include "host/kernel/run_control.h"
#include "host/kernel/status.h"
#include "host/kernel/timer.h"
#include "host/kernel/trace.h"
#include "host/kernel/watchdog.h"
#include "wire/kernel_gate.h"
#include "wire/types.h"

namespace host {

// How a run ended. ExitCode gives the host program's exit status for each.
enum class RunStatus {
  kOrderly,       // every object went through its lifecycle; nothing failed
  kBadStart,      // an image did not load, or its prologue did not register its entries
  kDeadlock,      // a cycle of waits (or waits nothing can end) stopped the run
  kDeadObject,    // an object died during the run; the rest shut down orderly
  kOutputFailed,  // an output (console, recording, trace) could not be written;
                  // the run ended there and shut down orderly
  kInterrupted,   // a signal asked the run to end; it shut down orderly
  kStuck,         // a signal came while an object was stuck in an entry (see
                  // KernelOptions::watchdogMicros): that object was ended
                  // without waiting for it, the rest shut down orderly
};
// In this order an end outweighs the ones before it (a run that met several
// ends with the last).
const char* RunStatusName(RunStatus status);
int ExitCode(RunStatus status);

// How Run came back.
enum class RunOutcome {
  kIdle,         // nothing can run and nothing can wake an object
  kDone,         // RunUntil's condition holds
  kStopped,      // RequestStop was called (StopStatus says with what)
  kDeadlock,     // a cycle of waits, reported to the diagnostics
  kInterrupted,  // a signal (InterruptFromSignal)
};

inline constexpr OID kFirstOID = 0x00010001;

// Which callers of a guarded C library function count as the running
// image (Kernel::GuardedCaller): its own code, or anything but the host
// program (a library the image called, std::thread's pthread_create).
enum class GuardScope { kImageCode, kNotHostProgram };
inline constexpr size_t kMaxEntryRows = 256;
inline constexpr size_t kMaxReplyEntriesPerObject = 64;
inline constexpr size_t kMaxQueuedPerObject = 1024;
inline constexpr uint32_t kMaxConsoleWrite = 64 * 1024;
inline constexpr uint32_t kMaxHeapGrow = 256u << 20;
inline constexpr size_t kMaxObjectNameLength = 255;
// Selectors of reply entries: above every selector an entry table uses.
inline constexpr Selector kFirstReplySelector = 0x40000000;
// Reply entries take the selectors from kFirstReplySelector to INT32_MAX in
// turn: a count masked with this, added to the first.
inline constexpr Selector kReplySelectorMask = INT32_MAX - kFirstReplySelector;
static_assert((kFirstReplySelector & kReplySelectorMask) == 0);

struct KernelOptions {
  ClockMode clock = ClockMode::kReal;
  size_t stackSize = 0;  // per object; 0: the default (larger under the sanitizers)
  // An object that holds the processor this long (wall time, whatever the
  // clock) without giving it back (by ending or waiting) is reported; an end
  // signal (Kernel::NoteEndSignal) while it still holds it ends it. 0: no
  // watchdog.
  uint64_t watchdogMicros = 0;
  double rate = 1.0;  // real clock: its microseconds per microsecond of the machine
};

// An image to load: its file, and what the object is loaded with.
struct ImageToLoad {
  std::string path;
  std::string name;  // how FindObject knows it; empty: the file name without extension
  uint32_t minimumHeapExtension = 16384;
  std::string arguments;  // "key=value" lines for the start-up block, or empty
};

// A request the kernel makes itself (the boot sequencer's lifecycle calls).
struct KernelCall {
  OID target = kNoOID;
  Selector selector = 0;
  bool done = false;
  int32_t status = kErrNoReply;  // 0 once replied
  std::vector<uint8_t> reply;
};

class Kernel {
 public:
  explicit Kernel(KernelOptions options = {});
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // The kernel the gate reaches: the one made last and still alive.
  static Kernel* Active();

  // OIDs are handed out in order from kFirstOID. Names are unique.
  // Returns the OID, or kNoOID when the name is taken or empty.
  OID AddNative(std::unique_ptr<NativeObject> native);
  // Opens the image with local binding (its own globals), runs its static
  // construction, and readies its prologue, which runs with the next Run on
  // the object's own context.
  //   0, kErrBadArgument (name taken, or the image is open already: a second
  //   instance would share the first one's globals), kErrNotFound (cannot be
  //   opened, or exports no prologue; the reason goes to the diagnostics)
  int32_t LoadImage(const ImageToLoad& image, OID* oid);
  // Runs the image's static destructors and closes it; the object is dead
  // from then on. Waiting callers are released with kErrObjectDead.
  void UnloadImage(OID oid);

  OID Find(std::string_view name) const;  // kNoOID when unknown or dead
  ObjectState StateOf(OID oid) const;     // Dead when unknown
  std::string NameOf(OID oid) const;
  std::string DeathReason(OID oid) const;
  bool EntryTableRegistered(OID oid) const;
  std::vector<OID> Objects() const;  // in OID order
  bool AnyDied() const { return anyDied_; }

  // A request to an object's entry whose reply the kernel keeps; null when
  // it cannot be sent (*status says why: kErrUnknownObject, kErrObjectDead,
  // kErrUnknownSelector, kErrMessageTooLarge, kErrLimit).
  KernelCall* CallFromKernel(OID oid, Selector selector, const void* message, uint32_t size,
                             int32_t* status = nullptr);
  int32_t SendFromKernel(OID oid, Selector selector, const void* message, uint32_t size);
  // Tells every native object (on its own context) that a boot phase has come.
  void NotifyPhase(BootPhase phase);

  RunOutcome Run();
  RunOutcome RunUntil(const std::function<bool()>& done);
  // No object is ready to run, in an entry, or waiting for another object
  // (one waiting for console input does not count): what the kernel's own
  // requests have set going is over, even if timers would go on.
  bool Settled() const;
  // A periodic timer always has a next tick, so with timers that keep the
  // run going (the default) a run never comes to rest while one is set.
  // Without, once nothing but a timer is left to happen, Run and RunUntil
  // return Idle; timers still fire while anything else goes on.
  void SetTimersKeepRunning(bool keep) { timersKeepRunning_ = keep; }
  void RequestStop(RunStatus status);
  bool StopRequested() const { return stopRequested_; }
  RunStatus StopStatus() const { return stopStatus_; }
  void ClearStop() { stopRequested_ = false; }
  // After a reported deadlock the run can go on with the objects that are
  // not stuck (the boot sequencer shuts those down).
  void ClearDeadlock() { deadlock_ = false; }
  // Async-signal-safe: makes the run end with RunOutcome::kInterrupted.
  static void InterruptFromSignal();
  // Any thread, async-signal-safe: the kernel's wait for the outside ends,
  // so that it looks at what was handed to it (RunControl::Post).
  static void WakeFromOutside();
  static bool Interrupted();
  static void ClearInterrupt();
  // Async-signal-safe: SIGINT or SIGTERM came, whether it interrupts the run
  // now or not. An object that the watchdog reported stuck is ended.
  static void NoteEndSignal();
  // An object was ended that way (RunStatus::kStuck).
  bool EndedStuckObject() const { return endedStuck_; }
  // The C library's process-wide calls (host/guard/libc_guard.cc). The
  // image whose call this is (it runs on the kernel's thread and the call
  // came from where scope says), or null: the call is someone else's.
  static KernelObject* GuardedCaller(uintptr_t returnAddress, GuardScope scope);
  // The image dies of the call: "it called fork() in its entry 4", or with
  // the status given "it called _exit(9) in its entry 4". Does not return.
  static constexpr int kNoCallStatus = INT32_MIN;
  [[noreturn]] static void DieOfCall(KernelObject* object, const char* function,
                                     int status = kNoCallStatus);
  // The call function(arguments) is refused with error: reported the first
  // time the object calls that function.
  static void RefuseCall(KernelObject* object, const char* function, const std::string& arguments,
                         int error, const char* why);
  // The descriptors an image opened itself, which it may close.
  static void NoteDescriptor(KernelObject* object, int fd);
  static bool OwnsDescriptor(const KernelObject* object, int fd);
  // False when fd is not the object's.
  static bool ForgetDescriptor(KernelObject* object, int fd);
  // The process's exit() (fault.cc): from an image's entry or prologue the
  // image dies of it, exactly as of a fault, and this does not return;
  // otherwise it returns and the process exits.
  static void ExitCalled(int status);

  Console& console() { return console_; }
  Trace& trace() { return trace_; }
  Clock& clock() { return clock_; }
  RunControl& control() { return control_; }
  const RegionTable& regions() const { return regions_; }
  // Where the kernel reports deadlocks, deaths and load failures (default:
  // the process's standard error). Each report is one or more whole lines.
  void SetDiagnostics(std::function<void(std::string_view)> sink);
  void Diagnose(const std::string& text);

  // The gate, for the running object (wire/kernel_calls.h): below, only what
  // is this kernel's own.
  // kErrLimit: see kMaxMessagesPerObject (message.h). A Call to a
  // native object's non-blocking entry that finds the callee idle and
  // nothing else ready (where the switch would go to the callee and straight
  // back) runs the handler on the caller's context: the same message, trace,
  // statuses and order of everything, without the switches.
  int32_t Call(OID oid, Selector selector, const void* request, uint32_t requestSize, void* reply,
               uint32_t replySize);
  int32_t Send(OID oid, Selector selector, const void* message, uint32_t size);
  // kErrLimit also when the sender holds kMaxReplyEntriesPerObject.
  int32_t SendWithReplyEntry(OID oid, Selector selector, const void* message, uint32_t size,
                             ServiceEntry* replyEntry);
  int32_t Reply(const void* record, uint32_t size);
  [[noreturn]] void ExitEntry();
  [[noreturn]] void ExitPrologue();
  [[noreturn]] void Abort();
  int32_t FindObject(const char* name, OID* oid);
  int32_t GetSelfOID(OID* oid);
  // The constant must be 2 (kErrBadArgument otherwise). See RegionTable.
  int32_t NewSharedMemoryRegion(uint32_t size, uint32_t constant, uint32_t* region, void** address);
  int32_t AllowToAttachMemoryRegion(uint32_t region, uint32_t mode);
  // The constant must be 1. See RegionTable for the rest.
  int32_t AttachMemoryRegion(uint32_t region, uint32_t constant, void** address,
                             size_t* size = nullptr);
  int32_t DetachMemoryRegion(uint32_t region);
  int32_t DeleteSharedMemoryRegion(uint32_t region);
  // A grant is at most kMaxHeapGrow bytes.
  int32_t HeapGrow(uint32_t size, void** address);
  int32_t HeapRelease(void* address, uint32_t length);
  int32_t PageSize(uint32_t* size);
  int32_t StartupGuard(int which);  // slots 0 and 1

  // Direct requests: the result is written into the block and returned.
  // RegisterEntryTable takes at most kMaxEntryRows rows, from an image.
  int32_t RegisterEntryTable(VizezRegisterEntryTableBlock* block);
  int32_t StartupNote(VizezStartupNoteBlock* block);
  int32_t ReceiveReply(VizezReceiveReplyBlock* block);
  // Write keeps at most kMaxConsoleWrite bytes per request.
  int32_t ConsoleWrite(VizezConsoleBlock* block);
  int32_t ConsoleRead(VizezConsoleBlock* block);
  int32_t StartTimer(VizezTimerBlock* block);
  int32_t CancelTimer(VizezTimerBlock* block);
  int32_t ReadClock(VizezClockBlock* block);
  int32_t RegionSize(VizezRegionSizeBlock* block);
  int32_t MessageSize(VizezMessageSizeBlock* block);
  int32_t HostStartup(VizezHostStartupBlock* block);
  int32_t Direct(uint32_t serviceClass, uint32_t function, void* block);

  // For native objects: the object that runs, and whether on its context.
  KernelObject* Current() const { return current_; }
  bool OnObjectContext() const { return current_ != nullptr && onContext_; }
  int32_t StartTimerFor(KernelObject* object, Selector selector, uint64_t delay, uint64_t period);
  int32_t CancelTimerFor(KernelObject* object, Selector selector);
  int32_t ReceiveReplyFor(const ServiceEntry& entry, void* buffer, uint32_t bufferSize,
                          uint32_t* replySize, OID* replier);
  AttachRight RightOf(const KernelObject* object) const;

 private:
  friend class NativeObject;
  // What a message to one selector of an object runs, looked up once.
  struct Route {
    ImageEntry image = nullptr;
    int native = -1;  // NativeObject::FindEntry
    bool nonBlocking = false;
  };
  KernelObject* NewObject(std::string name, ObjectKind kind);
  KernelObject* Lookup(OID oid) const;
  bool FindRoute(const KernelObject* object, Selector selector, Route* route) const;
  bool HasEntry(const KernelObject* object, Selector selector) const;
  ImageEntry FindImageEntry(const KernelObject* object, Selector selector) const;
  // sender: null for the kernel's own messages. Lifecycle selectors are the
  // kernel's; a private entry of a native object is its client's.
  int32_t CheckTarget(const KernelObject* sender, OID oid, Selector selector, uint32_t size,
                      KernelObject** target, Route* route) const;
  // A message from the pool, filled in and charged to the sender's share;
  // null when the share or the pool is spent (kErrLimit).
  Message* NewMessage(KernelObject* sender, const KernelObject* target, Selector selector,
                      Transfer transfer, const Route& route, const void* bytes, uint32_t size);
  int32_t Post(KernelObject* sender, KernelObject* target, Selector selector, Transfer transfer,
               const Route& route, const void* bytes, uint32_t size, Message** posted);
  // The fast path of Call (see Call): whether it may be taken, and taking it.
  bool MayRunInline(const KernelObject* target) const;
  int32_t CallInline(KernelObject* self, KernelObject* target, Selector selector,
                     const Route& route, const void* request, uint32_t requestSize, void* reply,
                     uint32_t replySize);
  // Thrown by ExitEntry or an abort of a native handler that runs on its
  // caller's context: unwinds to CallInline, which ends the entry.
  struct InlineEntryEnd {};
  // Runs a native object's handler for its current message, on whatever
  // context runs; false when an exception left it.
  static bool RunNativeEntry(KernelObject* object);
  // kErrWouldBlock (and a diagnostic) when the running entry is a native
  // one that declared it never waits.
  int32_t RefuseWait(const KernelObject* self, const char* what);
  void MakeReady(KernelObject* object);
  KernelObject* PopReady();
  void Wake(KernelObject* object, int32_t result);
  void Block(KernelObject* object);
  void CheckForCycle(KernelObject* object);
  void ReportCycle(KernelObject* object);
  void ReportStuck();
  void Resume(KernelObject* object);
  bool PrepareResume(KernelObject* object);
  // The object to switch to straight from a blocking or ending object,
  // without a round through the scheduler loop; null for the loop.
  KernelObject* HandOffTarget(const KernelObject* leaving);
  [[noreturn]] void Leave(KernelObject* object);
  static void EntryStart(void* argument);
  static void PrologueStart(void* argument);
  [[noreturn]] void EndEntry(KernelObject* object);
  [[noreturn]] void Die(KernelObject* object, const char* reason);
  [[noreturn]] void FatalOffContext(KernelObject* object, const char* what);
  // Faults inside an image (fault.cc): a signal that its code raised, an
  // exit it called, or the watchdog's end. The object's context is left at
  // once (DieOfFault, async-signal-safe); the kernel context, back in
  // Resume, buries it (TakeFault).
  enum class FaultKind { kNone, kSignal, kStackOverflow, kExit, kStuck, kCall };
  [[noreturn]] void DieOfFault(KernelObject* object, FaultKind kind, int value);
  void TakeFault();
  void InstallFaultHandlers();
  void RemoveFaultHandlers();
  static void OnFaultSignal(int signal, siginfo_t* info, void* context);
  static void OnEndStuck(int signal, siginfo_t* info, void* context);
  // The image's own code (not the kernel's, not a library's) runs at pc.
  static bool InImageCode(const KernelObject* object, uintptr_t pc);
  void FindImageCode(KernelObject* object);
  // The hooks of watchdog_ (on its thread).
  void ReportStuck(const WatchdogTurn& turn);
  void EndStuck(const WatchdogTurn& turn);
  void ReportHog(const void* object, unsigned percent);
  // Where the object runs now: "its entry 4", "its prologue".
  std::string WhereItRuns(const KernelObject* object) const;
  static std::string WhereText(int64_t entry);
  // Tells the watchdog who has the processor.
  void Watch(const KernelObject* object);
  [[noreturn]] void EndPrologue(KernelObject* object);
  // Marks the object dead and releases everything that waits on it; a death
  // is reported, an unload is not.
  enum class Burial { kDeath, kUnload };
  void Bury(KernelObject* object, const std::string& reason, Burial burial);
  int32_t Caller(KernelObject** self);
  static bool WaitsOn(const KernelObject* owner, Selector entry);
  void InitWakePipe();
  void FinishUnreplied(Message* message, int32_t status);
  void FinishReply(KernelObject* owner, ReplyEntryState& slot);
  ReplyEntryState* FindReplyEntry(KernelObject* owner, Selector selector);
  void DropReplyEntry(KernelObject* owner, Selector selector);
  void ReleaseMessage(Message* message);
  void ServeConsoleReaders();
  bool FireDueTimers();
  bool WaitForOutside();
  void TraceMessage(Transfer transfer, OID from, OID to, Selector selector, const void* bytes,
                    uint32_t size);
  std::string Describe(const KernelObject* object) const;
  void NoticeGone(OID gone);

  KernelOptions options_;
  Clock clock_;
  Console console_;
  Trace trace_;
  RunControl control_{clock_, trace_};
  RegionTable regions_;
  TimerTable timers_;
  MessagePool pool_;
  Context kernelContext_;
  std::vector<std::unique_ptr<KernelObject>> objects_;
  std::vector<std::unique_ptr<NativeObject>> natives_;
  std::deque<KernelCall> kernelCalls_;
  std::deque<KernelObject*> consoleReaders_;
  KernelObject* readyHead_ = nullptr;
  KernelObject* readyTail_ = nullptr;
  KernelObject* current_ = nullptr;
  // Makes object the running one. An image's allocations belong to the
  // object's heap, which goes with the object as a whole (on the robot the
  // kernel reclaims it at removal; here an unloaded image's globals that
  // pointed at it are gone): the leak checker of sanitizer builds is told
  // not to count what is allocated while an image runs, and still counts
  // everything the host and its native objects allocate.
  void SetCurrent(KernelObject* object);
  bool onContext_ = false;
  // The native object whose handler runs on a caller's context (CallInline),
  // or null: an ExitEntry or abort of its has no context of its own to leave.
  KernelObject* inlineCallee_ = nullptr;
  bool stopRequested_ = false;
  RunStatus stopStatus_ = RunStatus::kOrderly;
  bool deadlock_ = false;
  bool anyDied_ = false;
  bool destroying_ = false;
  unsigned resumesSinceTimerCheck_ = 0;
  static constexpr unsigned kMaxHandOffs = 64;
  bool handOffAllowed_ = false;
  bool timersKeepRunning_ = true;
  unsigned handOffs_ = 0;
  std::function<void(std::string_view)> diagnostics_;
  // The watchdog's thread reports too.
  std::recursive_mutex diagnosticsMutex_;
  Kernel* previousActive_ = nullptr;
  pthread_t thread_;  // the kernel's: objects run on it
  struct {
    KernelObject* object = nullptr;
    FaultKind kind = FaultKind::kNone;
    int value = 0;
    const char* function = nullptr;  // kCall: a literal of the guard's
  } fault_;
  // Set by the watchdog's end request when the stuck object runs kernel or
  // library code: it is ended at its next kernel request (Caller).
  volatile std::sig_atomic_t endAtRequest_ = 0;
  std::atomic<uint64_t> endSerial_{0};
  std::chrono::steady_clock::time_point endSince_;  // the watchdog's thread alone
  bool endedStuck_ = false;
  void* altStack_ = nullptr;
  // Declared last: its thread stops before anything it looks at goes.
  std::unique_ptr<Watchdog> watchdog_;
};

}  // namespace host

#endif  // HOST_KERNEL_KERNEL_H_
