// System services compiled into the host: kernel objects like any image,
// found by name, entered by selector, each on a context of its own, so that
// a handler may block in Call like an object's entry.
//
//   class Logger : public host::NativeObject {
//    public:
//     Logger() : NativeObject("OSystemLogger") {
//       AddNonBlockingEntry(4, [this](const host::Delivery& d) { OnLog(d); });
//     }
//    private:
//     void OnLog(const host::Delivery& d) {
//       ConsoleWrite(d.data + 12, d.TextLength(12, 244));
//       const uint32_t reply[2] = {2, 0};
//       Reply(reply, sizeof reply);
//     }
//   };
//   kernel.AddNative(std::make_unique<Logger>());
//
// A handler ends when it returns; a Call it did not reply to then fails in
// the caller, as for an image. Selectors 0 to 3 are the kernel's: its
// lifecycle requests run OnInit, OnStart, OnStop or OnDestroy and reply
// {2, status}, whatever handler the selector has. Another object reaches
// selectors 0 to 3 only where the object added a handler of its own (the
// file-system manager's file entries 1 to 3); elsewhere the kernel refuses
// its message with kErrNotPermitted, as it does for a private entry (one
// client only, see MakePrivate) from anyone but its client. The kernel's
// services below may be used only from a handler or hook running on the
// object's own context; elsewhere they answer kErrWrongContext.
//
// An entry that never waits (no Call, ReceiveReply or console read) may say
// so with EntryKind::kNonBlocking. A Call to it that finds the object idle and
// nothing else ready to run is handled on the caller's context without a
// switch (see Kernel::Call); the message is delivered, traced and answered
// exactly as otherwise. A waiting request from such an entry fails with
// kErrWouldBlock, on either path.
#ifndef HOST_KERNEL_NATIVE_OBJECT_H_
#define HOST_KERNEL_NATIVE_OBJECT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/kernel/message.h"
#include "wire/types.h"

namespace host {

class Kernel;
struct KernelObject;
enum class RunStatus;

// The phases of a boot and shutdown in which native objects are told to act
// (on their own context, so they may Call): the service manager connects the
// observer/subject pairs at Connect and disconnects them at Disconnect.
enum class BootPhase { kConnect, kDisconnect };

// One delivered message, as a native object's handler sees it. data stays
// valid until the handler returns and is zero-filled past size to at least
// kMinimumDelivery bytes.
struct Delivery {
  OID sender = kKernelOID;
  Selector selector = 0;
  Transfer transfer = Transfer::kSend;
  const uint8_t* data = nullptr;
  uint32_t size = 0;

  // The little-endian 32-bit word at offset; 0 when it lies past size.
  uint32_t Word(size_t offset) const;
  // Copies a record out of the message; false (and *out untouched) when the
  // message is shorter than the record.
  template <typename T>
  bool Read(T* out, size_t offset = 0) const {
    if (offset > size || sizeof(T) > size - offset) return false;
    std::memcpy(out, data + offset, sizeof(T));
    return true;
  }
  // The length of the NUL-terminated text at offset, looking at no more than
  // max bytes and none past size.
  size_t TextLength(size_t offset, size_t max) const;
};

// A region attached by a native object: the kernel's checked view of it.
struct RegionView {
  uint8_t* data = nullptr;
  size_t size = 0;
  bool writable = false;
};

enum class EntryKind { kMayBlock, kNonBlocking };

// A handler: a small trivially copyable callable (a lambda capturing `this`
// and a value or two) kept in place, called through one function pointer.
// Dispatching a message allocates nothing and copies nothing.
class EntryHandler {
 public:
  EntryHandler() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, EntryHandler>>>
  EntryHandler(F f) {  // NOLINT: made from lambdas in place
    static_assert(sizeof(F) <= sizeof(storage_) && alignof(F) <= alignof(void*),
                  "an entry handler keeps at most two pointers' worth of captures");
    static_assert(std::is_trivially_copyable_v<F> && std::is_trivially_destructible_v<F>,
                  "an entry handler's captures must be plain values or pointers");
    ::new (static_cast<void*>(storage_)) F(f);
    invoke_ = [](const void* storage, const Delivery& delivery) {
      (*static_cast<const F*>(storage))(delivery);
    };
  }
  explicit operator bool() const { return invoke_ != nullptr; }
  void operator()(const Delivery& delivery) const { invoke_(storage_, delivery); }

 private:
  alignas(void*) unsigned char storage_[2 * sizeof(void*)] = {};
  void (*invoke_)(const void*, const Delivery&) = nullptr;
};

class NativeObject {
 public:
  using Handler = EntryHandler;

  explicit NativeObject(std::string name);
  virtual ~NativeObject();
  NativeObject(const NativeObject&) = delete;
  NativeObject& operator=(const NativeObject&) = delete;

  const std::string& Name() const { return name_; }
  // kNoOID until the object is added to a kernel.
  OID Oid() const { return oid_; }
  Kernel* GetKernel() const { return kernel_; }

  // The kernel's services, for the object's own context.
  // The statuses are the gate's (host/kernel/status.h); see Kernel.
  int32_t Reply(const void* record, uint32_t size);
  int32_t Send(OID oid, Selector selector, const void* message, uint32_t size);
  // Blocks this object until the callee replies.
  int32_t Call(OID oid, Selector selector, const void* request, uint32_t requestSize, void* reply,
               uint32_t replySize);
  int32_t SendWithReplyEntry(OID oid, Selector selector, const void* message, uint32_t size,
                             ServiceEntry* replyEntry);
  // Blocks until the reply on replyEntry arrives; *replySize gets its size.
  int32_t ReceiveReply(const ServiceEntry& replyEntry, void* buffer, uint32_t bufferSize,
                       uint32_t* replySize = nullptr);
  int32_t FindObject(const char* name, OID* oid);
  // A timer sends this object an empty message at selector, which must be
  // one of its entries, after delayMicros and then every periodMicros (0:
  // once). One timer per selector; starting it again replaces it.
  int32_t StartTimer(Selector selector, uint64_t delayMicros, uint64_t periodMicros);
  int32_t CancelTimer(Selector selector);
  uint64_t NowMicros() const;
  // Regions: attach gives the kernel's view (size included), never more
  // than the region holds.
  int32_t NewRegion(uint32_t size, uint32_t* region, RegionView* view);
  int32_t AllowToAttach(uint32_t region, uint32_t mode);
  int32_t AttachRegion(uint32_t region, RegionView* view);
  int32_t DetachRegion(uint32_t region);
  int32_t DeleteRegion(uint32_t region);
  // Console output, in order with every other object's.
  void ConsoleWrite(const void* bytes, size_t length);
  // Ends the run: Kernel::Run returns and the boot sequencer shuts down.
  void RequestStop(RunStatus status);

 protected:
  // Handlers by selector; a selector given again replaces its handler. Add
  // them in the constructor, before the object is added to a kernel.
  void AddEntry(Selector selector, Handler handler) {
    SetEntry(selector, handler, EntryKind::kMayBlock);
  }
  // For a handler that never waits (see above).
  void AddNonBlockingEntry(Selector selector, Handler handler) {
    SetEntry(selector, handler, EntryKind::kNonBlocking);
  }
  // Makes the entry at selector answer one client: the first object that
  // the kernel makes under the name client, bound when it is made, before
  // any code of its runs, and never rebound (names are unique among live
  // objects; a later object of that name after the client's death is
  // refused too). Every other sender is refused by the kernel with
  // kErrNotPermitted.
  void MakePrivate(Selector selector, std::string client);

  // Lifecycle defaults (selectors 0 to 3 without an entry of their own): the
  // status goes back in the reply {2, status}.
  virtual OStatus OnInit() { return 0; }
  virtual OStatus OnStart() { return 0; }
  virtual OStatus OnStop() { return 0; }
  virtual OStatus OnDestroy() { return 0; }
  // Boot hooks, run on the object's own context.
  virtual void OnPhase(BootPhase) {}
  // Another object died or was unloaded.
  virtual void OnObjectGone(OID) {}

 private:
  friend class Kernel;
  struct Entry {
    Selector selector;
    EntryKind kind;
    Handler handler;
    std::string client;  // empty: every object may send
    OID clientOid = kNoOID;
  };
  // What a message to selector runs: the row of entries_, or kDefaultEntry
  // (the lifecycle defaults), or kNoEntry. The kernel looks it up once, when
  // the message is posted.
  static constexpr int kNoEntry = -1;
  static constexpr int kDefaultEntry = -2;
  void SetEntry(Selector selector, Handler handler, EntryKind kind);
  int FindEntry(Selector selector) const;
  // Whether a message from sender (an object, not the kernel) may reach the
  // row entry (FindEntry's).
  bool Admits(OID sender, int entry) const;
  // The kernel made an object: a private entry waiting for it is bound.
  void NoticeMade(const std::string& name, OID oid);
  bool NonBlocking(int entry) const {
    return entry >= 0 && entries_[static_cast<size_t>(entry)].kind == EntryKind::kNonBlocking;
  }
  void Dispatch(const Delivery& delivery, int entry);

  std::string name_;
  OID oid_ = kNoOID;
  Kernel* kernel_ = nullptr;
  KernelObject* self_ = nullptr;
  std::vector<Entry> entries_;  // few: a scan beats a tree
};

}  // namespace host

#endif  // HOST_KERNEL_NATIVE_OBJECT_H_
