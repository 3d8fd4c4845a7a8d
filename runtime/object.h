// OObject, the base of every object class, and the object's global instances.
#ifndef RUNTIME_OBJECT_H_
#define RUNTIME_OBJECT_H_

#include "proxies/object_manager_proxy.h"
#include "proxies/service_manager_proxy.h"
#include "runtime/lifecycle.h"
#include "wire/types.h"

// The four lifecycle entries reach the application through the dispatchers,
// which run the virtual operation and answer the request with the StatusReply
// {2, status}. The defaults accept every request.
class OObject {
 public:
  // Obtains the object's OID with GetSelfOID; its result is not examined.
  OObject();
  virtual ~OObject() = default;
  OObject(const OObject&) = delete;
  OObject& operator=(const OObject&) = delete;

  // The status goes back unchanged in the lifecycle reply. Defaults: 0.
  virtual OStatus OnInit(const LifecycleEvent& event);
  virtual OStatus OnStart(const LifecycleEvent& event);
  virtual OStatus OnStop(const LifecycleEvent& event);
  virtual OStatus OnDestroy(const LifecycleEvent& event);

  void HandleInit(const LifecycleEvent& event);
  void HandleStart(const LifecycleEvent& event);
  void HandleStop(const LifecycleEvent& event);
  // Runs OnDestroy, then has the service manager drop this object's entries
  // whatever OnDestroy returned, then replies with OnDestroy's status.
  void HandleDestroy(const LifecycleEvent& event);

  // Forwards to serviceManager.RegisterServiceEntry and returns its status
  // (see proxies/service_manager_proxy.h).
  static OStatus RegisterServiceEntry(const ServiceEntry& entry, const char* name);

  OID Oid() const { return oid; }

 protected:
  OID oid = kNoOID;
};

// Makes kernel call 0 when built and kernel call 1 when destroyed; built
// before everything else of the object.
class OStartupGuard {
 public:
  OStartupGuard();
  ~OStartupGuard();
  OStartupGuard(const OStartupGuard&) = delete;
  OStartupGuard& operator=(const OStartupGuard&) = delete;
};

// Built by static construction in this order (platform/init_order.h), before
// the application object; building them sends no message.
extern OStartupGuard StartupGuard;
extern OObjectManagerProxy objectManager;
extern OServiceManagerProxy serviceManager;

#endif  // RUNTIME_OBJECT_H_
