// The start and the end of an MCAP file without a summary, around records
// that a test writes itself (the MCAP test tool's files, the replay
// fuzzer's wrapped chunks).
#ifndef TESTS_MCAP_MCAP_TEST_WRITER_H_
#define TESTS_MCAP_MCAP_TEST_WRITER_H_

#include <cstdint>
#include <string_view>

#include "host/mcap/format.h"

namespace mcap_test {

// The magic and a Header of the ros2 profile.
template <typename Out>
void PutFileStart(mcap::ByteWriter<Out>& w, std::string_view library) {
  w.PutBytes(mcap::kMagic);
  w.Begin(mcap::Op::kHeader);
  w.PutString(mcap::kProfile);
  w.PutString(library);
  w.End();
}

// A Data End with no CRC (0), a Footer that points to no summary, and the
// magic.
template <typename Out>
void PutFileEnd(mcap::ByteWriter<Out>& w) {
  w.Begin(mcap::Op::kDataEnd);
  w.Put(uint32_t{0});
  w.End();
  w.Begin(mcap::Op::kFooter);
  w.Put(uint64_t{0});
  w.Put(uint64_t{0});
  w.Put(uint32_t{0});
  w.End();
  w.PutBytes(mcap::kMagic);
}

}  // namespace mcap_test

#endif  // TESTS_MCAP_MCAP_TEST_WRITER_H_
