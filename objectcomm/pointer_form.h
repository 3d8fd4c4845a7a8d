// The pointer form of the communication library's diagnostics.
#ifndef OBJECTCOMM_POINTER_FORM_H_
#define OBJECTCOMM_POINTER_FORM_H_

#include <cstdint>
#include <ostream>

// "0x" and the value in lower-case hexadecimal. Region IDs and addresses are
// printed this way; the prefix is written for 0 (a null address) too, which
// the standard stream's own pointer output would leave out.
struct PointerForm {
  explicit PointerForm(const void* address) : value(reinterpret_cast<uintptr_t>(address)) {}
  explicit PointerForm(uint32_t id) : value(id) {}
  uintptr_t value;
};

inline std::ostream& operator<<(std::ostream& out, PointerForm form) {
  const auto flags = out.flags();
  out << "0x" << std::hex << std::nouppercase << form.value;
  out.flags(flags);
  return out;
}

#endif  // OBJECTCOMM_POINTER_FORM_H_
