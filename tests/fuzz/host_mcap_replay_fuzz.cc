// Feeds the MCAP replay (container reader, decompression, record grouping)
// whole files. The first input byte picks the form of the rest:
//   even: the rest is the file itself, so mutations meet the framing, the
//         CRCs and the compressed data first;
//   odd:  the rest is a chunk's uncompressed records, which the target wraps
//         in a valid file (its CRC computed), so mutations reach the Schema,
//         Channel and Message records and the SensorFrame payloads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/mcap/crc32.h"
#include "host/mcap/format.h"
#include "host/mcap/mcap_replay.h"
#include "tests/mcap/mcap_test_writer.h"

namespace {

std::vector<uint8_t> WrapInFile(std::span<const uint8_t> records) {
  std::vector<uint8_t> file;
  mcap::ByteWriter w(file);
  mcap_test::PutFileStart(w, mcap::kLibrary);
  w.Begin(mcap::Op::kChunk);
  w.Put(uint64_t{0});
  w.Put(UINT64_MAX);
  w.Put(uint64_t{records.size()});
  w.Put(mcap::Crc32(records));
  w.PutString("");
  w.Put(uint64_t{records.size()});
  w.PutBytes(records);
  w.End();
  mcap_test::PutFileEnd(w);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  std::string error;
  std::unique_ptr<mcap::McapReplay> replay;
  if (data[0] % 2 == 0) {
    replay = mcap::McapReplay::Parse(rest, "fuzz.mcap", robot::Loop::kForever, error);
  } else {
    const std::vector<uint8_t> file = WrapInFile(rest);
    replay = mcap::McapReplay::Parse(file, "fuzz.mcap", robot::Loop::kForever, error);
  }
  // A replay that was made must hand out its records, looping, without fault.
  if (replay != nullptr) {
    robot::SensorRecord record;
    for (std::size_t i = 0; i < 2 * replay->RecordCount() + 1 && replay->Next(record); ++i) {
    }
  } else if (error.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  return 0;
}
