// Building and reading the services' records in tests.
#ifndef TESTS_HOST_SERVICES_SERVICES_SUPPORT_H_
#define TESTS_HOST_SERVICES_SERVICES_SUPPORT_H_

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/host/host_test_support.h"

namespace hosttest {

// words, then text from byte offset `at` on (with its terminator unless
// terminate is false), in a record of `size` bytes (zero-filled).
inline Bytes Record(std::initializer_list<uint32_t> words, size_t size, size_t at = 0,
                    std::string_view text = {}, bool terminate = true) {
  Bytes bytes = Words(words);
  bytes.resize(std::max(size, bytes.size()), 0);
  if (!text.empty() || terminate) {
    const size_t end = at + text.size() + (terminate ? 1 : 0);
    if (bytes.size() < end) bytes.resize(end, 0);
    if (!text.empty()) std::memcpy(bytes.data() + at, text.data(), text.size());
  }
  return bytes;
}

inline Bytes Prefix(const Bytes& bytes, size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + n);
}

// A driver object with an inbox: what arrives at kInbox is kept.
class Client : public ScriptObject {
 public:
  static constexpr Selector kInbox = 50;
  explicit Client(std::string name) : ScriptObject(std::move(name)) {
    AddEntry(kInbox,
             [this](const host::Delivery& d) { inbox.emplace_back(d.data, d.data + d.size); });
  }
  std::vector<Bytes> inbox;
};

// A test fixture that can call as any of its script objects.
class ServicesTest : public HostTest {
 protected:
  host::RunOutcome RunAs(ScriptObject* who, std::function<void(ScriptObject&)> script) {
    who->script = std::move(script);
    EXPECT_EQ(kernel().SendFromKernel(who->Oid(), ScriptObject::kRun, nullptr, 0), 0);
    return kernel().Run();
  }
  CallResult CallAs(ScriptObject* who, OID oid, Selector selector, const Bytes& request,
                    uint32_t replySize) {
    CallResult result;
    result.reply.assign(replySize, 0xEE);
    RunAs(who, [&](ScriptObject& d) {
      result.status = d.Call(oid, selector, request.data(), static_cast<uint32_t>(request.size()),
                             result.reply.data(), replySize);
    });
    return result;
  }
};

// A folder of its own for one test, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "services-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace hosttest

#endif  // TESTS_HOST_SERVICES_SERVICES_SUPPORT_H_
