// The object's side of the system logger: printf-style front ends that format
// into one persistent message record and deliver it to "OSystemLogger", with a
// local fallback on the object's own standard output.
#ifndef PROXIES_LOGGER_H_
#define PROXIES_LOGGER_H_

#include <cstdarg>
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

// Status of the front ends:
//   0  delivered to the logger, or printed locally because this object is the
//      logger;
//   2  not delivered: the logger was not found (printed locally) or the kernel
//      call failed (the message is lost).
OStatus LoggerPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
OStatus LoggerLog(int32_t priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
OStatus LoggerWrite(int32_t priority, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Writes the message to the object's standard output: priority -2 the text
// alone, -1 the text and a line end, any other "[oid:%08x,prio:%ld] %s\n".
void LoggerPrintLocally(const LogMessage& message);

#endif  // PROXIES_LOGGER_H_
