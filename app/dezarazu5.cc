#include "app/dezarazu5.h"

#include <cassert>
#include <cstring>
#include <istream>

#include "objectcomm/messages.h"
#include "objectcomm/notify_delivery.h"
#include "objectcomm/observer.h"
#include "objectcomm/received_message.h"
#include "objectcomm/subject.h"
#include "platform/std_streams.h"
#include "proxies/logger.h"
#include "proxies/power_manager_proxy.h"
#include "runtime/entries.h"
#include "wire/kernel_calls.h"

namespace {

constexpr uint8_t kPowerManagerFlag = 1;

// The OID of the observer that sent a control message; 0 when the message
// ends before the field.
OID ControlObserverOid(const void* message) {
  ControlMessage m;
  ReceivedMessage(message).CopyTo(&m, sizeof m);
  return m.observer.oid;
}

}  // namespace

Dezarazu5::Dezarazu5() {
  for (int32_t& index : sensorIndex) index = kNoIndex;
}

OStatus Dezarazu5::OnInit(const LifecycleEvent&) {
  // A repeated initialisation keeps what the first one made: the services
  // and links already name these.
  for (OSubject*& subject : subjects) {
    if (subject == nullptr) subject = new OSubject;
  }
  for (OObserver*& observer : observers) {
    if (observer == nullptr) observer = new OObserver;
  }
  RegisterServiceEntry({oid, kSubjectControlSelector}, kSubjectServiceName);
  RegisterServiceEntry({oid, kObserverConnectSelector}, kObserverServiceName);
  subjects[0]->SetReadyEntry({oid, kSubjectReadySelector});
  observers[0]->SetNotify({oid, kObserverNotifySelector});
  VIZEZ::SetPowerManagerFlag(kPowerManagerFlag);
  return 0;
}

OStatus Dezarazu5::OnStart(const LifecycleEvent&) {
  if (observers[0] != nullptr) observers[0]->SendReady(kReadyCommandReady);
  return 0;
}

OStatus Dezarazu5::OnStop(const LifecycleEvent&) {
  if (subjects[0] != nullptr) subjects[0]->ClearBuffer();
  if (observers[0] != nullptr) observers[0]->SendReady(kReadyCommandNotReady);
  return 0;
}

OStatus Dezarazu5::OnDestroy(const LifecycleEvent&) {
  return 0;
}

void Dezarazu5::Notify(const NotifyDelivery& delivery) {
  assert(delivery.observerIndex >= 0 && delivery.observerIndex < kNumberOfObservers);
  // Only what may be read of the item is read; without it nothing is shown.
  const uint32_t readable = delivery.ReadableSize(0);
  const void* data = readable != 0 ? delivery.Data(0) : nullptr;
  const SensorFrameRecord record(data, readable);
  if (record.HasHeader()) {
    if (!initialized) {
      InitZOD5SensorIndex(record);
      initialized = true;
    }
    LoggerPrint("ZOD-5 numData %d frameNumber %d\n", static_cast<int>(record.NumData()),
                static_cast<int>(record.FrameNumber()));
    PrintSensorFrames(record);
    PromptReturnKey();
  }
  observers[delivery.observerIndex]->SendReady(kReadyCommandReady);
}

void Dezarazu5::PromptReturnKey() {
  LoggerPrint("Hit return key> ");
  // The character, end of input and a read error alike are discarded; the
  // stream starts from a good state at every use, so the next prompt asks the
  // console again.
  VIZEZ::StdIn().get();
}

void EntrySubjectControl(void* message) {
  OSubject* subject = applicationObject.subjects[0];
  if (subject != nullptr) subject->ControlHandler(*static_cast<const ControlMessage*>(message), 0);
  // An observer of this object reaches the subject by in-object delivery, as
  // a nested call that must come back to it; the subject's ready entry holds
  // this object's OID once OnInit has run.
  const OID self = subject != nullptr ? subject->ReadyEntry().oid : applicationObject.Oid();
  if (ControlObserverOid(message) == self) return;
  VIZEZ::ExitEntry();
}

void EntrySubjectReady(void* message) {
  HandlerOrEndEntry(applicationObject.subjects[0])
      .ReadyHandler(*static_cast<const ReadyMessage*>(message));
  VIZEZ::ExitEntry();
}

void EntryObserverConnect(void* message) {
  HandlerOrEndEntry(applicationObject.observers[0])
      .ConnectHandler(*static_cast<const ConnectRequest*>(message), 0);
  VIZEZ::ExitEntry();
}

void EntryObserverNotify(void* message) {
  OObserver& observer = HandlerOrEndEntry(applicationObject.observers[0]);
  NotifyDelivery delivery;
  delivery.observerIndex = 0;
  // Notify runs whatever the handler returned: a rejected message leaves the
  // delivery empty, and Notify still asks for the next record.
  observer.NotifyHandler(message, &delivery);
  applicationObject.Notify(delivery);
  VIZEZ::ExitEntry();
}
