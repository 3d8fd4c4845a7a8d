// The service manager's entries that objects Call and Send to
// ("OServiceManager"): its name, selectors, record codes and requests.
#ifndef WIRE_SERVICE_MANAGER_RECORDS_H_
#define WIRE_SERVICE_MANAGER_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "wire/types.h"

inline constexpr const char* kServiceManagerName = "OServiceManager";

// Selectors of the service manager's entries.
inline constexpr Selector kRegisterServiceEntrySelector = 4;
inline constexpr Selector kCleanUpServiceEntriesSelector = 5;
inline constexpr Selector kConnectSelector = 6;
inline constexpr Selector kDisconnectSelector = 7;

// Record codes of the requests.
inline constexpr int32_t kRegisterServiceEntryCode = 9;
inline constexpr int32_t kCleanUpServiceEntriesCode = 4;
inline constexpr int32_t kConnectCode = 0;  // Disconnect sends the same bare request

inline constexpr size_t kServiceNameSize = 128;  // 127 characters and the terminator

struct RegisterServiceEntryRequest {
  int32_t recordCode;
  OID oid;
  Selector selector;
  char name[kServiceNameSize];
};
static_assert(sizeof(RegisterServiceEntryRequest) == 140);
static_assert(offsetof(RegisterServiceEntryRequest, recordCode) == 0);
static_assert(offsetof(RegisterServiceEntryRequest, oid) == 4);
static_assert(offsetof(RegisterServiceEntryRequest, selector) == 8);
static_assert(offsetof(RegisterServiceEntryRequest, name) == 12);

struct CleanUpServiceEntriesRequest {
  int32_t recordCode;
  OID oid;
};
static_assert(sizeof(CleanUpServiceEntriesRequest) == 8);
static_assert(offsetof(CleanUpServiceEntriesRequest, oid) == 4);

// Connect and Disconnect.
struct ServiceManagerBareRequest {
  int32_t recordCode;
};
static_assert(sizeof(ServiceManagerBareRequest) == 4);

#endif  // WIRE_SERVICE_MANAGER_RECORDS_H_
