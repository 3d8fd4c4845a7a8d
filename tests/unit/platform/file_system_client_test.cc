/*
 * Checks the descriptor functions in VIZEZ::io and the FileSystemClient beneath them, with a fake
 * kernel and a fake manager on the other side. An operation prepares the client if needed (shared
 * region, manager lookup, permission to attach), then sends request records and moves file data
 * through the region in chunks. The tests compare the exact request bytes, the order and number of
 * kernel calls, and the errno and lastError() left by failures. Several of them count calls from
 * the start, so they rely on a client that is not yet prepared and an empty call log.
 */
#include "platform/file_system_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/io_backend.h"
#include "testkit/fake_kernel.h"
#include "tests/unit/platform/fake_file_system.h"

namespace {

using fake::Bytes;
using fake::CallReply;
using fake::FakeFileSystem;
using fake::Kernel;
using fake::Words;
using VIZEZ::FileSystemClient;

// The io functions work through this same instance, which is why lastError() can be read here
// after an io call has failed.
FileSystemClient& Client() {
  return FileSystemClient::Instance();
}

// The 128-byte name field as the client sends it: the name, then zeros.
Bytes NameField(const std::string& name) {
  // A name longer than 128 bytes would be cut by the resize; the names passed in have at most 127.
  Bytes bytes(name.begin(), name.end());
  bytes.resize(128, 0);
  return bytes;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

size_t CallsTo(const FakeFileSystem& fs) {
  size_t n = 0;
  for (const fake::Message& m : Kernel().Messages()) n += m.to == fs.oid;
  return n;
}

// Meant for read and write requests, whose third word, at byte 8, is the length.
std::vector<uint32_t> RequestedLengths(const FakeFileSystem& fs, VIZEZ::FileSystemSelector s) {
  std::vector<uint32_t> lengths;
  for (const fake::Message& m : Kernel().MessagesTo(fs.oid, s)) {
    lengths.push_back(fake::WordAt(m.bytes, 8));
  }
  return lengths;
}

// Letters advance by 7 per byte with one extra step every 251 bytes, so index 0 is 'A', 1 is 'H'
// and 251 is 'Q'. Bytes 16384 apart differ by 15 or 16 letters, so a chunk copied to the wrong
// place or sent twice shows up in a comparison.
std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(FileSystemRecords, MatchTheirHandWrittenBytes) {
  VIZEZ::FsOpenRequest open{};
  // Copies the 7 characters without a terminator; the zero-initialized record supplies the rest of
  // the field.
  std::memcpy(open.name, "d/f.txt", 7);
  open.flags = 0x302;
  open.region = 0x51;
  open.regionSize = 16384;
  EXPECT_EQ(fake::BytesOf(open), Concat(NameField("d/f.txt"), Words({0x302, 0x51, 0x4000})));

  EXPECT_EQ(fake::BytesOf(VIZEZ::FsCloseRequest{7}), Words({7}));
  EXPECT_EQ(fake::BytesOf(VIZEZ::FsTransferRequest{7, 0, 16384}), Words({7, 0, 0x4000}));
  // A negative offset travels as its two's complement word, so -2 becomes 0xFFFFFFFE.
  EXPECT_EQ(fake::BytesOf(VIZEZ::FsSeekRequest{7, -2, 2}), Words({7, 0xFFFFFFFE, 2}));

  // Presets: a peer that writes nothing leaves these.
  EXPECT_EQ(fake::BytesOf(VIZEZ::FsOpenReply{}), Words({0, 0xFFFFFFFF}));
  EXPECT_EQ(fake::BytesOf(VIZEZ::FsStatReply{}), Words({0, 0, 0, 0}));

  // Words are little-endian: 0x1A is 26, and D2 04 is 0x04D2, or 1234. The directory mark is the
  // byte at offset 12.
  const Bytes stat = {0x1A, 0, 0, 0, 0xD2, 0x04, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE, 0x01, 0, 0, 0};
  VIZEZ::FsStatReply decoded;
  std::memcpy(&decoded, stat.data(), sizeof decoded);
  EXPECT_EQ(decoded.status, 26);
  EXPECT_EQ(decoded.size, 1234u);
  EXPECT_EQ(decoded.secondWord, 0xDEADBEEFu);
  EXPECT_EQ(decoded.directory, 1);

  const Bytes seek = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  VIZEZ::FsSeekReply position;
  std::memcpy(&position, seek.data(), sizeof position);
  EXPECT_EQ(position.position, INT32_MAX);
}

TEST(FileSystemClient, BuildingMakesNoKernelCall) {
  EXPECT_EQ(Client().lastError(), 0);
  EXPECT_TRUE(Kernel().Calls().empty());
}

TEST(FileSystemClient, FirstOperationMakesTheRegionFindsTheManagerAndAllowsIt) {
  FakeFileSystem fs;
  // The manager's first descriptor is 0. Numbers 0 to 2 belong to the console, so the caller sees
  // 3.
  ASSERT_EQ(VIZEZ::io::Open("a.txt", O_RDWR | O_CREAT), 3);
  ASSERT_EQ(VIZEZ::io::Write(3, "x", 1), 1);

  const auto& calls = Kernel().Calls();
  // Three preparation calls, then one call each for the open and the write. A sixth would mean
  // that the write prepared the client again.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].slot, VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION);
  EXPECT_EQ(calls[0].args[0], 16384u);
  EXPECT_EQ(calls[0].args[1], 2u);
  EXPECT_EQ(calls[1].slot, VIZEZ_SLOT_FIND_OBJECT);
  // The log keeps the raw argument, so the name is read through the pointer the client passed.
  EXPECT_STREQ(reinterpret_cast<const char*>(calls[1].args[0]), "FileSystemManager");
  EXPECT_EQ(calls[2].slot, VIZEZ_SLOT_ALLOW_TO_ATTACH_MEMORY_REGION);
  const uint32_t region = FakeFileSystem::AllowedRegion();
  EXPECT_EQ(calls[2].args[0], region);
  EXPECT_EQ(calls[2].args[1], 2u);
  EXPECT_EQ(calls[2].args[2], 0u);
  EXPECT_EQ(calls[2].args[3], 0u);
  EXPECT_EQ(calls[3].slot, VIZEZ_SLOT_CALL);
  EXPECT_EQ(calls[4].slot, VIZEZ_SLOT_CALL);
  EXPECT_EQ(Kernel().AllowMode(region), 2u);
}

TEST(FileSystemClient, PrepareOfAnotherSizeRemakesTheRegionAndFindsTheManagerAgain) {
  FakeFileSystem fs;
  ASSERT_TRUE(Client().Prepare(16384));
  const uint32_t first = FakeFileSystem::AllowedRegion();
  // Size 0 releases the region without making a new one, and still succeeds.
  ASSERT_TRUE(Client().Prepare(0));
  EXPECT_FALSE(Kernel().RegionExists(first));
  EXPECT_EQ(Kernel().LiveRegionCount(), 0u);

  ASSERT_EQ(VIZEZ::io::Open("f", O_RDWR | O_CREAT), 3);
  EXPECT_NE(FakeFileSystem::AllowedRegion(), first);
  // One region from the first Prepare and one from the Open, which had to prepare the client again
  // after the release.
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION), 2);
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_FIND_OBJECT), 2);
}

TEST(FileSystemClient, OpenWriteSeekReadStatCloseRoundTrip) {
  FakeFileSystem fs;
  // A starting number other than 0 separates the two numberings: callers use 8 while the requests
  // below must carry 5.
  fs.nextDescriptor = 5;
  const int32_t d = VIZEZ::io::Open("logs/run-1.txt", O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(d, 8);
  const uint32_t region = FakeFileSystem::AllowedRegion();
  ASSERT_EQ(Kernel().MessagesTo(fs.oid, VIZEZ::kFsOpen).size(), 1u);
  EXPECT_EQ(Kernel().MessagesTo(fs.oid, VIZEZ::kFsOpen)[0].bytes,
            Concat(NameField("logs/run-1.txt"), Words({0x302, region, 16384})));

  ASSERT_EQ(VIZEZ::io::Write(d, "hello world", 11), 11);
  EXPECT_EQ(fs.files["logs/run-1.txt"], "hello world");
  EXPECT_EQ(Kernel().MessagesTo(fs.oid, VIZEZ::kFsWrite).at(0).bytes, Words({5, 0, 11}));

  EXPECT_EQ(VIZEZ::io::Lseek(d, 6, SEEK_SET), 6);
  EXPECT_EQ(Kernel().MessagesTo(fs.oid, VIZEZ::kFsSeek).at(0).bytes, Words({5, 6, 0}));
  // The end is at 11, so -3 gives 8; the next seek goes back 2 from there to 6, where "world"
  // starts.
  EXPECT_EQ(VIZEZ::io::Lseek(d, -3, SEEK_END), 8);
  EXPECT_EQ(Kernel().MessagesTo(fs.oid, VIZEZ::kFsSeek).at(1).bytes, Words({5, 0xFFFFFFFD, 2}));
  EXPECT_EQ(VIZEZ::io::Lseek(d, -2, SEEK_CUR), 6);

  char buffer[100] = {};
  ASSERT_EQ(VIZEZ::io::Read(d, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(Kernel().MessagesTo(fs.oid, VIZEZ::kFsRead).at(0).bytes, Words({5, 0, 100}));

  struct stat st;
  // The fill pattern shows which fields Fstat writes. The link count is not one of them and must
  // keep its old value.
  std::memset(&st, 0xAB, sizeof st);
  const nlink_t links = st.st_nlink;
  ASSERT_EQ(VIZEZ::io::Fstat(d, &st), 0);
  // Stat requests carry a name, not a descriptor, so Fstat has to send the path recorded by Open.
  EXPECT_EQ(Kernel().MessagesTo(fs.oid, VIZEZ::kFsStat).at(0).bytes, NameField("logs/run-1.txt"));
  // 0x8000 marks a regular file and 0x1ff is permission 0777.
  EXPECT_EQ(st.st_mode, 0x81ffu);
  EXPECT_EQ(st.st_size, 11);
  EXPECT_EQ(st.st_blksize, 8192);
  // Blocks are 512 bytes, rounded up, so 11 bytes take one.
  EXPECT_EQ(st.st_blocks, 1);
  EXPECT_EQ(st.st_dev, 0u);
  EXPECT_EQ(st.st_ino, 0u);
  EXPECT_EQ(st.st_nlink, links);

  VIZEZ::FileInfo info;
  ASSERT_EQ(Client().Stat("logs/run-1.txt", &info), 0);
  EXPECT_EQ(info.secondWord, FakeFileSystem::kSecondWord);

  EXPECT_EQ(VIZEZ::io::Close(d), 0);
  EXPECT_EQ(Kernel().MessagesTo(fs.oid, VIZEZ::kFsClose).at(0).bytes, Words({5}));
  EXPECT_TRUE(fs.open.empty());
}

TEST(FileSystemClient, FstatOfADirectoryAndBlockCounts) {
  FakeFileSystem fs;
  fs.files["f"] = "";
  const int32_t d = VIZEZ::io::Open("f", O_RDONLY);
  ASSERT_EQ(d, 3);
  struct Case {
    Bytes reply;
    mode_t mode;
    off_t size;
    blkcnt_t blocks;
  };
  // Sizes are unsigned and blocks round up: 513 bytes need 2 blocks, and 0xFFFFFFFF bytes need
  // 8388608. A size treated as signed would turn the last one into -1.
  const Case cases[] = {
      {Words({0, 0, 0, 1}), 0x41ff, 0, 0},
      {Words({0, 512, 0, 0}), 0x81ff, 512, 1},
      {Words({0, 513, 0, 0x0100}), 0x81ff, 513, 2},  // only byte 12 tells a directory
      {Words({0, 0xFFFFFFFF, 0, 0}), 0x81ff, 0xFFFFFFFF, 8388608},
  };
  for (const Case& c : cases) {
    Kernel().OnCall(fs.oid, VIZEZ::kFsStat, CallReply{c.reply, 0});
    struct stat st {};
    ASSERT_EQ(VIZEZ::io::Fstat(d, &st), 0);
    EXPECT_EQ(st.st_mode, c.mode);
    EXPECT_EQ(st.st_size, c.size);
    EXPECT_EQ(st.st_blocks, c.blocks);
  }
}

TEST(FileSystemClient, LongReadIsOneCallPerRegionSize) {
  FakeFileSystem fs;
  fs.files["big.bin"] = Pattern(50000);
  const int32_t d = VIZEZ::io::Open("big.bin", O_RDONLY);
  std::string buffer(40000, 0);
  ASSERT_EQ(VIZEZ::io::Read(d, buffer.data(), 40000), 40000);
  // 16384 + 16384 + 7232 = 40000. The file is longer than the request, so no chunk comes back
  // short.
  EXPECT_EQ(RequestedLengths(fs, VIZEZ::kFsRead), (std::vector<uint32_t>{16384, 16384, 7232}));
  EXPECT_EQ(buffer, fs.files["big.bin"].substr(0, 40000));
}

TEST(FileSystemClient, LongWriteIsOneCallPerRegionSize) {
  FakeFileSystem fs;
  const int32_t d = VIZEZ::io::Open("big.bin", O_WRONLY | O_CREAT);
  const std::string data = Pattern(40000);
  ASSERT_EQ(VIZEZ::io::Write(d, data.data(), 40000), 40000);
  EXPECT_EQ(RequestedLengths(fs, VIZEZ::kFsWrite), (std::vector<uint32_t>{16384, 16384, 7232}));
  EXPECT_EQ(fs.files["big.bin"], data);
}

TEST(FileSystemClient, ShortCountEndsTheTransferEarly) {
  FakeFileSystem fs;
  fs.files["part.bin"] = Pattern(20000);
  const int32_t d = VIZEZ::io::Open("part.bin", O_RDWR);
  std::string buffer(40000, 0);
  ASSERT_EQ(VIZEZ::io::Read(d, buffer.data(), 40000), 20000);
  // The second chunk returns 3616 of its 16384 bytes, giving 20000 in total. That short count ends
  // the read, so no third request follows.
  EXPECT_EQ(RequestedLengths(fs, VIZEZ::kFsRead), (std::vector<uint32_t>{16384, 16384}));
  EXPECT_EQ(buffer.substr(0, 20000), fs.files["part.bin"]);

  // A manager that takes only 100 bytes (a full medium, say).
  Kernel().OnCall(fs.oid, VIZEZ::kFsWrite, CallReply{Words({0, 100}), 0});
  EXPECT_EQ(VIZEZ::io::Write(d, buffer.data(), 40000), 100);
  // 100 bytes taken out of 16384 is a short count too, so the remaining data is not offered.
  EXPECT_EQ(RequestedLengths(fs, VIZEZ::kFsWrite), (std::vector<uint32_t>{16384}));
}

TEST(FileSystemClient, FailureInALaterChunkFailsTheWholeTransfer) {
  FakeFileSystem fs;
  fs.files["big.bin"] = Pattern(50000);
  const int32_t d = VIZEZ::io::Open("big.bin", O_RDONLY);
  int calls = 0;
  // The first chunk succeeds and the second reports status 18. The caller gets -1 rather than the
  // 16384 bytes already transferred, and a third chunk is never requested.
  Kernel().OnCall(fs.oid, VIZEZ::kFsRead, [&calls](const Bytes&) {
    return ++calls == 1 ? CallReply{Words({0, 16384}), 0} : CallReply{Words({18, 0}), 0};
  });
  std::string buffer(40000, 0);
  errno = 0;
  EXPECT_EQ(VIZEZ::io::Read(d, buffer.data(), 40000), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(Client().lastError(), 18);
  EXPECT_EQ(calls, 2);
}

TEST(FileSystemClient, OversizedCountIsNeverCopiedBeyondTheChunk) {
  FakeFileSystem fs;
  fs.files["f"] = Pattern(100);
  const int32_t d = VIZEZ::io::Open("f", O_RDWR);
  Kernel().OnCall(fs.oid, VIZEZ::kFsRead, CallReply{Words({0, 20}), 0});
  Kernel().OnCall(fs.oid, VIZEZ::kFsWrite, CallReply{Words({0, 20}), 0});
  // Larger than the 20 bytes the reply claims, so a copy beyond the requested 10 would land inside
  // the array and be seen by the loop below.
  char buffer[32];
  std::memset(buffer, 0x5A, sizeof buffer);

  errno = 0;
  EXPECT_EQ(VIZEZ::io::Read(d, buffer, 10), -1);
  EXPECT_EQ(errno, EIO);
  for (char c : buffer) ASSERT_EQ(c, 0x5A);

  errno = 0;
  EXPECT_EQ(VIZEZ::io::Write(d, buffer, 10), -1);
  EXPECT_EQ(errno, EIO);
  // The status word said success, so this error comes from the client's own comparison of the
  // count with the chunk length.
  EXPECT_EQ(Client().lastError(), VIZEZ::kFsBadReply);
}

TEST(FileSystemClient, ZeroByteTransfersMakeNoCall) {
  FakeFileSystem fs;
  // Not ready yet: the client is prepared, but nothing is sent.
  EXPECT_EQ(VIZEZ::io::Read(3, nullptr, 0), 0);
  // Preparation runs even for an empty read, which is why such a read can fail in the next test.
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_FIND_OBJECT), 1);
  EXPECT_EQ(CallsTo(fs), 0u);

  const int32_t d = VIZEZ::io::Open("f", O_RDWR | O_CREAT);
  const size_t before = CallsTo(fs);
  char c = 0;
  EXPECT_EQ(VIZEZ::io::Read(d, &c, 0), 0);
  EXPECT_EQ(VIZEZ::io::Write(d, &c, 0), 0);
  EXPECT_EQ(VIZEZ::io::Write(d, nullptr, 0), 0);
  EXPECT_EQ(CallsTo(fs), before);
}

TEST(FileSystemClient, ZeroByteReadFailsWhenTheClientCannotBePrepared) {
  // No FakeFileSystem is built in this test, so the lookup finds no manager.
  errno = 0;
  EXPECT_EQ(VIZEZ::io::Read(3, nullptr, 0), -1);  // no file-system manager
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(Client().lastError(), VIZEZ::kFsManagerNotFound);
}

TEST(FileSystemClient, FstatWithoutARecordedPathIsEbadf) {
  FakeFileSystem fs;
  const int32_t d = VIZEZ::io::Open("f", O_RDWR | O_CREAT);
  ASSERT_EQ(d, 3);
  ASSERT_EQ(VIZEZ::io::Close(d), 0);
  // The path table covers descriptors 3 to 34. The list takes a closed one, two inside the table
  // that were never opened, the first two beyond it, and far larger values.
  for (int32_t descriptor : {d, 10, 34, 35, 36, 1000, INT32_MAX}) {
    struct stat st {};
    errno = 0;
    EXPECT_EQ(VIZEZ::io::Fstat(descriptor, &st), -1) << descriptor;
    EXPECT_EQ(errno, EBADF) << descriptor;
  }
  EXPECT_TRUE(Kernel().MessagesTo(fs.oid, VIZEZ::kFsStat).empty());
}

TEST(FileSystemClient, CloseClearsThePathEvenWhenTheManagerRefuses) {
  FakeFileSystem fs;
  const int32_t d = VIZEZ::io::Open("f", O_RDWR | O_CREAT);
  // Status 4 becomes EBADF. The close fails, yet the recorded path must be gone, or a later Fstat
  // would describe a file the caller has given up.
  Kernel().OnCall(fs.oid, VIZEZ::kFsClose, CallReply{Words({4}), 0});
  errno = 0;
  EXPECT_EQ(VIZEZ::io::Close(d), -1);
  EXPECT_EQ(errno, EBADF);
  struct stat st {};
  EXPECT_EQ(VIZEZ::io::Fstat(d, &st), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(FileSystemClient, DescriptorsBeyondThePathTableAreNotRecorded) {
  FakeFileSystem fs;
  // Manager number 31 becomes 34, the last descriptor with a path entry; the following open gets
  // 35 and has none.
  fs.nextDescriptor = 31;
  const int32_t last = VIZEZ::io::Open("last", O_RDWR | O_CREAT);
  const int32_t beyond = VIZEZ::io::Open("beyond", O_RDWR | O_CREAT);
  ASSERT_EQ(last, 34);
  ASSERT_EQ(beyond, 35);
  struct stat st {};
  EXPECT_EQ(VIZEZ::io::Fstat(last, &st), 0);
  EXPECT_EQ(VIZEZ::io::Fstat(beyond, &st), -1);
  EXPECT_EQ(errno, EBADF);
  // The file itself works.
  EXPECT_EQ(VIZEZ::io::Write(beyond, "abc", 3), 3);
  EXPECT_EQ(fs.files["beyond"], "abc");
  EXPECT_EQ(VIZEZ::io::Close(beyond), 0);
}

TEST(FileSystemClient, UnrepresentableDescriptorIsClosedAgain) {
  FakeFileSystem fs;
  // INT32_MAX plus 3 does not fit in 32 bits, so the client cannot return this descriptor and has
  // to close it at the manager.
  Kernel().OnCall(fs.oid, VIZEZ::kFsOpen, CallReply{Words({0, INT32_MAX}), 0});
  errno = 0;
  EXPECT_EQ(VIZEZ::io::Open("f", O_RDONLY), -1);
  // The fake never opened this number and refuses the close with its own status, but errno must
  // still report the failed open.
  EXPECT_EQ(errno, EMFILE);
  ASSERT_EQ(Kernel().MessagesTo(fs.oid, VIZEZ::kFsClose).size(), 1u);
  EXPECT_EQ(Kernel().MessagesTo(fs.oid, VIZEZ::kFsClose)[0].bytes, Words({0x7FFFFFFF}));
}

TEST(FileSystemClient, OpenReplyWithoutADescriptorIsEio) {
  FakeFileSystem fs;
  // The three replies end without a usable descriptor: the first and last leave the preset of -1
  // in place, and 0xFFFFFFFB is -5.
  for (const Bytes& reply : {Words({0}), Words({0, 0xFFFFFFFB}), Bytes{}}) {
    Kernel().OnCall(fs.oid, VIZEZ::kFsOpen, CallReply{reply, 0});
    errno = 0;
    EXPECT_EQ(VIZEZ::io::Open("f", O_RDONLY), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Client().lastError(), VIZEZ::kFsNoDescriptor);
  }
}

TEST(FileSystemClient, BadNamesFailWithoutACall) {
  FakeFileSystem fs;
  struct Case {
    const char* name;
    int error;
  };
  // 128 characters would fill the name field and leave no room for a terminating zero; 127 is the
  // longest accepted name.
  const std::string tooLong(128, 'a');
  const Case cases[] = {
      {"a b", EINVAL},   {"a\\b", EINVAL}, {"a*b", EINVAL},      {"a?b", EINVAL},
      {"a:b", EINVAL},   {"a\"b", EINVAL}, {"a<b", EINVAL},      {"a+b", EINVAL},
      {"a,b", EINVAL},   {"a;b", EINVAL},  {"a=b", EINVAL},      {"a[b", EINVAL},
      {"a|b", EINVAL},   {"a\tb", EINVAL}, {"\xC3\xA9", EINVAL}, {tooLong.c_str(), EINVAL},
      {nullptr, ENOENT},
  };
  for (const Case& c : cases) {
    // A std::string cannot be built from a null pointer, so the null case needs its own text for
    // messages.
    const std::string shown = c.name == nullptr ? "(null)" : c.name;
    errno = 0;
    EXPECT_EQ(VIZEZ::io::Open(c.name, O_RDWR | O_CREAT), -1) << shown;
    EXPECT_EQ(errno, c.error) << shown;
    // Open and Stat must judge names alike, so the status of the open is kept for comparison with
    // that of the stat.
    const int32_t openError = Client().lastError();
    VIZEZ::FileInfo info;
    EXPECT_EQ(Client().Stat(c.name, &info), -1) << shown;
    EXPECT_EQ(Client().lastError(), openError) << shown;
  }
  EXPECT_EQ(CallsTo(fs), 0u);
}

TEST(FileSystemClient, EveryCharacterOfTheSetAndTheLongestNameAreAccepted) {
  FakeFileSystem fs;
  const std::string all =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$&#{}~%'()-@^`!_/.";
  const std::string longest(127, 'z');
  size_t opens = 0;
  for (const std::string& name : {all, longest, std::string()}) {
    ASSERT_GE(VIZEZ::io::Open(name.c_str(), O_RDWR | O_CREAT), 3) << name;
    const auto sentOpens = Kernel().MessagesTo(fs.oid, VIZEZ::kFsOpen);
    // Exactly one more open per name, so the last message belongs to the name being tested.
    ASSERT_EQ(sentOpens.size(), ++opens);
    const Bytes& sent = sentOpens.back().bytes;
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 128), NameField(name));
  }
}

TEST(FileSystemClient, ArgumentChecksOfTheClient) {
  FakeFileSystem fs;
  struct Case {
    const char* what;
    int32_t (*run)();
    int32_t status;
  };
  // Static, because the lambdas below must capture nothing to convert to plain function pointers.
  static char c = 0;
  static VIZEZ::FileInfo info;
  // Descriptor 0 is not refused as negative, so those two calls get as far as the null check.
  const Case cases[] = {
      {"read negative", [] { return Client().Read(-1, &c, 1); }, VIZEZ::kFsNegativeDescriptor},
      {"write negative", [] { return Client().Write(-1, &c, 1); }, VIZEZ::kFsNegativeDescriptor},
      {"read null", [] { return Client().Read(0, nullptr, 1); }, VIZEZ::kFsNullArgument},
      {"write null", [] { return Client().Write(0, nullptr, 1); }, VIZEZ::kFsNullArgument},
      {"stat null out", [] { return Client().Stat("a", nullptr); }, VIZEZ::kFsNullArgument},
      {"stat null name", [] { return Client().Stat(nullptr, &info); }, VIZEZ::kFsNullName},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.run(), -1) << k.what;
    EXPECT_EQ(Client().lastError(), k.status) << k.what;
  }
  EXPECT_EQ(CallsTo(fs), 0u);
}

TEST(FileSystemClient, ManagerStatusesBecomeErrno) {
  FakeFileSystem fs;
  struct Case {
    int32_t status;
    int error;
  };
  // Statuses without an errno of their own become EIO, including unknown and negative values.
  const Case cases[] = {
      {1, EACCES},   {2, EIO},         {3, EINVAL},     {4, EBADF},    {5, EIO},
      {6, EEXIST},   {7, EIO},         {8, EIO},        {9, EINVAL},   {10, EINVAL},
      {11, EIO},     {12, EISDIR},     {13, EIO},       {14, EMFILE},  {15, EINVAL},
      {16, ENOENT},  {17, ENOMEDIUM},  {18, ENOSPC},    {19, ENOTDIR}, {20, EIO},
      {21, ENOTSUP}, {22, EIO},        {23, EIO},       {24, EIO},     {25, EIO},
      {26, EROFS},   {27, EIO},        {28, ETIMEDOUT}, {29, EIO},     {1000, EIO},
      {-1, EIO},     {INT32_MIN, EIO},
  };
  for (const Case& c : cases) {
    // The second word is a valid descriptor, so the nonzero status alone must make the open fail.
    Kernel().OnCall(fs.oid, VIZEZ::kFsOpen,
                    CallReply{Words({static_cast<uint32_t>(c.status), 5}), 0});
    errno = 0;
    EXPECT_EQ(VIZEZ::io::Open("f", O_RDONLY), -1) << c.status;
    EXPECT_EQ(errno, c.error) << c.status;
    // errno merges many statuses into EIO; lastError() keeps the number the manager sent.
    EXPECT_EQ(Client().lastError(), c.status);
  }
}

TEST(FileSystemClient, FailedCallIsEioAndTheNextOperationFindsTheManagerAgain) {
  FakeFileSystem fs;
  fs.files["f"] = "data";
  const int32_t d = VIZEZ::io::Open("f", O_RDONLY);
  const uint32_t region = FakeFileSystem::AllowedRegion();
  // Here the kernel call itself fails, unlike a reply with a bad status. The client then treats
  // the manager as lost and must look it up before its next request.
  Kernel().FailCall(fs.oid, VIZEZ::kFsRead, -3);
  char buffer[8] = {};
  errno = 0;
  EXPECT_EQ(VIZEZ::io::Read(d, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(Client().lastError(), VIZEZ::kFsCallFailed);

  fs.Restore(VIZEZ::kFsRead);
  const size_t mark = Kernel().Calls().size();
  // The failed read never reached the fake, so the descriptor is still open at position 0 and all
  // 4 bytes are delivered.
  ASSERT_EQ(VIZEZ::io::Read(d, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "data");
  const std::vector<fake::GateCall> calls(Kernel().Calls().begin() + mark, Kernel().Calls().end());
  // Lookup, permission and the read. A call to make a region would be a fourth; the existing one
  // is kept.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].slot, VIZEZ_SLOT_FIND_OBJECT);
  EXPECT_EQ(calls[1].slot, VIZEZ_SLOT_ALLOW_TO_ATTACH_MEMORY_REGION);
  EXPECT_EQ(calls[1].args[0], region);  // the same region, allowed again
  EXPECT_EQ(calls[1].args[1], 2u);
  EXPECT_EQ(calls[2].slot, VIZEZ_SLOT_CALL);
}

TEST(FileSystemClient, ManagerThatIsGoneIsLookedUpOnEveryOperation) {
  FakeFileSystem fs;
  const int32_t d = VIZEZ::io::Open("f", O_RDWR | O_CREAT);
  Kernel().FailCall(fs.oid, VIZEZ::kFsWrite, -3);
  EXPECT_EQ(VIZEZ::io::Write(d, "x", 1), -1);
  // The next two lookups fail, one for each pass of the loop; the seek after the loop finds the
  // manager again.
  Kernel().FailFindObject("FileSystemManager", 2);
  for (int i = 0; i < 2; ++i) {
    errno = 0;
    EXPECT_EQ(VIZEZ::io::Lseek(d, 0, SEEK_SET), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Client().lastError(), VIZEZ::kFsManagerNotFound);
  }
  EXPECT_EQ(VIZEZ::io::Lseek(d, 0, SEEK_SET), 0);
  // One lookup for the open, two that fail and one that succeeds. The region outlives all of them,
  // so it is made once.
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_FIND_OBJECT), 4);
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION), 1);
}

TEST(FileSystemClient, SeekOffsetsThatDoNotFitAndNegativePositions) {
  FakeFileSystem fs;
  const int32_t d = VIZEZ::io::Open("f", O_RDWR | O_CREAT);
  errno = 0;
  // Cut to 32 bits this offset would be 0, a valid seek to the start, so it has to be refused
  // before a request is built.
  EXPECT_EQ(VIZEZ::io::Lseek(d, int64_t{1} << 32, SEEK_SET), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(VIZEZ::io::Lseek(d, int64_t{INT32_MIN} - 1, SEEK_CUR), -1);
  EXPECT_TRUE(Kernel().MessagesTo(fs.oid, VIZEZ::kFsSeek).empty());

  // Success with position -1 contradicts itself, so the caller gets EIO instead of a position.
  Kernel().OnCall(fs.oid, VIZEZ::kFsSeek, CallReply{Words({0, 0xFFFFFFFF}), 0});
  errno = 0;
  EXPECT_EQ(VIZEZ::io::Lseek(d, 0, SEEK_END), -1);
  EXPECT_EQ(errno, EIO);
}

TEST(FileSystemClient, OpenFlagsAreTranslated) {
  struct Case {
    int flags;
    uint32_t sent;
  };
  // O_CREAT adds 0x100, O_TRUNC 0x200, O_EXCL 0x400 and O_APPEND 0x008 to the access mode, so the
  // exclusive case is 0x502. The flags in the last row, apart from O_RDWR, have no counterpart and
  // are dropped.
  const Case cases[] = {
      {O_RDONLY, 0x000},
      {O_WRONLY, 0x001},
      {O_RDWR, 0x002},
      {O_WRONLY | O_APPEND, 0x009},
      {O_RDWR | O_CREAT, 0x102},
      {O_WRONLY | O_TRUNC, 0x201},
      {O_RDWR | O_CREAT | O_EXCL, 0x502},
      {O_RDWR | O_NONBLOCK | O_CLOEXEC | O_SYNC | O_NOCTTY, 0x002},
  };
  for (const Case& c : cases) EXPECT_EQ(VIZEZ::io::TranslateOpenFlags(c.flags), c.sent) << c.flags;
}

// Each failing step of the preparation, and the retry of the next operation.
struct PrepareCase {
  const char* name;
  // Run once the fake is registered. It sets up a failure that strikes once, so the second open
  // can succeed.
  void (*arrange)();
  int32_t status;
  // Counts the failed attempt as well: 2 when making the region fails, 1 when a later step fails
  // and the region is reused.
  int newRegionsAfterRetry;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const PrepareCase& c, std::ostream* out) {
  *out << c.name;
}

class FileSystemClientPrepare : public testing::TestWithParam<PrepareCase> {};

TEST_P(FileSystemClientPrepare, FailureIsEioAndTheNextOperationRetries) {
  FakeFileSystem fs;
  GetParam().arrange();
  errno = 0;
  EXPECT_EQ(VIZEZ::io::Open("f", O_RDWR | O_CREAT), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(Client().lastError(), GetParam().status);
  // No request may go out while preparation is incomplete, because the open request names the
  // region the manager is to attach.
  EXPECT_EQ(CallsTo(fs), 0u);

  EXPECT_EQ(VIZEZ::io::Open("f", O_RDWR | O_CREAT), 3);
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION),
            GetParam().newRegionsAfterRetry);
  // Whatever step failed, one region remains after the retry, so none was left behind.
  EXPECT_EQ(Kernel().LiveRegionCount(), 1u);
}

// The last argument turns each case name into the test's suffix. GoogleTest needs these to be
// unique and made of letters and digits, which applies to new cases as well.
INSTANTIATE_TEST_SUITE_P(
    Steps, FileSystemClientPrepare,
    testing::Values(
        PrepareCase{"NewRegion", [] { Kernel().FailNextNewRegion(-4); }, VIZEZ::kFsRegionFailed, 2},
        PrepareCase{"FindObject", [] { Kernel().FailFindObject("FileSystemManager", 1); },
                    VIZEZ::kFsManagerNotFound, 1},
        PrepareCase{"AllowToAttach", [] { Kernel().FailNextAllowToAttach(-4); },
                    VIZEZ::kFsRegionFailed, 1}),
    [](const testing::TestParamInfo<PrepareCase>& info) { return info.param.name; });

}  // namespace
