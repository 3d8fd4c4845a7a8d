// Base of every proxy of a system object: the object is looked up by name on
// first use, and looked up again while the look-up fails.
#ifndef PROXIES_SYSTEM_OBJECT_PROXY_H_
#define PROXIES_SYSTEM_OBJECT_PROXY_H_

#include "wire/types.h"

class OSystemObjectProxy {
 public:
  virtual ~OSystemObjectProxy() = default;

  // Finds the system object with FindObject and fills the proxy's target
  // fields. Returns 0 on success; on failure sets the target fields back to
  // -1 and returns the proxy's look-up failure status.
  virtual OStatus LookupSystemObject() = 0;
};

#endif  // PROXIES_SYSTEM_OBJECT_PROXY_H_
