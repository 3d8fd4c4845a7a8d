// Dezarazu5, the sensor observer: it observes the robot's sensor-frame
// service and prints the readings of 34 sensors, switches and joints for every
// record, then waits for a console line before it asks for the next record.
#ifndef APP_DEZARAZU5_H_
#define APP_DEZARAZU5_H_

#include <cstdint>

#include "app/sensor_frame_record.h"
#include "app/sensor_table.h"
#include "runtime/lifecycle.h"
#include "runtime/object.h"
#include "wire/types.h"

class NotifyDelivery;
class OObserver;
class OSubject;

class Dezarazu5 : public OObject {
 public:
  static constexpr int kNumberOfSubjects = 1;
  static constexpr int kNumberOfObservers = 1;
  static constexpr Selector kSubjectControlSelector = 4;
  static constexpr Selector kSubjectReadySelector = 5;
  static constexpr Selector kObserverConnectSelector = 6;
  static constexpr Selector kObserverNotifySelector = 7;
  static constexpr const char* kSubjectServiceName = "Dezarazu.DummySubject.DoNotConnect.S";
  static constexpr const char* kObserverServiceName =
      "Dezarazu.SensorZOD5.OSensorFrameVectorData.O";
  static constexpr int32_t kNoIndex = -1;

  // initialized false, every sensor index -1, no subject or observer yet.
  Dezarazu5();
  // Keeps the subject and the observer: the object's entries never rely on
  // them being gone, and a region table torn down at image unload would make
  // kernel calls into a kernel that may be gone too.
  ~Dezarazu5() override = default;

  // Creates the subject and the observer (once), registers both services,
  // sets the subject's ready entry and the observer's notify entry, and last
  // sends the power manager its flag 1. Always 0: the results are not
  // examined.
  OStatus OnInit(const LifecycleEvent& event) override;
  // Asks every linked subject for the next record (SendReady(3)). Always 0.
  OStatus OnStart(const LifecycleEvent& event) override;
  // Clears the subject's buffers and withdraws readiness (SendReady(4)).
  // Always 0.
  OStatus OnStop(const LifecycleEvent& event) override;
  // Nothing; 0. The base dispatcher has the service entries dropped.
  OStatus OnDestroy(const LifecycleEvent& event) override;

  // One sensor-frame record: the sensor index on the first record, the
  // header, the 34 report rows, the prompt and its console line, then
  // SendReady(3), which gives the record back. A delivery without a record
  // (a rejected notify, or an item too short for the header, or one whose size
  // is not known) prints nothing and only sends SendReady(3), so the object
  // keeps paging.
  void Notify(const NotifyDelivery& delivery);
  // Prints "Hit return key> " and reads one character of standard input,
  // which waits for a typed line when none is pending. End of input or a read
  // error is discarded: the next prompt reads again.
  void PromptReturnKey();

  // The sensor index and the report. Each fragment is one message to the
  // logger's print operation.
  void InitZOD5SensorIndex(const SensorFrameRecord& record);
  void PrintSensorFrames(const SensorFrameRecord& record);
  // The data part of one row for data entry index (-1: not found). An entry
  // that the record does not hold inside its bytes prints as not found.
  void PrintSensorRow(const SensorFrameRecord& record, int32_t index);
  void PrintJointRow(const SensorFrameRecord& record, int32_t index);
  void PrintSeparator();

 private:
  friend void EntrySubjectControl(void* message);
  friend void EntrySubjectReady(void* message);
  friend void EntryObserverConnect(void* message);
  friend void EntryObserverNotify(void* message);

  // Prints one row's values and signals (and, for a joint, its PWM duties and
  // references), or the invalid line when entry index cannot be read.
  void PrintRow(const SensorFrameRecord& record, int32_t index, SensorKind kind);

  OSubject* subjects[kNumberOfSubjects] = {};
  OObserver* observers[kNumberOfObservers] = {};
  bool initialized = false;
  int32_t sensorIndex[kNumberOfSensors];
};

// The application's rows 4 to 7. Each forwards the delivered message to the
// subject or the observer and ends the entry, except that the subject's
// control entry returns to its caller when the message came from this object
// by in-object delivery.
void EntrySubjectControl(void* message);
void EntrySubjectReady(void* message);
void EntryObserverConnect(void* message);
void EntryObserverNotify(void* message);

// Defined by the image (app/dezarazu_image.cc).
extern Dezarazu5 applicationObject;

#endif  // APP_DEZARAZU5_H_
