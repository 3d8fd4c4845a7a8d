#include "proxies/logger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/std_streams.h"
#include "proxies/log_format.h"
#include "wire/kernel_calls.h"
#include "wire/status_reply.h"

namespace {

// One record for the object's whole life, rewritten in place for every
// message: formatting and sending allocate nothing.
struct LoggerState {
  LogMessage message;
  OID selfOID;
  OID loggerOID;
};

constinit LoggerState logger{{kLogMessageCode, kNoOID, 2, {}}, kNoOID, kNoOID};

}  // namespace

OStatus LoggerWrite(int32_t priority, const char* format, va_list args) {
  LogMessage& message = logger.message;
  if (logger.selfOID == kNoOID) {
    VIZEZ::GetSelfOID(&logger.selfOID);
    message.oid = logger.selfOID;
  }
  message.priority = priority;
  if (format == nullptr) {
    message.text[0] = '\0';
  } else {
    FormatLogText(message.text, sizeof message.text, format, args);
  }
  message.text[kLogTextSize - 1] = '\0';

  if (logger.loggerOID == kNoOID) {
    // Look up into a local: whatever a failed look-up leaves behind must not
    // pass for the logger's OID at the next message.
    OID found = kNoOID;
    if (VIZEZ::FindObject(kLoggerName, &found) != 0 || found == kNoOID) {
      LoggerPrintLocally(message);
      return 2;
    }
    logger.loggerOID = found;
  }
  if (logger.selfOID == logger.loggerOID) {
    LoggerPrintLocally(message);
    return 0;
  }
  StatusReply reply;
  if (VIZEZ::Call(logger.loggerOID, kLoggerSelector, &message, sizeof message, &reply,
                  sizeof reply) != 0) {
    return 2;
  }
  return 0;
}

OStatus LoggerPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const OStatus status = LoggerWrite(kPriorityPrint, format, args);
  va_end(args);
  return status;
}

OStatus LoggerLog(int32_t priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const OStatus status = LoggerWrite(priority, format, args);
  va_end(args);
  return status;
}

void LoggerPrintLocally(const LogMessage& message) {
  // The record may come from anywhere: never read past its text field.
  const size_t length = strnlen(message.text, sizeof message.text);
  // Header, the longest text and a line end, written with one console request.
  char line[sizeof "[oid:ffffffff,prio:-2147483648] " + kLogTextSize + 1];
  int size = 0;
  if (message.priority == kPriorityPrint) {
    size = std::snprintf(line, sizeof line, "%.*s", static_cast<int>(length), message.text);
  } else if (message.priority == kPriorityLine) {
    size = std::snprintf(line, sizeof line, "%.*s\n", static_cast<int>(length), message.text);
  } else {
    size = std::snprintf(line, sizeof line, "[oid:%08x,prio:%ld] %.*s\n",
                         static_cast<unsigned>(message.oid), static_cast<long>(message.priority),
                         static_cast<int>(length), message.text);
  }
  if (size <= 0) return;
  VIZEZ::StdOut().write(line, std::min<int>(size, sizeof line - 1));
}
