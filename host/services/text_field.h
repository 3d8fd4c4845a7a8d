// The text fields of the records the services take: NUL-terminated inside
// a field of fixed size, which a sender may cut short.
#ifndef HOST_SERVICES_TEXT_FIELD_H_
#define HOST_SERVICES_TEXT_FIELD_H_

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "host/kernel/native_object.h"

namespace host {

// The text of the field of `size` bytes at offset, without its terminator;
// false when the terminator lies neither inside the field nor inside the
// bytes sent (a message that ends at or before the field has none).
inline bool TextField(const Delivery& d, size_t offset, size_t size, std::string_view* text) {
  if (offset >= d.size) return false;
  const size_t field = std::min<size_t>(size, d.size - offset);
  const size_t length = d.TextLength(offset, field);
  if (length == field) return false;
  *text = std::string_view(reinterpret_cast<const char*>(d.data) + offset, length);
  return true;
}

}  // namespace host

#endif  // HOST_SERVICES_TEXT_FIELD_H_
