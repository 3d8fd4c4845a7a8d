#include "host/kernel/kernel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
constexpr size_t kDefaultStackSize = 256u << 10;
#endif

size_t SystemPageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t RoundToPages(size_t size) {
  const size_t page = SystemPageSize();
  return (size + page - 1) / page * page;
}

// Notices to native objects: {kind, value}.
constexpr uint32_t kNoticePhase = 1;
constexpr uint32_t kNoticeGone = 2;

}  // namespace

const char* ObjectStateName(ObjectState state) {
  switch (state) {
    case ObjectState::Loaded:
      return "loaded";
    case ObjectState::Prologue:
      return "prologue";
    case ObjectState::Waiting:
      return "waiting";
    case ObjectState::InEntry:
      return "in entry";
    case ObjectState::Blocked:
      return "blocked";
    case ObjectState::Dead:
      return "dead";
  }
  return "?";
}

const char* RunStatusName(RunStatus status) {
  switch (status) {
    case RunStatus::Orderly:
      return "orderly";
    case RunStatus::BadStart:
      return "bad start";
    case RunStatus::Deadlock:
      return "deadlock";
    case RunStatus::DeadObject:
      return "dead object";
    case RunStatus::Interrupted:
      return "interrupted";
    case RunStatus::OutputFailed:
      return "output failed";
    case RunStatus::Stuck:
      return "stuck object";
  }
  return "?";
}

int ExitCode(RunStatus status) {
  switch (status) {
    case RunStatus::Orderly:
      return 0;
    case RunStatus::BadStart:
      return 2;
    case RunStatus::Deadlock:
      return 3;
    case RunStatus::DeadObject:
      return 4;
    case RunStatus::Interrupted:
      return 130;
    case RunStatus::OutputFailed:
      return 5;
    case RunStatus::Stuck:
      return 6;
  }
  return 1;
}

Kernel::Kernel(KernelOptions options) : options_(options), clock_(options.clock, options.rate) {
  if (options_.stackSize == 0) options_.stackSize = kDefaultStackSize;
  diagnostics_ = [](std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = write(2, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<size_t>(n));
    }
  };
  previousActive_ = gActive;
  gActive = this;
  InitWakePipe();
  // Links the gate into every program that has a kernel, so that the images
  // it opens find the symbol.
  [[maybe_unused]] const VizezKernelGate* gate = VizezKernelGateTable();
  InstallFaultHandlers();
  if (options_.watchdogMicros != 0) {
    Watchdog::ClearEndSignals();
    watchdog_ = std::make_unique<Watchdog>(
        options_.watchdogMicros,
        Watchdog::Hooks{[this](const WatchdogTurn& turn) { ReportStuck(turn); },
                        [this](const WatchdogTurn& turn) { EndStuck(turn); }});
  }
}

Kernel::~Kernel() {
  watchdog_.reset();
  destroying_ = true;
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
    KernelObject* o = it->get();
    if (o->kind == ObjectKind::Image && o->handle != nullptr) UnloadImage(o->oid);
  }
  for (auto& o : objects_) {
    Bury(o.get(), "the kernel ended", Burial::Unload);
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
  std::lock_guard<std::recursive_mutex> lock(diagnosticsMutex_);
  if (diagnostics_) diagnostics_(text);
}

std::string Kernel::Describe(const KernelObject* object) const {
  if (object == nullptr) return "the kernel";
  char oid[16];
  std::snprintf(oid, sizeof oid, "0x%08" PRIx32, object->oid);
  return "\"" + object->name + "\" (OID " + oid + ")";
}

// --- objects ---

KernelObject* Kernel::NewObject(std::string name, ObjectKind kind) {
  if (name.empty() || name.size() > kMaxObjectNameLength || Find(name) != kNoOID) return nullptr;
  auto object = std::make_unique<KernelObject>();
  object->oid = kFirstOID + static_cast<OID>(objects_.size());
  object->name = std::move(name);
  object->kind = kind;
  object->context = std::make_unique<Context>(options_.stackSize);
  if (!object->context->Valid()) return nullptr;
  object->replyEntries.reserve(8);
  objects_.push_back(std::move(object));
  KernelObject* made = objects_.back().get();
  for (const auto& native : natives_) native->NoticeMade(made->name, made->oid);
  return made;
}

OID Kernel::AddNative(std::unique_ptr<NativeObject> native) {
  if (native == nullptr || native->kernel_ != nullptr) return kNoOID;
  KernelObject* object = NewObject(native->Name(), ObjectKind::Native);
  if (object == nullptr) return kNoOID;
  object->native = native.get();
  object->state = ObjectState::Waiting;
  object->mayWriteFileRegions = native->Name() == "FileSystemManager";
  native->oid_ = object->oid;
  native->kernel_ = this;
  native->self_ = object;
  // Private entries whose client was made before this object.
  for (const auto& o : objects_) native->NoticeMade(o->name, o->oid);
  natives_.push_back(std::move(native));
  return object->oid;
}

KernelObject* Kernel::Lookup(OID oid) const {
  if (oid < kFirstOID) return nullptr;
  const size_t index = oid - kFirstOID;
  return index < objects_.size() ? objects_[index].get() : nullptr;
}

OID Kernel::Find(std::string_view name) const {
  for (const auto& o : objects_) {
    if (o->state != ObjectState::Dead && o->name == name) return o->oid;
  }
  return kNoOID;
}

ObjectState Kernel::StateOf(OID oid) const {
  const KernelObject* o = Lookup(oid);
  return o == nullptr ? ObjectState::Dead : o->state;
}

std::string Kernel::NameOf(OID oid) const {
  const KernelObject* o = Lookup(oid);
  return o == nullptr ? std::string() : o->name;
}

std::string Kernel::DeathReason(OID oid) const {
  const KernelObject* o = Lookup(oid);
  return o == nullptr ? std::string() : o->deathReason;
}

bool Kernel::EntryTableRegistered(OID oid) const {
  const KernelObject* o = Lookup(oid);
  return o != nullptr && (o->kind == ObjectKind::Native || o->tableRegistered);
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
  if (object->kind == ObjectKind::Native) {
    const NativeObject* native = object->native;
    route->native = native->FindEntry(selector);
    route->nonBlocking = native->NonBlocking(route->native);
    return route->native != NativeObject::kNoEntry;
  }
  route->image = object->tableRegistered ? FindImageEntry(object, selector) : nullptr;
  return route->image != nullptr;
}

bool Kernel::HasEntry(const KernelObject* object, Selector selector) const {
  Route route;
  return FindRoute(object, selector, &route);
}

AttachRight Kernel::RightOf(const KernelObject* object) const {
  return object->mayWriteFileRegions ? AttachRight::FileSystemManager : AttachRight::Ordinary;
}

int32_t Kernel::Caller(KernelObject** self) {
  *self = current_;
  if (current_ == nullptr) return kErrWrongContext;
  if (current_->state == ObjectState::Dead) return kErrObjectDead;
  // The watchdog's end of a stuck object that was in a kernel request or a
  // library call when it came: here nothing is half done.
  if (endAtRequest_ != 0 && current_->kind == ObjectKind::Image && onContext_ &&
      watchdog_->Serial() == endSerial_.load(std::memory_order_relaxed)) {
    DieOfFault(current_, FaultKind::Stuck, 0);
  }
  return kOk;
}

// --- messages ---

int32_t Kernel::CheckTarget(const KernelObject* sender, OID oid, Selector selector, uint32_t size,
                            KernelObject** target, Route* route) const {
  KernelObject* t = Lookup(oid);
  if (t == nullptr) return kErrUnknownObject;
  if (t->state == ObjectState::Dead) return kErrObjectDead;
  if (size > kMaxMessageSize) return kErrMessageTooLarge;
  if (!FindRoute(t, selector, route)) return kErrUnknownSelector;
  if (sender == nullptr) {
    // The kernel's requests at 0 to 3 are the lifecycle, whatever handler
    // a native object has there for other objects.
    if (t->kind == ObjectKind::Native && IsLifecycleSelector(selector)) {
      route->native = NativeObject::kDefaultEntry;
      route->nonBlocking = false;
    }
  } else if (t->kind == ObjectKind::Native ? !t->native->Admits(sender->oid, route->native)
                                           : IsLifecycleSelector(selector)) {
    return kErrNotPermitted;
  }
  if (t->queue.Size() >= kMaxQueuedPerObject) return kErrLimit;
  *target = t;
  return kOk;
}

int32_t Kernel::Post(KernelObject* sender, KernelObject* target, Selector selector,
                     Transfer transfer, const Route& route, const void* bytes, uint32_t size,
                     Message** posted) {
  if (sender != nullptr && sender->messagesSent >= kMaxMessagesPerObject) return kErrLimit;
  Message* m = pool_.Take();
  if (m == nullptr) return kErrLimit;
  if (sender != nullptr) {
    m->chargedTo = sender;
    ++sender->messagesSent;
  }
  FillMessage(m, bytes, size);
  m->sender = sender == nullptr ? kKernelOID : sender->oid;
  m->receiver = target->oid;
  m->selector = selector;
  m->transfer = transfer;
  // An image's table cannot change while the message waits: it is the
  // kernel's copy, made once at registration. A native object's rows are
  // only ever added or replaced in place.
  m->entry = route.image;
  m->nativeEntry = route.native;
  m->nonBlocking = route.nonBlocking;
  target->queue.Push(m);
  if (target->state == ObjectState::Waiting) MakeReady(target);
  if (transfer != Transfer::Notice) {
    TraceMessage(transfer, m->sender, m->receiver, selector, m->data, size);
  }
  if (posted != nullptr) *posted = m;
  return kOk;
}

void Kernel::TraceMessage(Transfer transfer, OID from, OID to, Selector selector, const void* bytes,
                          uint32_t size) {
  if (!trace_.Enabled()) return;
  static const std::string kKernelName = "kernel";
  const KernelObject* f = Lookup(from);
  const KernelObject* t = Lookup(to);
  TraceEvent event;
  event.micros = clock_.NowMicros();
  event.transfer = transfer;
  event.from = from;
  event.fromName = f == nullptr ? kKernelName : f->name;
  event.to = to;
  event.toName = t == nullptr ? kKernelName : t->name;
  event.selector = selector;
  event.bytes = bytes;
  event.size = size;
  trace_.Record(event);
}

void Kernel::ReleaseMessage(Message* message) {
  if (message->timer >= 0) timers_.At(message->timer).tickQueued = false;
  if (KernelObject* sender = message->chargedTo) --sender->messagesSent;
  pool_.Give(message);
}

int32_t Kernel::Call(OID oid, Selector selector, const void* request, uint32_t requestSize,
                     void* reply, uint32_t replySize) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (int32_t s = RefuseWait(self, "Call")) return s;
  if ((request == nullptr && requestSize > 0) || (reply == nullptr && replySize > 0)) {
    return kErrBadArgument;
  }
  KernelObject* target = nullptr;
  Route route;
  if (int32_t s = CheckTarget(self, oid, selector, requestSize, &target, &route)) return s;
  if (target == self) return kErrDeadlock;
  if (!onContext_) return kErrWrongContext;
  if (route.nonBlocking && MayRunInline(target)) {
    return CallInline(self, target, selector, route, request, requestSize, reply, replySize);
  }
  Message* m = nullptr;
  if (int32_t s = Post(self, target, selector, Transfer::Call, route, request, requestSize, &m)) {
    return s;
  }
  m->caller = self;
  self->wait = WaitKind::Call;
  self->waitingFor = target;
  self->waitBuffer = static_cast<uint8_t*>(reply);
  self->waitBufferSize = replySize;
  self->waitDone = false;
  self->waitReported = false;
  self->waitResult = kErrNoReply;
  CheckForCycle(self);
  Block(self);
  return self->waitResult;
}

int32_t Kernel::Send(OID oid, Selector selector, const void* message, uint32_t size) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (message == nullptr && size > 0) return kErrBadArgument;
  KernelObject* target = nullptr;
  Route route;
  if (int32_t s = CheckTarget(self, oid, selector, size, &target, &route)) return s;
  return Post(self, target, selector, Transfer::Send, route, message, size, nullptr);
}

int32_t Kernel::SendWithReplyEntry(OID oid, Selector selector, const void* message, uint32_t size,
                                   ServiceEntry* replyEntry) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if ((message == nullptr && size > 0) || replyEntry == nullptr) return kErrBadArgument;
  KernelObject* target = nullptr;
  Route route;
  if (int32_t s = CheckTarget(self, oid, selector, size, &target, &route)) return s;
  if (self->replyEntries.size() >= kMaxReplyEntriesPerObject) return kErrLimit;
  Message* m = nullptr;
  if (int32_t s =
          Post(self, target, selector, Transfer::SendWithReplyEntry, route, message, size, &m)) {
    return s;
  }
  const Selector entry = kFirstReplySelector + (self->nextReplySelector++ & kReplySelectorMask);
  m->replyEntry = entry;
  ReplyEntryState slot;
  slot.selector = entry;
  slot.receiver = target->oid;
  self->replyEntries.push_back(slot);
  *replyEntry = ServiceEntry{self->oid, entry};
  return kOk;
}

ReplyEntryState* Kernel::FindReplyEntry(KernelObject* owner, Selector selector) {
  for (ReplyEntryState& slot : owner->replyEntries) {
    if (slot.selector == selector) return &slot;
  }
  return nullptr;
}

void Kernel::DropReplyEntry(KernelObject* owner, Selector selector) {
  auto& slots = owner->replyEntries;
  for (auto it = slots.begin(); it != slots.end(); ++it) {
    if (it->selector != selector) continue;
    if (it->reply != nullptr) ReleaseMessage(it->reply);
    slots.erase(it);
    return;
  }
}

bool Kernel::WaitsOn(const KernelObject* owner, Selector entry) {
  return owner->state == ObjectState::Blocked && owner->wait == WaitKind::ReceiveReply &&
         owner->waitEntry == entry && !owner->waitDone;
}

int32_t Kernel::Reply(const void* record, uint32_t size) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (record == nullptr && size > 0) return kErrBadArgument;
  Message* m = self->current;
  if (m == nullptr || m->replied ||
      (m->caller == nullptr && m->replyEntry == kNoSelector && m->kernelCall == nullptr &&
       !m->orphaned)) {
    return kErrNothingToReply;
  }
  if (size > kMaxMessageSize) return kErrMessageTooLarge;
  m->replied = true;
  if (m->orphaned) return kErrObjectDead;
  TraceMessage(Transfer::Reply, self->oid, m->sender, m->selector, record, size);
  if (KernelObject* caller = m->caller) {
    if (size > caller->waitBufferSize) {
      Wake(caller, kErrReplyBufferTooSmall);
      return kErrReplyTooLarge;
    }
    CopyReply(caller->waitBuffer, record, size);
    caller->waitReplySize = size;
    caller->waitReplier = self->oid;
    Wake(caller, kOk);
    return kOk;
  }
  if (KernelCall* call = m->kernelCall) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    call->reply.assign(bytes, bytes + size);
    call->status = kOk;
    call->done = true;
    return kOk;
  }
  KernelObject* owner = Lookup(m->sender);
  ReplyEntryState* slot = owner == nullptr || owner->state == ObjectState::Dead
                              ? nullptr
                              : FindReplyEntry(owner, m->replyEntry);
  if (slot == nullptr) return kErrObjectDead;
  if (WaitsOn(owner, slot->selector)) {
    DropReplyEntry(owner, m->replyEntry);
    if (size > owner->waitBufferSize) {
      Wake(owner, kErrReplyBufferTooSmall);
      return kErrReplyTooLarge;
    }
    CopyReply(owner->waitBuffer, record, size);
    owner->waitReplySize = size;
    owner->waitReplier = self->oid;
    Wake(owner, kOk);
    return kOk;
  }
  Message* kept = pool_.Take();
  if (kept == nullptr) {
    slot->state = ReplyEntryState::State::Failed;
    slot->status = kErrLimit;
    return kErrLimit;
  }
  FillMessage(kept, record, size);
  kept->sender = self->oid;
  slot->reply = kept;
  slot->state = ReplyEntryState::State::Replied;
  return kOk;
}

void Kernel::FinishUnreplied(Message* m, int32_t status) {
  if (m->replied) return;
  m->replied = true;
  if (m->caller != nullptr) {
    Wake(m->caller, status);
  } else if (m->kernelCall != nullptr) {
    m->kernelCall->status = status;
    m->kernelCall->done = true;
  } else if (m->replyEntry != kNoSelector) {
    KernelObject* owner = Lookup(m->sender);
    if (owner == nullptr || owner->state == ObjectState::Dead) return;
    ReplyEntryState* slot = FindReplyEntry(owner, m->replyEntry);
    if (slot == nullptr) return;
    if (WaitsOn(owner, slot->selector)) {
      DropReplyEntry(owner, m->replyEntry);
      Wake(owner, status);
    } else {
      slot->state = ReplyEntryState::State::Failed;
      slot->status = status;
    }
  }
}

int32_t Kernel::ReceiveReplyFor(const ServiceEntry& entry, void* buffer, uint32_t bufferSize,
                                uint32_t* replySize, OID* replier) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (int32_t s = RefuseWait(self, "ReceiveReply")) return s;
  if (buffer == nullptr && bufferSize > 0) return kErrBadArgument;
  if (entry.oid != self->oid) return kErrNotPermitted;
  ReplyEntryState* slot = FindReplyEntry(self, entry.selector);
  if (slot == nullptr) return kErrUnknownSelector;
  if (slot->state == ReplyEntryState::State::Replied) {
    Message* r = slot->reply;
    if (r->size > bufferSize) {
      DropReplyEntry(self, entry.selector);
      return kErrReplyBufferTooSmall;
    }
    if (r->size > 0) std::memcpy(buffer, r->data, r->size);
    if (replySize != nullptr) *replySize = r->size;
    if (replier != nullptr) *replier = r->sender;
    DropReplyEntry(self, entry.selector);
    return kOk;
  }
  if (slot->state == ReplyEntryState::State::Failed) {
    const int32_t status = slot->status;
    DropReplyEntry(self, entry.selector);
    return status;
  }
  KernelObject* receiver = Lookup(slot->receiver);
  // The message still waits in this object's own queue: nobody else can
  // answer it while this entry waits.
  if (receiver == self) return kErrDeadlock;
  if (!onContext_) return kErrWrongContext;
  self->wait = WaitKind::ReceiveReply;
  self->waitEntry = entry.selector;
  self->waitingFor = receiver;
  self->waitBuffer = static_cast<uint8_t*>(buffer);
  self->waitBufferSize = bufferSize;
  self->waitReplySize = 0;
  self->waitReplier = kNoOID;
  self->waitDone = false;
  self->waitReported = false;
  self->waitResult = kErrNoReply;
  CheckForCycle(self);
  Block(self);
  if (replySize != nullptr) *replySize = self->waitReplySize;
  if (replier != nullptr) *replier = self->waitReplier;
  return self->waitResult;
}

KernelCall* Kernel::CallFromKernel(OID oid, Selector selector, const void* message, uint32_t size,
                                   int32_t* status) {
  KernelObject* target = nullptr;
  Route route;
  int32_t s = CheckTarget(nullptr, oid, selector, size, &target, &route);
  Message* m = nullptr;
  if (s == kOk) s = Post(nullptr, target, selector, Transfer::Call, route, message, size, &m);
  if (status != nullptr) *status = s;
  if (s != kOk) return nullptr;
  KernelCall& call = kernelCalls_.emplace_back();
  call.target = oid;
  call.selector = selector;
  m->kernelCall = &call;
  return &call;
}

int32_t Kernel::SendFromKernel(OID oid, Selector selector, const void* message, uint32_t size) {
  KernelObject* target = nullptr;
  Route route;
  if (int32_t s = CheckTarget(nullptr, oid, selector, size, &target, &route)) return s;
  return Post(nullptr, target, selector, Transfer::Send, route, message, size, nullptr);
}

void Kernel::NotifyPhase(BootPhase phase) {
  const uint32_t notice[2] = {kNoticePhase, static_cast<uint32_t>(phase)};
  for (auto& o : objects_) {
    if (o->kind == ObjectKind::Native && o->state != ObjectState::Dead) {
      Post(nullptr, o.get(), 0, Transfer::Notice, Route{}, notice, sizeof notice, nullptr);
    }
  }
}

void Kernel::NoticeGone(OID gone) {
  if (destroying_) return;
  const uint32_t notice[2] = {kNoticeGone, gone};
  for (auto& o : objects_) {
    if (o->kind == ObjectKind::Native && o->state != ObjectState::Dead && o->oid != gone) {
      Post(nullptr, o.get(), 0, Transfer::Notice, Route{}, notice, sizeof notice, nullptr);
    }
  }
}

// --- ends of entries, and death ---

void Kernel::ExitEntry() {
  KernelObject* self = current_;
  if (self == nullptr) {
    Diagnose("kernel: ExitEntry with no object running\n");
    std::abort();
  }
  if (!onContext_) FatalOffContext(self, "ExitEntry");
  if (self == inlineCallee_) throw InlineEntryEnd{};
  if (self->state == ObjectState::Prologue) EndPrologue(self);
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
  if (self->state != ObjectState::Prologue) EndEntry(self);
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
    Bury(self, "aborted", Burial::Death);
    throw InlineEntryEnd{};
  }
  Die(self, "aborted");
}

void Kernel::EndEntry(KernelObject* object) {
  if (Message* m = object->current) {
    object->current = nullptr;
    FinishUnreplied(m, kErrNoReply);
    ReleaseMessage(m);
  }
  object->state = ObjectState::Waiting;
  object->wait = WaitKind::None;
  if (!object->queue.Empty()) MakeReady(object);
  Leave(object);
}

void Kernel::EndPrologue(KernelObject* object) {
  object->state = ObjectState::Waiting;
  if (!object->queue.Empty()) MakeReady(object);
  Context::SwitchAbandoning(*object->context, kernelContext_);
}

void Kernel::Die(KernelObject* object, const char* reason) {
  // A C string: nothing may be left on this stack to free, it is abandoned.
  Bury(object, reason, Burial::Death);
  Context::SwitchAbandoning(*object->context, kernelContext_);
}

void Kernel::FatalOffContext(KernelObject* object, const char* what) {
  Diagnose("kernel: " + Describe(object) + " called " + what +
           " outside an entry (during static construction or teardown); the host cannot go on\n");
  console_.Flush();
  _exit(ExitCode(RunStatus::BadStart));
}

void Kernel::Bury(KernelObject* object, const std::string& reason, Burial burial) {
  if (object->state == ObjectState::Dead) return;
  object->state = ObjectState::Dead;
  object->deathReason = reason;
  if (burial == Burial::Death) {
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
  object->wait = WaitKind::None;
  object->waitingFor = nullptr;
  timers_.CancelAllOf(object->oid);
  regions_.ReleaseAllOf(object->oid);
  NoticeGone(object->oid);
}

// --- objects and identity ---

int32_t Kernel::FindObject(const char* name, OID* oid) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (name == nullptr || oid == nullptr) return kErrBadArgument;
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

int32_t Kernel::StartupGuard(int) {
  KernelObject* self;
  return Caller(&self);
}

// --- shared memory ---

int32_t Kernel::NewSharedMemoryRegion(uint32_t size, uint32_t constant, uint32_t* region,
                                      void** address) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (constant != 2 || region == nullptr || address == nullptr) return kErrBadArgument;
  return regions_.Create(self->oid, size, region, address);
}

int32_t Kernel::AllowToAttachMemoryRegion(uint32_t region, uint32_t mode) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  return regions_.Allow(self->oid, region, mode);
}

int32_t Kernel::AttachMemoryRegion(uint32_t region, uint32_t constant, void** address,
                                   size_t* size) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (constant != 1 || address == nullptr) return kErrBadArgument;
  return regions_.Attach(self->oid, RightOf(self), region, address, size);
}

int32_t Kernel::DetachMemoryRegion(uint32_t region) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  return regions_.Detach(self->oid, region);
}

int32_t Kernel::DeleteSharedMemoryRegion(uint32_t region) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  return regions_.Delete(self->oid, region);
}

// --- heap and machine ---

int32_t Kernel::HeapGrow(uint32_t size, void** address) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (size == 0 || size > kMaxHeapGrow || address == nullptr) return kErrBadArgument;
  const size_t length = RoundToPages(size);
  void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return kErrNoMemory;
  self->heap.emplace_back(map, length);
  *address = map;
  return kOk;
}

int32_t Kernel::HeapRelease(void* address, uint32_t length) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (address == nullptr || length == 0) return kErrBadArgument;
  for (auto it = self->heap.begin(); it != self->heap.end(); ++it) {
    if (it->first != address) continue;
    if (RoundToPages(length) != it->second) return kErrBadArgument;
    munmap(it->first, it->second);
    self->heap.erase(it);
    return kOk;
  }
  return kErrBadArgument;
}

int32_t Kernel::PageSize(uint32_t* size) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (size == nullptr) return kErrBadArgument;
  *size = static_cast<uint32_t>(SystemPageSize());
  return kOk;
}

// --- direct requests ---

int32_t Kernel::RegisterEntryTable(VizezRegisterEntryTableBlock* block) {
  KernelObject* self;
  int32_t status = Caller(&self);
  if (status == kOk && self->kind != ObjectKind::Image) status = kErrBadArgument;
  if (status == kOk) {
    const uint32_t count = block->count;
    const VizezEntryPoint* table = block->table;
    if (table == nullptr || count > kMaxEntryRows) {
      status = kErrBadArgument;
    } else {
      std::vector<VizezEntryPoint> rows;
      rows.reserve(count);
      for (uint32_t i = 0; i < count && status == kOk; ++i) {
        VizezEntryPoint row;
        std::memcpy(&row, &table[i], sizeof row);
        if (row.selector == -1 || row.entry == nullptr) status = kErrBadArgument;
        rows.push_back(row);
      }
      VizezEntryPoint end;
      if (status == kOk) {
        std::memcpy(&end, &table[count], sizeof end);
        if (end.selector != -1) status = kErrBadArgument;
      }
      if (status == kOk) {
        self->entries = std::move(rows);
        self->tableRegistered = true;
      }
    }
  }
  block->result = status;
  return status;
}

int32_t Kernel::StartupNote(VizezStartupNoteBlock* block) {
  KernelObject* self;
  block->result = Caller(&self);
  return block->result;
}

int32_t Kernel::ReceiveReply(VizezReceiveReplyBlock* block) {
  const ServiceEntry entry{block->entryOid, block->entrySelector};
  void* outRecord = block->outRecord;
  uint32_t size = 0;
  OID replier = kNoOID;
  const int32_t status = ReceiveReplyFor(entry, block->buffer, block->bufferSize, &size, &replier);
  if (status == kOk && outRecord != nullptr) {
    const uint32_t record[2] = {size, replier};
    std::memcpy(outRecord, record, sizeof record);
  }
  block->result = status;
  return status;
}

int32_t Kernel::ConsoleWrite(VizezConsoleBlock* block) {
  KernelObject* self;
  int32_t result = Caller(&self);
  if (result == kOk) {
    if (block->stream != 0 || (block->buffer == nullptr && block->length > 0)) {
      result = kErrBadArgument;
    } else {
      const uint32_t length = std::min(block->length, kMaxConsoleWrite);
      console_.Write(block->buffer, length);
      result = static_cast<int32_t>(length);
    }
  }
  block->result = result;
  return result;
}

int32_t Kernel::ConsoleRead(VizezConsoleBlock* block) {
  KernelObject* self;
  int32_t result = Caller(&self);
  if (result == kOk) result = RefuseWait(self, "a console read");
  if (result == kOk && (block->stream != 0 || (block->buffer == nullptr && block->length > 0))) {
    result = kErrBadArgument;
  }
  if (result == kOk && block->length > 0) {
    const uint32_t length = std::min<uint32_t>(block->length, INT32_MAX);
    if (console_.Buffered() == 0) console_.Pump();
    if (console_.Buffered() > 0 && consoleReaders_.empty()) {
      result = static_cast<int32_t>(console_.Take(block->buffer, length));
    } else if (console_.AtEnd() && consoleReaders_.empty()) {
      console_.TakeEnd();
      result = 0;
    } else if (!onContext_) {
      result = kErrWrongContext;
    } else {
      console_.Flush();
      self->wait = WaitKind::Console;
      self->waitingFor = nullptr;
      self->waitBuffer = static_cast<uint8_t*>(block->buffer);
      self->waitBufferSize = length;
      self->waitDone = false;
      self->waitReported = false;
      consoleReaders_.push_back(self);
      Block(self);
      result = self->waitResult;
    }
  }
  block->result = result;
  return result;
}

int32_t Kernel::StartTimerFor(KernelObject* object, Selector selector, uint64_t delay,
                              uint64_t period) {
  if (!HasEntry(object, selector)) return kErrUnknownSelector;
  const uint64_t now = clock_.NowMicros();
  delay = std::min<uint64_t>(delay, UINT64_MAX / 2 - now);
  period = std::min<uint64_t>(period, UINT64_MAX / 4);
  return timers_.Start(object->oid, selector, now, delay, period) < 0 ? kErrLimit : kOk;
}

int32_t Kernel::CancelTimerFor(KernelObject* object, Selector selector) {
  return timers_.Cancel(object->oid, selector) ? kOk : kErrNotFound;
}

int32_t Kernel::StartTimer(VizezTimerBlock* block) {
  KernelObject* self;
  int32_t status = Caller(&self);
  if (status == kOk)
    status = StartTimerFor(self, block->selector, block->delayMicros, block->periodMicros);
  block->result = status;
  return status;
}

int32_t Kernel::CancelTimer(VizezTimerBlock* block) {
  KernelObject* self;
  int32_t status = Caller(&self);
  if (status == kOk) status = CancelTimerFor(self, block->selector);
  block->result = status;
  return status;
}

int32_t Kernel::ReadClock(VizezClockBlock* block) {
  KernelObject* self;
  int32_t status = Caller(&self);
  if (status == kOk) block->nowMicros = clock_.NowMicros();
  block->result = status;
  return status;
}

// Only for a region the caller has mapped: what it may read is what it may
// be told the size of.
int32_t Kernel::RegionSize(VizezRegionSizeBlock* block) {
  KernelObject* self;
  int32_t status = Caller(&self);
  if (status == kOk && regions_.AddressIn(self->oid, block->region) == nullptr) {
    status = regions_.Exists(block->region) ? kErrNotAttached : kErrUnknownRegion;
  }
  if (status == kOk) block->size = static_cast<uint32_t>(regions_.SizeOf(block->region));
  block->result = status;
  return status;
}

int32_t Kernel::MessageSize(VizezMessageSizeBlock* block) {
  KernelObject* self;
  int32_t status = Caller(&self);
  if (status == kOk && (self->current == nullptr ||
                        block->message != static_cast<const void*>(self->current->data))) {
    status = kErrNotFound;
  }
  if (status == kOk) block->size = self->current->size;
  block->result = status;
  return status;
}

int32_t Kernel::HostStartup(VizezHostStartupBlock* block) {
  KernelObject* self;
  const int32_t status = Caller(&self);
  if (status == kOk) {
    block->hostFlags = self->startup.hostFlags;
    block->arguments = self->startup.arguments;
  }
  block->result = status;
  return status;
}

int32_t Kernel::Direct(uint32_t serviceClass, uint32_t function, void* block) {
  // Without a block there is no result word to write.
  if (block == nullptr) return kErrBadArgument;
  switch (serviceClass) {
    case VIZEZ_CLASS_OBJECT:
      switch (function) {
        case VIZEZ_FN_RECEIVE_REPLY:
          return ReceiveReply(static_cast<VizezReceiveReplyBlock*>(block));
        case VIZEZ_FN_STARTUP_NOTE:
          return StartupNote(static_cast<VizezStartupNoteBlock*>(block));
        case VIZEZ_FN_REGISTER_ENTRY_TABLE:
          return RegisterEntryTable(static_cast<VizezRegisterEntryTableBlock*>(block));
      }
      break;
    case VIZEZ_CLASS_CONSOLE:
      switch (function) {
        case VIZEZ_FN_CONSOLE_WRITE:
          return ConsoleWrite(static_cast<VizezConsoleBlock*>(block));
        case VIZEZ_FN_CONSOLE_READ:
          return ConsoleRead(static_cast<VizezConsoleBlock*>(block));
      }
      break;
    case VIZEZ_CLASS_HOST:
      switch (function) {
        case VIZEZ_FN_HOST_TIMER:
          return StartTimer(static_cast<VizezTimerBlock*>(block));
        case VIZEZ_FN_HOST_CANCEL_TIMER:
          return CancelTimer(static_cast<VizezTimerBlock*>(block));
        case VIZEZ_FN_HOST_CLOCK:
          return ReadClock(static_cast<VizezClockBlock*>(block));
        case VIZEZ_FN_HOST_REGION_SIZE:
          return RegionSize(static_cast<VizezRegionSizeBlock*>(block));
        case VIZEZ_FN_HOST_MESSAGE_SIZE:
          return MessageSize(static_cast<VizezMessageSizeBlock*>(block));
        case VIZEZ_FN_HOST_STARTUP:
          return HostStartup(static_cast<VizezHostStartupBlock*>(block));
      }
      break;
  }
  // A block of unknown layout is left alone.
  return kErrUnknownRequest;
}

}  // namespace host
