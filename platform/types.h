// Types shared by every subsystem of the object.
#ifndef PLATFORM_TYPES_H_
#define PLATFORM_TYPES_H_

#include <bit>
#include <cstdint>
#include <ostream>

static_assert(std::endian::native == std::endian::little,
              "wire records are little-endian and are laid out in place");

// Object identifier assigned by the kernel; all bits set stands for no object.
using OID = uint32_t;
inline constexpr OID kNoOID = 0xFFFFFFFFu;

// Signed 32-bit status; 0 is success. Each operation lists its own codes.
using OStatus = int32_t;

using Selector = int32_t;
inline constexpr Selector kNoSelector = -1;

// The address of one entry of one object: 8 bytes on the wire, OID first.
struct ServiceEntry {
  OID oid = kNoOID;
  Selector selector = kNoSelector;

  friend bool operator==(const ServiceEntry&, const ServiceEntry&) = default;
};
static_assert(sizeof(ServiceEntry) == 8);

// The communication library's diagnostic form: "(OID:0x… ,Sel:…)", the OID in
// pointer form and the selector as an unsigned decimal number.
std::ostream& operator<<(std::ostream& out, const ServiceEntry& entry);

#endif  // PLATFORM_TYPES_H_
