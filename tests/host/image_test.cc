// The kernel with test images built on the object's runtime: separate
// globals, messages with exact bytes, shared memory, failures and deadlock.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/host/host_test_support.h"
#include "tests/host/images/test_protocol.h"

namespace hosttest {
namespace {

using host::kErrBadArgument;
using host::kErrDeadlock;
using host::kErrNoReply;
using host::kErrNotFound;
using host::kErrNotPermitted;
using host::kErrObjectDead;
using host::kErrUnknownRegion;

// OIDs in the order the fixture makes the objects.
constexpr OID kAlpha = 0x00010002;
// The fixture's constructor adds the driver first, which takes 0x00010001, so the two images
// loaded next get these values; SetUp asserts both. BootTickerAlphaBeta adds its ticker before the
// images to keep the same numbering.
constexpr OID kBeta = 0x00010003;

// Puts a four-byte count, in the machine's byte order, before the payload: on a little-endian
// machine Sized({9, 8}) is 2, 0, 0, 0, 9, 8.
Bytes Sized(const Bytes& payload) {
  // Sized by hand: g++ 12 sees a false overflow in vector::insert here.
  Bytes bytes(4 + payload.size());
  const auto size = static_cast<uint32_t>(payload.size());
  std::memcpy(bytes.data(), &size, 4);
  // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!payload.empty()) std::memcpy(bytes.data() + 4, payload.data(), payload.size());
  return bytes;
}

// Builds the request that makes one image call or send to another, which it finds by name. The
// payload must fit RelayRequest's payload array, since nothing here checks its size.
Bytes Relay(testobj::RelayOp op, const char* target, Selector selector, const Bytes& payload) {
  testobj::RelayRequest request{};
  request.op = op;
  // The last byte is never written and stays zero from the value-initialisation, so a name that is
  // too long is cut but still terminated.
  std::strncpy(request.target, target, sizeof request.target - 1);
  request.selector = selector;
  request.size = static_cast<uint32_t>(payload.size());
  if (!payload.empty()) std::memcpy(request.payload, payload.data(), payload.size());
  // Only the header and the used part of the payload travel, so kRelayHeader has to equal the
  // offset of the payload in RelayRequest.
  Bytes bytes(testobj::kRelayHeader + payload.size());
  std::memcpy(bytes.data(), &request, bytes.size());
  return bytes;
}

// The range must lie within bytes, as nothing checks it; the default reply of 64 bytes covers the
// slices taken in these tests.
Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The permissions column of the mapping that starts at address.
std::string PermissionsAt(uintptr_t address) {
  // The images are loaded into the test's own process, so its own map lists the mappings of every
  // object.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range;
    std::string perms;
    fields >> range >> perms;
    // A line starts with a range such as 7f00-8f00 in hexadecimal. Only its start is compared, so
    // an address in the middle of a mapping finds nothing.
    if (std::stoull(range.substr(0, range.find('-')), nullptr, 16) == address) return perms;
  }
  // No mapping starts there; the empty string then fails any comparison with real permissions.
  return "";
}

// Joins two words, the low one first. The high word is widened before the shift, because shifting
// a 32-bit value by 32 is undefined.
uintptr_t AddressFrom(const Bytes& reply, size_t offset) {
  return static_cast<uintptr_t>(WordAt(reply, offset)) |
         (static_cast<uintptr_t>(WordAt(reply, offset + 4)) << 32);
}

// Gives each test a fresh kernel with the driver, alpha and beta. Only the prologues have run: no
// lifecycle request has been sent to the images.
class ImageTest : public HostTest {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests may rely on both OIDs and
  // both entry tables.
  void SetUp() override {
    ASSERT_EQ(Load("testobj_alpha.so", "alpha"), kAlpha);
    ASSERT_EQ(Load("testobj_beta.so", "beta"), kBeta);
    ASSERT_TRUE(kernel().EntryTableRegistered(kAlpha));
    ASSERT_TRUE(kernel().EntryTableRegistered(kBeta));
  }
};

// Beta is called after alpha's two calls, so a counter shared by the images would give beta 3
// instead of 1.
TEST_F(ImageTest, TwoImagesOnTheSameLibraryKeepTheirOwnGlobals) {
  const CallResult a1 = CallFromDriver(kAlpha, testobj::kCount, {});
  const CallResult a2 = CallFromDriver(kAlpha, testobj::kCount, {});
  const CallResult b1 = CallFromDriver(kBeta, testobj::kCount, {});
  ASSERT_EQ(a1.status, 0);
  ASSERT_EQ(b1.status, 0);
  // Each image counts in its own copy of the library, and its OObject learnt
  // its own OID during static construction.
  EXPECT_EQ(Slice(a1.reply, 0, 8), Words({1, kAlpha}));
  EXPECT_EQ(Slice(a2.reply, 0, 8), Words({2, kAlpha}));
  EXPECT_EQ(Slice(b1.reply, 0, 8), Words({1, kBeta}));
}

TEST_F(ImageTest, CallAndReplyCarryExactBytes) {
  // The echo returns the payload reversed and without its count, which tells a real answer from a
  // buffer that was merely handed back.
  const CallResult direct = CallFromDriver(kAlpha, testobj::kEcho, Sized({1, 2, 3, 4, 5}), 8);
  EXPECT_EQ(direct.status, 0);
  // Bytes past the reply keep what the caller put there.
  EXPECT_EQ(direct.reply, (Bytes{5, 4, 3, 2, 1, 0xEE, 0xEE, 0xEE}));

  // Here alpha makes the call to beta, so the message passes between two images. The relay's reply
  // holds the status of the inner call, then the inner reply.
  const CallResult relayed = CallFromDriver(
      kAlpha, testobj::kRelay, Relay(testobj::kRelayCall, "beta", testobj::kEcho, Sized({9, 8})));
  EXPECT_EQ(relayed.status, 0);
  // Bytes 0 to 3 are the inner status 0, bytes 4 and 5 the reversed payload, and bytes 6 to 19
  // keep the 0xEE preset.
  Bytes expected(20, 0xEE);
  std::fill_n(expected.begin(), 4, 0);
  expected[4] = 8;
  expected[5] = 9;
  EXPECT_EQ(Slice(relayed.reply, 0, 20), expected);
}

// A send brings back no data, so the proof of arrival is the line that beta prints.
TEST_F(ImageTest, SendCarriesExactBytes) {
  const CallResult sent =
      CallFromDriver(kAlpha, testobj::kRelay,
                     Relay(testobj::kRelaySend, "beta", testobj::kSink, Sized({0x01, 0xAB, 0xFF})));
  EXPECT_EQ(sent.status, 0);
  // The first word of the relay's reply is the status of the send itself, apart from the status of
  // the driver's call to alpha.
  EXPECT_EQ(WordAt(sent.reply, 0), 0u);
  EXPECT_EQ(console_, "beta got 3 bytes: 01 ab ff\n");
}

TEST_F(ImageTest, SendWithReplyEntryBringsTheReplyToReceiveReply) {
  const CallResult r = CallFromDriver(
      kAlpha, testobj::kRelay,
      Relay(testobj::kRelaySendWithReplyEntry, "beta", testobj::kEcho, Sized({7, 8, 9})));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(WordAt(r.reply, 0), 0u);      // sent
  EXPECT_EQ(WordAt(r.reply, 4), 0u);      // received
  EXPECT_EQ(WordAt(r.reply, 8), kAlpha);  // the reply entry is the sender's
  // Nothing earlier in this test asks for a reply entry, so alpha gets the first reply selector.
  EXPECT_EQ(WordAt(r.reply, 12), static_cast<uint32_t>(host::kFirstReplySelector));
  // The reply's data follows the four words, from offset 16: 7, 8, 9 reversed, then 13 untouched
  // bytes.
  Bytes expected(16, 0xEE);
  expected[0] = 9;
  expected[1] = 8;
  expected[2] = 7;
  EXPECT_EQ(Slice(r.reply, 16, 16), expected);
}

TEST_F(ImageTest, AnEntryThatEndsWithoutReplyingFailsTheWait) {
  struct Case {
    testobj::RelayOp op;
    size_t statusOffset;  // where the relay puts the status of the wait
  };
  // With a call the wait's status is the first word; with a reply entry the first word tells of
  // the send, which succeeds, and the wait's status comes second.
  for (const Case c : {Case{testobj::kRelayCall, 0}, Case{testobj::kRelaySendWithReplyEntry, 4}}) {
    const CallResult r =
        CallFromDriver(kAlpha, testobj::kRelay, Relay(c.op, "beta", testobj::kNoReply, {}));
    // The driver's own call succeeds in both cases: the failure belongs to alpha's wait for beta
    // and is carried in the reply.
    ASSERT_EQ(r.status, 0) << c.op;
    EXPECT_EQ(static_cast<int32_t>(WordAt(r.reply, c.statusOffset)), kErrNoReply) << c.op;
  }
  // Beta goes on.
  EXPECT_EQ(CallFromDriver(kBeta, testobj::kCount, {}).status, 0);
}

TEST_F(ImageTest, ADeadObjectsCallerIsReleased) {
  // Beta aborts while alpha waits for its reply, so alpha's call must end with an error rather
  // than block for good.
  const CallResult r = CallFromDriver(kAlpha, testobj::kRelay,
                                      Relay(testobj::kRelayCall, "beta", testobj::kAbort, {}));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(static_cast<int32_t>(WordAt(r.reply, 0)), kErrObjectDead);
  EXPECT_EQ(kernel().StateOf(kBeta), host::ObjectState::kDead);
  EXPECT_EQ(diagnostics_, "kernel: \"beta\" (OID 0x00010003) died: aborted\n");
  // A dead object's OID is still recognised and gives kErrObjectDead, while its name, which the
  // relay looks up, is no longer found.
  EXPECT_EQ(CallFromDriver(kBeta, testobj::kCount, {}).status, kErrObjectDead);
  const CallResult find = CallFromDriver(kAlpha, testobj::kRelay,
                                         Relay(testobj::kRelayCall, "beta", testobj::kCount, {}));
  EXPECT_EQ(static_cast<int32_t>(WordAt(find.reply, 0)), kErrNotFound);
  EXPECT_EQ(CallFromDriver(kAlpha, testobj::kCount, {}).status, 0);
  EXPECT_TRUE(kernel().AnyDied());
}

TEST_F(ImageTest, ACycleOfCallsIsReportedAsADeadlock) {
  // The requests are nested from the inside out: the driver calls alpha, alpha calls beta, and
  // beta calls alpha, which is still inside its first entry and cannot take the call.
  const Bytes inner = Relay(testobj::kRelayCall, "alpha", testobj::kCount, {});
  const Bytes outer = Relay(testobj::kRelayCall, "beta", testobj::kRelay, inner);
  // Starts at a value that no completed call is expected to leave, so the last check can tell that
  // Call never returned.
  int32_t status = 1;
  // RunScript is used directly because CallFromDriver drops the run's outcome.
  const host::RunOutcome outcome = RunScript([&](ScriptObject& d) {
    uint8_t reply[64];
    status = d.Call(kAlpha, testobj::kRelay, outer.data(), static_cast<uint32_t>(outer.size()),
                    reply, sizeof reply);
  });
  EXPECT_EQ(outcome, host::RunOutcome::kDeadlock);
  EXPECT_EQ(diagnostics_,
            "kernel: deadlock: a cycle of waits: \"beta\" (OID 0x00010003) waits in Call for "
            "\"alpha\" (OID 0x00010002), \"alpha\" (OID 0x00010002) waits in Call for \"beta\" "
            "(OID 0x00010003)\n");
  EXPECT_EQ(kernel().StateOf(kAlpha), host::ObjectState::kBlocked);
  EXPECT_EQ(kernel().StateOf(kBeta), host::ObjectState::kBlocked);
  EXPECT_EQ(status, 1);  // the driver still waits
}

// A service with an entry of its own at selector 1 and the default
// lifecycle elsewhere; it counts the stops that reach it.
class Service : public host::NativeObject {
 public:
  Service() : NativeObject("service") {
    AddEntry(1, [this](const host::Delivery&) {
      // The value 7 sets this entry's answer apart from the lifecycle reply {2, 0} that the kernel
      // gets at the same selector.
      const uint32_t reply[1] = {7};
      Reply(reply, sizeof reply);
    });
  }
  OStatus OnStop() override {
    ++stops;
    return 0;
  }
  int stops = 0;
};

TEST_F(ImageTest, LifecycleSelectorsAnswerOnlyTheKernel) {
  Service* service = Add<Service>();
  // Three words make the 12 bytes that the kernel's own lifecycle requests carry, so a refusal
  // cannot come from a wrong size.
  const Bytes lifecycle = Words({0, 0, 0});
  struct Case {
    const char* what;
    OID to;
    Selector selector;
    int32_t expected;
  };
  const Case cases[] = {
      {"init of an image", kAlpha, 0, host::kErrNotPermitted},
      {"stop of an image", kAlpha, 2, host::kErrNotPermitted},
      {"destroy of an image", kBeta, 3, host::kErrNotPermitted},
      {"init of a service", service->Oid(), 0, host::kErrNotPermitted},
      {"stop of a service", service->Oid(), 2, host::kErrNotPermitted},
      {"a service's own entry at 1", service->Oid(), 1, 0},
  };
  // Each target is tried from a native object and from an image, since both kinds of sender must
  // get the same answer.
  for (const Case& c : cases) {
    EXPECT_EQ(CallFromDriver(c.to, c.selector, lifecycle).status, c.expected) << c.what;
    // From an image, by Call and by Send.
    const std::string target = kernel().NameOf(c.to);
    for (const testobj::RelayOp op : {testobj::kRelayCall, testobj::kRelaySend}) {
      // The relaying image is always another object than the target: an image that called itself
      // would wait for its own entry.
      const CallResult relayed = CallFromDriver(c.to == kBeta ? kAlpha : kBeta, testobj::kRelay,
                                                Relay(op, target.c_str(), c.selector, lifecycle));
      EXPECT_EQ(static_cast<int32_t>(WordAt(relayed.reply, 0)), c.expected) << c.what << op;
    }
  }
  // Checked before the kernel's own requests below, which do reach OnStop.
  EXPECT_EQ(service->stops, 0);

  // The kernel's own requests get the lifecycle, at 1 too.
  for (const auto& [oid, selector] :
       {std::pair{service->Oid(), 1}, {service->Oid(), 2}, {kAlpha, 2}}) {
    // The reply is there only once Run has delivered the request and the object has answered.
    host::KernelCall* call = kernel().CallFromKernel(oid, selector, lifecycle.data(), 12);
    ASSERT_NE(call, nullptr);
    kernel().Run();
    EXPECT_EQ(call->reply, Words({2, 0})) << oid << " " << selector;
  }
  // Of the three requests only the one to the service at selector 2 is a stop for it; the one at 1
  // must not count.
  EXPECT_EQ(service->stops, 1);
}

// For a new region a is the size and b says whether others may attach; for the other operations a
// is the region's ID and b stays 0.
Bytes RegionOp(testobj::RegionOp op, uint32_t a, uint32_t b = 0) {
  return Words({op, a, b});
}

TEST_F(ImageTest, AnAttachMapsTheRegionAgainElsewhereReadOnly) {
  // The reply to a new region holds the status, the ID at 4 and the creator's address at 8. An
  // attach has no ID to report, so its address is at 4 and the bytes it read start at 12.
  const CallResult made =
      CallFromDriver(kAlpha, testobj::kRegion, RegionOp(testobj::kRegionNew, 8192, 1));
  ASSERT_EQ(WordAt(made.reply, 0), 0u);
  const uint32_t id = WordAt(made.reply, 4);
  const uintptr_t creator = AddressFrom(made.reply, 8);

  const CallResult attached =
      CallFromDriver(kBeta, testobj::kRegion, RegionOp(testobj::kRegionAttach, id));
  ASSERT_EQ(WordAt(attached.reply, 0), 0u);
  const uintptr_t mapped = AddressFrom(attached.reply, 4);
  // Both objects live in one address space, so separate addresses are what allow separate
  // permissions on the same memory.
  EXPECT_NE(mapped, creator);
  EXPECT_EQ(Slice(attached.reply, 12, 4), (Bytes{1, 8, 15, 22}));
  // The final s is how Linux marks a shared mapping; the creator may write and the attacher may
  // only read.
  EXPECT_EQ(PermissionsAt(creator), "rw-s");
  EXPECT_EQ(PermissionsAt(mapped), "r--s");
  EXPECT_EQ(kernel().regions().SizeOf(id), 8192u);
}

TEST_F(ImageTest, RegionRulesGetKernelErrors) {
  // The third word is 0, so others may not attach this region, which the first case needs.
  const CallResult hidden =
      CallFromDriver(kAlpha, testobj::kRegion, RegionOp(testobj::kRegionNew, 100, 0));
  const uint32_t id = WordAt(hidden.reply, 4);
  struct Case {
    const char* what;
    OID by;
    Bytes request;
    int32_t expected;
  };
  // The order matters: the owner's delete in the middle changes what the same ID answers. Beta's
  // detach gives kErrNotAttached before it and kErrUnknownRegion after it.
  const Case cases[] = {
      {"attach before it is allowed", kBeta, RegionOp(testobj::kRegionAttach, id),
       kErrNotPermitted},
      {"detach without attach", kBeta, RegionOp(testobj::kRegionDetach, id), host::kErrNotAttached},
      {"delete by another object", kBeta, RegionOp(testobj::kRegionDelete, id), kErrNotPermitted},
      {"attach of an ID never made", kBeta, RegionOp(testobj::kRegionAttach, 0xDEAD),
       kErrUnknownRegion},
      {"the owner's delete", kAlpha, RegionOp(testobj::kRegionDelete, id), 0},
      // The communication library's table detaches the object's own regions
      // after its allocator has deleted them.
      {"the owner detaches what it deleted", kAlpha, RegionOp(testobj::kRegionDetach, id), 0},
      {"another detaches what was deleted", kBeta, RegionOp(testobj::kRegionDetach, id),
       kErrUnknownRegion},
      {"attach after delete", kAlpha, RegionOp(testobj::kRegionAttach, id), kErrUnknownRegion},
      {"delete again", kAlpha, RegionOp(testobj::kRegionDelete, id), kErrUnknownRegion},
      {"a region of 0 bytes", kAlpha, RegionOp(testobj::kRegionNew, 0, 1), kErrBadArgument},
  };
  for (const Case& c : cases) {
    const CallResult r = CallFromDriver(c.by, testobj::kRegion, c.request);
    ASSERT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(static_cast<int32_t>(WordAt(r.reply, 0)), c.expected) << c.what;
  }
  // Neither the deleted region nor the refused one of 0 bytes may leave anything behind.
  EXPECT_EQ(kernel().regions().LiveRegions(), 0u);
}

TEST_F(ImageTest, ADeadObjectsRegionsGoOnceTheLastMappingIsGone) {
  const CallResult made =
      CallFromDriver(kAlpha, testobj::kRegion, RegionOp(testobj::kRegionNew, 4096, 1));
  const uint32_t id = WordAt(made.reply, 4);
  ASSERT_EQ(
      WordAt(CallFromDriver(kBeta, testobj::kRegion, RegionOp(testobj::kRegionAttach, id)).reply,
             0),
      0u);
  // Alpha dies while beta is still attached, so the region loses its owner but not its last
  // mapping.
  EXPECT_EQ(CallFromDriver(kAlpha, testobj::kAbort, {}).status, kErrObjectDead);
  // The dead creator's mapping is gone; beta reads on until it detaches.
  EXPECT_FALSE(kernel().regions().Exists(id));
  EXPECT_EQ(kernel().regions().AddressIn(kAlpha, id), nullptr);
  EXPECT_NE(kernel().regions().AddressIn(kBeta, id), nullptr);
  // The region can no longer be found by its ID, yet it counts as live as long as beta's mapping
  // holds it.
  EXPECT_EQ(kernel().regions().LiveRegions(), 1u);
  // Beta may still detach by the old ID because it had attached; an object that never did gets
  // kErrUnknownRegion for a deleted region.
  const CallResult detached =
      CallFromDriver(kBeta, testobj::kRegion, RegionOp(testobj::kRegionDetach, id));
  EXPECT_EQ(WordAt(detached.reply, 0), 0u);
  EXPECT_EQ(kernel().regions().LiveRegions(), 0u);
}

TEST_F(ImageTest, ConsoleInputIsHandedOutAsAskedAndEndsWithZero) {
  // Three bytes for three reads: the first takes one, the second asks for eight and gets the two
  // that are left, and the third gets a count of 0.
  kernel().console().SetInput(host::StringInput("ab\n"));
  const CallResult first = CallFromDriver(kAlpha, testobj::kRead, Words({1}));
  const CallResult rest = CallFromDriver(kAlpha, testobj::kRead, Words({8}));
  const CallResult end = CallFromDriver(kAlpha, testobj::kRead, Words({1}));
  EXPECT_EQ(Slice(first.reply, 0, 5), (Bytes{1, 0, 0, 0, 'a'}));
  EXPECT_EQ(Slice(rest.reply, 0, 6), (Bytes{2, 0, 0, 0, 'b', '\n'}));
  EXPECT_EQ(WordAt(end.reply, 0), 0u);
}

TEST(ImageLoading, BadImagesGiveABadStart) {
  struct Case {
    const char* what;
    std::vector<const char*> files;
    std::string diagnostic;
  };
  const Case cases[] = {
      {"no prologue", {"testobj_no_prologue.so"}, "exports no VizezImagePrologue"},
      {"no entry table", {"testobj_silent.so"}, "did not register its entry table"},
      {"no such file", {"testobj_missing.so"}, "could not be loaded"},
      {"the same image twice", {"testobj_alpha.so", "testobj_alpha.so"}, "is open already as"},
  };
  for (const Case& c : cases) {
    host::Kernel kernel(host::KernelOptions{host::ClockMode::kVirtual, 0});
    std::string diagnostics;
    kernel.SetDiagnostics([&](std::string_view text) { diagnostics += text; });
    host::BootSequencer boot(kernel);
    int n = 0;
    for (const char* file : c.files) {
      // The names differ, image0 and image1, so the second alpha is refused for its file and not
      // for a name already taken.
      boot.AddImage(host::ImageToLoad{ImagePath(file), "image" + std::to_string(n++), 16384, ""});
    }
    EXPECT_EQ(boot.RunAll(), host::RunStatus::kBadStart) << c.what;
    EXPECT_NE(diagnostics.find(c.diagnostic), std::string::npos) << c.what << ": " << diagnostics;
    // A bad start is found before any object gets a lifecycle request, including the images that
    // did load.
    EXPECT_TRUE(boot.Lifecycle().empty()) << c.what;
  }
}

// Built on HostTest, as the probe needs neither alpha nor beta.
TEST_F(HostTest, AnEntryTableMustEndWhereItsCountSaysAndEveryRowNeedsAnEntry) {
  const OID probe = Load("testobj_entry_tables.so", "probe");
  ASSERT_NE(probe, kNoOID);
  // The first three tables are refused: a count of 1 with a second entry in place of the
  // terminator, a count of 2 with the terminator already in the second row, and a row with a null
  // entry. The fourth registers, so a refusal does not use up the object's chance.
  EXPECT_EQ(console_, "tables: -2 -2 -2 0\n");
  EXPECT_TRUE(kernel().EntryTableRegistered(probe));
  // The refusals are told to the image by status alone.
  EXPECT_EQ(diagnostics_, "");
}

// Ticks three times, sending alpha a byte each time, then asks beta to
// count and ends the run.
class Ticker : public host::NativeObject {
 public:
  Ticker() : NativeObject("ticker") {
    AddEntry(20, [this](const host::Delivery&) {
      ++ticks_;
      // Four bytes of count and one of data give the size 5 that the trace shows for the send.
      const Bytes message = Sized({static_cast<uint8_t>(ticks_)});
      Send(kAlpha + 0, testobj::kSink, message.data(), static_cast<uint32_t>(message.size()));
      if (ticks_ == 3) {
        uint8_t reply[8];
        // Waits for beta's reply before the stop is requested, so the exchange is part of the
        // compared trace.
        Call(kBeta + 0, testobj::kCount, nullptr, 0, reply, sizeof reply);
        RequestStop(host::RunStatus::kOrderly);
      }
    });
  }
  // The first tick comes after 1000 microseconds and the next ones 1000 apart, so the third, which
  // ends the run, is due at 3000.
  OStatus OnStart() override { return StartTimer(20, 1000, 1000); }

 private:
  int ticks_ = 0;
};

struct RunRecord {
  host::RunStatus status;
  std::string console;
  std::string trace;
};

// The kernel is local and is gone on return, so a second run can open the same image files again
// and starts from time 0 with the same OIDs.
RunRecord BootTickerAlphaBeta() {
  RunRecord record{};
  host::Kernel kernel(host::KernelOptions{host::ClockMode::kVirtual, 0});
  kernel.console().SetOutput([&](std::string_view text) { record.console += text; });
  kernel.trace().SetSink([&](std::string_view line) { record.trace += line; });
  host::BootSequencer boot(kernel);
  boot.AddNative(std::make_unique<Ticker>());
  boot.AddImage(host::ImageToLoad{ImagePath("testobj_alpha.so"), "alpha", 16384, ""});
  boot.AddImage(host::ImageToLoad{ImagePath("testobj_beta.so"), "beta", 16384, ""});
  record.status = boot.RunAll();
  for (const host::LifecycleResult& r : boot.Lifecycle()) {
    // EXPECT is used because an ASSERT returns without a value and so cannot stand in a function
    // that returns a record.
    EXPECT_EQ(r.kernelStatus, 0) << r.oid << " " << r.selector;
    EXPECT_EQ(r.status, 0) << r.oid << " " << r.selector;
  }
  // Three objects with four lifecycle requests each, selectors 0 to 3.
  EXPECT_EQ(boot.Lifecycle().size(), 12u);
  return record;
}

TEST(VirtualClockRun, TheSameRunTwiceGivesTheSameConsoleAndTrace) {
  const RunRecord first = BootTickerAlphaBeta();
  const RunRecord second = BootTickerAlphaBeta();
  EXPECT_EQ(first.status, host::RunStatus::kOrderly);
  EXPECT_EQ(first.console, "alpha got 1 bytes: 01\nalpha got 1 bytes: 02\nalpha got 1 bytes: 03\n");
  EXPECT_EQ(first.console, second.console);
  // Equal traces need equal times as well as equal order, which the virtual clock provides: it
  // does not follow the speed of the machine.
  EXPECT_EQ(first.trace, second.trace);
  // The trace starts with the init of the first object and its reply, and
  // the first tick's send comes at 1000 microseconds.
  EXPECT_EQ(first.trace.substr(0, first.trace.find('\n', first.trace.find('\n') + 1) + 1),
            "{\"t\":0,\"kind\":\"call\",\"from\":\"0x00000000\",\"fromName\":\"kernel\","
            "\"to\":\"0x00010001\",\"toName\":\"ticker\",\"sel\":0,\"size\":12,"
            "\"name\":\"LifecycleMessage\"}\n"
            "{\"t\":0,\"kind\":\"reply\",\"from\":\"0x00010001\",\"fromName\":\"ticker\","
            "\"to\":\"0x00000000\",\"toName\":\"kernel\",\"sel\":0,\"size\":8,\"code\":2,"
            "\"name\":\"StatusReply\"}\n");
  // The two lines are searched for as one string, so nothing may come between the timer and the
  // send. Both have t 1000, as virtual time stands still while the entry runs.
  EXPECT_NE(first.trace.find("{\"t\":1000,\"kind\":\"timer\",\"from\":\"0x00000000\",\"fromName\":"
                             "\"kernel\",\"to\":\"0x00010001\",\"toName\":\"ticker\",\"sel\":20,"
                             "\"size\":0}\n{\"t\":1000,\"kind\":\"send\",\"from\":\"0x00010001\","
                             "\"fromName\":\"ticker\",\"to\":\"0x00010002\",\"toName\":\"alpha\","
                             "\"sel\":5,\"size\":5,\"code\":1}\n"),
            std::string::npos)
      << first.trace;
}

}  // namespace
}  // namespace hosttest
