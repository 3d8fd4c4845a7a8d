// "OSystemLogger": writes the objects' log messages to the robot's console.
//
// Entry 4 takes the 256-byte LogMessage {12, oid, priority, text[244]} as a
// Call and replies {2, status}. The text is written as the priority says:
//   -2  exactly as sent;
//   -1  followed by a line end;
//   any other priority: on a line of its own, in the form the object uses
//       when it prints a log line itself,
//         "[oid:%08x,prio:%d] %s\n"
//       with the sender's OID as the kernel tells it (not the record's oid
//       field), the priority in signed decimal and the text. When the
//       logger's last text did not end a line (a prompt), a line end comes
//       first.
// The text goes to the console straight from the message: logging
// allocates nothing.
#ifndef HOST_SERVICES_SYSTEM_LOGGER_H_
#define HOST_SERVICES_SYSTEM_LOGGER_H_

#include <cstdint>

#include "host/kernel/native_object.h"
#include "wire/types.h"

namespace host {

// Statuses of the logger's reply.
inline constexpr OStatus kLoggerOk = 0;
// The message is shorter than its 12-byte header or has another record code.
inline constexpr OStatus kLoggerBadRecord = 3;
// The text has no terminator inside its 244-byte field (or inside the bytes
// sent); nothing is written.
inline constexpr OStatus kLoggerUnterminatedText = 4;

class SystemLogger : public NativeObject {
 public:
  static constexpr Selector kLogSelector = 4;
  SystemLogger();

 private:
  void OnLog(const Delivery& delivery);
  void Write(const char* text, size_t length);

  bool atLineStart_ = true;
};

}  // namespace host

#endif  // HOST_SERVICES_SYSTEM_LOGGER_H_
