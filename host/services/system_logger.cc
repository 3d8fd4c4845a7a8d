/*
 * Checks each log record, writes its text to the console in the form its priority selects, and
 * then replies. Every write goes through Write, which remembers whether the console output ended a
 * line, so that a prefixed message can start on a fresh one.
 */
#include "host/services/system_logger.h"

#include <cinttypes>
#include <cstdio>

#include "host/services/text_field.h"
#include "wire/logger_records.h"
#include "wire/status_reply.h"

namespace host {
namespace {

constexpr size_t kLogHeaderSize = offsetof(LogMessage, text);

}  // namespace

SystemLogger::SystemLogger() : NativeObject(kLoggerName) {
  AddNonBlockingEntry(kLogSelector, [this](const Delivery& d) { OnLog(d); });
}

void SystemLogger::OnLog(const Delivery& d) {
  StatusReply reply{kStatusReplyCode, kLoggerOk};
  if (d.size < kLogHeaderSize || d.Word(0) != static_cast<uint32_t>(kLogMessageCode)) {
    reply.status = kLoggerBadRecord;
  } else {
    std::string_view field;
    if (!TextField(d, kLogHeaderSize, kLogTextSize, &field)) {
      reply.status = kLoggerUnterminatedText;
    } else {
      const auto priority = static_cast<int32_t>(d.Word(offsetof(LogMessage, priority)));
      const char* text = field.data();
      const size_t length = field.size();
      if (priority == kPriorityPrint) {
        Write(text, length);
      } else if (priority == kPriorityLine) {
        Write(text, length);
        Write("\n", 1);
      } else {
        char prefix[48];
        // The longest prefix is 1 + 5 + 8 + 6 + 11 + 2 = 33 characters, so it fits and n is the
        // length actually stored.
        const int n =
            std::snprintf(prefix, sizeof prefix, "%s[oid:%08" PRIx32 ",prio:%" PRId32 "] ",
                          atLineStart_ ? "" : "\n", d.sender, priority);
        Write(prefix, static_cast<size_t>(n));
        Write(text, length);
        Write("\n", 1);
      }
    }
  }
  Reply(&reply, sizeof reply);
}

void SystemLogger::Write(const char* text, size_t length) {
  // Empty text leaves atLineStart_ unchanged and keeps text[length - 1] in range.
  if (length == 0) return;
  ConsoleWrite(text, length);
  atLineStart_ = text[length - 1] == '\n';
}

}  // namespace host
