// One table of gate-argument cases run against the host kernel and against
// the unit tests' fake kernel: an object tested on the fake meets the same
// statuses and region semantics when it runs on the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "testkit/fake_kernel.h"
#include "tests/host/host_test_support.h"
#include "wire/kernel_gate.h"

namespace hosttest {
namespace {

using namespace vizez;  // the status names read best unqualified here

// The gate as a case sees it, whichever kernel is behind it.
struct Gate {
  // The slot number comes first, then six integer arguments: a case casts pointers with A() and
  // passes 0 for arguments it does not use.
  std::function<int32_t(int slot, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)>
      slot;
  // Inputs and outputs travel in the block, whose own result field some cases check beside, or
  // instead of, the returned status.
  std::function<int32_t(uint32_t serviceClass, uint32_t function, void* block)> direct;
  OID self = kNoOID;
  Selector selfEntry = 0;  // an entry the caller has
};

// Cases run inside a native object's entry, through the exported gate table.
class HostKernelUnderTest {
 public:
  HostKernelUnderTest() : kernel_(host::KernelOptions{host::ClockMode::kVirtual, 0}) {
    // Many cases provoke refusals on purpose, so the kernel's diagnostic text is dropped rather
    // than mixed into the test output.
    kernel_.SetDiagnostics([](std::string_view) {});
    auto driver = std::make_unique<ScriptObject>();
    // The raw pointer is taken before the move, because AddNative takes over the object and leaves
    // the unique_ptr empty.
    driver_ = driver.get();
    EXPECT_NE(kernel_.AddNative(std::move(driver)), kNoOID);
  }

  // Sets the case as the driver's script, queues a message that starts it, and runs the kernel so
  // that the case executes inside the driver's entry. The status stays 1 if the script never ran.
  int32_t Run(const std::function<int32_t(const Gate&)>& act) {
    int32_t status = 1;
    // The script refers to this call's locals, so it may run only during kernel_.Run() below. The
    // next Run puts in a new script before it sends its message.
    driver_->script = [&](ScriptObject& d) {
      const VizezKernelGate& table = *VizezKernelGateTable();
      Gate gate;
      gate.slot = [&table](int n, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                           uintptr_t a4,
                           uintptr_t a5) { return table.slot[n](a0, a1, a2, a3, a4, a5); };
      gate.direct = table.direct;
      gate.self = d.Oid();
      // This is the entry the case is running in, so a well-formed Call to self and selfEntry
      // targets an object that is busy with this very message.
      gate.selfEntry = ScriptObject::kRun;
      status = act(gate);
    };
    // Sending only queues the message; the script runs in kernel_.Run(), so status is not
    // meaningful before that returns.
    EXPECT_EQ(kernel_.SendFromKernel(driver_->Oid(), ScriptObject::kRun, nullptr, 0), 0);
    kernel_.Run();
    return status;
  }

 private:
  host::Kernel kernel_;
  // Borrowed: kernel_ owns the object, so the pointer is good for as long as kernel_ lives.
  ScriptObject* driver_ = nullptr;
};

// Cases call the fake's gate functions from the test itself.
class FakeKernelUnderTest {
 public:
  // The fake is reached through one shared accessor, so state left by an earlier test has to be
  // cleared here. It happens once per table, not between cases.
  FakeKernelUnderTest() { fake::Kernel().Reset(); }

  // Calls the case directly, with no message and no scheduling, so the status is simply what the
  // case returns.
  int32_t Run(const std::function<int32_t(const Gate&)>& act) {
    Gate gate;
    gate.slot = [](int n, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                   uintptr_t a5) { return fake::Kernel().Slot(n, a0, a1, a2, a3, a4, a5); };
    gate.direct = [](uint32_t serviceClass, uint32_t function, void* block) {
      return fake::Kernel().Direct(serviceClass, function, block);
    };
    gate.self = fake::Kernel().SelfOID();
    // The same selector as on the host, so that a case passes equal arguments to both kernels.
    gate.selfEntry = ScriptObject::kRun;
    return act(gate);
  }
};

// Gate arguments are plain integers, so each pointer, including a string literal that decays to
// one, is cast here.
template <typename T>
uintptr_t A(T* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}

// A region of the caller's own: its ID and the creator's mapping.
struct OwnRegion {
  uint32_t id = 0;
  void* address = nullptr;
};
// A failed creation is recorded by EXPECT_EQ but does not stop the case, which then goes on with
// the ID 0 and the null address that OwnRegion starts with. The caller does not have to delete the
// region; most cases leave it in the kernel.
OwnRegion NewRegion(const Gate& g, uint32_t size = 100) {
  OwnRegion r;
  EXPECT_EQ(g.slot(VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION, size, 2, A(&r.id), A(&r.address), 0, 0),
            kOk);
  return r;
}

// A status that no kernel answers: a case returns it when what it checks
// beside the status did not hold.
constexpr int32_t kMismatch = 99;

struct Case {
  // Printed when the status differs, to tell which row of the table failed.
  const char* what;
  std::function<int32_t(const Gate&)> act;
  int32_t expected;
};

// The rows run in this order on one kernel, so regions and heap memory left by earlier rows are
// still there for later ones. A row should create what it needs and not count on an empty kernel.
const Case kCases[] = {
    {"find with a null name",
     [](const Gate& g) {
       OID oid;
       return g.slot(VIZEZ_SLOT_FIND_OBJECT, 0, A(&oid), 0, 0, 0, 0);
     },
     kErrBadArgument},
    {"find an unknown name",
     [](const Gate& g) {
       OID oid;
       return g.slot(VIZEZ_SLOT_FIND_OBJECT, A("nobody"), A(&oid), 0, 0, 0, 0);
     },
     kErrNotFound},
    {"self OID into null",
     [](const Gate& g) { return g.slot(VIZEZ_SLOT_GET_SELF_OID, 0, 0, 0, 0, 0, 0); },
     kErrBadArgument},
    {"self OID",
     [](const Gate& g) {
       // Starting from kNoOID exposes a kernel that answers kOk without writing the OID: the
       // comparison then fails and gives kMismatch.
       OID oid = kNoOID;
       const int32_t status = g.slot(VIZEZ_SLOT_GET_SELF_OID, A(&oid), 0, 0, 0, 0, 0);
       return oid == g.self ? status : kMismatch;
     },
     kOk},
    {"call to an unknown OID",
     [](const Gate& g) {
       uint8_t buffer[8] = {};
       return g.slot(VIZEZ_SLOT_CALL, 0x7777, 4, A(buffer), 4, A(buffer), 8);
     },
     kErrUnknownObject},
    {"call with an OID over 32 bits",
     [](const Gate& g) {
       // The low 32 bits are the caller's valid OID. A kernel that cut the argument to 32 bits
       // would see a call to oneself and answer kErrDeadlock, so the expected status proves that
       // the high bit is checked.
       return g.slot(VIZEZ_SLOT_CALL, (uintptr_t{1} << 32) | g.self, g.selfEntry, 0, 0, 0, 0);
     },
     kErrBadArgument},
    {"call with a null request and a size",
     [](const Gate& g) {
       uint8_t buffer[8] = {};
       // The target is the caller itself, so the bad pointer must be found before the self-call
       // check; otherwise the answer would be kErrDeadlock.
       return g.slot(VIZEZ_SLOT_CALL, g.self, g.selfEntry, 0, 4, A(buffer), 8);
     },
     kErrBadArgument},
    {"call with a null reply buffer and a size",
     [](const Gate& g) {
       uint8_t buffer[8] = {};
       // As above, but the request is good and only the reply buffer is null with a size of 8.
       return g.slot(VIZEZ_SLOT_CALL, g.self, g.selfEntry, A(buffer), 4, 0, 8);
     },
     kErrBadArgument},
    {"call to oneself",
     [](const Gate& g) { return g.slot(VIZEZ_SLOT_CALL, g.self, g.selfEntry, 0, 0, 0, 0); },
     kErrDeadlock},
    {"send over the largest message",
     [](const Gate& g) {
       // One byte over the limit, and static so that a buffer of this size does not lie on the
       // stack of the entry running the case.
       static uint8_t big[kMaxMessageSize + 1];
       return g.slot(VIZEZ_SLOT_SEND, g.self, g.selfEntry, A(big), sizeof big, 0, 0);
     },
     kErrMessageTooLarge},
    {"send with a size over 32 bits",
     [](const Gate& g) {
       uint8_t buffer[8] = {};
       // Cut to 32 bits, this size would be 0 and the send would pass for an empty message, so the
       // check must be made on the full width.
       return g.slot(VIZEZ_SLOT_SEND, g.self, g.selfEntry, A(buffer), uintptr_t{1} << 32, 0, 0);
     },
     kErrBadArgument},
    {"send with a reply entry into null",
     [](const Gate& g) {
       uint8_t buffer[8] = {};
       return g.slot(VIZEZ_SLOT_SEND_WITH_REPLY_ENTRY, g.self, g.selfEntry, A(buffer), 4, 0, 0);
     },
     kErrBadArgument},

    {"new region of 0 bytes",
     [](const Gate& g) {
       uint32_t id;
       void* at;
       return g.slot(VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION, 0, 2, A(&id), A(&at), 0, 0);
     },
     kErrBadArgument},
    {"new region over the largest",
     [](const Gate& g) {
       uint32_t id;
       void* at;
       // One byte past 64 MiB: (64 << 20) + 1 = 67108865.
       return g.slot(VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION, (64u << 20) + 1, 2, A(&id), A(&at), 0, 0);
     },
     kErrBadArgument},
    {"new region with a constant other than 2",
     [](const Gate& g) {
       uint32_t id;
       void* at;
       return g.slot(VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION, 64, 3, A(&id), A(&at), 0, 0);
     },
     kErrBadArgument},
    {"new region into null",
     [](const Gate& g) { return g.slot(VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION, 64, 2, 0, 0, 0, 0); },
     kErrBadArgument},
    {"allow an unknown region",
     [](const Gate& g) {
       // 0x7FFFFFF serves throughout the table as a region ID that was never handed out.
       return g.slot(VIZEZ_SLOT_ALLOW_TO_ATTACH_MEMORY_REGION, 0x7FFFFFF, 1, 0, 0, 0, 0);
     },
     kErrUnknownRegion},
    {"allow with mode 3",
     [](const Gate& g) {
       // The region is real, so the refusal is about the mode and not about an unknown ID.
       return g.slot(VIZEZ_SLOT_ALLOW_TO_ATTACH_MEMORY_REGION, NewRegion(g).id, 3, 0, 0, 0, 0);
     },
     kErrBadArgument},
    {"attach one's own region: the creator's mapping",
     [](const Gate& g) {
       const OwnRegion r = NewRegion(g);
       void* at = nullptr;
       const int32_t status = g.slot(VIZEZ_SLOT_ATTACH_MEMORY_REGION, r.id, 1, A(&at), 0, 0, 0);
       // The creator gets back the address it received at creation; a second mapping elsewhere
       // would give kMismatch even with a kOk status.
       return at == r.address ? status : kMismatch;
     },
     kOk},
    {"attach with a constant other than 1",
     [](const Gate& g) {
       void* at;
       return g.slot(VIZEZ_SLOT_ATTACH_MEMORY_REGION, NewRegion(g).id, 2, A(&at), 0, 0, 0);
     },
     kErrBadArgument},
    {"attach into null",
     [](const Gate& g) {
       return g.slot(VIZEZ_SLOT_ATTACH_MEMORY_REGION, NewRegion(g).id, 1, 0, 0, 0, 0);
     },
     kErrBadArgument},
    {"attach an unknown region",
     [](const Gate& g) {
       void* at;
       return g.slot(VIZEZ_SLOT_ATTACH_MEMORY_REGION, 0x7FFFFFF, 1, A(&at), 0, 0, 0);
     },
     kErrUnknownRegion},
    {"detach one's own region never attached",
     [](const Gate& g) {
       return g.slot(VIZEZ_SLOT_DETACH_MEMORY_REGION, NewRegion(g).id, 0, 0, 0, 0, 0);
     },
     kOk},
    {"detach one's own region twice after one attach",
     [](const Gate& g) {
       const OwnRegion r = NewRegion(g);
       void* at;
       g.slot(VIZEZ_SLOT_ATTACH_MEMORY_REGION, r.id, 1, A(&at), 0, 0, 0);
       g.slot(VIZEZ_SLOT_DETACH_MEMORY_REGION, r.id, 0, 0, 0, 0, 0);
       // The second detach has no attach left to match, yet the creator still gets kOk.
       return g.slot(VIZEZ_SLOT_DETACH_MEMORY_REGION, r.id, 0, 0, 0, 0, 0);
     },
     kOk},
    {"detach an unknown region",
     [](const Gate& g) {
       return g.slot(VIZEZ_SLOT_DETACH_MEMORY_REGION, 0x7FFFFFF, 0, 0, 0, 0, 0);
     },
     kErrUnknownRegion},
    {"delete an unknown region",
     [](const Gate& g) {
       return g.slot(VIZEZ_SLOT_DELETE_SHARED_MEMORY_REGION, 0x7FFFFFF, 0, 0, 0, 0, 0);
     },
     kErrUnknownRegion},
    {"attach a region one has deleted",
     [](const Gate& g) {
       const OwnRegion r = NewRegion(g);
       g.slot(VIZEZ_SLOT_DELETE_SHARED_MEMORY_REGION, r.id, 0, 0, 0, 0, 0);
       void* at;
       return g.slot(VIZEZ_SLOT_ATTACH_MEMORY_REGION, r.id, 1, A(&at), 0, 0, 0);
     },
     kErrUnknownRegion},
    {"delete a region twice",
     [](const Gate& g) {
       const OwnRegion r = NewRegion(g);
       g.slot(VIZEZ_SLOT_DELETE_SHARED_MEMORY_REGION, r.id, 0, 0, 0, 0, 0);
       return g.slot(VIZEZ_SLOT_DELETE_SHARED_MEMORY_REGION, r.id, 0, 0, 0, 0, 0);
     },
     kErrUnknownRegion},
    {"detach a region one has deleted",
     [](const Gate& g) {
       const OwnRegion r = NewRegion(g);
       g.slot(VIZEZ_SLOT_DELETE_SHARED_MEMORY_REGION, r.id, 0, 0, 0, 0, 0);
       // Detach differs from attach and delete here: those answer kErrUnknownRegion once the
       // region is deleted, while its creator's detach still gets kOk. An ID that never existed is
       // refused by detach too.
       return g.slot(VIZEZ_SLOT_DETACH_MEMORY_REGION, r.id, 0, 0, 0, 0, 0);
     },
     kOk},
    {"size of one's own region: whole pages",
     [](const Gate& g) {
       // The size starts at 0 and the result at 1, so a field the kernel does not fill in fails
       // the check below.
       VizezRegionSizeBlock block{NewRegion(g, 100).id, 0, 1};
       const int32_t status = g.direct(VIZEZ_CLASS_HOST, VIZEZ_FN_HOST_REGION_SIZE, &block);
       // The page size is read at run time because it varies by machine. The 100 bytes asked for
       // round up to one page, for example 4096.
       const auto page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
       return block.size == page && block.result == status ? status : kMismatch;
     },
     kOk},
    {"size of an unknown region",
     [](const Gate& g) {
       VizezRegionSizeBlock block{0x7FFFFFF, 0, 1};
       // The returned status is ignored on purpose: this case checks that the error also reaches
       // the block.
       g.direct(VIZEZ_CLASS_HOST, VIZEZ_FN_HOST_REGION_SIZE, &block);
       return block.result;
     },
     kErrUnknownRegion},

    {"heap grow of 0 bytes",
     [](const Gate& g) {
       void* at;
       return g.slot(VIZEZ_SLOT_HEAP_GROW, 0, A(&at), 0, 0, 0, 0);
     },
     kErrBadArgument},
    {"heap grow into null",
     [](const Gate& g) { return g.slot(VIZEZ_SLOT_HEAP_GROW, 64, 0, 0, 0, 0, 0); },
     kErrBadArgument},
    {"heap release of memory never granted",
     [](const Gate& g) {
       // Valid memory of the program, but not obtained through HEAP_GROW, so the kernel has no
       // grant to match it with.
       static char buffer[4096];
       return g.slot(VIZEZ_SLOT_HEAP_RELEASE, A(buffer), sizeof buffer, 0, 0, 0, 0);
     },
     kErrBadArgument},
    {"heap release of another length",
     [](const Gate& g) {
       void* at = nullptr;
       g.slot(VIZEZ_SLOT_HEAP_GROW, 10000, A(&at), 0, 0, 0, 0);
       // The lengths differ in whole pages too: with 4096-byte pages, 10000 takes 3 and 100000
       // takes 25. The release is therefore wrong even for a kernel that compares rounded lengths.
       return g.slot(VIZEZ_SLOT_HEAP_RELEASE, A(at), 100000, 0, 0, 0, 0);
     },
     kErrBadArgument},
    {"heap release as granted, then again",
     [](const Gate& g) {
       void* at = nullptr;
       g.slot(VIZEZ_SLOT_HEAP_GROW, 10000, A(&at), 0, 0, 0, 0);
       // Writes the last byte granted, index 9999 of 10000, to show that the memory is usable to
       // its end.
       static_cast<char*>(at)[9999] = 1;
       // The first release must succeed. Without this check, a kernel that refused both would
       // still return the expected kErrBadArgument.
       if (g.slot(VIZEZ_SLOT_HEAP_RELEASE, A(at), 10000, 0, 0, 0, 0) != kOk) return kMismatch;
       return g.slot(VIZEZ_SLOT_HEAP_RELEASE, A(at), 10000, 0, 0, 0, 0);
     },
     kErrBadArgument},
    {"page size into null",
     [](const Gate& g) { return g.slot(VIZEZ_SLOT_PAGE_SIZE, 0, 0, 0, 0, 0, 0); }, kErrBadArgument},

    {"direct request without a block",
     [](const Gate& g) { return g.direct(VIZEZ_CLASS_CONSOLE, VIZEZ_FN_CONSOLE_WRITE, nullptr); },
     kErrBadArgument},
    {"unknown direct request: its block is left alone",
     [](const Gate& g) {
       uint32_t block[4] = {7, 7, 7, 7};
       const int32_t status = g.direct(VIZEZ_CLASS_HOST, 99, block);
       // The first and last words stand for the whole block; a change to either turns the status
       // into kMismatch.
       return block[0] == 7 && block[3] == 7 ? status : kMismatch;
     },
     kErrUnknownRequest},
    {"console write to stream 1",
     [](const Gate& g) {
       char text[] = "x";
       // The result starts at 7, so a kernel that refuses without writing to the block does not
       // pass.
       VizezConsoleBlock block{1, text, 1, 7};
       g.direct(VIZEZ_CLASS_CONSOLE, VIZEZ_FN_CONSOLE_WRITE, &block);
       return block.result;
     },
     kErrBadArgument},
    {"console write from null with a length",
     [](const Gate& g) {
       VizezConsoleBlock block{0, nullptr, 4, 7};
       const int32_t status = g.direct(VIZEZ_CLASS_CONSOLE, VIZEZ_FN_CONSOLE_WRITE, &block);
       // The refusal must be reported the same way twice, in the block and as the returned value.
       return block.result == status ? status : kMismatch;
     },
     kErrBadArgument},
    {"message size of a buffer that was not delivered",
     [](const Gate& g) {
       static uint8_t buffer[16];
       VizezMessageSizeBlock block{buffer, 0, 1};
       g.direct(VIZEZ_CLASS_HOST, VIZEZ_FN_HOST_MESSAGE_SIZE, &block);
       return block.result;
     },
     kErrNotFound},
};

// The fixture is empty because the test body creates its own kernel from the type parameter.
template <typename K>
class GateConformanceTest : public ::testing::Test {};

using Kernels = ::testing::Types<HostKernelUnderTest, FakeKernelUnderTest>;
class KernelNames {
 public:
  template <typename K>
  static std::string GetName(int) {
    // Every type other than the host one is named FakeKernel, so a third type in Kernels needs its
    // own branch here.
    return std::is_same_v<K, HostKernelUnderTest> ? "HostKernel" : "FakeKernel";
  }
};
TYPED_TEST_SUITE(GateConformanceTest, Kernels, KernelNames);

TYPED_TEST(GateConformanceTest, AnswersEachCaseWithTheSameStatus) {
  // One kernel serves the whole table, so its state carries over from case to case.
  TypeParam kernel;
  for (const Case& c : kCases) {
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, so one run shows
    // every row that differs.
    EXPECT_EQ(kernel.Run(c.act), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace hosttest
