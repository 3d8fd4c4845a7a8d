// The power manager's entries ("OPowerManager"): its name, the selector of
// each entry, and the flag request.
#ifndef WIRE_POWER_MANAGER_RECORDS_H_
#define WIRE_POWER_MANAGER_RECORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "wire/types.h"

inline constexpr const char* kPowerManagerName = "OPowerManager";

inline constexpr size_t kPowerManagerEntryCount = 25;
// The selector of each entry, by entry index.
inline constexpr std::array<Selector, kPowerManagerEntryCount> kPowerManagerSelectors = {
    4, 5, 6, 7, 8, 9, 30, 10, 11, 12, 13, 14, 31, 15, 20, 21, 16, 17, 22, 23, 18, 19, 24, 25, 34};
// The entry that takes the flag (selector 7).
inline constexpr size_t kSetPowerManagerFlagEntry = 3;

inline constexpr int32_t kSetPowerManagerFlagCode = 1031;

struct SetPowerManagerFlagRequest {
  int32_t recordCode;
  uint8_t flag;
  uint8_t reserved[3];
};
static_assert(sizeof(SetPowerManagerFlagRequest) == 8);
static_assert(offsetof(SetPowerManagerFlagRequest, recordCode) == 0);
static_assert(offsetof(SetPowerManagerFlagRequest, flag) == 4);
static_assert(offsetof(SetPowerManagerFlagRequest, reserved) == 5);

#endif  // WIRE_POWER_MANAGER_RECORDS_H_
