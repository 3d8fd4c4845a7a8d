// The file-system manager played through the fake kernel: files held in
// memory, file data moved through the region the client allowed with mode 2.
// Tests replace single selectors with OnCall to script faults.
#ifndef TESTS_UNIT_PLATFORM_FAKE_FILE_SYSTEM_H_
#define TESTS_UNIT_PLATFORM_FAKE_FILE_SYSTEM_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/file_system_client.h"
#include "testkit/fake_kernel.h"

namespace fake {

// Plays the manager object that the client looks up by name: construction registers it with the
// fake kernel and installs one handler per selector. Open adds an entry to `open`; Read, Write,
// Seek and Close find it again by the descriptor in the first word of their request, while the
// bytes live in `files` under the file's name. Tests may fill or inspect both maps directly. Build
// it before the client's first operation and keep it alive while requests can arrive, because the
// handlers use this object.
class FakeFileSystem {
 public:
  // The fake's own statuses, from the manager's numbering.
  static constexpr int32_t kNotFound = 16;
  static constexpr int32_t kExists = 6;
  static constexpr int32_t kBadDescriptor = 4;
  static constexpr int32_t kBadRequest = 10;
  // A marker sent as the third word of successful Stat replies, so a test can see that the client
  // hands it on unchanged.
  static constexpr uint32_t kSecondWord = 0x5EC0D0u;

  FakeFileSystem() : oid(Kernel().AddObject("FileSystemManager")) {
    for (VIZEZ::FileSystemSelector selector : {VIZEZ::kFsOpen, VIZEZ::kFsClose, VIZEZ::kFsRead,
                                               VIZEZ::kFsWrite, VIZEZ::kFsStat, VIZEZ::kFsSeek}) {
      Restore(selector);
    }
  }
  FakeFileSystem(const FakeFileSystem&) = delete;  // the scripts hold `this`
  FakeFileSystem& operator=(const FakeFileSystem&) = delete;

  // (Re)installs the fake's own handling of a selector, e.g. after a test
  // scripted a fault on it.
  void Restore(VIZEZ::FileSystemSelector selector) {
    Kernel().OnCall(oid, selector, [this, selector](const Bytes& request) -> CallReply {
      switch (selector) {
        case VIZEZ::kFsOpen:
          return Open(request);
        case VIZEZ::kFsClose:
          return Close(request);
        case VIZEZ::kFsRead:
          return Read(request);
        case VIZEZ::kFsWrite:
          return Write(request);
        case VIZEZ::kFsStat:
          return Stat(request);
        case VIZEZ::kFsSeek:
          return Seek(request);
      }
      // Reached only by a selector value outside the cases above. The call result itself is -1
      // here, whereas the handlers return 0 and report refusals in the status word.
      return {{}, -1};
    });
  }

  // The region the client last allowed the file-system manager to attach,
  // as the kernel knows it (0 when none).
  static uint32_t AllowedRegion() {
    // The log is walked to its end so that the last matching call wins. It shows what was
    // requested, so Region() also asks the kernel which mode is in force.
    uint32_t region = 0;
    for (const GateCall& c : Kernel().Calls()) {
      if (c.slot == VIZEZ_SLOT_ALLOW_TO_ATTACH_MEMORY_REGION && c.args[1] == 2) {
        region = static_cast<uint32_t>(c.args[0]);
      }
    }
    return region;
  }

  const OID oid;
  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  struct OpenFile {
    std::string name;
    uint32_t position = 0;
    uint32_t flags = 0;
  };
  std::map<int32_t, OpenFile> open;
  // The manager's own numbering, used up by successful opens only. io::Open returns it plus 3, so
  // 5 here reaches a test as 8.
  int32_t nextDescriptor = 0;

 private:
  static uint8_t* Region() {
    const uint32_t region = AllowedRegion();
    if (region == 0 || Kernel().AllowMode(region) != 2) return nullptr;
    return static_cast<uint8_t*>(Kernel().ObjectAddress(region));
  }

  static CallReply Status(int32_t status) { return {Words({static_cast<uint32_t>(status), 0}), 0}; }

  CallReply Open(const Bytes& request) {
    VIZEZ::FsOpenRequest r;
    if (request.size() != sizeof r) return Status(kBadRequest);
    std::memcpy(&r, request.data(), sizeof r);
    // A name that fills the whole field has no terminating zero, hence the bounded length.
    const std::string name(r.name, strnlen(r.name, sizeof r.name));
    if (r.region != AllowedRegion()) return Status(1);
    const bool exists = files.count(name) != 0;
    if (exists && (r.flags & VIZEZ::kFsExclusive)) return Status(kExists);
    if (!exists && !(r.flags & VIZEZ::kFsCreate)) return Status(kNotFound);
    // The subscript creates the entry of a missing file; an existing file loses its bytes only
    // when truncation was requested.
    if (!exists || (r.flags & VIZEZ::kFsTruncate)) files[name].clear();
    const int32_t d = nextDescriptor++;
    open[d] = {name, 0, r.flags};
    return {Words({0, static_cast<uint32_t>(d)}), 0};
  }

  CallReply Close(const Bytes& request) {
    const auto d = static_cast<int32_t>(WordAt(request, 0));
    // erase() returns 0 for an unknown descriptor, so a second close of the same one is refused.
    if (open.erase(d) == 0) return {Words({kBadDescriptor}), 0};
    return {Words({0}), 0};
  }

  CallReply Read(const Bytes& request) {
    if (request.size() != 12 || WordAt(request, 8) > VIZEZ::kFsRegionSize) {
      return Status(kBadRequest);
    }
    auto it = open.find(static_cast<int32_t>(WordAt(request, 0)));
    uint8_t* region = Region();
    if (it == open.end() || region == nullptr) return Status(kBadDescriptor);
    const std::string& data = files[it->second.name];
    // Clamping keeps the subtraction below from wrapping when a seek went past the end. With 11
    // bytes, position 6 and a request for 100, n is 5 and the position becomes 11.
    const uint32_t position = std::min<uint32_t>(it->second.position, data.size());
    const uint32_t n = std::min<uint32_t>(WordAt(request, 8), data.size() - position);
    std::memcpy(region, data.data() + position, n);
    it->second.position = position + n;
    return {Words({0, n}), 0};
  }

  CallReply Write(const Bytes& request) {
    if (request.size() != 12 || WordAt(request, 8) > VIZEZ::kFsRegionSize) {
      return Status(kBadRequest);
    }
    auto it = open.find(static_cast<int32_t>(WordAt(request, 0)));
    uint8_t* region = Region();
    if (it == open.end() || region == nullptr) return Status(kBadDescriptor);
    std::string& data = files[it->second.name];
    const uint32_t n = WordAt(request, 8);
    // Append moves to the end before each write, whatever an earlier seek chose.
    if (it->second.flags & VIZEZ::kFsAppend) it->second.position = data.size();
    // Writing past the end fills the gap with zeros: size 3, position 5 and 2 new bytes give size
    // 7.
    if (data.size() < it->second.position + n) data.resize(it->second.position + n);
    std::memcpy(data.data() + it->second.position, region, n);
    it->second.position += n;
    return {Words({0, n}), 0};
  }

  CallReply Seek(const Bytes& request) {
    auto it = open.find(static_cast<int32_t>(WordAt(request, 0)));
    if (it == open.end()) return Status(kBadDescriptor);
    const auto offset = static_cast<int32_t>(WordAt(request, 4));
    const uint32_t whence = WordAt(request, 8);
    int64_t base = 0;
    if (whence == 1) base = it->second.position;
    if (whence == 2) base = static_cast<int64_t>(files[it->second.name].size());
    // The sum is 64-bit, so it cannot wrap, and a refused seek leaves the position as it was.
    // Positions past the end are accepted.
    if (whence > 2 || base + offset < 0) return Status(kBadRequest);
    it->second.position = static_cast<uint32_t>(base + offset);
    return {Words({0, it->second.position}), 0};
  }

  CallReply Stat(const Bytes& request) {
    const auto* p = reinterpret_cast<const char*>(request.data());
    const std::string name(p, strnlen(p, request.size()));
    // Directories are looked up first, so a name present in both containers is reported as a
    // directory of size 0.
    if (directories.count(name) != 0) return {Words({0, 0, kSecondWord, 1}), 0};
    auto it = files.find(name);
    if (it == files.end()) return Status(kNotFound);
    return {Words({0, static_cast<uint32_t>(it->second.size()), kSecondWord, 0}), 0};
  }
};

}  // namespace fake

#endif  // TESTS_UNIT_PLATFORM_FAKE_FILE_SYSTEM_H_
