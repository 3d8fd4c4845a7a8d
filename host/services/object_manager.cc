#include "host/services/object_manager.h"

#include "wire/object_manager_records.h"
#include "wire/status_reply.h"

namespace host {

ObjectManager::ObjectManager() : NativeObject(kObjectManagerName) {
  for (Selector s = kFirstSelector; s <= kLastSelector; ++s) {
    AddNonBlockingEntry(s, [this](const Delivery&) {
      const StatusReply reply{kStatusReplyCode, 0};
      // A Send has nothing to reply to; the kernel says so and that is all.
      Reply(&reply, sizeof reply);
    });
  }
}

}  // namespace host
