// "OServiceManager": keeps the names under which objects register their
// communication services, and pairs subject services with observer services
// by the connection table (connection_table.h).
//
// Entries (4 to 7 with the records of the object's service-manager proxy;
// each is a Call answered with {2, status}):
//   4  RegisterServiceEntry {9, oid, selector, name[128]}: the name, 1 to
//      127 characters, stands for that entry from now on.
//   5  CleanUpServiceEntriesOf {4, oid}: every name of that object goes.
//   6, 7  Connect and Disconnect {0}: answered with {2, 0}; they do nothing.
//   8  the service manager's own timer (see below); from an object, refused.
// An object may register and clean up only its own entries.
//
// Pairing. Once the boot's connect phase has come (every object registered
// and initialised, none started), the observer of each table pair whose two
// names are registered gets a ConnectRequest {6, 0, the subject's entry, the
// observer's name}, 144 bytes with the name zero-padded, at its registered
// entry. It gets the disconnect {6, 1, ...} at the boot's disconnect phase
// (after stop, before destruction), or as soon as either name goes away.
//
// A Call to an observer blocks the service manager, and the observer's
// handshake waits for its subject: were either of them blocked in a call to
// the service manager, no one could go on. So a connect or disconnect is
// made only while both objects are idle; a pair that is not ready (a name
// registered after the connect phase, say) is tried again by a timer every
// kRetryMicros until it is. At the disconnect phase a link whose observer is
// not idle is dropped without a disconnect, and that is reported.
//
// Reported to the kernel's diagnostics, one line each:
//   "OServiceManager: no subject for NAME"   an observer name of the table
//   "OServiceManager: no observer for NAME"  a subject name of the table
//       registered, while none of its partners is, at the connect phase (or,
//       for a name registered later, still at the disconnect phase);
//   "OServiceManager: connect of OBSERVER to SUBJECT failed: WHY"
//   "OServiceManager: cannot disconnect OBSERVER from SUBJECT: WHY"
#ifndef HOST_SERVICES_SERVICE_MANAGER_H_
#define HOST_SERVICES_SERVICE_MANAGER_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/kernel/native_object.h"
#include "host/services/connection_table.h"
#include "wire/types.h"

namespace host {

// Statuses of the service manager's replies.
inline constexpr OStatus kServiceManagerOk = 0;
// Shorter than the record's fixed fields, or another record code.
inline constexpr OStatus kServiceManagerBadRecord = 3;
// No terminator inside the name field (or inside the bytes sent), or empty.
inline constexpr OStatus kServiceManagerBadName = 4;
// The record names an entry of another object.
inline constexpr OStatus kServiceManagerNotOwnEntry = 5;
// The name stands for another entry already.
inline constexpr OStatus kServiceManagerNameTaken = 6;

class ServiceManager : public NativeObject {
 public:
  static constexpr Selector kRegisterSelector = 4;
  static constexpr Selector kCleanUpSelector = 5;
  static constexpr Selector kConnectSelector = 6;
  static constexpr Selector kDisconnectSelector = 7;
  static constexpr Selector kRetrySelector = 8;
  static constexpr uint64_t kRetryMicros = 1000;
  static constexpr uint32_t kConnectRequestSize = 144;

  explicit ServiceManager(std::vector<ServicePair> table = DefaultConnections());

  // What a name stands for; nothing when it is not registered.
  std::optional<ServiceEntry> EntryOf(std::string_view name) const;
  // Pairs connected now, as {subject name, observer name}.
  std::vector<ServicePair> Links() const;

 private:
  enum class Stage { kBooting, kRunning, kStopped, kShuttingDown };
  struct Link {
    size_t pair;  // in table_
    ServiceEntry subject;
    ServiceEntry observer;
    bool stale = false;  // a name of the link went away: disconnect it
  };

  void OnRegister(const Delivery& d);
  void OnCleanUp(const Delivery& d);
  void OnBare(const Delivery& d);
  void OnRetry(const Delivery& d);
  OStatus OnStop() override;
  void OnPhase(BootPhase phase) override;
  void OnObjectGone(OID oid) override;

  void Forget(OID oid);
  // Makes every connect and disconnect that can be made now, and keeps the
  // retry timer going while one waits.
  void Progress();
  // Each sets *waiting when an object of the pair cannot take part now.
  // Connect links the pair when its observer accepts; Disconnect returns
  // whether the link is done with (disconnected, or dropped and reported).
  void Connect(size_t pair, bool* waiting);
  bool Disconnect(const Link& link, bool* waiting);
  int32_t SendConnectRequest(uint32_t command, const ServiceEntry& observer,
                             const ServiceEntry& subject, const std::string& name, OStatus* status);
  bool Idle(OID oid) const;
  bool Linked(size_t pair) const;
  void ReportUnpaired();
  void Report(const std::string& line);

  std::vector<ServicePair> table_;
  std::map<std::string, ServiceEntry, std::less<>> names_;
  std::vector<bool> tried_;  // by pair: a connect was made (or failed) since the names came
  std::vector<Link> links_;
  std::set<std::string> settled_;  // names linked, or reported as unpaired
  Stage stage_ = Stage::kBooting;
  bool retrying_ = false;
};

}  // namespace host

#endif  // HOST_SERVICES_SERVICE_MANAGER_H_
