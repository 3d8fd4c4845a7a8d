// The kernel with native objects: checked arguments, delivery, console,
// timers, lifecycle, deaths and deadlocks, and allocation-free messaging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/host/host_test_support.h"
#include "tests/support/alloc_counter.h"
#include "wire/kernel_gate.h"

namespace hosttest {
namespace {

using namespace host;  // the status names read best unqualified here

// Replies with `size` bytes of 0x5A to selector 4, and records what its last
// Reply returned.
class Echo : public NativeObject {
 public:
  // The size must not exceed the 64 bytes of the local reply buffer; the tests use 8 and 16.
  explicit Echo(std::string name = "echo", uint32_t size = 16) : NativeObject(std::move(name)) {
    AddEntry(4, [this, size](const Delivery&) {
      uint8_t reply[64];
      std::memset(reply, 0x5A, sizeof reply);
      lastReply = Reply(reply, size);
    });
  }
  int32_t lastReply = 1;
};

// Keeps a copy of the first kMinimumDelivery bytes of each delivery.
class Recorder : public NativeObject {
 public:
  Recorder() : NativeObject("recorder") {
    AddEntry(4, [this](const Delivery& d) {
      // Copies the full minimum whatever d.size says. This relies on the kernel backing every
      // delivery with at least that many readable bytes, which the zero-fill test checks.
      seen.emplace_back(d.data, d.data + kMinimumDelivery);
      sizes.push_back(d.size);
    });
  }
  std::vector<Bytes> seen;
  // The sizes as sent, which can be smaller or larger than the copies in seen.
  std::vector<uint32_t> sizes;
};

// The raw call table. Tests use it for arguments that the methods of NativeObject have no way to
// express, such as a null result pointer or a wrong constant.
const VizezKernelGate& Gate() {
  return *VizezKernelGateTable();
}

class KernelTest : public HostTest {};

// Each row's act runs inside an entry of a script object and hands back one status. The rows are
// written so that a single argument or condition is wrong and the rest is valid, which ties the
// expected error to that one cause.
TEST_F(KernelTest, BadArgumentsGetKernelErrors) {
  const OID echo = Add<Echo>()->Oid();
  struct Case {
    const char* what;
    std::function<int32_t(ScriptObject&)> act;
    int32_t expected;
  };
  // One byte over the maximum, so the oversized send has real memory behind its whole length.
  uint8_t buffer[kMaxMessageSize + 1] = {};
  const Case cases[] = {
      {"call to an unknown OID",
       [&](ScriptObject& d) { return d.Call(0x7777, 4, buffer, 4, buffer, 8); }, kErrUnknownObject},
      {"call to an unknown selector",
       [&](ScriptObject& d) { return d.Call(echo, 55, buffer, 4, buffer, 8); },
       kErrUnknownSelector},
      {"message over the maximum",
       [&](ScriptObject& d) { return d.Send(echo, 4, buffer, kMaxMessageSize + 1); },
       kErrMessageTooLarge},
      {"null request with a size",
       [&](ScriptObject& d) { return d.Call(echo, 4, nullptr, 4, buffer, 8); }, kErrBadArgument},
      {"null reply buffer with a size",
       [&](ScriptObject& d) { return d.Call(echo, 4, buffer, 4, nullptr, 8); }, kErrBadArgument},
      {"call to oneself",
       [&](ScriptObject& d) { return d.Call(d.Oid(), ScriptObject::kRun, nullptr, 0, nullptr, 0); },
       kErrDeadlock},
      {"OID with high bits through the gate",
       [&](ScriptObject&) {
         // The low 32 bits are the OID of a live object: a gate that cut the argument down to 32
         // bits would deliver the message instead of refusing it.
         return Gate().slot[VIZEZ_SLOT_SEND]((uintptr_t{1} << 32) | echo, 4, 0, 0, 0, 0);
       },
       kErrBadArgument},
      {"reply to a message that was sent", [&](ScriptObject& d) { return d.Reply(buffer, 4); },
       kErrNothingToReply},
      {"find an unknown name",
       [&](ScriptObject& d) {
         OID oid;
         return d.FindObject("nobody", &oid);
       },
       kErrNotFound},
      {"find with a null name",
       [&](ScriptObject&) { return Gate().slot[VIZEZ_SLOT_FIND_OBJECT](0, 0, 0, 0, 0, 0); },
       kErrBadArgument},
      {"self OID into null",
       [&](ScriptObject&) { return Gate().slot[VIZEZ_SLOT_GET_SELF_OID](0, 0, 0, 0, 0, 0); },
       kErrBadArgument},
      {"new region with a constant other than 2",
       [&](ScriptObject&) {
         uint32_t id;
         void* at;
         // The size and both result pointers are valid, so only the 3 can cause the refusal.
         return Gate().slot[VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION](
             64, 3, reinterpret_cast<uintptr_t>(&id), reinterpret_cast<uintptr_t>(&at), 0, 0);
       },
       kErrBadArgument},
      {"attach with a constant other than 1",
       [&](ScriptObject& d) {
         uint32_t id;
         RegionView view;
         // A real region is made first, so that the id is valid and the constant 2 is the only
         // thing wrong.
         d.NewRegion(64, &id, &view);
         void* at;
         return Gate().slot[VIZEZ_SLOT_ATTACH_MEMORY_REGION](
             id, 2, reinterpret_cast<uintptr_t>(&at), 0, 0, 0);
       },
       kErrBadArgument},
      {"allow with mode 3",
       [&](ScriptObject& d) {
         uint32_t id;
         RegionView view;
         d.NewRegion(64, &id, &view);
         return d.AllowToAttach(id, 3);
       },
       kErrBadArgument},
      {"heap release of memory never granted",
       [&](ScriptObject&) {
         // The buffer is valid memory of the test itself, but it did not come from a heap grow.
         return Gate().slot[VIZEZ_SLOT_HEAP_RELEASE](reinterpret_cast<uintptr_t>(buffer), 4096, 0,
                                                     0, 0, 0);
       },
       kErrBadArgument},
      {"heap release of another length",
       [&](ScriptObject&) {
         void* at = nullptr;
         Gate().slot[VIZEZ_SLOT_HEAP_GROW](10000, reinterpret_cast<uintptr_t>(&at), 0, 0, 0, 0);
         // 100000 against 10000 granted: too far apart for rounding up to whole pages to make them
         // equal.
         return Gate().slot[VIZEZ_SLOT_HEAP_RELEASE](reinterpret_cast<uintptr_t>(at), 100000, 0, 0,
                                                     0, 0);
       },
       kErrBadArgument},
      {"heap release as granted",
       [&](ScriptObject&) {
         void* at = nullptr;
         Gate().slot[VIZEZ_SLOT_HEAP_GROW](10000, reinterpret_cast<uintptr_t>(&at), 0, 0, 0, 0);
         // Touches the last byte asked for, to show that the grant is usable over its full length
         // before it is given back. This row is the accepted counterpart of the two refusals
         // above.
         static_cast<char*>(at)[9999] = 1;
         return Gate().slot[VIZEZ_SLOT_HEAP_RELEASE](reinterpret_cast<uintptr_t>(at), 10000, 0, 0,
                                                     0, 0);
       },
       kOk},
      {"console write to stream 1",
       [&](ScriptObject&) {
         VizezConsoleBlock block{1, buffer, 1, 7};
         Gate().direct(VIZEZ_CLASS_CONSOLE, VIZEZ_FN_CONSOLE_WRITE, &block);
         // The verdict on a direct request of this kind comes back in the block, not in the return
         // value of direct.
         return block.result;
       },
       kErrBadArgument},
      {"entry table from a native object",
       [&](ScriptObject&) {
         const VizezEntryPoint rows[1] = {{-1, nullptr}};
         VizezRegisterEntryTableBlock block{0, rows, 1};
         Gate().direct(VIZEZ_CLASS_OBJECT, VIZEZ_FN_REGISTER_ENTRY_TABLE, &block);
         return block.result;
       },
       kErrBadArgument},
      {"receive on another object's entry",
       [&](ScriptObject& d) {
         // Echo never made this reply entry either, yet the answer is "not permitted": ownership
         // is judged before existence. The next row names the caller's own OID and gets the
         // unknown selector error.
         return d.ReceiveReply(ServiceEntry{echo, kFirstReplySelector}, buffer, 8);
       },
       kErrNotPermitted},
      {"receive on an entry never made",
       [&](ScriptObject& d) {
         return d.ReceiveReply(ServiceEntry{d.Oid(), kFirstReplySelector}, buffer, 8);
       },
       kErrUnknownSelector},
      {"timer at a selector that is no entry",
       [&](ScriptObject& d) { return d.StartTimer(77, 10, 0); }, kErrUnknownSelector},
      {"cancel a timer never started", [&](ScriptObject& d) { return d.CancelTimer(4); },
       kErrNotFound},
  };
  for (const Case& c : cases) {
    // Preset to 1, so a script that never ran cannot pass for kOk in the row that expects it.
    int32_t status = 1;
    RunScript([&](ScriptObject& d) { status = c.act(d); });
    // EXPECT rather than ASSERT, so one failing row does not hide the others.
    EXPECT_EQ(status, c.expected) << c.what;
  }
}

TEST_F(KernelTest, AnUnknownDirectRequestLeavesItsBlockAlone) {
  uint32_t block[4] = {1, 2, 3, 4};
  int32_t status = 0;
  // Here the error is the return value of direct itself, since nothing may be written into a block
  // of an unknown request.
  RunScript([&](ScriptObject&) { status = Gate().direct(0x33, 1, block); });
  EXPECT_EQ(status, kErrUnknownRequest);
  EXPECT_EQ(block[0] + block[1] + block[2] + block[3], 10u);
}

TEST_F(KernelTest, AReplyTooLargeForTheCallersBufferFailsBothSides) {
  // The reply of 16 bytes meets a buffer of 8. Both sides learn of it, each with its own code: the
  // caller from Call, the replier from Reply.
  Echo* echo = Add<Echo>("echo", 16);
  uint8_t reply[8];
  // Echo fills its reply with 0x5A, so a byte copied in spite of the error would differ from 0xEE.
  std::memset(reply, 0xEE, sizeof reply);
  int32_t status = 1;
  RunScript([&](ScriptObject& d) { status = d.Call(echo->Oid(), 4, nullptr, 0, reply, 8); });
  EXPECT_EQ(status, kErrReplyBufferTooSmall);
  EXPECT_EQ(echo->lastReply, kErrReplyTooLarge);
  EXPECT_EQ(reply[0], 0xEE);  // nothing was written
}

TEST_F(KernelTest, AnObjectsQueueHoldsAtMostItsLimitAndTheRestIsRefused) {
  // The kernel's own sends count against no sender's share: only the
  // receiver's queue limit stops them.
  Recorder* recorder = Add<Recorder>();
  // The kernel does not run during this loop, so the messages pile up. Each one carries its index,
  // which the order check reads back below.
  for (uint32_t i = 0; i < kMaxQueuedPerObject; ++i) {
    ASSERT_EQ(kernel().SendFromKernel(recorder->Oid(), 4, &i, sizeof i), kOk) << i;
  }
  const uint32_t more = 0xFFFF;
  EXPECT_EQ(kernel().SendFromKernel(recorder->Oid(), 4, &more, sizeof more), kErrLimit);
  kernel().Run();
  // Exactly the limit: this also shows that the refused message was not delivered after all.
  ASSERT_EQ(recorder->seen.size(), kMaxQueuedPerObject);
  for (uint32_t i = 0; i < kMaxQueuedPerObject; ++i) {
    ASSERT_EQ(WordAt(recorder->seen[i], 0), i) << "in the order sent";
  }
  EXPECT_EQ(kernel().SendFromKernel(recorder->Oid(), 4, &more, sizeof more), kOk)
      << "room again once the queue is handled";
}

TEST_F(KernelTest, MessagesAreCopiedAndDeliveredZeroFilledToTheMinimum) {
  Recorder* recorder = Add<Recorder>();
  RunScript([&](ScriptObject& d) {
    // The large message goes first on purpose: if its storage is used again for the 3-byte one,
    // leftover 0xAB bytes would show up where zeros are expected.
    Bytes big(kMaxMessageSize, 0xAB);
    d.Send(recorder->Oid(), 4, big.data(), kMaxMessageSize);
    Bytes small{1, 2, 3};
    d.Send(recorder->Oid(), 4, small.data(), 3);
    small[0] = 9;  // the kernel has its own copy already
  });
  ASSERT_EQ(recorder->seen.size(), 2u);
  // The size in a delivery stays the one sent: 3, not the padded length.
  EXPECT_EQ(recorder->sizes, (std::vector<uint32_t>{kMaxMessageSize, 3}));
  Bytes expected(kMinimumDelivery, 0);
  expected[0] = 1;
  expected[1] = 2;
  expected[2] = 3;
  EXPECT_EQ(recorder->seen[1], expected);
}

// The exception ends the thrower while the script waits on the reply entry. The wait must then
// return with an error, since no reply can come any more.
TEST_F(KernelTest, ADeadReceiverReleasesTheWaitOnItsReplyEntry) {
  struct Thrower : NativeObject {
    Thrower() : NativeObject("thrower") {
      AddEntry(4, [](const Delivery&) { throw std::runtime_error("boom"); });
    }
  };
  const OID thrower = Add<Thrower>()->Oid();
  int32_t sent = 1;
  int32_t received = 1;
  RunScript([&](ScriptObject& d) {
    ServiceEntry entry;
    // The send is accepted because the thrower is still alive at that point; its death shows only
    // in the receive.
    sent = d.SendWithReplyEntry(thrower, 4, nullptr, 0, &entry);
    uint8_t reply[8];
    received = d.ReceiveReply(entry, reply, sizeof reply);
  });
  EXPECT_EQ(sent, kOk);
  EXPECT_EQ(received, kErrObjectDead);
  EXPECT_EQ(kernel().DeathReason(thrower), "an exception left its entry");
  // A dead object also loses its name, so a lookup no longer finds it.
  EXPECT_EQ(kernel().Find("thrower"), kNoOID);
}

TEST_F(KernelTest, TwoNativeObjectsCallingEachOtherAreADeadlock) {
  struct Bouncer : NativeObject {
    explicit Bouncer(std::string name, std::string peer)
        : NativeObject(std::move(name)), peer_(std::move(peer)) {
      // Each bouncer calls its peer from within its own entry. Ping waits for pong, and pong's
      // call goes back to ping, which cannot take it while it waits.
      AddEntry(4, [this](const Delivery&) {
        OID peer;
        FindObject(peer_.c_str(), &peer);
        uint8_t reply[8];
        Call(peer, 4, nullptr, 0, reply, sizeof reply);
      });
    }
    std::string peer_;
  };
  // The expected text below contains the OIDs, which follow the order of adding: an object added
  // before these two would change it.
  const OID ping = Add<Bouncer>("ping", "pong")->Oid();
  Add<Bouncer>("pong", "ping");
  // Send instead of Call keeps the script out of the cycle, so the report names only ping and
  // pong.
  const RunOutcome outcome = RunScript([&](ScriptObject& d) { d.Send(ping, 4, nullptr, 0); });
  EXPECT_EQ(outcome, RunOutcome::kDeadlock);
  EXPECT_EQ(diagnostics_,
            "kernel: deadlock: a cycle of waits: \"pong\" (OID 0x00010003) waits in Call for "
            "\"ping\" (OID 0x00010002), \"ping\" (OID 0x00010002) waits in Call for \"pong\" "
            "(OID 0x00010003)\n");
}

// The only object that could answer is the one that waits, so the kernel refuses the wait at once
// instead of blocking.
TEST_F(KernelTest, WaitingForOnesOwnReplyEntryIsRefused) {
  int32_t received = 1;
  RunScript([&](ScriptObject& d) {
    ServiceEntry entry;
    d.SendWithReplyEntry(d.Oid(), ScriptObject::kRun, nullptr, 0, &entry);
    d.script = nullptr;  // the message to itself finds nothing to do
    received = d.ReceiveReply(entry, nullptr, 0);
  });
  EXPECT_EQ(received, kErrDeadlock);
}

// Counts ticks of a periodic timer and stops it after the third.
class Metronome : public NativeObject {
 public:
  // Entry 8 starts the timer and entry 7 takes its ticks, so a test sets everything going with one
  // message to selector 8.
  Metronome() : NativeObject("metronome") {
    AddEntry(7, [this](const Delivery& d) {
      ticks.push_back(NowMicros());
      EXPECT_EQ(d.transfer, Transfer::kTimer);
      EXPECT_EQ(d.size, 0u);
      // Cancelled from within the tick itself. A periodic timer left running would always have a
      // next tick, and Run would not come to idle.
      if (ticks.size() == 3) CancelTimer(7);
    });
    // First tick after 500 microseconds, then one every 250: 500, 750, 1000.
    AddEntry(8, [this](const Delivery&) { StartTimer(7, 500, 250); });
  }
  std::vector<uint64_t> ticks;
};

TEST_F(KernelTest, VirtualTimePassesOnlyToTheNextTimer) {
  Metronome* metronome = Add<Metronome>();
  ASSERT_EQ(kernel().SendFromKernel(metronome->Oid(), 8, nullptr, 0), kOk);
  EXPECT_EQ(kernel().Run(), RunOutcome::kIdle);
  EXPECT_EQ(metronome->ticks, (std::vector<uint64_t>{500, 750, 1000}));
  // The clock stays at the last tick handled; it does not move on to 1250, where the cancelled
  // timer would have been due.
  EXPECT_EQ(kernel().clock().NowMicros(), 1000u);
}

TEST(KernelConsole, InputThatNeverEndsIsBufferedOnlyAsFarAsTheBound) {
  // /dev/zero always has more at hand: the console takes it as the objects
  // do, never more than its bound at a time, whether pumped once or again.
  Console console;
  const int fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  console.SetInput(FdInput(fd));
  console.Pump();
  EXPECT_EQ(console.Buffered(), Console::kMaxBufferedInput);
  // The buffer is already full, so this call must add nothing.
  console.Pump();
  EXPECT_EQ(console.Buffered(), Console::kMaxBufferedInput);
  char taken[5000];
  EXPECT_EQ(console.Take(taken, sizeof taken), sizeof taken);
  // Taking 5000 bytes made room, and the source always has more, so the buffer fills up to the
  // bound again.
  console.Pump();
  EXPECT_EQ(console.Buffered(), Console::kMaxBufferedInput);
  EXPECT_FALSE(console.AtEnd());
  close(fd);

  // A text is handed over the same way, and ends after its last byte.
  Console text;
  // Ten bytes more than the bound: the first pump leaves exactly 10 behind in the source.
  text.SetInput(StringInput(std::string(Console::kMaxBufferedInput + 10, 'x')));
  text.Pump();
  EXPECT_EQ(text.Buffered(), Console::kMaxBufferedInput);
  EXPECT_EQ(text.Take(taken, 20), 20u);
  text.Pump();
  // Bound - 20 taken + the last 10 from the source = bound - 10.
  EXPECT_EQ(text.Buffered(), Console::kMaxBufferedInput - 10);
  EXPECT_EQ(text.Take(taken, sizeof taken), sizeof taken);
  while (text.Buffered() > 0) text.Take(taken, sizeof taken);
  // Asked only after the loop has emptied the buffer, with the source used up as well.
  EXPECT_TRUE(text.AtEnd());
}

TEST(KernelConsole, TheTapGathersPiecesUntilTheTimeMovesOnAfterALineEnd) {
  // Each call is stamped with the time of its last piece, and every line
  // end in it was written at that time: a line written over several times
  // comes whole with the time it ended. TapPending (a record to be recorded
  // next) and Flush hand over what is held. Nothing written before the tap
  // was set reaches it.
  Clock clock(ClockMode::kVirtual);
  Console console;
  std::vector<std::string> tapped;
  std::string screen;
  console.SetOutput([&](std::string_view text) { screen += text; });
  console.Write("before ", 7);
  console.SetTap(
      [&](std::string_view text, uint64_t micros) {
        tapped.push_back(std::to_string(micros) + ":" + std::string(text));
      },
      &clock);
  console.Write("a", 1);
  console.Write("b\n", 2);
  clock.AdvanceTo(32000);
  console.Write("c", 1);
  EXPECT_EQ(tapped, (std::vector<std::string>{"0:ab\n"}));
  clock.AdvanceTo(40000);
  console.Write("d", 1);
  clock.AdvanceTo(48000);
  console.Write("e\nf", 3);
  EXPECT_EQ(tapped, (std::vector<std::string>{"0:ab\n"}));
  clock.AdvanceTo(56000);
  console.Write("g", 1);
  console.TapPending();
  console.TapPending();  // nothing new: no call
  console.Write("h", 1);
  EXPECT_EQ(tapped, (std::vector<std::string>{"0:ab\n", "48000:cde\nf", "56000:g"}));
  console.Flush();
  console.Write("i", 1);
  console.EndLine();
  console.SetTap({}, nullptr);
  console.Write("after", 5);
  console.Flush();
  EXPECT_EQ(tapped, (std::vector<std::string>{"0:ab\n", "48000:cde\nf", "56000:g", "56000:h",
                                              "56000:i\n"}));
  EXPECT_EQ(screen, "before ab\ncde\nfghi\nafter");
}

TEST(KernelConsole, OutputIsFlushedBeforeTheKernelWaitsForInput) {
  // A real clock and a pipe: the reader must wait until a timer writes
  // into the pipe, and its prompt must be out before that.
  Kernel kernel(KernelOptions{ClockMode::kReal, 0});
  // Output and typing go into one list, so its order proves which came first.
  std::vector<std::string> events;
  kernel.console().SetOutput([&](std::string_view text) { events.emplace_back(text); });
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  kernel.console().SetInput(FdInput(fds[0]));
  struct Typist : NativeObject {
    Typist(int fd, std::vector<std::string>& events)
        : NativeObject("typist"), fd_(fd), events_(events) {
      AddEntry(4, [this](const Delivery&) {
        events_.push_back("typed");
        // This entry runs when the timer fires, 2000 microseconds after entry 5 started it.
        [[maybe_unused]] ssize_t n = write(fd_, "y\n", 2);
        // Closing the only write end is what gives the reader its end of input. Without it, the
        // loop in the reader would wait for a third byte.
        close(fd_);
      });
      AddEntry(5, [this](const Delivery&) { StartTimer(4, 2000, 0); });
    }
    int fd_;
    std::vector<std::string>& events_;
  };
  struct Reader : NativeObject {
    Reader() : NativeObject("reader") {
      AddEntry(4, [this](const Delivery&) {
        // No newline and no flush follow, so the prompt gets out only if the kernel flushes before
        // it waits.
        ConsoleWrite("> ", 2);
        char c = 0;
        // Reads one byte per request. A result of 0 or less is recorded as the character '0',
        // which also ends the loop, so the input "y\n" gives "y\n0".
        do {
          VizezConsoleBlock block{0, &c, 1, 7};
          Gate().direct(VIZEZ_CLASS_CONSOLE, VIZEZ_FN_CONSOLE_READ, &block);
          got.push_back(block.result > 0 ? c : '0');
        } while (c != 0 && got.back() != '0');
      });
    }
    std::string got;
  };
  auto typist = std::make_unique<Typist>(fds[1], events);
  const OID typistOid = kernel.AddNative(std::move(typist));
  auto reader = std::make_unique<Reader>();
  // The unique_ptr moves into the kernel on the next line, so the pointer is taken first; it is
  // good for as long as the kernel keeps the object.
  Reader* r = reader.get();
  const OID readerOid = kernel.AddNative(std::move(reader));
  // The typist gets its message first, so that its timer is started before the reader begins to
  // wait.
  kernel.SendFromKernel(typistOid, 5, nullptr, 0);
  kernel.SendFromKernel(readerOid, 4, nullptr, 0);
  EXPECT_EQ(kernel.Run(), RunOutcome::kIdle);
  close(fds[0]);
  EXPECT_EQ(events, (std::vector<std::string>{"> ", "typed"}));
  // Byte by byte, then 0 at the end of input.
  EXPECT_EQ(r->got, "y\n0");
}

TEST(KernelBoot, NativeObjectsAnswerTheLifecycleWithTheirStatus) {
  struct Picky : NativeObject {
    Picky() : NativeObject("picky") {}
    // The values 5 and 6 are unlike each other and unlike the 0 of other objects, so the results
    // show which method each status came from.
    OStatus OnInit() override { return 5; }
    OStatus OnDestroy() override { return 6; }
  };
  Kernel kernel(KernelOptions{ClockMode::kVirtual, 0});
  BootSequencer boot(kernel);
  const OID echo = boot.AddNative(std::make_unique<Echo>());
  const OID picky = boot.AddNative(std::make_unique<Picky>());
  EXPECT_EQ(boot.RunAll(), RunStatus::kOrderly);
  std::vector<std::tuple<OID, Selector, int32_t, int32_t>> got;
  for (const LifecycleResult& r : boot.Lifecycle()) {
    // The kernel's status for the delivery and the object's own answer are kept apart: picky's 5
    // comes with a kernel status of 0.
    got.emplace_back(r.oid, r.selector, r.kernelStatus, r.status);
  }
  // Selectors 0 and 1 go out in the order of adding, 2 and 3 in reverse: echo, picky, then picky,
  // echo. Picky's nonzero answer to selector 0 does not take it out of the sequence, and the run
  // still counts as orderly.
  const std::vector<std::tuple<OID, Selector, int32_t, int32_t>> expected = {
      {echo, 0, 0, 0},  {picky, 0, 0, 5}, {echo, 1, 0, 0},  {picky, 1, 0, 0},
      {picky, 2, 0, 0}, {echo, 2, 0, 0},  {picky, 3, 0, 6}, {echo, 3, 0, 0},
  };
  EXPECT_EQ(got, expected);
}

TEST(KernelBoot, NativeObjectsActInTheConnectAndDisconnectPhases) {
  struct Phases : NativeObject {
    explicit Phases(std::vector<std::string>& log) : NativeObject("phases"), log_(log) {}
    // The comma operator logs first and then returns 0 as the status.
    OStatus OnStart() override { return log_.push_back("start"), 0; }
    OStatus OnStop() override { return log_.push_back("stop"), 0; }
    void OnPhase(BootPhase phase) override {
      log_.push_back(phase == BootPhase::kConnect ? "connect" : "disconnect");
    }
    std::vector<std::string>& log_;
  };
  // Declared before the kernel, so that it outlives the object that keeps a reference to it.
  std::vector<std::string> log;
  Kernel kernel(KernelOptions{ClockMode::kVirtual, 0});
  BootSequencer boot(kernel);
  boot.AddNative(std::make_unique<Phases>(log));
  EXPECT_EQ(boot.RunAll(), RunStatus::kOrderly);
  // The connect phase comes before OnStart, and the disconnect phase after OnStop.
  EXPECT_EQ(log, (std::vector<std::string>{"connect", "start", "stop", "disconnect"}));
}

TEST_F(KernelTest, ModeTwoRegionsAreWritableForTheFileSystemManagerOnly) {
  struct Attacher : NativeObject {
    explicit Attacher(std::string name) : NativeObject(std::move(name)) {
      // The message carries the region's id in word 0; status and view are kept for the checks
      // after the run.
      AddEntry(4, [this](const Delivery& d) { status = AttachRegion(d.Word(0), &view); });
    }
    int32_t status = 1;
    RegionView view;
  };
  // Both objects have the same class and code, so only the name can make the kernel treat them
  // differently.
  Attacher* fs = Add<Attacher>("FileSystemManager");
  Attacher* other = Add<Attacher>("other");
  for (const uint32_t mode : {kAllowFileSystem, kAllowObjectComm}) {
    uint32_t id = 0;
    // Each mode gets a fresh region, and both objects attach to that same one.
    RunScript([&](ScriptObject& d) {
      RegionView view;
      ASSERT_EQ(d.NewRegion(100, &id, &view), kOk);
      ASSERT_EQ(d.AllowToAttach(id, mode), kOk);
      d.Send(fs->Oid(), 4, &id, 4);
      d.Send(other->Oid(), 4, &id, 4);
    });
    ASSERT_EQ(fs->status, kOk);
    ASSERT_EQ(other->status, kOk);
    // Writable needs both the name and the mode: under kAllowObjectComm even the file system
    // manager gets a read-only view.
    EXPECT_EQ(fs->view.writable, mode == kAllowFileSystem) << mode;
    EXPECT_FALSE(other->view.writable) << mode;
    // The 100 bytes asked for are rounded up to one page of 4096.
    EXPECT_EQ(fs->view.size, 4096u);  // whole pages
  }
}

TEST_F(KernelTest, SteadyCallsAllocateNothing) {
  Echo* echo = Add<Echo>("echo", 8);
  uint64_t allocations = 1;
  int failures = 0;
  RunScript([&](ScriptObject& d) {
    uint8_t request[256] = {};
    uint8_t reply[8];
    // These calls are not counted: they let whatever grows on first use reach its size before the
    // measuring starts.
    for (int i = 0; i < 10; ++i) d.Call(echo->Oid(), 4, request, sizeof request, reply, 8);
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 1000; ++i) {
      // Failures are summed instead of asserted, so no test macro, which might allocate, runs in
      // the counted stretch.
      failures += d.Call(echo->Oid(), 4, request, sizeof request, reply, 8) != kOk;
    }
    // Read inside the script, so that the end of the run is not counted.
    allocations = counter.Allocations();
  });
  // Needed beside the next check: calls refused early might also allocate nothing.
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace hosttest
