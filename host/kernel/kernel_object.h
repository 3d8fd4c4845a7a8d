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
#include "platform/kernel_gate.h"
#include "platform/types.h"

namespace host {

class NativeObject;

// An entry of an image: the address in its table.
using ImageEntry = void (*)(void* message);

enum class ObjectKind { Image, Native };

enum class ObjectState {
  Loaded,    // the image is open; its prologue has not run
  Prologue,  // the prologue runs (or waits to)
  Waiting,   // idle: the next queued message starts an entry
  InEntry,   // an entry runs, or is ready to go on
  Blocked,   // an entry waits in Call, ReceiveReply or a console read
  Dead,      // aborted, faulted, failed to load, or unloaded
};
const char* ObjectStateName(ObjectState state);

enum class WaitKind { None, Call, ReceiveReply, Console };

// A reply entry handed out by SendWithReplyEntry.
struct ReplyEntryState {
  enum class State { Pending, Replied, Failed };
  Selector selector = kNoSelector;
  OID receiver = kNoOID;
  State state = State::Pending;
  int32_t status = 0;        // for Failed
  Message* reply = nullptr;  // for Replied: the reply's bytes
};

struct KernelObject {
  OID oid = kNoOID;
  std::string name;
  ObjectKind kind = ObjectKind::Image;
  ObjectState state = ObjectState::Loaded;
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

  // The wait of a blocked entry. waitingFor is the object whose progress it
  // needs (for the report of a cycle of waits).
  WaitKind wait = WaitKind::None;
  KernelObject* waitingFor = nullptr;
  bool waitDone = false;
  bool waitReported = false;  // as part of a deadlock
  int32_t waitResult = 0;
  uint8_t* waitBuffer = nullptr;
  uint32_t waitBufferSize = 0;
  uint32_t waitReplySize = 0;
  OID waitReplier = kNoOID;
  Selector waitEntry = kNoSelector;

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
};

}  // namespace host

#endif  // HOST_KERNEL_KERNEL_OBJECT_H_
