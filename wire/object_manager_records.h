// The object manager's name and entry ("OObjectManager").
#ifndef WIRE_OBJECT_MANAGER_RECORDS_H_
#define WIRE_OBJECT_MANAGER_RECORDS_H_

#include "wire/types.h"

inline constexpr const char* kObjectManagerName = "OObjectManager";
inline constexpr Selector kObjectManagerSelector = 4;

#endif  // WIRE_OBJECT_MANAGER_RECORDS_H_
