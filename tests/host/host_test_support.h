// A kernel for one test, with its console, diagnostics and trace captured,
// and a native "driver" object that runs a test's script on its own context
// (so the script may Call like any object).
#ifndef TESTS_HOST_HOST_TEST_SUPPORT_H_
#define TESTS_HOST_HOST_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/kernel/boot.h"
#include "host/kernel/kernel.h"
#include "host/kernel/native_object.h"

namespace hosttest {

using Bytes = std::vector<uint8_t>;

inline Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes bytes(words.size() * 4);
  size_t at = 0;
  for (uint32_t w : words) {
    std::memcpy(bytes.data() + at, &w, 4);
    at += 4;
  }
  return bytes;
}

inline uint32_t WordAt(const Bytes& bytes, size_t offset) {
  uint32_t word = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&word, bytes.data() + offset, 4);
  return word;
}

inline std::string ImagePath(const char* file) {
  return std::string(TESTOBJ_DIR "/") + file;
}

// Runs `script` whenever the kernel sends it kRun; the public services of
// NativeObject are the script's to use.
class ScriptObject : public host::NativeObject {
 public:
  static constexpr Selector kRun = 100;
  explicit ScriptObject(std::string name = "driver") : NativeObject(std::move(name)) {
    AddEntry(kRun, [this](const host::Delivery&) {
      if (script) script(*this);
    });
  }
  using NativeObject::AddEntry;
  std::function<void(ScriptObject&)> script;
};

struct CallResult {
  int32_t status = 0;
  Bytes reply;  // the whole reply buffer, preset to 0xEE
};

class HostTest : public ::testing::Test {
 protected:
  explicit HostTest(host::ClockMode clock = host::ClockMode::kVirtual)
      : kernel_(std::make_unique<host::Kernel>(host::KernelOptions{clock, 0})) {
    kernel_->console().SetOutput([this](std::string_view text) { console_ += text; });
    kernel_->SetDiagnostics([this](std::string_view text) { diagnostics_ += text; });
    driver_ = Add<ScriptObject>();
  }

  host::Kernel& kernel() { return *kernel_; }

  template <typename T, typename... Args>
  T* Add(Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = object.get();
    EXPECT_NE(kernel_->AddNative(std::move(object)), kNoOID);
    return raw;
  }

  // Loads an image and runs its prologue.
  OID Load(const char* file, const char* name) {
    OID oid = kNoOID;
    EXPECT_EQ(kernel_->LoadImage(host::ImageToLoad{ImagePath(file), name, 16384, ""}, &oid), 0)
        << diagnostics_;
    kernel_->Run();
    return oid;
  }

  host::RunOutcome RunScript(std::function<void(ScriptObject&)> script) {
    driver_->script = std::move(script);
    EXPECT_EQ(kernel_->SendFromKernel(driver_->Oid(), ScriptObject::kRun, nullptr, 0), 0);
    return kernel_->Run();
  }

  CallResult CallFromDriver(OID oid, Selector selector, const Bytes& request,
                            uint32_t replySize = 64) {
    CallResult result;
    result.reply.assign(replySize, 0xEE);
    RunScript([&](ScriptObject& d) {
      result.status = d.Call(oid, selector, request.data(), static_cast<uint32_t>(request.size()),
                             result.reply.data(), replySize);
    });
    return result;
  }

  std::unique_ptr<host::Kernel> kernel_;
  ScriptObject* driver_ = nullptr;
  std::string console_;
  std::string diagnostics_;
};

}  // namespace hosttest

#endif  // TESTS_HOST_HOST_TEST_SUPPORT_H_
