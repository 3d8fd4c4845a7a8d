// A Call to a native entry declared non-blocking runs on the caller's context
// when nothing else is ready: everything the objects and the trace see must
// be what the switch path gives. Each case runs once with the handler as an
// ordinary entry and once as a non-blocking one, and both runs must agree
// with each other and with the expected result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/kernel/kernel.h"
#include "host/kernel/native_object.h"
#include "wire/kernel_gate.h"

namespace {

using namespace host;  // the status names read best unqualified here
using Bytes = std::vector<uint8_t>;

enum class Act {
  kReply,          // an 8-byte reply
  kReplyTooLarge,  // 64 bytes into the caller's 8
  kNoReply,        // returns without replying
  kThrow,          // an exception leaves the handler
  kSendThenReply,  // makes another object ready before the caller
  kReplyThenSend,  // ... after the caller
  kStop,           // replies and asks the run to stop
  kGateExit,       // Reply and ExitEntry through the gate, as an image does
  kGateAbort,      // abort through the gate
};

const VizezKernelGate& Gate() {
  return *VizezKernelGateTable();
}

struct World;

// Runs the script when the kernel sends it selector 100.
class Driver : public NativeObject {
 public:
  Driver() : NativeObject("driver") {
    AddEntry(100, [this](const Delivery&) { script(*this); });
  }
  std::function<void(Driver&)> script;
};

class Other : public NativeObject {
 public:
  explicit Other(std::vector<std::string>* log) : NativeObject("other"), log_(log) {
    AddEntry(4, [this](const Delivery&) { log_->push_back("other"); });
  }

 private:
  std::vector<std::string>* log_;
};

class Callee : public NativeObject {
 public:
  Callee(bool nonBlocking, World* world) : NativeObject("callee"), world_(world) {
    if (nonBlocking) {
      AddNonBlockingEntry(4, [this](const Delivery& d) { Handle(d); });
    } else {
      AddEntry(4, [this](const Delivery& d) { Handle(d); });
    }
  }
  void Handle(const Delivery& d);

 private:
  World* world_;
};

struct World {
  Act act = Act::kReply;
  Kernel kernel{KernelOptions{ClockMode::kVirtual, 0}};
  std::vector<std::string> log;
  std::vector<std::string> trace;
  std::string diagnostics;
  Bytes delivered;  // the first kMinimumDelivery bytes the handler saw
  uint32_t deliveredSize = 0;
  int32_t replyStatus = 1;  // what the handler's Reply returned
  const char* callerFrame = nullptr;
  const char* handlerFrame = nullptr;
  OID other = kNoOID;
};

void Callee::Handle(const Delivery& d) {
  World& w = *world_;
  char frame = 0;
  w.handlerFrame = &frame;
  w.log.push_back("handler");
  w.delivered.assign(d.data, d.data + kMinimumDelivery);
  w.deliveredSize = d.size;
  uint8_t reply[64];
  std::memset(reply, 0x5A, sizeof reply);
  switch (w.act) {
    case Act::kReply:
      w.replyStatus = Reply(reply, 8);
      break;
    case Act::kReplyTooLarge:
      w.replyStatus = Reply(reply, sizeof reply);
      break;
    case Act::kNoReply:
      break;
    case Act::kThrow:
      throw std::runtime_error("boom");
    case Act::kSendThenReply:
      Send(w.other, 4, nullptr, 0);
      w.replyStatus = Reply(reply, 8);
      break;
    case Act::kReplyThenSend:
      w.replyStatus = Reply(reply, 8);
      Send(w.other, 4, nullptr, 0);
      break;
    case Act::kStop:
      w.replyStatus = Reply(reply, 8);
      RequestStop(RunStatus::kOrderly);
      break;
    case Act::kGateExit:
      w.replyStatus =
          Gate().slot[VIZEZ_SLOT_REPLY](reinterpret_cast<uintptr_t>(reply), 8, 0, 0, 0, 0);
      Gate().slot[VIZEZ_SLOT_EXIT_ENTRY](0, 0, 0, 0, 0, 0);
      w.log.push_back("after ExitEntry");
      break;
    case Act::kGateAbort:
      Gate().slot[VIZEZ_SLOT_ABORT](0, 0, 0, 0, 0, 0);
      w.log.push_back("after abort");
      break;
  }
}

struct Observed {
  int32_t status = 1;
  Bytes reply;
  int32_t replyStatus = 1;
  std::vector<std::string> log;
  std::vector<std::string> trace;
  std::string diagnostics;
  Bytes delivered;
  uint32_t deliveredSize = 0;
  RunOutcome first = RunOutcome::kIdle;
  ObjectState callee = ObjectState::kDead;
  bool onCallersStack = false;
  bool operator==(const Observed&) const = default;
};

Observed RunCase(Act act, bool nonBlocking, bool compareStacks = false) {
  World w;
  w.act = act;
  w.kernel.SetDiagnostics([&](std::string_view text) { w.diagnostics += text; });
  auto driverObject = std::make_unique<Driver>();
  Driver* driver = driverObject.get();
  w.kernel.AddNative(std::move(driverObject));
  w.other = w.kernel.AddNative(std::make_unique<Other>(&w.log));
  const OID callee = w.kernel.AddNative(std::make_unique<Callee>(nonBlocking, &w));
  // A long message first, so that the call's buffer holds old bytes that
  // the zero fill must cover.
  const Bytes big(kMaxMessageSize, 0xAB);
  w.kernel.SendFromKernel(w.other, 4, big.data(), kMaxMessageSize);
  w.kernel.Run();
  w.log.clear();

  Observed o;
  o.reply.assign(8, 0xEE);
  driver->script = [&](Driver& d) {
    char frame = 0;
    w.callerFrame = &frame;
    const uint8_t request[3] = {1, 2, 3};
    w.log.push_back("call");
    o.status = d.Call(callee, 4, request, sizeof request, o.reply.data(), 8);
    w.log.push_back("back");
  };
  w.kernel.SendFromKernel(driver->Oid(), 100, nullptr, 0);
  w.kernel.trace().SetSink([&](std::string_view line) { w.trace.emplace_back(line); });
  o.first = w.kernel.Run();
  w.kernel.ClearStop();
  w.kernel.Run();
  o.replyStatus = w.replyStatus;
  o.log = w.log;
  o.trace = w.trace;
  o.diagnostics = w.diagnostics;
  o.delivered = w.delivered;
  o.deliveredSize = w.deliveredSize;
  o.callee = w.kernel.StateOf(callee);
  if (compareStacks) {
    // The handler's frame lies just below the caller's on the fast path and
    // on another stack (at least one stack size away) otherwise.
    const long distance = std::labs(w.callerFrame - w.handlerFrame);
    o.onCallersStack = distance < 16 * 1024;
  }
  return o;
}

struct Case {
  Act act;
  int32_t status;
  int32_t replyStatus;
  std::vector<std::string> log;
  RunOutcome first;
  ObjectState callee;
};

TEST(KernelFastPath, ANonBlockingEntryIsCalledOnTheCallersStackWithTheSameResults) {
  using S = ObjectState;
  const std::vector<std::string> plain{"call", "handler", "back"};
  const Case cases[] = {
      {Act::kReply, kOk, kOk, plain, RunOutcome::kIdle, S::kWaiting},
      {Act::kReplyTooLarge, kErrReplyBufferTooSmall, kErrReplyTooLarge, plain, RunOutcome::kIdle,
       S::kWaiting},
      {Act::kNoReply, kErrNoReply, 1, plain, RunOutcome::kIdle, S::kWaiting},
      {Act::kThrow, kErrObjectDead, 1, plain, RunOutcome::kIdle, S::kDead},
      {Act::kSendThenReply,
       kOk,
       kOk,
       {"call", "handler", "other", "back"},
       RunOutcome::kIdle,
       S::kWaiting},
      {Act::kReplyThenSend,
       kOk,
       kOk,
       {"call", "handler", "back", "other"},
       RunOutcome::kIdle,
       S::kWaiting},
      // The caller goes on only in the run after the stop.
      {Act::kStop, kOk, kOk, plain, RunOutcome::kStopped, S::kWaiting},
      {Act::kGateExit, kOk, kOk, plain, RunOutcome::kIdle, S::kWaiting},
      {Act::kGateAbort, kErrObjectDead, 1, plain, RunOutcome::kIdle, S::kDead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.act));
    const Observed switched = RunCase(c.act, false);
    const Observed inlined = RunCase(c.act, true);
    EXPECT_EQ(inlined, switched);
    EXPECT_EQ(inlined.status, c.status);
    EXPECT_EQ(inlined.replyStatus, c.replyStatus);
    EXPECT_EQ(inlined.log, c.log);
    EXPECT_EQ(inlined.first, c.first);
    EXPECT_EQ(inlined.callee, c.callee);
    // The delivery: the 3 bytes sent, zeros to the minimum.
    Bytes expected(kMinimumDelivery, 0);
    expected[0] = 1;
    expected[1] = 2;
    expected[2] = 3;
    EXPECT_EQ(inlined.delivered, expected);
    EXPECT_EQ(inlined.deliveredSize, 3u);
    ASSERT_GE(inlined.trace.size(), 1u);
    EXPECT_EQ(inlined.trace[0],
              "{\"t\":0,\"kind\":\"call\",\"from\":\"0x00010001\",\"fromName\":\"driver\",\"to\":"
              "\"0x00010003\",\"toName\":\"callee\",\"sel\":4,\"size\":3}\n");
    if (c.status == kOk) {
      EXPECT_EQ(inlined.reply, Bytes(8, 0x5A));
      const std::string reply = "{\"t\":0,\"kind\":\"reply\",\"from\":\"0x00010003\"";
      EXPECT_EQ(std::count_if(inlined.trace.begin(), inlined.trace.end(),
                              [&](const std::string& line) { return line.rfind(reply, 0) == 0; }),
                1);
    } else {
      EXPECT_EQ(inlined.reply, Bytes(8, 0xEE));
    }
    EXPECT_TRUE(RunCase(c.act, true, true).onCallersStack);
    EXPECT_FALSE(RunCase(c.act, false, true).onCallersStack);
  }
  EXPECT_EQ(RunCase(Act::kThrow, true).diagnostics,
            "kernel: \"callee\" (OID 0x00010003) died: an exception left its entry\n");
}

// The caller's share of messages in flight holds on both paths. Its share
// is spent on messages to itself, which make nothing ready, so the fast path
// would be taken if the share did not stop the Call first.
TEST(KernelFastPath, ACallerWithItsShareSpentIsRefusedOnBothPaths) {
  for (const bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking);
    World w;
    auto driverObject = std::make_unique<Driver>();
    Driver* driver = driverObject.get();
    w.kernel.AddNative(std::move(driverObject));
    const OID callee = w.kernel.AddNative(std::make_unique<Callee>(nonBlocking, &w));
    std::vector<int32_t> sent;
    int32_t called = 1;
    driver->script = [&](Driver& d) {
      if (!sent.empty()) return;  // one of the messages it sent itself
      for (size_t i = 0; i <= kMaxMessagesPerObject; ++i) {
        sent.push_back(d.Send(d.Oid(), 100, nullptr, 0));
      }
      uint8_t reply[8];
      called = d.Call(callee, 4, nullptr, 0, reply, sizeof reply);
    };
    w.kernel.SendFromKernel(driver->Oid(), 100, nullptr, 0);
    EXPECT_EQ(w.kernel.Run(), RunOutcome::kIdle);
    std::vector<int32_t> expected(kMaxMessagesPerObject, kOk);
    expected.push_back(kErrLimit);
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(called, kErrLimit);
    EXPECT_TRUE(w.log.empty());
    EXPECT_EQ(w.kernel.StateOf(callee), ObjectState::kWaiting);
  }
}

// A non-blocking handler that tries to wait: refused, whichever path
// delivered the message (a Call from an object, or one from the kernel).
class Waiter : public NativeObject {
 public:
  Waiter(bool nonBlocking, bool receive) : NativeObject("waiter"), receive_(receive) {
    if (nonBlocking) {
      AddNonBlockingEntry(4, [this](const Delivery&) { Try(); });
    } else {
      AddEntry(4, [this](const Delivery&) { Try(); });
    }
  }
  int32_t status = 1;

 private:
  void Try() {
    OID logger = kNoOID;
    FindObject("peer", &logger);
    uint8_t reply[8];
    if (receive_) {
      ServiceEntry entry;
      SendWithReplyEntry(logger, 4, nullptr, 0, &entry);
      status = ReceiveReply(entry, reply, sizeof reply);
    } else {
      status = Call(logger, 4, nullptr, 0, reply, sizeof reply);
    }
    const uint32_t done[2] = {2, 0};
    Reply(done, sizeof done);
  }
  bool receive_;
};

class Peer : public NativeObject {
 public:
  Peer() : NativeObject("peer") {
    AddEntry(4, [this](const Delivery&) {
      const uint32_t reply[2] = {2, 0};
      Reply(reply, sizeof reply);
    });
  }
};

TEST(KernelFastPath, AWaitFromANonBlockingEntryFailsWithAClearError) {
  struct WaitCase {
    bool nonBlocking;
    bool receive;
    bool fromKernel;
    int32_t status;
    const char* diagnostics;
  };
  const WaitCase cases[] = {
      {true, false, false, kErrWouldBlock,
       "kernel: \"waiter\" (OID 0x00010002) made Call in its entry 4, which is declared "
       "non-blocking; refused\n"},
      {true, true, false, kErrWouldBlock,
       "kernel: \"waiter\" (OID 0x00010002) made ReceiveReply in its entry 4, which is declared "
       "non-blocking; refused\n"},
      {true, false, true, kErrWouldBlock,
       "kernel: \"waiter\" (OID 0x00010002) made Call in its entry 4, which is declared "
       "non-blocking; refused\n"},
      {false, false, false, kOk, ""},
      {false, true, true, kOk, ""},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.nonBlocking) + std::to_string(c.receive) +
                 std::to_string(c.fromKernel));
    Kernel kernel(KernelOptions{ClockMode::kVirtual, 0});
    std::string diagnostics;
    kernel.SetDiagnostics([&](std::string_view text) { diagnostics += text; });
    auto driverObject = std::make_unique<Driver>();
    Driver* driver = driverObject.get();
    kernel.AddNative(std::move(driverObject));
    auto waiterObject = std::make_unique<Waiter>(c.nonBlocking, c.receive);
    Waiter* waiter = waiterObject.get();
    const OID oid = kernel.AddNative(std::move(waiterObject));
    kernel.AddNative(std::make_unique<Peer>());
    int32_t called = 1;
    if (c.fromKernel) {
      kernel.CallFromKernel(oid, 4, nullptr, 0);
    } else {
      driver->script = [&](Driver& d) {
        uint8_t reply[8];
        called = d.Call(oid, 4, nullptr, 0, reply, sizeof reply);
      };
      kernel.SendFromKernel(driver->Oid(), 100, nullptr, 0);
    }
    EXPECT_EQ(kernel.Run(), RunOutcome::kIdle);
    EXPECT_EQ(waiter->status, c.status);
    EXPECT_EQ(diagnostics, c.diagnostics);
    if (!c.fromKernel) {
      EXPECT_EQ(called, kOk);
    }
  }
}

}  // namespace
