// "OObjectManager": present so that the object's proxy finds it; it answers
// every Call to its entries 4 to 63 with {2, 0} and does nothing else.
#ifndef HOST_SERVICES_OBJECT_MANAGER_H_
#define HOST_SERVICES_OBJECT_MANAGER_H_

#include "host/kernel/native_object.h"
#include "wire/types.h"

namespace host {

class ObjectManager : public NativeObject {
 public:
  static constexpr Selector kFirstSelector = 4;
  static constexpr Selector kLastSelector = 63;
  ObjectManager();
};

}  // namespace host

#endif  // HOST_SERVICES_OBJECT_MANAGER_H_
