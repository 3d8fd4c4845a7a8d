// What the host_<service>_fuzz targets share: a kernel on the virtual clock
// with the service under test, client objects that send it requests made
// from the fuzz input, and the mutation that turns a well-formed request
// into the malformed ones the service must refuse.
//
// A request is mostly a well-formed record of the entry with a field or two
// changed, cut short or extended, so that mutation reaches past the first
// checks; sometimes raw bytes, to any selector.
#ifndef TESTS_FUZZ_HOST_SERVICE_FUZZ_H_
#define TESTS_FUZZ_HOST_SERVICE_FUZZ_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/kernel/kernel.h"
#include "host/kernel/native_object.h"
#include "tests/fuzz/fuzz_input.h"

namespace svcfuzz {

using fuzzing::Input;
using Bytes = std::vector<uint8_t>;

// A fault that a sanitizer would not see: print it and stop, so libFuzzer
// and the replay test report the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "service fuzz check failed: %s\n", what);
  std::abort();
}

inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

inline void Put32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes bytes;
  for (uint32_t w : words) Put32(bytes, w);
  return bytes;
}

inline uint32_t WordAt(const Bytes& bytes, size_t offset) {
  uint32_t value = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// Text at offset, NUL-terminated, in a record of at least size bytes.
inline void PutText(Bytes& bytes, size_t offset, std::string_view text, size_t size) {
  if (bytes.size() < size) bytes.resize(size, 0);
  if (bytes.size() < offset + text.size() + 1) bytes.resize(offset + text.size() + 1, 0);
  std::memcpy(bytes.data() + offset, text.data(), text.size());
  bytes[offset + text.size()] = 0;
}

// A value at a field's edge: zero, one, all ones, the sign bit, or any.
inline uint32_t EdgeValue(Input& in) {
  switch (in.U8() % 6) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 0xFFFFFFFFu;
    case 3:
      return 0x80000000u;
    case 4:
      return in.U8();
    default:
      return in.U32();
  }
}

// Mostly the request as it is; else with a word replaced, a byte flipped,
// cut short, or extended with input bytes.
inline Bytes Mutate(Input& in, Bytes request) {
  const uint8_t how = in.U8();
  if (how < 128 || request.empty()) return request;
  if (how < 176) {
    const size_t at = (in.U16() % ((request.size() + 3) / 4)) * 4;
    const uint32_t value = EdgeValue(in);
    for (size_t i = 0; i < 4 && at + i < request.size(); ++i) {
      request[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  } else if (how < 208) {
    request[in.U16() % request.size()] ^= static_cast<uint8_t>(1 + in.U8() % 255);
  } else if (how < 240) {
    request.resize(in.U16() % request.size());
  } else {
    const Bytes more = in.Take(in.U16() % 512);
    request.insert(request.end(), more.begin(), more.end());
  }
  return request;
}

// The reply buffer a request comes with: mostly large enough, sometimes
// small or empty.
inline uint32_t PickReplySize(Input& in, uint32_t wanted) {
  switch (in.U8() % 8) {
    case 0:
      return 0;
    case 1:
      return in.U8() % (wanted + 1);
    case 2:
      return host::kMaxMessageSize + 64;
    default:
      return wanted;
  }
}

// An object of the fuzz run: its run entry runs a step of the target on the
// object's own context (so that it may Call); what is sent to its inbox is
// kept.
class Client : public host::NativeObject {
 public:
  static constexpr Selector kRun = 40;
  static constexpr Selector kInbox = 41;
  static constexpr uint32_t kReplyBuffer = host::kMaxMessageSize + 64;

  explicit Client(std::string name) : NativeObject(std::move(name)) {
    AddEntry(kRun, [this](const host::Delivery&) {
      if (step) step(*this);
    });
    AddEntry(kInbox, [this](const host::Delivery& d) {
      if (inbox.size() < 64) inbox.emplace_back(d.data, d.data + d.size);
    });
  }

  // Calls with the reply buffer preset to 0xEE; reply gets the whole buffer.
  int32_t CallWith(OID oid, Selector selector, const Bytes& request, uint32_t replySize,
                   Bytes* reply) {
    reply->assign(kReplyBuffer, 0xEE);
    return Call(oid, selector, request.empty() ? nullptr : request.data(),
                static_cast<uint32_t>(request.size()), reply->data(),
                replySize > kReplyBuffer ? kReplyBuffer : replySize);
  }

  std::function<void(Client&)> step;
  std::vector<Bytes> inbox;
};

// A kernel on the virtual clock, its console and diagnostics kept quiet.
class World {
 public:
  World() : kernel_(host::KernelOptions{host::ClockMode::kVirtual, 0}) {
    kernel_.console().SetOutput([](std::string_view) {});
    kernel_.SetDiagnostics([](std::string_view) {});
  }

  host::Kernel& Kernel() { return kernel_; }

  template <typename T, typename... Args>
  T* Add(Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = object.get();
    Check(kernel_.AddNative(std::move(object)) != kNoOID, "the kernel takes the object");
    return raw;
  }

  // Runs step on who's context until the robot is idle again, or for a
  // bounded number of turns (a service's retry timer may keep it busy).
  // An object still in an entry (cut off by the bound) is left alone: its
  // step may not change under it.
  void RunAs(Client* who, std::function<void(Client&)> step) {
    if (kernel_.StateOf(who->Oid()) != host::ObjectState::kWaiting) return;
    who->step = std::move(step);
    if (kernel_.SendFromKernel(who->Oid(), Client::kRun, nullptr, 0) == 0) Run();
  }
  void Run() {
    int turns = 0;
    // A service may end the run (a record limit, say): go on probing.
    while (kernel_.RunUntil([&] { return ++turns > 2000; }) == host::RunOutcome::kStopped) {
      kernel_.ClearStop();
    }
  }

 private:
  host::Kernel kernel_;
};

}  // namespace svcfuzz

#endif  // TESTS_FUZZ_HOST_SERVICE_FUZZ_H_
