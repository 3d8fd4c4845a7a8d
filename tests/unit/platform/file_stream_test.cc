/*
 * Exercises the two stream layers over the file-system client: the iostream class FileStream and
 * the C FILE streams from OpenFile. Each test sets up a FakeFileSystem, drives a stream with
 * ordinary library operations, then compares what the stream reports with the bytes the fake
 * stored or the requests it received. Streams buffer their output, so a test flushes or closes
 * before it looks at stored contents. The fake is declared ahead of any FileStream and so outlives
 * it, which keeps its handlers valid while the stream is destroyed.
 */
#include "platform/file_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "testkit/fake_kernel.h"
#include "tests/unit/platform/fake_file_system.h"

namespace {

using fake::FakeFileSystem;
using fake::Kernel;
using VIZEZ::FileStream;

// The flags of the last open request.
uint32_t LastOpenFlags(const FakeFileSystem& fs) {
  // The flags word follows the 128-byte name field. With no open request the result is 0xFFFFFFFF,
  // which equals none of the expected flag sets.
  const auto opens = Kernel().MessagesTo(fs.oid, VIZEZ::kFsOpen);
  return opens.empty() ? 0xFFFFFFFF : fake::WordAt(opens.back().bytes, 128);
}

TEST(FileStream, WriteSeekAndReadBackWithStandardOperations) {
  FakeFileSystem fs;
  FileStream file("data/notes.txt", std::ios::in | std::ios::out | std::ios::trunc);
  ASSERT_TRUE(file.IsOpen());
  file << "first line\n" << 42 << ' ' << 3.5 << "\nlast";
  // Repositioning ends the writing phase; the reads that follow must already see the text written
  // above.
  file.seekg(0);
  std::string line;
  ASSERT_TRUE(std::getline(file, line));
  EXPECT_EQ(line, "first line");
  int n = 0;
  double x = 0;
  file >> n >> x;
  EXPECT_EQ(n, 42);
  EXPECT_EQ(x, 3.5);
  file >> line;
  EXPECT_EQ(line, "last");
  EXPECT_TRUE(file.eof());
  EXPECT_EQ(fs.files["data/notes.txt"], "first line\n42 3.5\nlast");

  // Overwrite in the middle after reading: the write lands where the stream
  // says it is, not where the read-ahead left the file.
  file.clear();
  file.seekg(6);
  file >> line;
  EXPECT_EQ(line, "line");
  EXPECT_EQ(file.tellg(), 10);
  // Moves by 0 bytes, but file streams want a seek between reading and writing. The position stays
  // 10, so '!' replaces the line feed after "line".
  file.seekp(0, std::ios::cur);
  file << '!';
  file.flush();
  EXPECT_EQ(fs.files["data/notes.txt"], "first line!42 3.5\nlast");

  file.Close();
  EXPECT_FALSE(file.fail());
  EXPECT_TRUE(fs.open.empty());
}

TEST(FileStream, ReadsAFileLargerThanItsBufferLineByLine) {
  FakeFileSystem fs;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  // The text is 48890 bytes. If the buffer grew past half of that, the loop would no longer prove
  // repeated refills, so the test stops here.
  ASSERT_GT(text.size(), 2 * VIZEZ::FileStreamBuf::kBufferSize);
  fs.files["big.txt"] = text;

  FileStream file("big.txt", std::ios::in);
  std::string line;
  int count = 0;
  while (std::getline(file, line)) {
    ASSERT_EQ(line, "line " + std::to_string(count));
    ++count;
  }
  EXPECT_EQ(count, 5000);
  for (const fake::Message& m : Kernel().MessagesTo(fs.oid, VIZEZ::kFsRead)) {
    EXPECT_LE(fake::WordAt(m.bytes, 8), VIZEZ::kFsRegionSize);
  }
}

TEST(FileStream, OpenFailures) {
  FakeFileSystem fs;
  struct Case {
    const char* path;
    std::ios::openmode mode;
    int error;
  };
  const Case cases[] = {
      {"missing.txt", std::ios::in, ENOENT},  // the fake manager's not-found status
      {"bad name.txt", std::ios::out, EINVAL},
      {"f", std::ios::trunc | std::ios::app, EINVAL},
      {"f", std::ios::in | std::ios::trunc, EINVAL},
  };
  for (const Case& c : cases) {
    errno = 0;
    FileStream file(c.path, c.mode);
    EXPECT_FALSE(file.IsOpen()) << c.path;
    EXPECT_TRUE(file.fail()) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
  }
}

TEST(FileStream, OpenModesBecomeFileSystemFlags) {
  FakeFileSystem fs;
  using std::ios;
  struct Case {
    ios::openmode mode;
    uint32_t flags;
  };
  // The bits add up: 0x001 write only, 0x002 read and write, 0x008 append, 0x100 create, 0x200
  // truncate. Plain out is therefore 0x301, and binary adds nothing.
  const Case cases[] = {
      {ios::out, 0x301},
      {ios::out | ios::trunc, 0x301},
      {ios::app, 0x109},
      {ios::out | ios::app | ios::binary, 0x109},
      {ios::in, 0x000},
      {ios::in | ios::out, 0x002},
      {ios::in | ios::out | ios::trunc, 0x302},
      {ios::in | ios::app, 0x10A},
      {ios::in | ios::out | ios::app, 0x10A},
  };
  // Modes without the create bit, such as in | out, need the file to exist already.
  fs.files["f"] = "x";
  for (const Case& c : cases) {
    FileStream file("f", c.mode);
    EXPECT_TRUE(file.IsOpen()) << c.mode;
    EXPECT_EQ(LastOpenFlags(fs), c.flags) << c.mode;
  }
}

TEST(FileStream, AtEndStartsAtTheEnd) {
  FakeFileSystem fs;
  fs.files["log"] = "abc";
  FileStream file("log", std::ios::in | std::ios::out | std::ios::ate);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.tellp(), 3);
  file << "def";
  file.Close();
  EXPECT_EQ(fs.files["log"], "abcdef");
}

TEST(FileStream, WriteFailureSetsBadbit) {
  FakeFileSystem fs;
  FileStream file("f", std::ios::out);
  // Installed after the open, so that only the write fails; the flush below forces the request
  // out.
  Kernel().OnCall(fs.oid, VIZEZ::kFsWrite, fake::CallReply{fake::Words({18, 0}), 0});
  file << "text" << std::flush;
  EXPECT_TRUE(file.bad());
}

TEST(CFileStream, FprintfFgetsFseekThroughTheFileSystemManager) {
  FakeFileSystem fs;
  std::FILE* file = VIZEZ::OpenFile("c/out.txt", "w+");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(LastOpenFlags(fs), 0x302u);
  std::fprintf(file, "%d %s\n%05.1f\n", 7, "seven", 2.25);
  ASSERT_EQ(std::fflush(file), 0);
  // 2.25 is exact in binary, so one decimal is a tie that rounds to the even digit, and the width
  // of 5 pads it with zeros to 002.2.
  EXPECT_EQ(fs.files["c/out.txt"], "7 seven\n002.2\n");

  // C requires a reposition or flush between writing and reading the same stream.
  ASSERT_EQ(std::fseek(file, 0, SEEK_SET), 0);
  char line[32];
  ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
  EXPECT_STREQ(line, "7 seven\n");
  EXPECT_EQ(std::ftell(file), 8);
  ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
  EXPECT_STREQ(line, "002.2\n");
  EXPECT_EQ(std::fgets(line, sizeof line, file), nullptr);
  EXPECT_TRUE(std::feof(file));

  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(Kernel().MessagesTo(fs.oid, VIZEZ::kFsClose).size(), 1u);
  EXPECT_TRUE(fs.open.empty());
}

TEST(CFileStream, ModesBecomeFileSystemFlags) {
  FakeFileSystem fs;
  struct Case {
    const char* mode;
    uint32_t flags;
  };
  const Case cases[] = {
      {"r", 0x000},  {"rb", 0x000}, {"r+", 0x002}, {"rb+", 0x002}, {"w", 0x301},
      {"w+", 0x302}, {"a", 0x109},  {"a+", 0x10A}, {"wx", 0x701},
  };
  for (const Case& c : cases) {
    // Put back on each round because "r" and "r+" need an existing file. For the same reason "wx"
    // (0x301 plus 0x400 for exclusive) yields a null stream, yet its flags were sent and can be
    // checked.
    fs.files["f"] = "x";
    std::FILE* file = VIZEZ::OpenFile("f", c.mode);
    EXPECT_EQ(LastOpenFlags(fs), c.flags) << c.mode;
    if (file != nullptr) std::fclose(file);
  }
  // Exclusive creation of an existing file is the manager's refusal.
  errno = 0;
  EXPECT_EQ(VIZEZ::OpenFile("f", "wx"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  fs.files.erase("f");
  std::FILE* fresh = VIZEZ::OpenFile("f", "wx");
  ASSERT_NE(fresh, nullptr);
  std::fclose(fresh);
}

TEST(CFileStream, AppendWritesAtTheEnd) {
  FakeFileSystem fs;
  fs.files["log"] = "one\n";
  std::FILE* file = VIZEZ::OpenFile("log", "a");
  ASSERT_NE(file, nullptr);
  std::fprintf(file, "two\n");
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(fs.files["log"], "one\ntwo\n");
}

TEST(CFileStream, OpenFailures) {
  FakeFileSystem fs;
  struct Case {
    const char* path;
    const char* mode;
    int error;
  };
  const Case cases[] = {
      {"missing", "r", ENOENT},
      {"a\\b", "w", EINVAL},
      {"f", "z", EINVAL},
      {"f", "", EINVAL},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(VIZEZ::OpenFile(c.path, c.mode), nullptr) << c.path << " " << c.mode;
    EXPECT_EQ(errno, c.error) << c.path << " " << c.mode;
  }
  // Only the missing file reached the manager.
  EXPECT_EQ(Kernel().MessagesTo(fs.oid, VIZEZ::kFsOpen).size(), 1u);
}

}  // namespace
