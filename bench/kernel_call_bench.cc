// A Call round trip with a 256-byte request and an 8-byte reply: between two
// objects on the host kernel (one OS thread; a context switch each way, or
// none when the callee's entry never waits), and between two OS threads that
// hand the message over with a mutex and a condition variable. The kernel's
// Calls are made at the loop (depth 0) and a few plain frames further down,
// as an object's report makes them. Run all in one go and compare:
//
//   build/bench/kernel_call_bench
//
// allocs_per_call counts the heap allocations of the measured loop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <new>
#include <thread>

#include "host/kernel/context.h"
#include "host/kernel/kernel.h"
#include "host/kernel/native_object.h"
#include "wire/kernel_gate.h"

namespace {

std::atomic<uint64_t> gAllocations{0};

constexpr uint32_t kRequestSize = 256;
constexpr uint32_t kReplySize = 8;
constexpr Selector kEchoSelector = 4;
constexpr Selector kRunSelector = 100;

const VizezKernelGate& Gate() {
  return *VizezKernelGateTable();
}

// Answers through the gate, as an image's entry does: Reply, then ExitEntry.
class Server : public host::NativeObject {
 public:
  Server() : NativeObject("server") {
    AddEntry(kEchoSelector, [](const host::Delivery& d) {
      uint64_t reply;
      std::memcpy(&reply, d.data, sizeof reply);
      Gate().slot[VIZEZ_SLOT_REPLY](reinterpret_cast<uintptr_t>(&reply), kReplySize, 0, 0, 0, 0);
      Gate().slot[VIZEZ_SLOT_EXIT_ENTRY](0, 0, 0, 0, 0, 0);
    });
  }
};

// The same answer from an entry that never waits, as the system services'
// are: the kernel runs it on the caller's context.
class NonBlockingServer : public host::NativeObject {
 public:
  NonBlockingServer() : NativeObject("server") {
    AddNonBlockingEntry(kEchoSelector, [this](const host::Delivery& d) {
      uint64_t reply;
      std::memcpy(&reply, d.data, sizeof reply);
      Reply(&reply, kReplySize);
    });
  }
};

// The Call made depth frames below the caller's loop. The empty statement
// after the call keeps every frame a real one (no call becomes a jump).
using CallAt = int32_t (*)(VizezGateSlot call, OID server, const uint8_t* request, uint8_t* reply);
template <int Depth>
__attribute__((noinline)) int32_t CallDown(VizezGateSlot call, OID server, const uint8_t* request,
                                           uint8_t* reply) {
  int32_t status;
  if constexpr (Depth == 0) {
    status = call(server, kEchoSelector, reinterpret_cast<uintptr_t>(request), kRequestSize,
                  reinterpret_cast<uintptr_t>(reply), kReplySize);
  } else {
    status = CallDown<Depth - 1>(call, server, request, reply);
  }
  asm volatile("" ::: "memory");
  return status;
}
constexpr CallAt kCallAt[] = {&CallDown<0>, &CallDown<1>, &CallDown<2>, &CallDown<3>, &CallDown<4>,
                              &CallDown<5>, &CallDown<6>, &CallDown<7>, &CallDown<8>};

// Runs the benchmark loop on its own context, calling through the gate.
class Client : public host::NativeObject {
 public:
  Client() : NativeObject("client") {
    AddEntry(kRunSelector, [this](const host::Delivery&) { loop(); });
  }
  std::function<void()> loop;
};

// state.range(0): the depth of the Call below the loop.
void RunCalls(benchmark::State& state, OID (*makeServer)(host::Kernel&)) {
  const auto depth = static_cast<size_t>(state.range(0));
  if (depth >= std::size(kCallAt)) {
    state.SkipWithError("no such depth");
    return;
  }
  const CallAt callAt = kCallAt[depth];
  host::Kernel kernel(host::KernelOptions{host::ClockMode::kReal, 0});
  kernel.SetDiagnostics([](std::string_view) {});
  auto client = std::make_unique<Client>();
  Client* c = client.get();
  const OID clientOid = kernel.AddNative(std::move(client));
  const OID server = makeServer(kernel);
  if (server == kNoOID) {
    state.SkipWithError("no server");
    return;
  }
  uint8_t request[kRequestSize];
  std::memset(request, 0, sizeof request);
  request[0] = kReplySize;  // the echo image replies this many bytes
  uint64_t failures = 0;
  uint64_t allocations = 0;
  c->loop = [&] {
    uint8_t reply[kReplySize];
    const VizezGateSlot call = Gate().slot[VIZEZ_SLOT_CALL];
    const uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
      failures += callAt(call, server, request, reply) != 0;
      benchmark::DoNotOptimize(reply);
    }
    allocations = gAllocations.load(std::memory_order_relaxed) - before;
  };
  kernel.SendFromKernel(clientOid, kRunSelector, nullptr, 0);
  kernel.Run();
  if (failures != 0) state.SkipWithError("a Call failed");
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

OID NativeServer(host::Kernel& kernel) {
  return kernel.AddNative(std::make_unique<Server>());
}

void BM_KernelCall_NativeToNative(benchmark::State& state) {
  RunCalls(state, &NativeServer);
}
BENCHMARK(BM_KernelCall_NativeToNative)->ArgName("depth")->Arg(0)->Arg(4);

OID NonBlockingNativeServer(host::Kernel& kernel) {
  return kernel.AddNative(std::make_unique<NonBlockingServer>());
}

// The callee's entry never waits: no switch either way.
void BM_KernelCall_NonBlockingNative(benchmark::State& state) {
  RunCalls(state, &NonBlockingNativeServer);
}
BENCHMARK(BM_KernelCall_NonBlockingNative)->ArgName("depth")->Arg(0)->Arg(4);

#ifdef ECHO_IMAGE
OID ImageServer(host::Kernel& kernel) {
  OID oid = kNoOID;
  if (kernel.LoadImage(host::ImageToLoad{ECHO_IMAGE, "echo", 16384, ""}, &oid) != 0) return kNoOID;
  kernel.Run();  // its prologue
  return oid;
}

// The server is a test image on the object's runtime (its echo entry).
void BM_KernelCall_NativeToImage(benchmark::State& state) {
  RunCalls(state, &ImageServer);
}
BENCHMARK(BM_KernelCall_NativeToImage)->ArgName("depth")->Arg(0)->Arg(4);
#endif

// Two bare context switches (there and back): the floor under a Call, which
// takes two.
host::Context* gMain = nullptr;
host::Context* gOther = nullptr;
void PingPong(void*) {
  for (;;) host::Context::Switch(*gOther, *gMain);
}
void BM_ContextSwitchPair(benchmark::State& state) {
  host::Context main;
  host::Context other(64 << 10);
  gMain = &main;
  gOther = &other;
  other.Reset(&PingPong, nullptr);
  for (auto _ : state) host::Context::Switch(main, other);
}
BENCHMARK(BM_ContextSwitchPair);

// The same exchange between two OS threads.
void BM_ThreadCall_MutexCondvar(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  bool requestReady = false;
  bool replyReady = false;
  bool quit = false;
  uint8_t requestBox[kRequestSize];
  uint8_t replyBox[kReplySize];
  std::thread server([&] {
    uint8_t request[kRequestSize];
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return requestReady || quit; });
      if (quit) return;
      requestReady = false;
      std::memcpy(request, requestBox, kRequestSize);
      std::memcpy(replyBox, request, kReplySize);
      replyReady = true;
      cv.notify_all();
    }
  });
  uint8_t request[kRequestSize] = {};
  uint8_t reply[kReplySize];
  const uint64_t before = gAllocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    std::memcpy(requestBox, request, kRequestSize);
    requestReady = true;
    cv.notify_all();
    cv.wait(lock, [&] { return replyReady; });
    replyReady = false;
    std::memcpy(reply, replyBox, kReplySize);
    benchmark::DoNotOptimize(reply);
  }
  const uint64_t allocations = gAllocations.load(std::memory_order_relaxed) - before;
  {
    std::lock_guard<std::mutex> lock(mutex);
    quit = true;
  }
  cv.notify_all();
  server.join();
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ThreadCall_MutexCondvar)->UseRealTime();

}  // namespace

// Counting allocations: the replaceable global operators, over malloc and
// free kept out of line so that the compiler does not pair them up.
namespace {
__attribute__((noinline)) void* CountedTake(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
__attribute__((noinline)) void CountedGive(void* p) {
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = CountedTake(size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  CountedGive(p);
}
void operator delete(void* p, std::size_t) noexcept {
  CountedGive(p);
}

BENCHMARK_MAIN();
