// The container: CRC-32, the writer against a worked file, and the reader
// on that file and on every way of breaking it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/mcap/chunk_builder.h"
#include "host/mcap/crc32.h"
#include "host/mcap/file_writer.h"
#include "host/mcap/reader.h"
#include "tests/mcap/mcap_test_support.h"

namespace {

using mcap_test::Bytes;
using mcap_test::Cat;
using mcap_test::Hex;
using mcap_test::Text;

// One schema, one channel, one JSON message at 1 s, header library "hand".
const Bytes kMagic = Hex("89 4d 43 41 50 30 0d 0a");
// A record is an opcode byte, the content's length in eight little-endian bytes, then the content
// after the double bar. A string carries a four-byte length. Here 0x0c = 12 is 4 for the first
// string's length, 4 for the second's and 4 for "hand". With the magic this ends at byte 29, where
// the next record starts.
const Bytes kHeader = Hex("01 | 0c 00 00 00 00 00 00 00 || 00 00 00 00 | 04 00 00 00 68 61 6e 64");
// Content of 0x2d = 45 bytes: id 2, name 4 + 4, encoding 4 + 10, data 4 + 17. With its 9 bytes of
// opcode and length the record takes 54.
const Bytes kSchema = Cat({Hex("03 | 2d 00 00 00 00 00 00 00 || 01 00 | 04 00 00 00"), Text("Demo"),
                           Hex("0a 00 00 00"), Text("jsonschema"), Hex("11 00 00 00"),
                           Text("{\"type\":\"object\"}")});
// Two ids come first, the channel's own and then its schema's. The content is 25 bytes and the
// record 34, so in the chunk the message starts at 54 + 34 = 88.
const Bytes kChannel = Cat({Hex("04 | 19 00 00 00 00 00 00 00 || 01 00 | 01 00 | 05 00 00 00"),
                            Text("/demo"), Hex("04 00 00 00"), Text("json"), Hex("00 00 00 00")});
// 0x3b9aca00 is 1000000000 ns, given as log time and again as publish time. The record takes 40
// bytes, which brings the chunk's records to 128 = 0x80.
const Bytes kMessage =
    Cat({Hex("05 | 1f 00 00 00 00 00 00 00 || 01 00 | 00 00 00 00 | 00 ca 9a 3b 00 00 00 00 |"
             "00 ca 9a 3b 00 00 00 00"),
         Text("{\"x\":1.5}")});

// The indexed form: the three records in an uncompressed chunk, its
// message index, Data End, the summary, summary offsets and footer.
Bytes IndexedFile() {
  // Offsets the tests rely on: chunk at 29, its records from 78, message index at 206, Data End at
  // 237, summary from 250, footer at 590, closing magic at 619, 627 bytes in all. Changing the
  // length of any record moves everything behind it, along with the offsets and CRCs stored in the
  // file.
  return Cat({kMagic, kHeader,
              Hex("06 | a8 00 00 00 00 00 00 00 || 00 ca 9a 3b 00 00 00 00 |"
                  "00 ca 9a 3b 00 00 00 00 | 80 00 00 00 00 00 00 00 | 89 0a 13 52 |"
                  "00 00 00 00 | 80 00 00 00 00 00 00 00"),
              kSchema, kChannel, kMessage,
              Hex("07 | 16 00 00 00 00 00 00 00 || 01 00 | 10 00 00 00 00 ca 9a 3b 00 00 00 00"
                  "58 00 00 00 00 00 00 00"),
              Hex("0f | 04 00 00 00 00 00 00 00 || 31 8a eb 1f"), kSchema, kChannel,
              Hex("0b | 38 00 00 00 00 00 00 00 || 01 00 00 00 00 00 00 00 | 01 00 | 01 00 00 00 |"
                  "00 00 00 00 | 00 00 00 00 | 01 00 00 00 | 00 ca 9a 3b 00 00 00 00 |"
                  "00 ca 9a 3b 00 00 00 00 | 0a 00 00 00 01 00 01 00 00 00 00 00 00 00"),
              Hex("08 | 4a 00 00 00 00 00 00 00 || 00 ca 9a 3b 00 00 00 00 |"
                  "00 ca 9a 3b 00 00 00 00 | 1d 00 00 00 00 00 00 00 | b1 00 00 00 00 00 00 00 |"
                  "0a 00 00 00 01 00 ce 00 00 00 00 00 00 00 | 1f 00 00 00 00 00 00 00 |"
                  "00 00 00 00 | 80 00 00 00 00 00 00 00 | 80 00 00 00 00 00 00 00"),
              Hex("0e | 11 00 00 00 00 00 00 00 || 03 | fa 00 00 00 00 00 00 00 |"
                  "36 00 00 00 00 00 00 00"),
              Hex("0e | 11 00 00 00 00 00 00 00 || 04 | 30 01 00 00 00 00 00 00 |"
                  "22 00 00 00 00 00 00 00"),
              Hex("0e | 11 00 00 00 00 00 00 00 || 0b | 52 01 00 00 00 00 00 00 |"
                  "41 00 00 00 00 00 00 00"),
              Hex("0e | 11 00 00 00 00 00 00 00 || 08 | 93 01 00 00 00 00 00 00 |"
                  "53 00 00 00 00 00 00 00"),
              Hex("02 | 14 00 00 00 00 00 00 00 || fa 00 00 00 00 00 00 00 |"
                  "e6 01 00 00 00 00 00 00 | 94 d7 9f 5c"),
              kMagic});
}

// The minimal form: the records without a chunk or a summary.
Bytes PlainFile() {
  // Both offsets in the footer are zero, which says there is no summary. The Data End CRC differs
  // from the indexed form's because the bytes before it do.
  return Cat({kMagic, kHeader, kSchema, kChannel, kMessage,
              Hex("0f | 04 00 00 00 00 00 00 00 || c8 85 b8 11"),
              Hex("02 | 14 00 00 00 00 00 00 00 || 00 00 00 00 00 00 00 00 |"
                  "00 00 00 00 00 00 00 00 | b0 c9 c4 6f"),
              kMagic});
}

// Writes down what the reader hands over.
class Log : public mcap::Visitor {
 public:
  std::string OnSchema(const mcap::Schema& s) override {
    text +=
        "schema " + std::to_string(s.id) + " " + s.name + " " + s.encoding + " " + s.data + "\n";
    return "";
  }
  // The schema pointer may be null, which is logged as "none".
  std::string OnChannel(const mcap::Channel& c, const mcap::Schema* s) override {
    text += "channel " + std::to_string(c.id) + " " + c.topic + " " + c.messageEncoding +
            " schema " + (s ? s->name : "none") + "\n";
    return "";
  }
  std::string OnMessage(const mcap::MessageView& m) override {
    // The message bytes are copied into the text, so the log does not depend on the view after the
    // call.
    text += "message " + std::to_string(m.channelId) + " at " + std::to_string(m.logTime) + "/" +
            std::to_string(m.publishTime) + " " + std::string(m.data.begin(), m.data.end()) + "\n";
    return "";
  }
  std::string text;
};

// The indexed file holds its schema and channel twice, in the chunk and in the summary, yet each
// is logged once.
constexpr std::string_view kLogged =
    "schema 1 Demo jsonschema {\"type\":\"object\"}\n"
    "channel 1 /demo json schema Demo\n"
    "message 1 at 1000000000/1000000000 {\"x\":1.5}\n";

TEST(Crc32Test, IsTheZlibVariantAndContinues) {
  const Bytes check = Text("123456789");
  EXPECT_EQ(mcap::Crc32(check), 0xCBF43926u);
  // Split at every point, across the eight-byte steps.
  for (std::size_t cut = 0; cut <= check.size(); ++cut) {
    const std::span<const uint8_t> all(check);
    // The second argument is the CRC of the bytes before. Cuts at 0 and 9 leave one side empty, so
    // an empty span must pass the running value through.
    EXPECT_EQ(mcap::Crc32(all.subspan(cut), mcap::Crc32(all.first(cut))), 0xCBF43926u) << cut;
  }
  EXPECT_EQ(mcap::Crc32({}), 0u);
}

// The folding CRC takes other paths for long inputs and odd tails: every
// length up to a few folds, and a chunk's worth, against the bit-by-bit
// definition.
TEST(Crc32Test, LongInputsMatchTheBitwiseDefinition) {
  const auto bitwise = [](std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const uint8_t byte : bytes) {
      crc ^= byte;
      // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the reflected
      // polynomial is applied only when the bit shifted out is 1.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  Bytes bytes(1 << 20);
  uint32_t state = 12345;
  for (uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    // The fixed seed makes a failure repeatable. The top byte is used because the low bits of such
    // a generator repeat after short periods.
    byte = static_cast<uint8_t>(state >> 24);
  }
  const std::span<const uint8_t> all(bytes);
  for (std::size_t size = 0; size <= 600; ++size) {
    // Starting seven bytes in takes the data off the alignment of the buffer's start. ASSERT stops
    // at the first bad length instead of reporting hundreds.
    ASSERT_EQ(mcap::Crc32(all.subspan(7, size)), bitwise(all.subspan(7, size))) << size;
  }
  EXPECT_EQ(mcap::Crc32(all), bitwise(all));
  // An odd split point leaves a tail on the first part and an unaligned start for the second.
  EXPECT_EQ(mcap::Crc32(all.subspan(333'333), mcap::Crc32(all.first(333'333))), bitwise(all));
}

TEST(FileWriterTest, WritesTheIndexedFileByteForByte) {
  mcap_test::ScratchDir dir;
  std::string error;
  auto writer =
      mcap::FileWriter::Create(dir.File("b.mcap"), mcap::Compression::kNone, error, {"", "hand"});
  ASSERT_NE(writer, nullptr) << error;
  mcap::ChunkBuilder chunk;
  chunk.AddSchema({1, "Demo", "jsonschema", "{\"type\":\"object\"}"});
  chunk.AddChannel({1, 1, "/demo", "json", {}});
  const Bytes data = Text("{\"x\":1.5}");
  // One time is given, and the expected file has it as both log time and publish time.
  chunk.AddMessage(1, 1'000'000'000, data);
  ASSERT_EQ(writer->WriteChunk(chunk), "");
  // Finish must follow the last chunk: the expected file has Data End, the summary and the footer
  // behind it.
  ASSERT_EQ(writer->Finish(), "");
  EXPECT_EQ(mcap_test::ReadAll(dir.File("b.mcap")), IndexedFile());
}

TEST(FileWriterTest, AnEmptyRecordingIsAValidFile) {
  mcap_test::ScratchDir dir;
  std::string error;
  auto writer = mcap::FileWriter::Create(dir.File("e.mcap"), mcap::Compression::kZstd, error);
  ASSERT_NE(writer, nullptr) << error;
  ASSERT_EQ(writer->WriteChunk(mcap::ChunkBuilder()), "");  // writes nothing
  ASSERT_EQ(writer->Finish(), "");
  const Bytes file = mcap_test::ReadAll(dir.File("e.mcap"));
  Log log;
  // The reader accepts a file without a chunk, and the empty log shows that the visitor was handed
  // nothing.
  EXPECT_EQ(mcap::Read(file, log), "");
  EXPECT_EQ(log.text, "");
}

TEST(FileWriterTest, AFullDiskIsReportedWhenTheFileIsMade) {
  std::string error;
  // On Linux, writes to /dev/full fail with "No space left on device". Create can report that only
  // if it has really written before it returns, so a full disk shows at the start of a recording.
  EXPECT_EQ(mcap::FileWriter::Create("/dev/full", mcap::Compression::kNone, error), nullptr);
  EXPECT_EQ(error, "/dev/full: cannot write: No space left on device");
  EXPECT_EQ(mcap::FileWriter::Create("/nonexistent/x.mcap", mcap::Compression::kNone, error),
            nullptr);
  EXPECT_EQ(error, "/nonexistent/x.mcap: cannot write: No such file or directory");
}

TEST(ReaderTest, ReadsBothWorkedForms) {
  for (const Bytes& file : {IndexedFile(), PlainFile()}) {
    Log log;
    EXPECT_EQ(mcap::Read(file, log), "");
    EXPECT_EQ(log.text, kLogged);
  }
}

TEST(ReaderTest, EveryCutOfTheFileIsRefusedAsTruncated) {
  const Bytes file = IndexedFile();
  // Starts at 8, the opening magic alone, and goes up to one byte short of the whole, so cuts
  // inside the closing magic are covered too.
  for (std::size_t size = 8; size < file.size(); ++size) {
    Log log;
    const std::string fault = mcap::Read(std::span(file).first(size), log);
    EXPECT_NE(fault.find("truncated"), std::string::npos) << size << ": " << fault;
  }
}

// Bytes of the indexed file changed, and the one line the reader gives.
struct Broken {
  // Becomes the test's name once its spaces are replaced.
  const char* what;
  std::vector<std::pair<std::size_t, Bytes>> patches;  // offset, new bytes there
  const char* fault;
};

// The chunk's CRC set to 0 (not computed), so a change inside the chunk
// reaches the checks of its records.
const std::pair<std::size_t, Bytes> kNoChunkCrc = {0x3e, Hex("00 00 00 00")};

class ReaderFaultTest : public testing::TestWithParam<Broken> {};

TEST_P(ReaderFaultTest, NamesTheOffsetAndTheFault) {
  Bytes file = IndexedFile();
  const Broken& c = GetParam();
  for (const auto& [at, bytes] : c.patches) {
    // Overwrites in place, so the file keeps its length and later offsets hold. Nothing checks the
    // range: a patch must end within the 627 bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i) file[at + i] = bytes[i];
  }
  Log log;
  EXPECT_EQ(mcap::Read(file, log), c.fault);
}

// 0x4e = 78 is where the chunk's records start, and 9 skips a record's opcode and length. So 0x4e
// + 88 + 9 is the message's channel id, and 0x4e + 54 + 11 the channel's schema id, behind its own
// two-byte id. Where a patch upsets several checks, the expected line fixes which one speaks
// first: the altered summary schema also changes the summary's CRC, but the fault named is the
// differing Schema.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderFaultTest,
    testing::Values(
        Broken{"text", {{0, Text("record,f")}}, "byte 0: not an MCAP file"},
        Broken{"version", {{5, Text("1")}}, "byte 0: not an MCAP file of major version 0"},
        Broken{"no header", {{8, {0x0f}}}, "byte 8: the first record is a Data End, not a Header"},
        // The JSON text of the chunk's message.
        Broken{"chunk byte",
               {{0xc5, Text("y")}},
               "byte 29: chunk CRC is 0x52130a89, the records give 0x7ce5220f"},
        // The attachment count of the summary's statistics.
        Broken{"summary byte",
               {{0x169, {0x01}}},
               "byte 590: summary CRC is 0x5c9fd794, the summary gives 0xa1299627"},
        // The schema's JSON text in the summary.
        Broken{"summary schema",
               {{0x12e, Text("]")}},
               "byte 250: Schema 1 differs from its earlier record"},
        Broken{"data crc",
               {{0xf6, Hex("00 00 00 01")}},
               "byte 237: data section CRC is 0x01000000, the data give 0x1feb8a31"},
        Broken{"compression length",
               {{0x42, {0xff}}},
               "byte 29: a Chunk record too short for its fields"},
        Broken{"opcode 0", {{0xce, {0x00}}}, "byte 206: opcode 0x00 is not a record"},
        Broken{"channel of message",
               {kNoChunkCrc, {0x4e + 88 + 9, {0x07}}},
               "byte 29: in the chunk at byte 88: a Message on channel 7, which no Channel "
               "record before it defines"},
        Broken{"schema of channel",
               {kNoChunkCrc, {0x4e + 54 + 11, {0x02}}},
               "byte 29: in the chunk at byte 54: Channel 1 names schema 2, which no Schema "
               "record before it defines"},
        Broken{"chunk time",
               {{0x26, {0x01}}},
               "byte 29: in the chunk at byte 88: a Message at log time 1000000000 outside the "
               "chunk's times 1000000001..1000000000"},
        Broken{"summary start",
               {{0x24e + 9, {0xfb}}},
               "byte 590: the Footer's summary_start 251 is not where the summary begins"},
        Broken{"after footer",
               {{0x26b, {0x00}}},
               "byte 619: the Footer is not followed by the closing magic alone"}),
    [](const testing::TestParamInfo<Broken>& info) {
      // Test names may hold only letters, digits and underscores, so a label such as "no header"
      // becomes "no_header".
      std::string name = info.param.what;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

TEST(ReaderTest, ARecordRunningPastTheEndIsTruncated) {
  Bytes file = IndexedFile();
  // The length starts one byte after the opcode, so this is its third byte, worth 65536 each: 168
  // + 16 * 65536 = 1048744. From the content's start at 38, 627 - 38 = 589 bytes are left.
  file[0x1d + 3] = 0x10;  // the chunk's length
  Log log;
  EXPECT_EQ(
      mcap::Read(file, log),
      "byte 29: truncated: a Chunk record of 1048744 bytes runs past the end (589 bytes left)");
}

TEST(ReaderTest, UnknownOpcodesAreSkippedAndAChangedDefinitionRefused) {
  // A private record between Header and the rest is skipped by its length.
  Bytes file = Cat(
      {kMagic, kHeader, Hex("80 | 02 00 00 00 00 00 00 00 || aa bb"), kSchema, kChannel, kMessage});
  Bytes changed = kChannel;
  // The last four bytes are the length of the empty metadata, so the sixth from the end is the "o"
  // of "json". The length stays the same and only the content differs.
  changed[changed.size() - 6] = 'n';  // "json" -> "jsnn"
  // The CRCs are zero, meaning not computed, so one tail fits both files below.
  const Bytes tail = Cat({Hex("0f | 04 00 00 00 00 00 00 00 || 00 00 00 00"),
                          Hex("02 | 14 00 00 00 00 00 00 00 || 00 00 00 00 00 00 00 00 |"
                              "00 00 00 00 00 00 00 00 | 00 00 00 00"),
                          kMagic});
  Log log;
  EXPECT_EQ(mcap::Read(Cat({file, tail}), log), "");
  EXPECT_EQ(log.text, kLogged);
  // An identical repeat is allowed, as in the summary, but a different one is refused at its own
  // offset: 8 + 21 + 11 + 54 + 34 + 40 = 168. This read appends to the same log, so the text is
  // compared before it.
  EXPECT_EQ(mcap::Read(Cat({file, changed, tail}), log),
            "byte 168: Channel 1 differs from its earlier record");
}

}  // namespace
