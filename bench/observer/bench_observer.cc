// A quiet observer of the sensor publisher's subject, loaded beside Dezarazu
// by the record-cycle benchmark: it takes every record and asks for the
// next, printing nothing. Its observer service is named after its OID,
// "Bench.Observer.XXXXXXXX.O", so that copies of the image loaded side by
// side are told apart in the connection table.
#include <cstdio>

#include "objectcomm/notify_delivery.h"
#include "objectcomm/observer.h"
#include "runtime/object.h"
#include "runtime/object_image.h"
#include "wire/kernel_calls.h"

class BenchObserver : public OObject {
 public:
  static constexpr Selector kConnectSelector = 4;
  static constexpr Selector kNotifySelector = 5;

  OStatus OnInit(const LifecycleEvent&) override {
    char name[64];
    std::snprintf(name, sizeof name, "Bench.Observer.%08x.O", static_cast<unsigned>(oid));
    RegisterServiceEntry({oid, kConnectSelector}, name);
    observer.SetNotify({oid, kNotifySelector});
    return 0;
  }
  OStatus OnStart(const LifecycleEvent&) override {
    observer.SendReady(kReadyCommandReady);
    return 0;
  }
  OStatus OnStop(const LifecycleEvent&) override {
    observer.SendReady(kReadyCommandNotReady);
    return 0;
  }

  OObserver observer;
};
extern BenchObserver applicationObject;

void EntryConnect(void* message) {
  applicationObject.observer.ConnectHandler(*static_cast<const ConnectRequest*>(message), 0);
  VIZEZ::ExitEntry();
}

void EntryNotify(void* message) {
  NotifyDelivery delivery;
  delivery.observerIndex = 0;
  applicationObject.observer.NotifyHandler(message, &delivery);
  applicationObject.observer.SendReady(kReadyCommandReady);
  VIZEZ::ExitEntry();
}

VIZEZ_OBJECT_IMAGE(BenchObserver, {BenchObserver::kConnectSelector, EntryConnect},
                   {BenchObserver::kNotifySelector, EntryNotify});
