// Messages between objects: the checks before posting, Call, Send,
// Reply, reply entries, and the kernel's own messages and notices.
#include <cstring>

#include "host/kernel/kernel.h"

namespace host {
namespace {

// Notices to native objects: {kind, value}.
constexpr uint32_t kNoticePhase = 1;
// The value is the OID of the object that is gone; for kNoticePhase it is the BootPhase as a
// number.
constexpr uint32_t kNoticeGone = 2;

}  // namespace

// Finds the target and how it will handle the selector, or gives the first reason to refuse. A
// null sender means the kernel. *target is set only on kOk, while *route may be filled even when a
// later check fails.
int32_t Kernel::CheckTarget(const KernelObject* sender, OID oid, Selector selector, uint32_t size,
                            KernelObject** target, Route* route) const {
  KernelObject* t = Lookup(oid);
  if (t == nullptr) return kErrUnknownObject;
  if (t->state == ObjectState::kDead) return kErrObjectDead;
  if (size > kMaxMessageSize) return kErrMessageTooLarge;
  if (!FindRoute(t, selector, route)) return kErrUnknownSelector;
  if (sender == nullptr) {
    // The kernel's requests at 0 to 3 are the lifecycle, whatever handler
    // a native object has there for other objects.
    if (t->kind == ObjectKind::kNative && IsLifecycleSelector(selector)) {
      route->native = NativeObject::kDefaultEntry;
      route->nonBlocking = false;
    }
  } else if (t->kind == ObjectKind::kNative ? !t->native->Admits(sender->oid, route->native)
                                            : IsLifecycleSelector(selector)) {
    // Other objects may not use selectors 0 to 3 of an image. A native object decides for itself
    // through Admits, by the sender's OID and the row found.
    return kErrNotPermitted;
  }
  // Notices do not come through this check, so they can take a queue past the limit.
  if (t->queue.Size() >= kMaxQueuedPerObject) return kErrLimit;
  *target = t;
  return kOk;
}

Message* Kernel::NewMessage(KernelObject* sender, const KernelObject* target, Selector selector,
                            Transfer transfer, const Route& route, const void* bytes,
                            uint32_t size) {
  // The share is tested before a buffer is taken: with 256 messages unhandled, the next one is
  // refused even if the pool has room. The kernel, a null sender, has no share.
  if (sender != nullptr && sender->messagesSent >= kMaxMessagesPerObject) return nullptr;
  Message* m = pool_.Take();
  if (m == nullptr) return nullptr;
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
  return m;
}

// Queues a copy of the bytes and returns; kErrLimit covers both a used-up share and an empty pool.
// Callers fill in where the reply goes through *posted afterwards, so the target must not run
// before they have done so.
int32_t Kernel::Post(KernelObject* sender, KernelObject* target, Selector selector,
                     Transfer transfer, const Route& route, const void* bytes, uint32_t size,
                     Message** posted) {
  Message* m = NewMessage(sender, target, selector, transfer, route, bytes, size);
  if (m == nullptr) return kErrLimit;
  target->queue.Push(m);
  // Only an idle object needs to be put on the run queue. In any other state the message just
  // stays queued.
  if (target->state == ObjectState::kWaiting) MakeReady(target);
  if (transfer != Transfer::kNotice) {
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
  // An OID that Lookup does not find, such as kKernelOID, is shown as the kernel.
  event.fromName = f == nullptr ? kKernelName : f->name;
  event.to = to;
  event.toName = t == nullptr ? kKernelName : t->name;
  event.selector = selector;
  event.bytes = bytes;
  event.size = size;
  trace_.Record(event);
}

// Undoes what the message holds before the buffer goes back: the timer's mark that a tick is
// queued, and the place in the sender's share. The message must not be used after this.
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
  // False while an image's static constructors or destructors run (see LoadImage and UnloadImage),
  // where nothing can block. Tested before Post, so a refused call leaves no message behind.
  if (!onContext_) return kErrWrongContext;
  // A route that never waits can be answered through CallInline, without the queue and the Block
  // below.
  if (route.nonBlocking && MayRunInline(target)) {
    return CallInline(self, target, selector, route, request, requestSize, reply, replySize);
  }
  Message* m = nullptr;
  if (int32_t s = Post(self, target, selector, Transfer::kCall, route, request, requestSize, &m)) {
    return s;
  }
  m->caller = self;
  self->wait.Begin(WaitKind::kCall, target, reply, replySize);
  // Runs after Begin, so that the wait just added is part of what is searched.
  CheckForCycle(self);
  Block(self);
  // Begin set this to kErrNoReply; Reply and FinishUnreplied pass the real outcome to Wake.
  return self->wait.result;
}

int32_t Kernel::Send(OID oid, Selector selector, const void* message, uint32_t size) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (message == nullptr && size > 0) return kErrBadArgument;
  KernelObject* target = nullptr;
  Route route;
  if (int32_t s = CheckTarget(self, oid, selector, size, &target, &route)) return s;
  return Post(self, target, selector, Transfer::kSend, route, message, size, nullptr);
}

int32_t Kernel::SendWithReplyEntry(OID oid, Selector selector, const void* message, uint32_t size,
                                   ServiceEntry* replyEntry) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if ((message == nullptr && size > 0) || replyEntry == nullptr) return kErrBadArgument;
  KernelObject* target = nullptr;
  Route route;
  if (int32_t s = CheckTarget(self, oid, selector, size, &target, &route)) return s;
  // Tested before Post, so no message goes out for which there is no room to keep a reply entry.
  if (self->replyEntries.size() >= kMaxReplyEntriesPerObject) return kErrLimit;
  Message* m = nullptr;
  if (int32_t s =
          Post(self, target, selector, Transfer::kSendWithReplyEntry, route, message, size, &m)) {
    return s;
  }
  // Counted only after Post succeeded, so a failed send uses up no selector. The first is
  // kFirstReplySelector, the next one higher; the mask bounds the offset.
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

// Also releases a reply still kept in the entry. Erasing moves the entries behind it, so pointers
// from FindReplyEntry are no longer valid afterwards.
void Kernel::DropReplyEntry(KernelObject* owner, Selector selector) {
  auto& slots = owner->replyEntries;
  for (auto it = slots.begin(); it != slots.end(); ++it) {
    if (it->selector != selector) continue;
    if (it->reply != nullptr) ReleaseMessage(it->reply);
    slots.erase(it);
    return;
  }
}

// A wait that is already done does not count: its answer is settled, though its owner may not have
// run yet.
bool Kernel::WaitsOn(const KernelObject* owner, Selector entry) {
  return owner->state == ObjectState::kBlocked && owner->wait.kind == WaitKind::kReceiveReply &&
         owner->wait.entry == entry && !owner->wait.done;
}

// Answers the message that started the running entry, once. The record goes to the caller blocked
// in Call, to a call of the kernel's own, or to a reply entry, where it is either handed over at
// once or kept until ReceiveReplyFor.
int32_t Kernel::Reply(const void* record, uint32_t size) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (record == nullptr && size > 0) return kErrBadArgument;
  Message* m = self->current;
  // A plain Send, a tick or a notice has no destination and ends here, as does a second Reply. An
  // orphaned message passes, to get kErrObjectDead below.
  if (m == nullptr || m->replied ||
      (m->caller == nullptr && m->replyEntry == kNoSelector && m->kernelCall == nullptr &&
       !m->orphaned)) {
    return kErrNothingToReply;
  }
  if (size > kMaxMessageSize) return kErrMessageTooLarge;
  // Set before delivery, so a reply that fails from here on still counts as the one reply. A
  // record above kMaxMessageSize was refused earlier, and the entry may try again with a shorter
  // one.
  m->replied = true;
  if (m->orphaned) return kErrObjectDead;
  TraceMessage(Transfer::kReply, self->oid, m->sender, m->selector, record, size);
  if (KernelObject* caller = m->caller) {
    if (size > caller->wait.bufferSize) {
      // Both sides learn of it: for a record of 12 bytes and a buffer of 8, the caller wakes with
      // kErrReplyBufferTooSmall and the replier gets kErrReplyTooLarge. Nothing is copied.
      Wake(caller, kErrReplyBufferTooSmall);
      return kErrReplyTooLarge;
    }
    CopyReply(caller->wait.buffer, record, size);
    caller->wait.replySize = size;
    caller->wait.replier = self->oid;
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
  ReplyEntryState* slot = owner == nullptr || owner->state == ObjectState::kDead
                              ? nullptr
                              : FindReplyEntry(owner, m->replyEntry);
  if (slot == nullptr) return kErrObjectDead;
  if (WaitsOn(owner, slot->selector)) {
    // The entry is spent whether or not the record fits. slot is invalid from here on, so the rest
    // works from owner->wait.
    DropReplyEntry(owner, m->replyEntry);
    if (size > owner->wait.bufferSize) {
      Wake(owner, kErrReplyBufferTooSmall);
      return kErrReplyTooLarge;
    }
    CopyReply(owner->wait.buffer, record, size);
    owner->wait.replySize = size;
    owner->wait.replier = self->oid;
    Wake(owner, kOk);
    return kOk;
  }
  // Nobody waits yet, so the record is kept in a pool buffer. It is charged to no object's share
  // but does count toward kMaxMessagesInFlight until the entry is dropped.
  Message* kept = pool_.Take();
  if (kept == nullptr) {
    // The owner finds this status when it asks for the reply, instead of waiting for one that was
    // lost.
    slot->state = ReplyEntryState::State::kFailed;
    slot->status = kErrLimit;
    return kErrLimit;
  }
  FillMessage(kept, record, size);
  kept->sender = self->oid;
  slot->reply = kept;
  slot->state = ReplyEntryState::State::kReplied;
  return kOk;
}

// Settles a message that got no reply, so that whoever expects one receives status instead. It
// does nothing after a Reply, and for a plain Send it only sets the mark.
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
    if (owner == nullptr || owner->state == ObjectState::kDead) return;
    ReplyEntryState* slot = FindReplyEntry(owner, m->replyEntry);
    if (slot == nullptr) return;
    if (WaitsOn(owner, slot->selector)) {
      DropReplyEntry(owner, m->replyEntry);
      Wake(owner, status);
    } else {
      slot->state = ReplyEntryState::State::kFailed;
      slot->status = status;
    }
  }
}

// Takes the answer for a reply entry: at once if it is already there, otherwise by blocking until
// Reply or FinishUnreplied settles it. An entry gives one answer and is then dropped, so asking
// again returns kErrUnknownSelector.
int32_t Kernel::ReceiveReplyFor(const ServiceEntry& entry, void* buffer, uint32_t bufferSize,
                                uint32_t* replySize, OID* replier) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (int32_t s = RefuseWait(self, "ReceiveReply")) return s;
  if (buffer == nullptr && bufferSize > 0) return kErrBadArgument;
  if (entry.oid != self->oid) return kErrNotPermitted;
  ReplyEntryState* slot = FindReplyEntry(self, entry.selector);
  if (slot == nullptr) return kErrUnknownSelector;
  if (slot->state == ReplyEntryState::State::kReplied) {
    Message* r = slot->reply;
    if (r->size > bufferSize) {
      // The kept reply is released too, so a second try with a larger buffer cannot get it.
      DropReplyEntry(self, entry.selector);
      return kErrReplyBufferTooSmall;
    }
    if (r->size > 0) std::memcpy(buffer, r->data, r->size);
    if (replySize != nullptr) *replySize = r->size;
    if (replier != nullptr) *replier = r->sender;
    DropReplyEntry(self, entry.selector);
    return kOk;
  }
  if (slot->state == ReplyEntryState::State::kFailed) {
    // Copied out first, because the drop erases the slot.
    const int32_t status = slot->status;
    DropReplyEntry(self, entry.selector);
    return status;
  }
  KernelObject* receiver = Lookup(slot->receiver);
  // The message still waits in this object's own queue: nobody else can
  // answer it while this entry waits.
  if (receiver == self) return kErrDeadlock;
  if (!onContext_) return kErrWrongContext;
  self->wait.Begin(WaitKind::kReceiveReply, receiver, buffer, bufferSize, entry.selector);
  CheckForCycle(self);
  Block(self);
  // Begin cleared both fields and Reply sets them only when it delivers a record, so they are
  // written here even if the wait failed. The error returns above leave them untouched.
  if (replySize != nullptr) *replySize = self->wait.replySize;
  if (replier != nullptr) *replier = self->wait.replier;
  return self->wait.result;
}

// Posts a call and returns without waiting; the caller watches done in the returned record. Null
// means that nothing was posted, with the reason in *status.
KernelCall* Kernel::CallFromKernel(OID oid, Selector selector, const void* message, uint32_t size,
                                   int32_t* status) {
  KernelObject* target = nullptr;
  Route route;
  int32_t s = CheckTarget(nullptr, oid, selector, size, &target, &route);
  Message* m = nullptr;
  if (s == kOk) s = Post(nullptr, target, selector, Transfer::kCall, route, message, size, &m);
  if (status != nullptr) *status = s;
  if (s != kOk) return nullptr;
  KernelCall& call = kernelCalls_.emplace_back();
  call.target = oid;
  call.selector = selector;
  // The message points into kernelCalls_, so the record must keep its address until the call is
  // done.
  m->kernelCall = &call;
  return &call;
}

int32_t Kernel::SendFromKernel(OID oid, Selector selector, const void* message, uint32_t size) {
  KernelObject* target = nullptr;
  Route route;
  if (int32_t s = CheckTarget(nullptr, oid, selector, size, &target, &route)) return s;
  return Post(nullptr, target, selector, Transfer::kSend, route, message, size, nullptr);
}

void Kernel::NotifyPhase(BootPhase phase) {
  const uint32_t notice[2] = {kNoticePhase, static_cast<uint32_t>(phase)};
  for (auto& o : objects_) {
    if (o->kind == ObjectKind::kNative && o->state != ObjectState::kDead) {
      // Goes straight to Post with an empty route: a notice names no entry and needs no admission,
      // so CheckTarget has no part in it.
      Post(nullptr, o.get(), 0, Transfer::kNotice, Route{}, notice, sizeof notice, nullptr);
    }
  }
}

void Kernel::NoticeGone(OID gone) {
  // No notices go out once destroying_ is set.
  if (destroying_) return;
  const uint32_t notice[2] = {kNoticeGone, gone};
  for (auto& o : objects_) {
    if (o->kind == ObjectKind::kNative && o->state != ObjectState::kDead && o->oid != gone) {
      Post(nullptr, o.get(), 0, Transfer::kNotice, Route{}, notice, sizeof notice, nullptr);
    }
  }
}

}  // namespace host
