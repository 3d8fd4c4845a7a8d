/*
 * Turns each message the kernel carries into one line of JSON for the sink. Record gives the event
 * to the watch, then, only if a sink is set, has Format build the line, which asks HasRecordCode
 * whether the first word is a code and looks for a name with the namer before DefaultRecordName.
 * Control writes its lines straight to the sink, past the watch.
 */
#include "host/kernel/trace.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace host {
namespace {

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendOid(std::string& out, OID oid) {
  char text[16];
  std::snprintf(text, sizeof text, "\"0x%08" PRIx32 "\"", oid);
  out += text;
}

}  // namespace

bool HasRecordCode(const TraceEvent& event) {
  // Format copies four bytes on the strength of this check, so it must stay ahead of any true
  // result.
  if (event.size < 4 || event.bytes == nullptr) return false;
  if (event.transfer == Transfer::kTimer || event.transfer == Transfer::kNotice) return false;
  // The kernel's lifecycle requests start with a word nobody reads.
  if (event.from == kKernelOID && event.selector >= 0 && event.selector <= 3) return false;
  if (event.toName == "FileSystemManager" || event.fromName == "FileSystemManager") return false;
  return true;
}

// The destination is tried before the shared table, since codes overlap: 12 sent to OSystemLogger
// is LogMessage, but in a reply to it, or sent elsewhere, it is ControlMessage. A service manager
// code without a case of its own falls through to the shared table.
const char* DefaultRecordName(const TraceEvent& event, uint32_t code) {
  const bool toServiceManager =
      event.toName == "OServiceManager" && event.transfer != Transfer::kReply;
  const bool toLogger = event.toName == "OSystemLogger" && event.transfer != Transfer::kReply;
  if (toServiceManager) {
    switch (code) {
      case 9:
        return "RegisterServiceEntry";
      case 4:
        return "CleanUpServiceEntriesOf";
      case 0:
        return event.selector == 7 ? "Disconnect" : "Connect";
    }
  }
  if (toLogger && code == 12) return "LogMessage";
  switch (code) {
    case 2:
      return "StatusReply";
    case 6:
      return "ConnectRequest";
    case 12:
      return "ControlMessage";
    case 13:
      return "ControlReplyMessage";
    case 14:
      return "ReadyMessageV10";
    case 15:
      return "ONotifyMessage";
    case 0x105:
      return "ReadyMessage";
    case 0x106:
      return "NotifyMessage";
    case 1024:
      return "OpenPrimitiveRequest";
    case 1025:
      return "PrimitiveRecord";
    case 1026:
      return "ItemListRecord";
    case 1027:
      return "DataRecord";
    case 1031:
      return "SetPowerManagerFlag";
  }
  return nullptr;
}

std::string Trace::Format(const TraceEvent& event) const {
  std::string line;
  line.reserve(256);
  char number[32];
  std::snprintf(number, sizeof number, "%" PRIu64, event.micros);
  line += "{\"t\":";
  line += number;
  line += ",\"kind\":";
  AppendJsonString(line, TransferName(event.transfer));
  line += ",\"from\":";
  AppendOid(line, event.from);
  line += ",\"fromName\":";
  AppendJsonString(line, event.fromName);
  line += ",\"to\":";
  AppendOid(line, event.to);
  line += ",\"toName\":";
  AppendJsonString(line, event.toName);
  std::snprintf(number, sizeof number, "%" PRId32, event.selector);
  line += ",\"sel\":";
  line += number;
  std::snprintf(number, sizeof number, "%" PRIu32, event.size);
  line += ",\"size\":";
  line += number;
  if (HasRecordCode(event)) {
    uint32_t code = 0;
    // Copied rather than read through a cast pointer, as the bytes need not be aligned for a
    // 32-bit word.
    std::memcpy(&code, event.bytes, sizeof code);
    std::snprintf(number, sizeof number, "%" PRIu32, code);
    line += ",\"code\":";
    line += number;
    const char* name = namer_ ? namer_(event, code) : nullptr;
    if (name == nullptr) name = DefaultRecordName(event, code);
    if (name != nullptr) {
      line += ",\"name\":";
      AppendJsonString(line, name);
    }
  } else if (event.from == kKernelOID && event.transfer == Transfer::kCall && event.selector >= 0 &&
             event.selector <= 3) {
    // HasRecordCode refuses these requests, so they get a name but no code.
    line += ",\"name\":\"LifecycleMessage\"";
  }
  line += '}';
  return line;
}

void Trace::Record(const TraceEvent& event) {
  if (watch_) watch_(event);
  if (!sink_) return;
  std::string line = Format(event);
  line += '\n';
  // The sink gets a view of a local string, so it must copy what it keeps.
  sink_(line);
}

// The fields go in unescaped: the caller passes finished JSON members, without braces or a leading
// comma.
void Trace::Control(uint64_t micros, std::string_view fields) {
  if (!sink_) return;
  char number[32];
  std::snprintf(number, sizeof number, "%" PRIu64, micros);
  std::string line = "{\"t\":";
  line += number;
  line += ",\"kind\":\"control\",";
  line += fields;
  line += "}\n";
  sink_(line);
}

}  // namespace host
