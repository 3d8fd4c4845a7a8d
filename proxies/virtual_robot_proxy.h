// Proxy of the virtual robot, which hands out the identifiers of the robot's
// sensor and joint primitives by locator ("PRM:/r1/c1-Joint2:11").
#ifndef PROXIES_VIRTUAL_ROBOT_PROXY_H_
#define PROXIES_VIRTUAL_ROBOT_PROXY_H_

#include <cstddef>
#include <cstdint>

#include "proxies/system_object_proxy.h"
#include "wire/types.h"
#include "wire/virtual_robot_records.h"

class OVirtualRobotProxy : public OSystemObjectProxy {
 public:
  // Makes no kernel call: the virtual robot is looked up on first use.
  OVirtualRobotProxy() = default;

  // 0: found; 6: not found, the proxy stays unresolved (OID -1).
  OStatus LookupSystemObject() override;

  // Every operation but ReleaseHandle looks the virtual robot up while it is
  // unresolved; when that fails it returns 6, sends nothing and writes no
  // output. Arguments are checked after the look-up.

  // Sets *primitive to the identifier the virtual robot hands out for
  // locator. Returns 0; 1 (the peer wrote no status), 2 (Call failed), 4 (a
  // null locator or one of 128 or more characters, nothing sent) or the
  // peer's nonzero status, each with *primitive = -1; 4 without writing when
  // primitive is null; 6.
  OStatus OpenPrimitive(const char* locator, int32_t* primitive);

  // Returns the peer's status, 1 when it wrote none, 2 when Call failed, 6.
  OStatus CallPrimitiveRecord(int32_t value);

  // Send count items (at most 8) with a request handle, which the caller
  // gives back with ReleaseHandle once answered. Return 0 with *handle set;
  // 2 when Send failed (*handle = 0, the handle is free again); 10 when all
  // handles are in use (*handle = -1); 4 for more than 8 items, null items
  // with a nonzero count or a null entry (*handle = -1, nothing sent) or a
  // null handle (nothing written); 6.
  OStatus SendItemList6(const VirtualRobotItem* items, uint32_t count, const ServiceEntry* entry,
                        int32_t* handle);
  OStatus SendItemList7(const VirtualRobotItem* items, uint32_t count, const ServiceEntry* entry,
                        int32_t* handle);
  OStatus SendItemList8(const VirtualRobotItem* items, uint32_t count, const ServiceEntry* entry,
                        int32_t* handle);

  // Calls with size bytes of data (at most 192) and copies outSize bytes of
  // the reply's data to out, whatever its status; nothing with a null out or
  // outSize 0, and at most the 192 bytes the reply holds. Returns the peer's
  // status, 1 when it wrote none, 2 when Call failed (nothing copied), 4 for
  // more than 192 data bytes or null data with a nonzero size (nothing
  // sent), 6.
  OStatus CallDataRecord(int32_t value, const void* data, uint32_t size, void* out,
                         uint32_t outSize);

  // Sends size bytes of data (at most 192) with a request handle; statuses
  // and *handle as the item-list sends.
  OStatus SendDataRecord(int32_t value, const void* data, uint32_t size, const ServiceEntry* entry,
                         int32_t* handle);

  // Gives a handle back to the pool: 0, or 4104 when it is not in use. No
  // kernel call.
  OStatus ReleaseHandle(int32_t handle);

  OID Oid() const { return oid_; }

 private:
  OStatus Resolve();
  OStatus SendItemList(Selector selector, const VirtualRobotItem* items, uint32_t count,
                       const ServiceEntry* entry, int32_t* handle);

  OID oid_ = kNoOID;
};

namespace VIZEZ {

// The object's one virtual robot proxy, built at the first call.
OVirtualRobotProxy& VirtualRobot();

// VirtualRobot().OpenPrimitive(locator, primitive).
OStatus OpenPrimitive(const char* locator, int32_t* primitive);

}  // namespace VIZEZ

#endif  // PROXIES_VIRTUAL_ROBOT_PROXY_H_
