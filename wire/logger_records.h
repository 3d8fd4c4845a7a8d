// The system logger's entry ("OSystemLogger"): its name, selector, the
// priorities with a meaning of their own, and the message record.
#ifndef WIRE_LOGGER_RECORDS_H_
#define WIRE_LOGGER_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "wire/types.h"

inline constexpr int32_t kLogMessageCode = 12;
inline constexpr Selector kLoggerSelector = 4;
inline constexpr const char* kLoggerName = "OSystemLogger";

// Priorities with a meaning of their own; every other value is a log priority.
inline constexpr int32_t kPriorityPrint = -2;  // printed text, shown as sent
inline constexpr int32_t kPriorityLine = -1;   // a line; a line end is added

inline constexpr size_t kLogTextSize = 244;  // 243 characters and the terminator

// The 256-byte message to the logger's entry 4. The whole record is sent every
// time; the bytes after the text's terminator hold what an earlier, longer
// text left there.
struct LogMessage {
  int32_t recordCode;
  OID oid;  // the sender; -1 until known
  int32_t priority;
  char text[kLogTextSize];
};
static_assert(sizeof(LogMessage) == 256);
static_assert(offsetof(LogMessage, recordCode) == 0);
static_assert(offsetof(LogMessage, oid) == 4);
static_assert(offsetof(LogMessage, priority) == 8);
static_assert(offsetof(LogMessage, text) == 12);

#endif  // WIRE_LOGGER_RECORDS_H_
