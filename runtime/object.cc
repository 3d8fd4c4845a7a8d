#include "runtime/object.h"

#include "platform/init_order.h"
#include "wire/kernel_calls.h"
#include "wire/status_reply.h"

// They live in this unit because every image links it (its application class
// derives from OObject); a unit of their own in a static library would be
// left out of the image, since nothing refers to it by name.
OStartupGuard StartupGuard VIZEZ_INIT(VIZEZ_INIT_STARTUP_GUARD);
OObjectManagerProxy objectManager VIZEZ_INIT(VIZEZ_INIT_OBJECT_MANAGER);
OServiceManagerProxy serviceManager VIZEZ_INIT(VIZEZ_INIT_SERVICE_MANAGER);

OStartupGuard::OStartupGuard() {
  VIZEZ::StartupGuardEnter();
}
OStartupGuard::~OStartupGuard() {
  VIZEZ::StartupGuardLeave();
}

namespace {

void ReplyStatus(OStatus status) {
  const StatusReply reply{kStatusReplyCode, status};
  VIZEZ::Reply(&reply, sizeof reply);
}

}  // namespace

OObject::OObject() {
  VIZEZ::GetSelfOID(&oid);
}

OStatus OObject::OnInit(const LifecycleEvent&) {
  return 0;
}
OStatus OObject::OnStart(const LifecycleEvent&) {
  return 0;
}
OStatus OObject::OnStop(const LifecycleEvent&) {
  return 0;
}
OStatus OObject::OnDestroy(const LifecycleEvent&) {
  return 0;
}

void OObject::HandleInit(const LifecycleEvent& event) {
  ReplyStatus(OnInit(event));
}
void OObject::HandleStart(const LifecycleEvent& event) {
  ReplyStatus(OnStart(event));
}
void OObject::HandleStop(const LifecycleEvent& event) {
  ReplyStatus(OnStop(event));
}

void OObject::HandleDestroy(const LifecycleEvent& event) {
  const OStatus status = OnDestroy(event);
  serviceManager.CleanUpServiceEntriesOf(oid);
  ReplyStatus(status);
}

OStatus OObject::RegisterServiceEntry(const ServiceEntry& entry, const char* name) {
  return serviceManager.RegisterServiceEntry(entry, name);
}
