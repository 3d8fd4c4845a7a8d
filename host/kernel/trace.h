// The message trace: one JSON line per message the kernel carries.
//
//   {"t":1500,"kind":"call","from":"0x00010003","fromName":"Dezarazu",
//    "to":"0x00010001","toName":"OServiceManager","sel":4,"size":140,
//    "code":9,"name":"RegisterServiceEntry"}
//
// t is the kernel clock in microseconds. A reply names the object that
// replies as "from" and the selector of the message it answers. "code" is
// the record code (the first 32-bit word) when the message has one; "name"
// is its name where the host knows it.
#ifndef HOST_KERNEL_TRACE_H_
#define HOST_KERNEL_TRACE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/kernel/message.h"
#include "wire/types.h"

namespace host {

struct TraceEvent {
  uint64_t micros = 0;
  Transfer transfer = Transfer::kSend;
  OID from = kKernelOID;
  std::string_view fromName;
  OID to = kKernelOID;
  std::string_view toName;
  Selector selector = 0;
  const void* bytes = nullptr;
  uint32_t size = 0;
};

// The name of a record, by its code and where it goes; null when unknown or
// when the record has no code.
using RecordNamer = std::function<const char*(const TraceEvent& event, uint32_t code)>;

// Knows the records of the object's protocols and of the system services.
const char* DefaultRecordName(const TraceEvent& event, uint32_t code);
// Whether the first word of the message is a record code: lifecycle
// requests and file-system records have none, timer ticks are empty.
bool HasRecordCode(const TraceEvent& event);

class Trace {
 public:
  using Sink = std::function<void(std::string_view line)>;
  using Watch = std::function<void(const TraceEvent& event)>;
  bool Enabled() const { return sink_ || watch_; }
  // Each line ends with a line feed. An empty sink turns the trace off.
  void SetSink(Sink sink) { sink_ = std::move(sink); }
  // Sees every message as it is traced, before any line is made of it (the
  // host counts messages this way without formatting them); empty: none.
  void SetWatch(Watch watch) { watch_ = std::move(watch); }
  void SetRecordNamer(RecordNamer namer) { namer_ = std::move(namer); }
  void Record(const TraceEvent& event);
  // A line of something else the kernel did at micros:
  // {"t":micros,"kind":"control",fields}.
  void Control(uint64_t micros, std::string_view fields);
  // The line Record would write, without its line feed.
  std::string Format(const TraceEvent& event) const;

 private:
  Sink sink_;
  Watch watch_;
  RecordNamer namer_;
};

}  // namespace host

#endif  // HOST_KERNEL_TRACE_H_
