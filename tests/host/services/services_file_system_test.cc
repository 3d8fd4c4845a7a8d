// The file-system manager: files for real under its root, data through the
// caller's region, paths that leave the root refused, descriptors per
// object; and a test image using the object's own file streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "host/services/file_system_manager.h"
#include "platform/file_system_client.h"
#include "tests/host/services/images/file_protocol.h"
#include "tests/host/services/services_support.h"

namespace hosttest {
namespace {

using namespace host;

// Checks the file-system manager by sending it raw request records from client objects and
// comparing the reply words with the real files under a temporary root. The fixture builds that
// root, adds the manager with the path resolution under test, and gives a client a region the
// manager may use. File data passes through that region, while the replies carry a status and a
// few numbers. The last tests leave this fixture and reach the manager from the test driver or
// through a loaded object image.
constexpr uint32_t kRegionSize = 16384;
constexpr uint32_t kRead = 0;
constexpr uint32_t kWrite = 1;
// This and the next two flags are or-ed onto an access mode in the low two bits; kRead is 0, so a
// plain read open has no bits set.
constexpr uint32_t kCreate = 0x100;
constexpr uint32_t kExclusive = 0x400;
constexpr uint32_t kTruncate = 0x200;

template <typename T>
Bytes BytesOf(const T& record) {
  Bytes bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// Builds the 140-byte open record: 128 bytes of name, then three words. At most 127 name bytes are
// copied into the zeroed record, so a terminator remains; a test that needs an unterminated name
// overwrites the bytes afterwards.
Bytes OpenRequest(std::string_view name, uint32_t flags, uint32_t region,
                  uint32_t size = kRegionSize) {
  VIZEZ::FsOpenRequest request{};
  std::memcpy(request.name, name.data(), std::min<size_t>(name.size(), 127));
  request.flags = flags;
  request.region = region;
  request.regionSize = size;
  return BytesOf(request);
}

// A stat request is the name field alone, so the first 128 bytes of an open record serve and the
// three words after it are cut off.
Bytes StatRequest(std::string_view name) {
  return Prefix(OpenRequest(name, 0, 0), 128);
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file when
// this returns.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives the same empty string as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A client of the file-system manager with the region the file-system
// client makes: 16384 bytes, allowed to the manager with mode 2.
class FsClient : public Client {
 public:
  explicit FsClient(std::string name) : Client(std::move(name)) {}
  uint32_t region = 0;
  RegionView view;
};

class FileSystemTest : public ServicesTest,
                       public ::testing::WithParamInterface<FsRoot::Resolution> {
 protected:
  FileSystemTest() {
    // The root: a folder, a file, a FIFO, and links inward and outward.
    root_ = folder_ / "root";
    mkdir(root_.c_str(), 0755);
    mkdir((root_ + "/inside").c_str(), 0755);
    WriteFile(root_ + "/inside/a.txt", "alpha");
    WriteFile(folder_ / "secret", "outside");
    // A FIFO is neither a regular file nor a folder: the tests expect its open to be refused with
    // 21 and its stat to succeed.
    mkfifo((root_ + "/pipe").c_str(), 0644);
    symlink("/etc", (root_ + "/etc-link").c_str());
    // Relative to the root, this leads to the file named secret beside it, which exists, so a
    // refusal cannot be mistaken for a missing file.
    symlink("../secret", (root_ + "/up-link").c_str());
    symlink("inside/a.txt", (root_ + "/in-link").c_str());
    manager_ = Add<FileSystemManager>(root_, GetParam());
    fs_ = manager_->Oid();
    me_ = NewClient("me");
  }

  // The region is made and allowed while running as the new client, which makes that client its
  // owner; the manager is later expected to refuse a region that belongs to another object.
  FsClient* NewClient(const char* name) {
    FsClient* client = Add<FsClient>(name);
    RunAs(client, [client](ScriptObject& d) {
      EXPECT_EQ(d.NewRegion(kRegionSize, &client->region, &client->view), 0);
      EXPECT_EQ(d.AllowToAttach(client->region, 2), 0);
    });
    return client;
  }

  // {status, descriptor}
  Bytes Open(FsClient* who, std::string_view name, uint32_t flags = kRead) {
    return CallAs(who, fs_, 1, OpenRequest(name, flags, who->region), 8).reply;
  }

  TempFolder folder_;
  std::string root_;
  FileSystemManager* manager_ = nullptr;
  OID fs_ = kNoOID;
  FsClient* me_ = nullptr;
};

TEST_P(FileSystemTest, NoPathLeavesTheRoot) {
  struct Case {
    const char* name;
    uint32_t status;
  };
  const Case cases[] = {
      {"inside/a.txt", 0},
      {"./inside//a.txt", 0},
      {"../x", 1},
      {"..", 1},
      {"inside/../inside/a.txt", 1},
      {"/etc/passwd", 1},
      {"etc-link/passwd", 1},
      {"up-link", 1},
      {"in-link", 0},  // followed by openat2, refused component by component
      {"pipe", 21},
      {"missing.txt", 16},
      {"", 16},
      {"a b", 3},
      {"inside\\a.txt", 3},
  };
  // Each case is a copy because the expected status of in-link is changed below according to how
  // the manager resolves paths.
  for (Case c : cases) {
    const Bytes reply = Open(me_, c.name);
    if (std::string_view(c.name) == "in-link" && !manager_->Root().UsesOpenat2()) c.status = 1;
    EXPECT_EQ(WordAt(reply, 0), c.status) << c.name;
    if (c.status == 0) {
      // Closing at once frees the descriptor, so the count after the loop shows whether a refused
      // open left a file behind.
      EXPECT_EQ(CallAs(me_, fs_, 2, Words({WordAt(reply, 4)}), 4).reply, Words({0})) << c.name;
    } else {
      EXPECT_EQ(WordAt(reply, 4), 0xFFFFFFFFu) << c.name;
    }
    const Bytes stat = CallAs(me_, fs_, 5, StatRequest(c.name), 16).reply;
    // Stat and open agree on each path except the FIFO, where the open status 21 becomes 0.
    EXPECT_EQ(WordAt(stat, 0), c.status == 21 ? 0u : c.status) << "stat " << c.name;
  }
  EXPECT_EQ(manager_->OpenFilesOf(me_->Oid()), 0u);
  // Automatic resolution may or may not end up with openat2, so just the forced component-wise
  // setting has a fixed answer.
  if (GetParam() == FsRoot::Resolution::kComponentWise) {
    EXPECT_FALSE(manager_->Root().UsesOpenat2());
  }
}

TEST_P(FileSystemTest, WritesAndReadsFilesThroughTheCallersRegion) {
  EXPECT_EQ(Open(me_, "new.txt", kWrite | kCreate | kTruncate), Words({0, 0}));
  // The file exists from the line above, so the exclusive create is refused with 6. It uses up no
  // descriptor: the next open gets 1.
  EXPECT_EQ(Open(me_, "new.txt", 2 | kCreate | kExclusive), Words({6, 0xFFFFFFFF}));
  EXPECT_EQ(Open(me_, "inside/a.txt"), Words({0, 1}));
  std::memcpy(me_->view.data, "hello, robot", 12);
  EXPECT_EQ(CallAs(me_, fs_, 4, Words({0, 0, 12}), 8).reply, Words({0, 12}));
  // Descriptor 0 is still open here, so the data must reach the file at the write and not wait for
  // the close.
  EXPECT_EQ(ReadFile(root_ + "/new.txt"), "hello, robot");

  // The region still holds the text just written. Once it is cleared, a zero after "alpha" shows
  // that the read stored five bytes and no more.
  std::memset(me_->view.data, 0, 64);
  EXPECT_EQ(CallAs(me_, fs_, 3, Words({1, 0, 100}), 8).reply, Words({0, 5}))
      << "a short count: the end of the file";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(me_->view.data), 6), std::string("alpha\0", 6));
  // Whence 0 counts from the start: offset 2 in "alpha" makes the next two bytes "ph". Whence 2
  // below counts from the end, so -1 gives 5 - 1 = 4.
  EXPECT_EQ(CallAs(me_, fs_, 6, Words({1, 2, 0}), 8).reply, Words({0, 2}));
  EXPECT_EQ(CallAs(me_, fs_, 3, Words({1, 0, 2}), 8).reply, Words({0, 2}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(me_->view.data), 2), "ph");
  EXPECT_EQ(CallAs(me_, fs_, 6, Words({1, static_cast<uint32_t>(-1), 2}), 8).reply, Words({0, 4}));

  struct stat info {};
  ASSERT_EQ(stat((root_ + "/new.txt").c_str(), &info), 0);
  // The stat reply is status, size, modification time and a folder mark; the mark is 0 for this
  // file and 1 for the folder checked next, at byte offset 12.
  EXPECT_EQ(CallAs(me_, fs_, 5, StatRequest("new.txt"), 16).reply,
            Words({0, 12, static_cast<uint32_t>(info.st_mtime), 0}));
  EXPECT_EQ(WordAt(CallAs(me_, fs_, 5, StatRequest("inside"), 16).reply, 12), 1u);

  EXPECT_EQ(CallAs(me_, fs_, 2, Words({0}), 4).reply, Words({0}));
  EXPECT_EQ(CallAs(me_, fs_, 2, Words({0}), 4).reply, Words({4})) << "closed already";
  EXPECT_EQ(manager_->OpenFilesOf(me_->Oid()), 1u);
}

TEST_P(FileSystemTest, RefusesMalformedRequests) {
  // Descriptor 0 must be open and valid, so that the read and seek cases on it are refused for
  // their own fault and not with status 4.
  ASSERT_EQ(Open(me_, "inside/a.txt"), Words({0, 0}));
  Bytes unterminated = OpenRequest("", kRead, me_->region);
  // Fills the whole name field, leaving no zero byte in it, while the words behind it stay valid.
  std::memset(unterminated.data(), 'a', 128);
  struct Case {
    const char* what;
    Selector selector;
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {"open shorter than 140 bytes", 1, Prefix(OpenRequest("inside/a.txt", 0, me_->region), 139),
       Words({10, 0xFFFFFFFF})},
      {"name without a terminator", 1, unterminated, Words({3, 0xFFFFFFFF})},
      {"unknown open flag", 1, OpenRequest("inside/a.txt", 0x10, me_->region),
       Words({10, 0xFFFFFFFF})},
      {"access mode 3", 1, OpenRequest("inside/a.txt", 3, me_->region), Words({10, 0xFFFFFFFF})},
      {"region size 0", 1, OpenRequest("inside/a.txt", 0, me_->region, 0), Words({10, 0xFFFFFFFF})},
      {"unknown region", 1, OpenRequest("inside/a.txt", 0, 0x7777), Words({1, 0xFFFFFFFF})},
      {"read longer than the region", 3, Words({0, 0, kRegionSize + 1}), Words({10, 0})},
      {"read shorter than 12 bytes", 3, Words({0, 0}), Words({10, 0})},
      {"write to a descriptor never opened", 4, Words({5, 0, 1}), Words({4, 0})},
      {"read of a negative descriptor", 3, Words({0xFFFFFFFF, 0, 1}), Words({4, 0})},
      {"read of descriptor 32", 3, Words({32, 0, 1}), Words({4, 0})},
      {"seek with whence 3", 6, Words({0, 0, 3}), Words({10, 0})},
      {"seek to before the start", 6, Words({0, static_cast<uint32_t>(-10), 0}), Words({10, 0})},
      {"close of a short request", 2, Bytes{}, Words({10})},
      {"stat of nothing", 5, Bytes{}, Words({10, 0, 0, 0})},
      {"stat without a terminator", 5, Prefix(unterminated, 128), Words({3, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    const CallResult r =
        CallAs(me_, fs_, c.selector, c.request, static_cast<uint32_t>(c.reply.size()));
    // The call itself succeeds even for a malformed request; the refusal is in the reply record,
    // with its remaining words set to the failure values.
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.reply, c.reply) << c.what;
  }
  // The count is still the one file opened at the start: no refused open left a descriptor and the
  // short close released none.
  EXPECT_EQ(manager_->OpenFilesOf(me_->Oid()), 1u);
}

TEST_P(FileSystemTest, UsesOnlyRegionsTheCallerOwnsAndAllowed) {
  FsClient* other = NewClient("other");
  uint32_t readOnly = 0;
  RunAs(me_, [&](ScriptObject& d) {
    RegionView view;
    EXPECT_EQ(d.NewRegion(kRegionSize, &readOnly, &view), 0);
    EXPECT_EQ(d.AllowToAttach(readOnly, 1), 0);
  });
  uint32_t notAllowed = 0;
  RunAs(me_, [&](ScriptObject& d) {
    RegionView view;
    EXPECT_EQ(d.NewRegion(kRegionSize, &notAllowed, &view), 0);
  });
  // Three different reasons, another owner, mode 1 instead of 2, and no permission at all, give
  // the same status 1.
  for (const uint32_t region : {other->region, readOnly, notAllowed}) {
    EXPECT_EQ(CallAs(me_, fs_, 1, OpenRequest("inside/a.txt", kRead, region), 8).reply,
              Words({1, 0xFFFFFFFF}))
        << region;
  }
}

TEST_P(FileSystemTest, AnObjectUsesOnlyTheDescriptorsItOpened) {
  FsClient* other = NewClient("other");
  ASSERT_EQ(Open(me_, "inside/a.txt"), Words({0, 0}));
  // Descriptor 0 is open for the first client, but the second has none yet, so the same number is
  // refused with 4.
  EXPECT_EQ(CallAs(other, fs_, 3, Words({0, 0, 5}), 8).reply, Words({4, 0}));
  EXPECT_EQ(CallAs(other, fs_, 2, Words({0}), 4).reply, Words({4}));
  WriteFile(root_ + "/b.txt", "bravo");
  ASSERT_EQ(Open(other, "b.txt"), Words({0, 0})) << "descriptors are counted per object";
  EXPECT_EQ(CallAs(other, fs_, 3, Words({0, 0, 5}), 8).reply, Words({0, 5}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(other->view.data), 5), "bravo");
  // The first client's descriptor 0 still reads "alpha" from its start: the other's refused close
  // and its own reads did not touch it.
  EXPECT_EQ(CallAs(me_, fs_, 3, Words({0, 0, 5}), 8).reply, Words({0, 5}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(me_->view.data), 5), "alpha");
}

TEST_P(FileSystemTest, HoldsAtMostThirtyTwoFilesPerObjectAndClosesThemWhenItGoes) {
  for (uint32_t i = 0; i < FileSystemManager::kMaxFilesPerObject; ++i) {
    ASSERT_EQ(Open(me_, "inside/a.txt"), Words({0, i}));
  }
  // Descriptors 0 to 31 are taken, so the thirty-third open is refused with 14 and the count stays
  // at 32.
  EXPECT_EQ(Open(me_, "inside/a.txt"), Words({14, 0xFFFFFFFF}));
  EXPECT_EQ(manager_->OpenFilesOf(me_->Oid()), 32u);
  // Aborting while running as the client kills that object without any close request, so the
  // manager has to release the 32 files on its own.
  RunAs(me_, [this](ScriptObject&) { kernel().Abort(); });
  EXPECT_EQ(kernel().StateOf(me_->Oid()), ObjectState::kDead);
  EXPECT_EQ(manager_->OpenFilesOf(me_->Oid()), 0u);
}

TEST_P(FileSystemTest, AnswersTheKernelsLifecycleRequestsAtItsFileEntries) {
  for (const Selector s : {0, 1, 2, 3}) {
    // Selectors 1 to 3 are also open, close and read here. A twelve-byte request from the kernel
    // gets {2, 0} at each of them, not the malformed-request status 10.
    KernelCall* call = kernel().CallFromKernel(fs_, s, Words({0, 0, 0}).data(), 12);
    ASSERT_NE(call, nullptr) << s;
    kernel().Run();
    EXPECT_TRUE(call->done) << s;
    EXPECT_EQ(call->reply, Words({2, 0})) << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, FileSystemTest,
                         ::testing::Values(FsRoot::Resolution::kAutomatic,
                                           FsRoot::Resolution::kComponentWise),
                         [](const auto& info) {
                           return info.param == FsRoot::Resolution::kAutomatic ? "Openat2"
                                                                               : "ComponentWise";
                         });

// The object's own file streams, end to end.
class FileObjectTest : public ServicesTest {};

TEST_F(FileObjectTest, TheRootIsMadeAtTheFirstRequest) {
  TempFolder folder;
  const std::string root = folder / "fs";
  FileSystemManager* manager = Add<FileSystemManager>(root);
  struct stat info {};
  EXPECT_NE(stat(root.c_str(), &info), 0) << "nothing is made before it is needed";
  const CallResult r = CallFromDriver(manager->Oid(), 5, StatRequest("x"), 16);
  // Status 16 means the name is missing; the request still created the root before looking, as the
  // next check shows.
  EXPECT_EQ(r.reply, Words({16, 0, 0, 0}));
  ASSERT_EQ(stat(root.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(FileObjectTest, AnObjectWritesAFileAndReadsItBackWithItsFileStreams) {
  TempFolder folder;
  const std::string root = folder / "fs";
  Add<FileSystemManager>(root);
  // The manager would make the root at its first request, but the link below needs the folder
  // earlier.
  mkdir(root.c_str(), 0755);
  symlink("/etc", (root + "/etc-link").c_str());
  const OID files = Load("testobj_files.so", "files");
  auto call = [&](fileobj::Op op, const char* name, const char* text = "") {
    fileobj::FileRequest request;
    request.op = op;
    // The request starts zeroed and the last byte is left alone, so the name stays terminated; the
    // text field works the same way.
    std::strncpy(request.name, name, sizeof request.name - 1);
    std::strncpy(request.text, text, sizeof request.text - 1);
    const CallResult r =
        CallFromDriver(files, fileobj::kFileSelector, BytesOf(request), sizeof(fileobj::FileReply));
    EXPECT_EQ(r.status, 0) << diagnostics_;
    fileobj::FileReply reply;
    std::memcpy(&reply, r.reply.data(), sizeof reply);
    return reply;
  };
  const char* text = "first line\nsecond line\n";
  EXPECT_EQ(call(fileobj::kWrite, "today.txt", text).result, 0);
  EXPECT_EQ(ReadFile(root + "/today.txt"), text);
  const fileobj::FileReply back = call(fileobj::kRead, "today.txt");
  EXPECT_EQ(back.result, 0);
  EXPECT_STREQ(back.text, text);
  for (const char* outside : {"../x", "/etc/passwd", "etc-link/passwd"}) {
    // The object's streams turn the manager's refusal into errno EACCES, for both the C stream
    // here and the FileStream read below.
    EXPECT_EQ(call(fileobj::kOpen, outside).result, EACCES) << outside;
    EXPECT_EQ(call(fileobj::kRead, outside).result, EACCES) << outside;
  }
  EXPECT_EQ(call(fileobj::kOpen, "missing.txt").result, ENOENT);
}

}  // namespace
}  // namespace hosttest
