// The object runtime, driven the way the kernel drives an image: prologue,
// then lifecycle messages to the registered entry table.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/entries.h"
#include "runtime/entry_table.h"
#include "runtime/heap.h"
#include "runtime/lifecycle.h"
#include "runtime/object.h"
#include "runtime/prologue.h"
#include "testkit/fake_kernel.h"
#include "tests/unit/runtime/test_image.h"
#include "wire/kernel_gate.h"
#include "wire/kit_version.h"

extern "C" void VizezImagePrologue(void* startupBlock);
extern "C" const VizezImageKitRecord VizezImageKit;

namespace {

using fake::Bytes;
using fake::EntryEnd;
using fake::Kernel;
using fake::Transfer;
using fake::Words;

// The direct requests of one kind, in order.
std::vector<fake::GateCall> DirectCalls(uint32_t function) {
  std::vector<fake::GateCall> out;
  for (const fake::GateCall& c : Kernel().Calls()) {
    // Slot -1 marks a direct request in the fake kernel's log. The service class is compared as
    // well as the function number, so a request of another class with the same number is left out.
    if (c.slot == -1 && c.serviceClass == VIZEZ_CLASS_OBJECT && c.function == function) {
      out.push_back(c);
    }
  }
  return out;
}

// A failed size check does not stop the test, so the copy takes the smaller of the two sizes; a
// short block leaves the rest of the result zero. Block has to be trivially copyable, as its bytes
// are written with memcpy.
template <typename Block>
Block BlockOf(const fake::GateCall& call) {
  Block block{};
  EXPECT_EQ(call.block.size(), sizeof block);
  std::memcpy(&block, call.block.data(), std::min(call.block.size(), sizeof block));
  return block;
}

// Asks for heap and gives it back; returns the size the kernel was asked for.
uintptr_t HeapRequestFor(uint32_t size) {
  void* address = nullptr;
  uint32_t granted = 0;
  EXPECT_EQ(GrowHeap(size, &address, &granted), 0);
  // The growth must be the newest entry in the log, so nothing may reach the kernel between
  // GrowHeap and this line. The entry is copied because the release below makes another kernel
  // call before args[0] is read again.
  const fake::GateCall grow = Kernel().Calls().back();
  EXPECT_EQ(grow.slot, VIZEZ_SLOT_HEAP_GROW);
  EXPECT_EQ(granted, grow.args[0]);
  // A release has to name the block as it was granted, hence granted and not size: asking for 100
  // with a minimum of 65536 yields a block of 65536.
  VIZEZ::HeapRelease(address, granted);
  return grow.args[0];
}

TEST(RuntimePrologue, RegistersTheEightRowsThenMakesRequest14AndExits) {
  Kernel().Reset();
  const fake::Delivery run = Kernel().RunPrologue(&VizezImagePrologue, 65536);

  EXPECT_EQ(run.end, EntryEnd::kExitPrologue);
  const auto registrations = DirectCalls(VIZEZ_FN_REGISTER_ENTRY_TABLE);
  const auto notes = DirectCalls(VIZEZ_FN_STARTUP_NOTE);
  ASSERT_EQ(registrations.size(), 1u);
  ASSERT_EQ(notes.size(), 1u);
  const auto reg = BlockOf<VizezRegisterEntryTableBlock>(registrations[0]);
  // Four lifecycle rows plus the image's rows 4 to 7; the terminator is not counted.
  EXPECT_EQ(reg.count, 8u);
  EXPECT_EQ(reg.table, EntryTable);
  // Success is result 0, yet the logged block holds 1: the log shows the block as it was sent,
  // with the result preset to non-zero, so a request that nobody answers reads as a failure.
  EXPECT_EQ(reg.result, 1);
  const auto note = BlockOf<VizezStartupNoteBlock>(notes[0]);
  EXPECT_EQ(note.constant, 13u);
  EXPECT_EQ(note.count, 8u);
  EXPECT_EQ(note.result, 1);
  // Registration comes first.
  const auto& calls = Kernel().Calls();
  // Gives the index of the first match, or the size of the log when there is none, so a missing
  // registration also fails the less-than check below.
  const auto at = [&](uint32_t fn) {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].slot == -1 && calls[i].function == fn) return i;
    }
    return calls.size();
  };
  EXPECT_LT(at(VIZEZ_FN_REGISTER_ENTRY_TABLE), at(VIZEZ_FN_STARTUP_NOTE));
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_EXIT_PROLOGUE), 1);
}

TEST(RuntimePrologue, SkipsRequest14WhenTheRegistrationFails) {
  Kernel().Reset();
  Kernel().FailRegisterEntryTable(true);
  const fake::Delivery run = Kernel().RunPrologue(&VizezImagePrologue, 16384);

  EXPECT_EQ(run.end, EntryEnd::kExitPrologue);
  EXPECT_EQ(DirectCalls(VIZEZ_FN_REGISTER_ENTRY_TABLE).size(), 1u);
  EXPECT_TRUE(DirectCalls(VIZEZ_FN_STARTUP_NOTE).empty());
  // A refused registration is silent: the prologue neither prints nor sends anything, and still
  // leaves through ExitPrologue.
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
  EXPECT_TRUE(Kernel().Messages().empty());
}

TEST(RuntimePrologue, TakesTheMinimumHeapExtensionFromTheStartupBlock) {
  Kernel().RunPrologue(&VizezImagePrologue, 65536);
  EXPECT_EQ(minimumHeapExtension, 65536u);
  // The request is the larger of the size and the minimum: 100 is raised to 65536, while 70000
  // passes through without rounding.
  EXPECT_EQ(HeapRequestFor(100), 65536u);
  EXPECT_EQ(HeapRequestFor(70000), 70000u);
}

TEST(RuntimeImageKit, TheImageCarriesTheGateLayoutAndTheKitVersion) {
  // Written out by hand: a host reads these bytes from the file.
  Bytes expected = {'V', 'Z', 'I', 'M', 'A', 'G', 'E', 0, 1, 0, 0, 0, 0, 0, 0, 0};
  const Bytes version(VIZEZ_KIT_VERSION, VIZEZ_KIT_VERSION + std::strlen(VIZEZ_KIT_VERSION));
  expected.insert(expected.end(), version.begin(), version.end());
  // The version text starts at byte 16 and is padded with zeros to 40, which leaves it 24 bytes;
  // resize would cut a longer text here.
  expected.resize(40, 0);
  EXPECT_EQ(fake::BytesOf(VizezImageKit), expected);
  EXPECT_EQ(VIZEZ_GATE_LAYOUT_VERSION, 1u) << "a new layout: change the bytes above with it";
}

// Needs minimumHeapExtension at its initial value. A prologue run earlier in the same process,
// with nothing restoring the variable, would leave its own number there, such as 65536.
TEST(RuntimeHeap, WithoutAPrologueTheHeapGrowsByAtLeast16384) {
  EXPECT_EQ(minimumHeapExtension, 16384u);
  EXPECT_EQ(HeapRequestFor(1), 16384u);
  EXPECT_EQ(HeapRequestFor(16385), 16385u);
}

TEST(RuntimeEntryTable, FindEntryScansUpToTheTerminator) {
  struct Case {
    int32_t selector;
    EntryFunction expected;
  };
  const Case cases[] = {
      {0, &EntryInit}, {1, &EntryStart}, {2, &EntryStop}, {3, &EntryDestroy}, {4, &EntryRow4},
      {7, &EntryRow7}, {-1, nullptr},    {8, nullptr},    {-2, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindEntry(c.selector), c.expected) << "selector " << c.selector;
  }
  EXPECT_EQ(CountEntryRows(), 8u);
  // The terminator has an entry of its own, so a scan that compared selectors before testing for
  // the end would return ObjectPrologue for -1 instead of null.
  EXPECT_EQ(EntryTable[8].selector, -1);
  EXPECT_EQ(EntryTable[8].entry, &ObjectPrologue);
}

TEST(RuntimeConstruction, GuardFirstThenTheApplicationObjectThenTheTable) {
  const ConstructionSnapshot& seen = SnapshotAtConstruction();
  ASSERT_FALSE(seen.calls.empty());
  EXPECT_EQ(seen.calls.front().slot, VIZEZ_SLOT_STARTUP_GUARD_ENTER);
  EXPECT_EQ(seen.calls.front().args[0], 0u);
  EXPECT_EQ(seen.calls.back().slot, VIZEZ_SLOT_GET_SELF_OID) << "the OObject part came first";
  // Building the guard, the proxies and the application sent nothing.
  EXPECT_EQ(seen.messages, 0u);
  // A call that waits is refused with kErrWrongContext during static construction, so the proxies
  // must put off their look-up until first use; that is why serviceManager has no OID below.
  for (const fake::GateCall& c : seen.calls) {
    EXPECT_NE(c.slot, VIZEZ_SLOT_FIND_OBJECT);
    EXPECT_NE(c.slot, VIZEZ_SLOT_CALL);
  }
  // The table is filled after the application object is built, so its constructor cannot find row
  // 0 yet; by the time a test runs, the same look-up succeeds.
  EXPECT_FALSE(seen.entryTableFilled);
  EXPECT_EQ(FindEntry(0), &EntryInit);
  EXPECT_EQ(applicationObject.Oid(), fake::FakeKernel::kDefaultSelfOID);
  EXPECT_EQ(serviceManager.Oid(), kNoOID);
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(objectManager.Target(), (ServiceEntry{kNoOID, kNoSelector}));
}

TEST(RuntimeLifecycle, AnObjectThatOverridesNothingRepliesTwoZeroToAllFour) {
  const OID sm = Kernel().AddObject("OServiceManager");
  Kernel().RunPrologue(&VizezImagePrologue, 16384);
  for (Selector selector = 0; selector <= 3; ++selector) {
    // Clears the log so that each pass counts its own messages only. The registered table and the
    // service manager's object have to outlive the reset, since the delivery below relies on both.
    Kernel().Reset();
    const fake::Delivery d = Kernel().DeliverTo(selector, Words({0, 0, 0}));
    EXPECT_EQ(d.end, EntryEnd::kExitEntry) << "selector " << selector;
    ASSERT_EQ(d.replies.size(), 1u) << "selector " << selector;
    EXPECT_EQ(d.replies[0], Words({2, 0})) << "selector " << selector;
    // Only destruction talks to the service manager: to drop our entries.
    const auto toSm = Kernel().MessagesTo(sm, 5);
    if (selector == 3) {
      ASSERT_EQ(toSm.size(), 1u);
      EXPECT_EQ(toSm[0].bytes, Words({4, fake::FakeKernel::kDefaultSelfOID}));
    } else {
      EXPECT_TRUE(toSm.empty()) << "selector " << selector;
    }
  }
}

// Lets a test choose what OnDestroy returns, while HandleDestroy, inherited from OObject, does the
// clean-up and sends the reply.
class DestroyingObject : public OObject {
 public:
  explicit DestroyingObject(OStatus status) : status_(status) {}
  OStatus OnDestroy(const LifecycleEvent&) override { return status_; }

 private:
  OStatus status_;
};

// The clean-up's outcome never reaches the reply. With OnDestroy 0 and a Call that returns -4 the
// reply is still {2, 0}; with OnDestroy 7 it is {2, 7}, and -1 travels as 0xFFFFFFFF.
TEST(RuntimeLifecycle, DestroyCleansUpWhateverOnDestroyReturnedAndRepliesItsStatus) {
  struct Case {
    OStatus onDestroy;
    int32_t cleanUpCall;  // what the kernel's Call to the service manager returns
    Bytes cleanUpReply;
  };
  const Case cases[] = {
      {7, 0, Words({2, 0})},
      {-1, 0, Words({2, 0})},
      {0, -4, {}},             // the clean-up fails in the kernel
      {0, 0, Words({2, 13})},  // the service manager refuses
  };
  const OID sm = Kernel().AddObject("OServiceManager");
  for (const Case& c : cases) {
    Kernel().Reset();
    Kernel().OnCall(sm, 5, fake::CallReply{c.cleanUpReply, c.cleanUpCall});
    // The lambda below captures nothing and so reaches the object through a static pointer. It is
    // set anew in each pass, because local dies at the end of the loop body.
    static DestroyingObject* object = nullptr;
    DestroyingObject local(c.onDestroy);
    object = &local;
    const fake::Delivery d = Kernel().Deliver(
        [](void* message) {
          // HandleDestroy sends the one reply itself; the entry then has only to end.
          object->HandleDestroy(LifecycleEvent::FromMessage(message));
          VIZEZ::ExitEntry();
        },
        Words({0, 0, 0}));

    const auto toSm = Kernel().MessagesTo(sm, 5);
    ASSERT_EQ(toSm.size(), 1u);
    EXPECT_EQ(toSm[0].bytes, Words({4, local.Oid()}));
    ASSERT_EQ(d.replies.size(), 1u);
    EXPECT_EQ(d.replies[0], Words({2, static_cast<uint32_t>(c.onDestroy)}))
        << "OnDestroy " << c.onDestroy << ", clean-up " << c.cleanUpCall;
  }
}

TEST(RuntimeLifecycle, EventComesFromTheMessageAndAnEmptyPayloadIsNull) {
  struct Case {
    Bytes message;
    uint32_t argument;
    uint32_t size;
    bool payload;
  };
  // The argument is read at byte 4, the payload size at byte 8 and the payload starts at byte 12.
  // In the first case a byte follows the header, but size 0 still gives a null payload. The last
  // shows that the size word is reported as it stands.
  const Case cases[] = {
      {{0xEE, 0xEE, 0xEE, 0xEE, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0x5A}, 0x11223344, 0, false},
      {{0, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}, 9, 3, true},
      {{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}, 0x80000000, 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    // One byte in, so the words are not aligned.
    Bytes buffer(1 + c.message.size() + 16, 0);
    std::memcpy(buffer.data() + 1, c.message.data(), c.message.size());
    const LifecycleEvent event = LifecycleEvent::FromMessage(buffer.data() + 1);
    EXPECT_EQ(event.Argument(), c.argument);
    EXPECT_EQ(event.PayloadSize(), c.size);
    EXPECT_EQ(event.Payload(), c.payload ? buffer.data() + 1 + 12 : nullptr);
  }
  const LifecycleEvent none = LifecycleEvent::FromMessage(nullptr);
  EXPECT_EQ(none.PayloadSize(), 0u);
  EXPECT_EQ(none.Payload(), nullptr);
}

TEST(RuntimeLifecycle, MessageRecordMatchesItsBytes) {
  // Twelve bytes without padding, each word little-endian, so the record can be laid directly over
  // a message.
  const LifecycleMessage message{0xAABBCCDD, 0x01020304, 0x10};
  EXPECT_EQ(fake::BytesOf(message),
            Bytes({0xDD, 0xCC, 0xBB, 0xAA, 0x04, 0x03, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00}));
}

TEST(RuntimeApplicationRows, AMessageBeforeTheHandlerExistsEndsTheEntryUnanswered) {
  Kernel().RunPrologue(&VizezImagePrologue, 16384);
  Kernel().Reset();
  const fake::Delivery early = Kernel().DeliverTo(4, Words({6, 1, 2, 3}));
  EXPECT_EQ(early.end, EntryEnd::kExitEntry);
  EXPECT_TRUE(early.replies.empty());
  EXPECT_TRUE(Kernel().Messages().empty());

  // The handler lives on this stack frame, so rowHandler must be null again before the test ends.
  // The checks in between are EXPECTs, which do not return early and skip that.
  RowHandler handler;
  rowHandler = &handler;
  const fake::Delivery later = Kernel().DeliverTo(4, Words({6, 1, 2, 3}));
  EXPECT_EQ(later.end, EntryEnd::kExitEntry);
  EXPECT_EQ(handler.delivered, 1);
  rowHandler = nullptr;
}

TEST(RuntimeServiceEntries, RegisterServiceEntryForwardsToTheServiceManager) {
  const OID sm = Kernel().AddObject("OServiceManager");
  // The second word of the reply, 5, is the status that RegisterServiceEntry hands back unchanged.
  Kernel().OnCall(sm, 4, fake::CallReply{Words({2, 5}), 0});

  EXPECT_EQ(OObject::RegisterServiceEntry({applicationObject.Oid(), 6}, "A.B.C.O"), 5);

  const auto sent = Kernel().MessagesTo(sm, 4);
  ASSERT_EQ(sent.size(), 1u);
  // Twelve bytes of words (9, the OID, the selector) and 128 for the name. This is an ASSERT
  // because the reads below depend on the size.
  ASSERT_EQ(sent[0].bytes.size(), 140u);
  EXPECT_EQ(fake::WordAt(sent[0].bytes, 0), 9u);
  EXPECT_EQ(fake::WordAt(sent[0].bytes, 4), applicationObject.Oid());
  EXPECT_EQ(fake::WordAt(sent[0].bytes, 8), 6u);
  EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].bytes.data() + 12), "A.B.C.O");
}

}  // namespace
