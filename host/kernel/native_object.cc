/*
 * Stores an object's handlers by selector, picks the one a message runs, and forwards the object's
 * own requests to the kernel. FindEntry turns a selector into a row index or a negative code,
 * Admits checks the sender against that row, and Dispatch runs it. All three share entries_, and
 * because the index is held between lookup and dispatch, rows are added or changed in place but
 * never moved or removed. The service calls first check that this object is the one running, then
 * pass their arguments on and hand back the kernel's status.
 */
#include "host/kernel/native_object.h"

#include <cstring>

#include "host/kernel/kernel.h"

namespace host {

uint32_t Delivery::Word(size_t offset) const {
  uint32_t word = 0;
  // Testing offset first keeps size - offset from wrapping. A word only partly inside counts as
  // absent: with size 6, offset 4 leaves 2 bytes and the result is 0. The copy goes through memcpy
  // because data + offset need not be aligned.
  if (offset <= size && size - offset >= sizeof word)
    std::memcpy(&word, data + offset, sizeof word);
  return word;
}

size_t Delivery::TextLength(size_t offset, size_t max) const {
  if (offset >= size) return 0;
  // The search stops at the message's end as well as at max: with size 20, offset 12 and max 244
  // it covers 8 bytes. If no NUL is found there, the whole limit is the length, so callers must
  // use the length and not rely on a terminator.
  const size_t limit = std::min(max, static_cast<size_t>(size) - offset);
  const void* end = std::memchr(data + offset, 0, limit);
  return end == nullptr ? limit
                        : static_cast<size_t>(static_cast<const uint8_t*>(end) - (data + offset));
}

NativeObject::NativeObject(std::string name) : name_(std::move(name)) {}
NativeObject::~NativeObject() = default;

void NativeObject::SetEntry(Selector selector, Handler handler, EntryKind kind) {
  for (Entry& entry : entries_) {
    if (entry.selector == selector) {
      // Only the handler and kind change. The row keeps its index and its client binding, so a
      // private entry stays private when its handler is replaced.
      entry.handler = handler;
      entry.kind = kind;
      return;
    }
  }
  entries_.push_back(Entry{selector, kind, handler, std::string(), kNoOID});
}

// The entry must already have been added, since a selector without a row is ignored. An empty
// client leaves the entry open to every sender.
void NativeObject::MakePrivate(Selector selector, std::string client) {
  for (Entry& entry : entries_) {
    if (entry.selector == selector) {
      entry.client = std::move(client);
      return;
    }
  }
}

bool NativeObject::Admits(OID sender, int entry) const {
  // Both negative codes are refused here, so another object cannot reach the lifecycle defaults by
  // sending selectors 0 to 3.
  if (entry < 0) return false;
  const Entry& row = entries_[static_cast<size_t>(entry)];
  // A private row whose client has not been made yet refuses everyone. The explicit kNoOID test
  // keeps a sender of kNoOID from matching such an unbound row.
  return row.client.empty() || (row.clientOid != kNoOID && row.clientOid == sender);
}

void NativeObject::NoticeMade(const std::string& name, OID oid) {
  for (Entry& entry : entries_) {
    // Testing for kNoOID makes the binding happen once per row. The loop runs on after a match
    // because several rows may name the same client.
    if (entry.clientOid == kNoOID && !entry.client.empty() && entry.client == name) {
      entry.clientOid = oid;
    }
  }
}

int NativeObject::FindEntry(Selector selector) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].selector == selector) return static_cast<int>(i);
  }
  // A row of the object's own is found before this point, so the default applies only to lifecycle
  // selectors without one.
  return IsLifecycleSelector(selector) ? kDefaultEntry : kNoEntry;
}

void NativeObject::Dispatch(const Delivery& delivery, int entry) {
  // A notice carries its kind in the first word and its value in the second. It is handled before
  // entry is looked at, runs no handler from entries_ and gets no reply.
  if (delivery.transfer == Transfer::kNotice) {
    const uint32_t kind = delivery.Word(0);
    const uint32_t value = delivery.Word(4);
    if (kind == 1) OnPhase(static_cast<BootPhase>(value));
    if (kind == 2) OnObjectGone(value);
    return;
  }
  // The choice goes by entry, not by selector: a caller passing kDefaultEntry gets the lifecycle
  // hook even if the selector has a row. A handler from a row sends its own reply.
  if (entry >= 0) {
    entries_[static_cast<size_t>(entry)].handler(delivery);
    return;
  }
  OStatus status = 0;
  switch (delivery.selector) {
    case 0:
      status = OnInit();
      break;
    case 1:
      status = OnStart();
      break;
    case 2:
      status = OnStop();
      break;
    case 3:
      status = OnDestroy();
      break;
    // Reached with a negative entry and a selector outside 0 to 3; nothing runs and no reply is
    // sent.
    default:
      return;
  }
  const int32_t reply[2] = {2, status};
  Reply(reply, sizeof reply);
}

namespace {

// The kernel's services act for the running object; a native object may use
// them only while it is that object.
bool OnOwnContext(const Kernel* kernel, const KernelObject* self) {
  // The null test must come first: kernel_ is null until the object is added to a kernel, so a
  // service used in a constructor answers kErrWrongContext instead of dereferencing it.
  return kernel != nullptr && kernel->Current() == self && kernel->OnObjectContext();
}

}  // namespace

int32_t NativeObject::Reply(const void* record, uint32_t size) {
  if (!OnOwnContext(kernel_, self_)) return kErrWrongContext;
  return kernel_->Reply(record, size);
}

int32_t NativeObject::Send(OID oid, Selector selector, const void* message, uint32_t size) {
  if (!OnOwnContext(kernel_, self_)) return kErrWrongContext;
  return kernel_->Send(oid, selector, message, size);
}

int32_t NativeObject::Call(OID oid, Selector selector, const void* request, uint32_t requestSize,
                           void* reply, uint32_t replySize) {
  if (!OnOwnContext(kernel_, self_)) return kErrWrongContext;
  return kernel_->Call(oid, selector, request, requestSize, reply, replySize);
}

int32_t NativeObject::SendWithReplyEntry(OID oid, Selector selector, const void* message,
                                         uint32_t size, ServiceEntry* replyEntry) {
  if (!OnOwnContext(kernel_, self_)) return kErrWrongContext;
  return kernel_->SendWithReplyEntry(oid, selector, message, size, replyEntry);
}

int32_t NativeObject::ReceiveReply(const ServiceEntry& replyEntry, void* buffer,
                                   uint32_t bufferSize, uint32_t* replySize) {
  if (!OnOwnContext(kernel_, self_)) return kErrWrongContext;
  return kernel_->ReceiveReplyFor(replyEntry, buffer, bufferSize, replySize, nullptr);
}

int32_t NativeObject::FindObject(const char* name, OID* oid) {
  if (!OnOwnContext(kernel_, self_)) return kErrWrongContext;
  return kernel_->FindObject(name, oid);
}

int32_t NativeObject::StartTimer(Selector selector, uint64_t delayMicros, uint64_t periodMicros) {
  if (!OnOwnContext(kernel_, self_)) return kErrWrongContext;
  return kernel_->StartTimerFor(self_, selector, delayMicros, periodMicros);
}

int32_t NativeObject::CancelTimer(Selector selector) {
  if (!OnOwnContext(kernel_, self_)) return kErrWrongContext;
  return kernel_->CancelTimerFor(self_, selector);
}

// Needs no context check, unlike the services above; without a kernel the time reads 0.
uint64_t NativeObject::NowMicros() const {
  return kernel_ == nullptr ? 0 : kernel_->clock().NowMicros();
}

int32_t NativeObject::NewRegion(uint32_t size, uint32_t* region, RegionView* view) {
  if (!OnOwnContext(kernel_, self_)) return kErrWrongContext;
  // Checked before the kernel is asked, so a null view fails without leaving behind a region the
  // caller has no address for.
  if (view == nullptr) return kErrBadArgument;
  void* address = nullptr;
  const int32_t status = kernel_->NewSharedMemoryRegion(size, 2, region, &address);
  // The view takes its size from the region table, not from the request, because regions are
  // rounded up to whole pages. On failure *view is left as it was.
  if (status == kOk)
    *view = RegionView{static_cast<uint8_t*>(address), kernel_->regions().SizeOf(*region), true};
  return status;
}

int32_t NativeObject::AllowToAttach(uint32_t region, uint32_t mode) {
  if (!OnOwnContext(kernel_, self_)) return kErrWrongContext;
  return kernel_->AllowToAttachMemoryRegion(region, mode);
}

int32_t NativeObject::AttachRegion(uint32_t region, RegionView* view) {
  if (!OnOwnContext(kernel_, self_)) return kErrWrongContext;
  if (view == nullptr) return kErrBadArgument;
  void* address = nullptr;
  size_t size = 0;
  const int32_t status = kernel_->AttachMemoryRegion(region, 1, &address, &size);
  // Writability is read back from the mapping itself, since it depends on the region's mode and
  // this object's right when the mapping was made.
  if (status == kOk) {
    *view = RegionView{static_cast<uint8_t*>(address), size,
                       kernel_->regions().WritableIn(oid_, region)};
  }
  return status;
}

// Views filled in earlier are not updated, so their data must not be used once the mapping is
// gone.
int32_t NativeObject::DetachRegion(uint32_t region) {
  if (!OnOwnContext(kernel_, self_)) return kErrWrongContext;
  return kernel_->DetachMemoryRegion(region);
}

int32_t NativeObject::DeleteRegion(uint32_t region) {
  if (!OnOwnContext(kernel_, self_)) return kErrWrongContext;
  return kernel_->DeleteSharedMemoryRegion(region);
}

// Checks only for a kernel, not for the running context; without one the bytes are dropped.
void NativeObject::ConsoleWrite(const void* bytes, size_t length) {
  if (kernel_ != nullptr) kernel_->console().Write(bytes, length);
}

void NativeObject::RequestStop(RunStatus status) {
  if (kernel_ != nullptr) kernel_->RequestStop(status);
}

}  // namespace host
