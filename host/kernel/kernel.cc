/*
 * Keeps the kernel's registry of objects: it makes them, finds them by OID or name, looks up their
 * entries, and names states and run results. An OID is an index into objects_ plus kFirstOID, so a
 * buried object must keep its slot and the order must not change. The constructor makes the kernel
 * the active one and sets up fault handlers before the watchdog; the destructor stops the watchdog
 * first and gives the handlers and the active place back last. Requests made by objects pass
 * through Caller before they do anything else.
 */
#include "host/kernel/kernel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/kernel/sanitizer.h"

namespace host {
namespace {

Kernel* gActive = nullptr;

// The sanitizer's redzones make every frame several times larger.
#ifdef VIZEZ_ASAN
constexpr size_t kDefaultStackSize = 2u << 20;
#else
// 256 KiB for each object's context, used when the options give a stack size of 0.
constexpr size_t kDefaultStackSize = 256u << 10;
#endif

}  // namespace

const char* ObjectStateName(ObjectState state) {
  switch (state) {
    case ObjectState::kLoaded:
      return "loaded";
    case ObjectState::kPrologue:
      return "prologue";
    case ObjectState::kWaiting:
      return "waiting";
    case ObjectState::kInEntry:
      return "in entry";
    case ObjectState::kBlocked:
      return "blocked";
    case ObjectState::kDead:
      return "dead";
  }
  return "?";
}

const char* RunStatusName(RunStatus status) {
  switch (status) {
    case RunStatus::kOrderly:
      return "orderly";
    case RunStatus::kBadStart:
      return "bad start";
    case RunStatus::kDeadlock:
      return "deadlock";
    case RunStatus::kDeadObject:
      return "dead object";
    case RunStatus::kInterrupted:
      return "interrupted";
    case RunStatus::kOutputFailed:
      return "output failed";
    case RunStatus::kStuck:
      return "stuck object";
  }
  return "?";
}

// These numbers are what scripts see, so a changed one breaks them. 130 is 128 + 2, the shell's
// number for a program ended by SIGINT; 1 is left for a value outside the enum.
int ExitCode(RunStatus status) {
  switch (status) {
    case RunStatus::kOrderly:
      return 0;
    case RunStatus::kBadStart:
      return 2;
    case RunStatus::kDeadlock:
      return 3;
    case RunStatus::kDeadObject:
      return 4;
    case RunStatus::kInterrupted:
      return 130;
    case RunStatus::kOutputFailed:
      return 5;
    case RunStatus::kStuck:
      return 6;
  }
  return 1;
}

Kernel::Kernel(KernelOptions options) : options_(options), clock_(options.clock, options.rate) {
  if (options_.stackSize == 0) options_.stackSize = kDefaultStackSize;
  // The default sink writes unbuffered to standard error and loops because write may take only
  // part of the text. On a failure the rest is dropped.
  diagnostics_ = [](std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = write(2, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<size_t>(n));
    }
  };
  // Kernels can nest. Each puts back the one before it when it ends, so they must be destroyed in
  // the reverse order of their making.
  previousActive_ = gActive;
  gActive = this;
  InitWakePipe();
  control_.SetWake(&WakeFromOutside);
  // Links the gate into every program that has a kernel, so that the images
  // it opens find the symbol.
  [[maybe_unused]] const VizezKernelGate* gate = VizezKernelGateTable();
  // Comes before the watchdog, whose EndStuck signals the thread recorded here. The kernel must
  // therefore be constructed on the thread that will run its objects.
  InstallFaultHandlers();
  if (options_.watchdogMicros != 0) {
    Watchdog::ClearEndSignals();
    watchdog_ = std::make_unique<Watchdog>(
        options_.watchdogMicros,
        Watchdog::Hooks{
            [this](const WatchdogTurn& turn) { ReportStuck(turn); },
            [this](const WatchdogTurn& turn) { EndStuck(turn); },
            [this](const void* object, unsigned percent) { ReportHog(object, percent); }});
  }
}

Kernel::~Kernel() {
  // The watchdog's hooks capture this and report on objects, so it has to be gone before any
  // object is taken down.
  watchdog_.reset();
  destroying_ = true;
  // Newest image first. The heaps still left are unmapped in the next loop, after the last unload,
  // since image code may run while it is unloaded.
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
    KernelObject* o = it->get();
    if (o->kind == ObjectKind::kImage && o->handle != nullptr) UnloadImage(o->oid);
  }
  for (auto& o : objects_) {
    // Returns at once for an object that is already dead, and kUnload keeps the others from being
    // reported as deaths. Bury does not touch the heap, so it is unmapped here for both.
    Bury(o.get(), "the kernel ended", Burial::kUnload);
    for (auto& [address, length] : o->heap) munmap(address, length);
    o->heap.clear();
  }
  console_.Flush();
  RemoveFaultHandlers();
  gActive = previousActive_;
}

Kernel* Kernel::Active() {
  return gActive;
}

void Kernel::SetDiagnostics(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::recursive_mutex> lock(diagnosticsMutex_);
  diagnostics_ = std::move(sink);
}

void Kernel::Diagnose(const std::string& text) {
  // Recursive, so a sink that itself calls Diagnose on the same thread does not lock itself out.
  std::lock_guard<std::recursive_mutex> lock(diagnosticsMutex_);
  if (diagnostics_) diagnostics_(text);
}

std::string Kernel::Describe(const KernelObject* object) const {
  if (object == nullptr) return "the kernel";
  char oid[16];
  std::snprintf(oid, sizeof oid, "0x%08" PRIx32, object->oid);
  return "\"" + object->name + "\" (OID " + oid + ")";
}

KernelObject* Kernel::NewObject(std::string name, ObjectKind kind) {
  // Names are unique among the living only: Find passes over the dead, so a dead object's name can
  // be taken again, under a new OID.
  if (name.empty() || name.size() > kMaxObjectNameLength || Find(name) != kNoOID) return nullptr;
  auto object = std::make_unique<KernelObject>();
  // With three objects in the list the next gets kFirstOID + 3. This holds only if nothing else is
  // added before the push_back below.
  object->oid = kFirstOID + static_cast<OID>(objects_.size());
  object->name = std::move(name);
  object->kind = kind;
  object->context = std::make_unique<Context>(options_.stackSize);
  if (!object->context->Valid()) return nullptr;
  object->replyEntries.reserve(8);
  objects_.push_back(std::move(object));
  // The pointer stays good when the list grows, because the list holds owning pointers and not the
  // objects themselves.
  KernelObject* made = objects_.back().get();
  for (const auto& native : natives_) native->NoticeMade(made->name, made->oid);
  return made;
}

// Takes ownership in every case: a refused native is destroyed with the parameter. One whose
// kernel_ is already set belongs to a kernel and is refused.
OID Kernel::AddNative(std::unique_ptr<NativeObject> native) {
  if (native == nullptr || native->kernel_ != nullptr) return kNoOID;
  KernelObject* object = NewObject(native->Name(), ObjectKind::kNative);
  if (object == nullptr) return kNoOID;
  object->native = native.get();
  object->state = ObjectState::kWaiting;
  object->mayWriteFileRegions = native->Name() == "FileSystemManager";
  native->oid_ = object->oid;
  native->kernel_ = this;
  native->self_ = object;
  // Private entries whose client was made before this object.
  for (const auto& o : objects_) native->NoticeMade(o->name, o->oid);
  // Joins the list only now, so NewObject did not notify it of any object; the loop above did, its
  // own object included.
  natives_.push_back(std::move(native));
  return object->oid;
}

// Finds dead objects as well, so callers that care must look at the state. The first test keeps
// the subtraction from wrapping for a small OID.
KernelObject* Kernel::Lookup(OID oid) const {
  if (oid < kFirstOID) return nullptr;
  const size_t index = oid - kFirstOID;
  return index < objects_.size() ? objects_[index].get() : nullptr;
}

OID Kernel::Find(std::string_view name) const {
  for (const auto& o : objects_) {
    if (o->state != ObjectState::kDead && o->name == name) return o->oid;
  }
  return kNoOID;
}

// An OID that was never given out reads as dead, the same as one whose object has died.
ObjectState Kernel::StateOf(OID oid) const {
  const KernelObject* o = Lookup(oid);
  return o == nullptr ? ObjectState::kDead : o->state;
}

std::string Kernel::NameOf(OID oid) const {
  const KernelObject* o = Lookup(oid);
  return o == nullptr ? std::string() : o->name;
}

std::string Kernel::DeathReason(OID oid) const {
  const KernelObject* o = Lookup(oid);
  return o == nullptr ? std::string() : o->deathReason;
}

// A native object counts as registered from the start: its entries come from FindEntry and not
// from a table.
bool Kernel::EntryTableRegistered(OID oid) const {
  const KernelObject* o = Lookup(oid);
  return o != nullptr && (o->kind == ObjectKind::kNative || o->tableRegistered);
}

std::vector<OID> Kernel::Objects() const {
  std::vector<OID> oids;
  for (const auto& o : objects_) oids.push_back(o->oid);
  return oids;
}

ImageEntry Kernel::FindImageEntry(const KernelObject* object, Selector selector) const {
  for (const VizezEntryPoint& row : object->entries) {
    if (row.selector == selector) return row.entry;
  }
  return nullptr;
}

bool Kernel::FindRoute(const KernelObject* object, Selector selector, Route* route) const {
  if (object->kind == ObjectKind::kNative) {
    const NativeObject* native = object->native;
    route->native = native->FindEntry(selector);
    route->nonBlocking = native->NonBlocking(route->native);
    return route->native != NativeObject::kNoEntry;
  }
  // Until the image has registered its table it has no entries, whatever the selector.
  route->image = object->tableRegistered ? FindImageEntry(object, selector) : nullptr;
  return route->image != nullptr;
}

bool Kernel::HasEntry(const KernelObject* object, Selector selector) const {
  Route route;
  return FindRoute(object, selector, &route);
}

AttachRight Kernel::RightOf(const KernelObject* object) const {
  return object->mayWriteFileRegions ? AttachRight::kFileSystemManager : AttachRight::kOrdinary;
}

// The first step of a request. Callers test the result as a truth value, so kOk must stay zero,
// and self may be null when an error is returned.
int32_t Kernel::Caller(KernelObject** self) {
  *self = current_;
  if (current_ == nullptr) return kErrWrongContext;
  if (current_->state == ObjectState::kDead) return kErrObjectDead;
  // The watchdog's end of a stuck object that was in a kernel request or a
  // library call when it came: here nothing is half done.
  if (endAtRequest_ != 0 && current_->kind == ObjectKind::kImage && onContext_ &&
      watchdog_->Serial() == endSerial_.load(std::memory_order_relaxed)) {
    // Does not return: the object's context is abandoned. The serial comparison above limits this
    // to the turn the watchdog wanted ended, so a request left from an earlier turn does not kill
    // a later one.
    DieOfFault(current_, FaultKind::kStuck, 0);
  }
  return kOk;
}

int32_t Kernel::FindObject(const char* name, OID* oid) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (name == nullptr || oid == nullptr) return kErrBadArgument;
  // Looks at no more than one byte past the longest valid name, so a missing terminator cannot
  // lead it further. A longer name is simply not found, as NewObject refuses such names.
  const size_t length = strnlen(name, kMaxObjectNameLength + 1);
  if (length > kMaxObjectNameLength) return kErrNotFound;
  const OID found = Find(std::string_view(name, length));
  if (found == kNoOID) return kErrNotFound;
  *oid = found;
  return kOk;
}

int32_t Kernel::GetSelfOID(OID* oid) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (oid == nullptr) return kErrBadArgument;
  *oid = self->oid;
  return kOk;
}

// Runs the check alone, yet may still not return, since Caller can end a stuck object here.
int32_t Kernel::StartupGuard(int) {
  KernelObject* self;
  return Caller(&self);
}

}  // namespace host
