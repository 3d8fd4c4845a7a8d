// The object's side of the system logger: printf-style front ends that format
// into one persistent message record and deliver it to "OSystemLogger", with a
// local fallback on the object's own standard output.
#ifndef PROXIES_LOGGER_H_
#define PROXIES_LOGGER_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "wire/logger_records.h"
#include "wire/types.h"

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
