// An example object of one's own: it logs a line when it starts and answers
// every message at its entry 4 with {2, 0}. Built in this folder's project
// (CMakeLists.txt), load it beside Dezarazu with
//   robothost --object build/objects/HelloObject.so
#include "proxies/logger.h"
#include "runtime/object.h"
#include "runtime/object_image.h"
#include "wire/kernel_calls.h"
#include "wire/status_reply.h"

class HelloObject : public OObject {
 public:
  OStatus OnStart(const LifecycleEvent&) override {
    LoggerPrint("HelloObject %08x started\n", oid);
    return 0;
  }
  void Ping(const void*) {
    const StatusReply reply{kStatusReplyCode, 0};
    VIZEZ::Reply(&reply, sizeof reply);
  }
};
extern HelloObject applicationObject;

void EntryPing(void* message) {
  applicationObject.Ping(message);
  VIZEZ::ExitEntry();
}

// The class, and the rows after 0 to 3: selector and entry function.
VIZEZ_OBJECT_IMAGE(HelloObject, {4, EntryPing});
