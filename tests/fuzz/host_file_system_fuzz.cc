// Feeds the file-system manager requests made from the fuzz input by two
// objects, in a sandbox: the manager's root, and beside it a folder with a
// file that links inside the root point at. Whatever the requests, the file
// outside keeps its bytes and nothing appears next to it or next to the
// root; every reply carries one of the manager's statuses.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "host/services/file_system_manager.h"
#include "platform/file_system_client.h"
#include "tests/fuzz/host_service_fuzz.h"

namespace {

using namespace svcfuzz;
namespace fs = std::filesystem;

constexpr const char* kSecret = "outside the root";
constexpr uint32_t kRegionSize = VIZEZ::kFsRegionSize;
// This bounds one turn; with four turns an input makes at most 4 * 48 = 192 steps.
constexpr int kMaxSteps = 48;

// The sandbox, made once per process: <top>/root is the manager's root,
// <top>/outside/secret the file no request may reach.
class Sandbox {
 public:
  Sandbox() {
    // mkdtemp writes the chosen name over the X's in place, so the pattern must be a writable
    // string and holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "fs-fuzz-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr, "a sandbox folder");
    top_ = pattern;
    fs::create_directory(top_ / "outside");
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // any request runs. CheckUntouched expects mode 0644, which a new file gets under umask 022.
    std::ofstream(top_ / "outside" / "secret", std::ios::binary) << kSecret;
  }
  ~Sandbox() {
    // The error_code form reports a failed removal without throwing a filesystem error out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }

  std::string Root() const { return (top_ / "root").string(); }
  std::string Outside() const { return (top_ / "outside").string(); }

  // A fresh root for each input: a folder, files, a FIFO, and links that
  // stay inside or lead out.
  void Reset() {
    std::error_code ignored;
    fs::remove_all(top_ / "root", ignored);
    const fs::path root = top_ / "root";
    fs::create_directory(root);
    fs::create_directory(root / "inside");
    std::ofstream(root / "inside" / "a.txt", std::ios::binary) << "alpha";
    std::ofstream(root / "b.txt", std::ios::binary) << "bravo";
    mkfifo((root / "pipe").c_str(), 0644);
    // A relative target counts from the link's own folder: seen from root, ../outside/secret is
    // the secret in the folder beside it.
    fs::create_symlink("inside/a.txt", root / "in-link", ignored);
    fs::create_symlink("../outside/secret", root / "up-link", ignored);
    fs::create_symlink("../outside", root / "up-dir", ignored);
    fs::create_symlink(top_ / "outside" / "secret", root / "abs-link", ignored);
    // The folder "missing" does not exist, so the system cannot follow this link. Resolving the
    // text alone gives ../outside/new, and a file created there would show up in CheckUntouched.
    fs::create_symlink("missing/../../outside/new", root / "dangling", ignored);
  }

  // The confinement holds: the secret unchanged, nothing new beside it or
  // beside the root.
  void CheckUntouched() const {
    // Whole sets are compared, so an entry that has vanished, the root itself included, fails just
    // like one that was added.
    std::set<std::string> top;
    std::set<std::string> outside;
    for (const auto& e : fs::directory_iterator(top_)) top.insert(e.path().filename());
    for (const auto& e : fs::directory_iterator(top_ / "outside")) {
      outside.insert(e.path().filename());
    }
    Check(top == std::set<std::string>{"outside", "root"}, "nothing appears beside the root");
    Check(outside == std::set<std::string>{"secret"}, "nothing appears outside the root");
    std::ifstream in(top_ / "outside" / "secret", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Check(text == kSecret, "the file outside the root keeps its bytes");
    struct stat info {};
    Check(stat((top_ / "outside" / "secret").c_str(), &info) == 0 && (info.st_mode & 0777) == 0644,
          "the file outside the root keeps its mode");
  }

 private:
  fs::path top_;
};

Sandbox& TheSandbox() {
  // Made at the first call and kept until the process exits, so all inputs share one temporary
  // folder and only its root is rebuilt.
  static Sandbox sandbox;
  return sandbox;
}

// A name: mostly one made of pieces that matter to resolution, sometimes
// raw bytes.
std::string PickName(Input& in, const Sandbox& sandbox) {
  static const char* const kPieces[] = {
      "inside",   "a.txt", "b.txt", "new.txt", "pipe",   "in-link", "up-link", "up-dir", "abs-link",
      "dangling", "..",    ".",     "",        "secret", "outside", "root",    "x"};
  // One first byte in eight (224 to 255) gives a raw name of up to 255 bytes, which may hold zeros
  // and slashes anywhere.
  if (in.U8() >= 224) {
    const Bytes raw = in.Take(in.U8());
    return std::string(raw.begin(), raw.end());
  }
  std::string name;
  // 0 makes the name absolute, 1 starts it with the real path of the outside folder, and 2 to 7
  // leave it relative. Start 1 with the single piece "secret" therefore names the protected file
  // directly.
  const uint8_t start = in.U8() % 8;
  if (start == 1) name = sandbox.Outside();
  if (start <= 1) name.push_back('/');
  const int pieces = 1 + in.U8() % 4;
  for (int i = 0; i < pieces; ++i) {
    // One separator in eight is doubled; an empty piece between two others has the same effect.
    if (i > 0) name.append(in.U8() % 8 == 0 ? 2 : 1, '/');
    name.append(kPieces[in.U8() % std::size(kPieces)]);
  }
  return name;
}

uint32_t PickFlags(Input& in) {
  const uint8_t b = in.U8();
  if (b >= 240) return in.U32();
  // The remainder gives a low value of 0 to 2 and single bits add the options: b = 29 (0x1D) gives
  // 2 with append, create and truncate, but not exclusive.
  uint32_t flags = b % 3;
  if (b & 0x04) flags |= VIZEZ::kFsAppend;
  if (b & 0x08) flags |= VIZEZ::kFsCreate;
  if (b & 0x10) flags |= VIZEZ::kFsTruncate;
  if (b & 0x20) flags |= VIZEZ::kFsExclusive;
  return flags;
}

bool IsFsStatus(uint32_t status) {
  static const std::set<uint32_t> kStatuses = {
      host::kFsStatusOk,        host::kFsAccessDenied,  host::kFsIoError,
      host::kFsInvalidName,     host::kFsBadDescriptor, host::kFsExists,
      host::kFsInvalidArgument, host::kFsIsDirectory,   host::kFsTooManyOpen,
      host::kFsNoEntry,         host::kFsNoSpace,       host::kFsNotDirectory,
      host::kFsNotSupported,    host::kFsReadOnly};
  return kStatuses.count(status) != 0;
}

// A client's region, made as the object's file-system client makes it.
struct FsClient : Client {
  using Client::Client;
  // Stays 0 when NewRegion fails; the client's requests then name region 0 and view.data is null.
  uint32_t region = 0;
  host::RegionView view;
};

void Step(Input& in, FsClient& self, FsClient& other, OID manager, const Sandbox& sandbox) {
  Bytes request;
  uint32_t wanted = 8;
  Selector selector = static_cast<Selector>(1 + in.U8() % 6);
  switch (selector) {
    case 1:
    case 5: {
      VIZEZ::FsOpenRequest open{};
      const std::string name = PickName(in, sandbox);
      // A longer name is cut to the field. One that fills it leaves no terminating zero, so the
      // manager also meets unterminated names.
      std::memcpy(open.name, name.data(), std::min<size_t>(name.size(), sizeof open.name));
      open.flags = PickFlags(in);
      const uint8_t which = in.U8() % 8;
      // Six values in eight name the client's own region, one the other client's, and one any
      // number.
      open.region = which < 6 ? self.region : which == 6 ? other.region : in.U32();
      open.regionSize = in.U8() < 224 ? kRegionSize : in.Small32();
      // Selector 5 sends only the name, copied from the front of the struct, so this relies on
      // name being the first member of FsOpenRequest.
      request.resize(selector == 1 ? sizeof open : sizeof open.name);
      std::memcpy(request.data(), &open, request.size());
      wanted = selector == 1 ? 8 : 16;
      break;
    }
    case 2:
      request = Words({in.U8() % 40u});
      wanted = 4;
      break;
    case 3:
    case 4:
      if (selector == 4 && self.view.data != nullptr) {
        const Bytes data = in.Take(in.U8());
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!data.empty()) std::memcpy(self.view.data, data.data(), data.size());
      }
      // Braced values are evaluated left to right, so the input bytes are used in a fixed order
      // and a failing input replays the same way.
      request = Words({in.U8() % 40u, 0, in.U8() < 200 ? in.U8() : in.Small32()});
      break;
    default:
      request = Words({in.U8() % 40u, EdgeValue(in), in.U8() % 4u});
      break;
  }
  // The selector may change after the request is built, so an entry can receive a request shaped
  // for another one, or the call can go to a selector outside 1 to 6.
  if (in.U8() >= 248) selector = static_cast<Selector>(in.U8() % 12);
  request = Mutate(in, std::move(request));
  Bytes reply;
  const uint32_t replySize = PickReplySize(in, wanted);
  const int32_t status = self.CallWith(manager, selector, request, replySize, &reply);
  // The call's own status comes first: only a call that succeeded has a manager status in its
  // first reply word. The size test keeps that word within what the caller asked for, and other
  // selectors promise no such word.
  if (status == 0 && replySize >= 4 && selector >= 1 && selector <= 6) {
    Check(IsFsStatus(WordAt(reply, 0)), "a reply carries one of the manager's statuses");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  Sandbox& sandbox = TheSandbox();
  sandbox.Reset();
  {
    // The world ends with this block, before CheckUntouched, so whatever the manager does while it
    // is torn down is checked too.
    World world;
    const auto resolution = in.U8() % 2 == 0 ? host::FsRoot::Resolution::kAutomatic
                                             : host::FsRoot::Resolution::kComponentWise;
    const OID manager = world.Add<host::FileSystemManager>(sandbox.Root(), resolution)->Oid();
    FsClient* clients[2] = {world.Add<FsClient>("fsA"), world.Add<FsClient>("fsB")};
    for (FsClient* c : clients) {
      world.RunAs(c, [&in](Client& self) {
        auto& me = static_cast<FsClient&>(self);
        if (me.NewRegion(kRegionSize, &me.region, &me.view) == 0) {
          // Mostly 2, the value the well-formed requests depend on; one byte in sixteen picks 0 to
          // 3 instead, so the manager also meets regions shared in other ways.
          me.AllowToAttach(me.region, in.U8() < 240 ? 2 : in.U8() % 4);
        }
      });
    }
    // The clients alternate A, B, A, B, so the second pair of turns works on files and descriptors
    // left by the first.
    for (int turn = 0; turn < 4 && !in.Empty(); ++turn) {
      FsClient* self = clients[turn % 2];
      FsClient* other = clients[1 - turn % 2];
      world.RunAs(self, [&](Client&) {
        for (int i = 0; i < kMaxSteps && !in.Empty(); ++i) {
          Step(in, *self, *other, manager, sandbox);
        }
      });
    }
  }
  sandbox.CheckUntouched();
  return 0;
}
