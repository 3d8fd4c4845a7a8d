// The basic types of the wire, shared by the object and the host.
#ifndef WIRE_TYPES_H_
#define WIRE_TYPES_H_

#include <bit>
#include <cstdint>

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

#endif  // WIRE_TYPES_H_
