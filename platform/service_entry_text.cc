#include "platform/service_entry_text.h"

std::ostream& operator<<(std::ostream& out, const ServiceEntry& entry) {
  // Pointer form is what the diagnostics have always shown; an OID of 0 would
  // print without the prefix there, so spell the prefix out ourselves.
  const auto flags = out.flags();
  out << "(OID:0x" << std::hex << std::nouppercase << entry.oid;
  out.flags(flags);
  out << " ,Sel:" << static_cast<uint32_t>(entry.selector) << ")";
  return out;
}
