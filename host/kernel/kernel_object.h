// What the kernel keeps about one object (an image or a native object).
#ifndef HOST_KERNEL_KERNEL_OBJECT_H_
#define HOST_KERNEL_KERNEL_OBJECT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/kernel/context.h"
#include "host/kernel/message.h"
#include "host/kernel/status.h"
#include "wire/kernel_gate.h"
#include "wire/types.h"

namespace host {

class NativeObject;

// An entry of an image: the address in its table.
using ImageEntry = void (*)(void* message);

enum class ObjectKind { kImage, kNative };

enum class ObjectState {
  kLoaded,    // the image is open; its prologue has not run
  kPrologue,  // the prologue runs (or waits to)
  kWaiting,   // idle: the next queued message starts an entry
  kInEntry,   // an entry runs, or is ready to go on
  kBlocked,   // an entry waits in Call, ReceiveReply or a console read
  kDead,      // aborted, faulted, failed to load, or unloaded
};
const char* ObjectStateName(ObjectState state);

enum class WaitKind { kNone, kCall, kReceiveReply, kConsole };

// A reply entry handed out by SendWithReplyEntry.
struct ReplyEntryState {
  enum class State { kPending, kReplied, kFailed };
  Selector selector = kNoSelector;
  OID receiver = kNoOID;
  State state = State::kPending;
  int32_t status = 0;        // for Failed
  Message* reply = nullptr;  // for Replied: the reply's bytes
};

struct KernelObject;

// The wait of a blocked entry, and where its answer goes.
struct Wait {
  WaitKind kind = WaitKind::kNone;
  // The object whose progress it needs (for the report of a cycle of waits);
  // null for a console read.
  KernelObject* awaited = nullptr;
  bool done = false;
  bool reported = false;  // as part of a deadlock
  int32_t result = 0;
  uint8_t* buffer = nullptr;  // the reply, or the bytes read
  uint32_t bufferSize = 0;
  uint32_t replySize = 0;
  OID replier = kNoOID;
  Selector entry = kNoSelector;  // ReceiveReply: the reply entry

  // Every wait starts here, so none inherits a field of the one before.
  void Begin(WaitKind waitKind, KernelObject* awaitedObject, void* answer, uint32_t answerSize,
             Selector replyEntry = kNoSelector) {
    *this = Wait{};
    kind = waitKind;
    awaited = awaitedObject;
    buffer = static_cast<uint8_t*>(answer);
    bufferSize = answerSize;
    entry = replyEntry;
    result = kErrNoReply;
  }
};

struct KernelObject {
  OID oid = kNoOID;
  std::string name;
  ObjectKind kind = ObjectKind::kImage;
  ObjectState state = ObjectState::kLoaded;
  std::string deathReason;

  // Entries: an image's registered table (copied), or the native object.
  std::vector<VizezEntryPoint> entries;
  bool tableRegistered = false;
  NativeObject* native = nullptr;

  std::unique_ptr<Context> context;
  MessageQueue queue;
  size_t messagesSent = 0;     // in flight, of its share (kMaxMessagesPerObject)
  Message* current = nullptr;  // the message that started the running entry
  bool prologuePending = false;

  Wait wait;

  std::vector<ReplyEntryState> replyEntries;
  Selector nextReplySelector = 0;

  // The run queue.
  KernelObject* nextReady = nullptr;
  bool ready = false;

  // Images.
  std::string path;
  void* handle = nullptr;
  VizezImagePrologueFn prologue = nullptr;
  std::string arguments;
  VizezStartupBlock startup{};
  std::vector<std::pair<void*, size_t>> heap;  // HeapGrow blocks: address, mapped length
  bool mayWriteFileRegions = false;
  // Where the image's own code lies (from its executable segments).
  uintptr_t codeBegin = 0;
  uintptr_t codeEnd = 0;
  // Descriptors it opened itself (the C library guard), closed at its end.
  std::vector<int> descriptors;
  // The C library functions refused to it so far: each is reported once.
  std::vector<std::string> refusedCalls;
};

}  // namespace host

#endif  // HOST_KERNEL_KERNEL_OBJECT_H_
