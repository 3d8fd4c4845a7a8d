/*
 * Keeps a registry of named object entries and uses it to connect and disconnect the
 * subject/observer pairs of a fixed table. Requests, phase changes, object deaths and the retry
 * timer only change names, link marks or the stage. Progress then compares that state with the
 * table and makes the calls that are due. A pair moves from untried to linked, and from stale to
 * erased, while the stage decides which of these steps may run.
 */
#include "host/services/service_manager.h"

#include <algorithm>
#include <cstring>

#include "host/kernel/kernel.h"
#include "host/services/text_field.h"
#include "wire/observer_subject_records.h"
#include "wire/service_manager_records.h"
#include "wire/status_reply.h"

namespace host {
namespace {

static_assert(sizeof(ConnectRequest) == ServiceManager::kConnectRequestSize);

// Smallest register record accepted: the fixed fields must be complete, while the name may be sent
// shorter than its field if its terminator is included.
constexpr size_t kNameAt = offsetof(RegisterServiceEntryRequest, name);

std::string Why(int32_t kernelStatus) {
  return "kernel status " + std::to_string(kernelStatus) + " (" + KernelStatusName(kernelStatus) +
         ")";
}

}  // namespace

// tried_ takes its size from table_ after the move, which relies on table_ being declared before
// tried_. The two are indexed by the same pair number from then on.
ServiceManager::ServiceManager(std::vector<ServicePair> table)
    : NativeObject(kServiceManagerName), table_(std::move(table)), tried_(table_.size(), false) {
  AddEntry(kRegisterSelector, [this](const Delivery& d) { OnRegister(d); });
  AddEntry(kCleanUpSelector, [this](const Delivery& d) { OnCleanUp(d); });
  AddNonBlockingEntry(kConnectSelector, [this](const Delivery& d) { OnBare(d); });
  AddNonBlockingEntry(kDisconnectSelector, [this](const Delivery& d) { OnBare(d); });
  AddEntry(kRetrySelector, [this](const Delivery& d) { OnRetry(d); });
}

std::optional<ServiceEntry> ServiceManager::EntryOf(std::string_view name) const {
  const auto it = names_.find(name);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

// A stale link is still listed until Progress has disconnected or dropped it.
std::vector<ServicePair> ServiceManager::Links() const {
  std::vector<ServicePair> pairs;
  for (const Link& link : links_) pairs.push_back(table_[link.pair]);
  return pairs;
}

void ServiceManager::OnRegister(const Delivery& d) {
  StatusReply reply{kStatusReplyCode, kServiceManagerOk};
  // The size test comes first so that the fixed words are read only from a record long enough to
  // hold them.
  if (d.size < kNameAt || d.Word(0) != static_cast<uint32_t>(kRegisterServiceEntryCode)) {
    reply.status = kServiceManagerBadRecord;
  } else {
    std::string_view name;
    const bool named = TextField(d, kNameAt, kServiceNameSize, &name) && !name.empty();
    const ServiceEntry entry{
        d.Word(offsetof(RegisterServiceEntryRequest, oid)),
        static_cast<Selector>(d.Word(offsetof(RegisterServiceEntryRequest, selector)))};
    if (!named) {
      reply.status = kServiceManagerBadName;
    } else if (entry.oid != d.sender) {
      reply.status = kServiceManagerNotOwnEntry;
    } else {
      const auto it = names_.find(name);
      if (it != names_.end()) {
        // Registering the same name with the same entry again succeeds and changes nothing; in
        // particular it does not reopen a pair whose connect failed.
        if (it->second != entry) reply.status = kServiceManagerNameTaken;
      } else {
        names_.emplace(std::string(name), entry);
        // A new name gives its pairs another chance. If A-B was refused and B's object then cleans
        // up and registers B again, tried_ for A-B is cleared here and Progress calls the observer
        // once more.
        for (size_t i = 0; i < table_.size(); ++i) {
          if (table_[i].subject == name || table_[i].observer == name) tried_[i] = false;
        }
      }
    }
  }
  // The reply must precede Progress: the sender is blocked in its Call until answered, and a
  // blocked object is not idle, so its pairs could not be connected.
  Reply(&reply, sizeof reply);
  if (reply.status == kServiceManagerOk) Progress();
}

void ServiceManager::OnCleanUp(const Delivery& d) {
  StatusReply reply{kStatusReplyCode, kServiceManagerOk};
  CleanUpServiceEntriesRequest request{};
  if (!d.Read(&request) || request.recordCode != kCleanUpServiceEntriesCode) {
    reply.status = kServiceManagerBadRecord;
  } else if (request.oid != d.sender) {
    reply.status = kServiceManagerNotOwnEntry;
  } else {
    Forget(request.oid);
  }
  Reply(&reply, sizeof reply);
  if (reply.status == kServiceManagerOk) Progress();
}

// Serves both bare selectors, so either request is checked against the one record code, and no
// name or link is touched.
void ServiceManager::OnBare(const Delivery& d) {
  StatusReply reply{kStatusReplyCode, kServiceManagerOk};
  if (d.size < sizeof(ServiceManagerBareRequest) ||
      d.Word(0) != static_cast<uint32_t>(kConnectCode)) {
    reply.status = kServiceManagerBadRecord;
  }
  Reply(&reply, sizeof reply);
}

// Only a timer delivery leads to Progress, and it gets no reply; a request sent by an object is
// answered with a refusal.
void ServiceManager::OnRetry(const Delivery& d) {
  if (d.transfer != Transfer::kTimer) {
    const StatusReply reply{kStatusReplyCode, kServiceManagerBadRecord};
    Reply(&reply, sizeof reply);
    return;
  }
  Progress();
}

OStatus ServiceManager::OnStop() {
  // Once stopped, Progress makes no connects or disconnects but still cancels a running retry
  // timer. Links stay in place until the disconnect phase.
  if (stage_ == Stage::kRunning) stage_ = Stage::kStopped;
  Progress();
  return 0;
}

void ServiceManager::OnPhase(BootPhase phase) {
  if (phase == BootPhase::kConnect && stage_ == Stage::kBooting) {
    // The stage is set first because Progress connects only while running. The report comes last
    // so that names linked just now are already settled.
    stage_ = Stage::kRunning;
    Progress();
    ReportUnpaired();
  } else if (phase == BootPhase::kDisconnect) {
    ReportUnpaired();
    stage_ = Stage::kShuttingDown;
    Progress();
  }
}

void ServiceManager::OnObjectGone(OID oid) {
  Forget(oid);
  Progress();
}

// Links hold their own copies of both entries, so the observer can still be told to disconnect
// after its names are erased. Links are only marked here; Progress removes them.
void ServiceManager::Forget(OID oid) {
  std::erase_if(names_, [oid](const auto& name) { return name.second.oid == oid; });
  for (Link& link : links_) {
    if (link.subject.oid == oid || link.observer.oid == oid) link.stale = true;
  }
}

bool ServiceManager::Idle(OID oid) const {
  return GetKernel()->StateOf(oid) == ObjectState::kWaiting;
}

bool ServiceManager::Linked(size_t pair) const {
  return std::any_of(links_.begin(), links_.end(),
                     [pair](const Link& link) { return link.pair == pair; });
}

void ServiceManager::Progress() {
  bool waiting = false;
  if (stage_ == Stage::kRunning || stage_ == Stage::kShuttingDown) {
    // Handlers do not nest, so links_ holds still while a disconnect waits
    // for its observer.
    for (auto it = links_.begin(); it != links_.end();) {
      const bool due = stage_ == Stage::kShuttingDown || it->stale;
      it = due && Disconnect(*it, &waiting) ? links_.erase(it) : it + 1;
    }
  }
  if (stage_ == Stage::kRunning) {
    for (size_t i = 0; i < table_.size(); ++i) {
      if (!tried_[i] && !Linked(i)) Connect(i, &waiting);
    }
  }
  const bool retry = waiting && stage_ == Stage::kRunning;
  if (retry && !retrying_) {
    // If the timer does not start, retrying_ stays false and the next Progress tries to start it
    // again.
    retrying_ = StartTimer(kRetrySelector, kRetryMicros, kRetryMicros) == kOk;
  } else if (!retry && retrying_) {
    CancelTimer(kRetrySelector);
    retrying_ = false;
  }
}

void ServiceManager::Connect(size_t pair, bool* waiting) {
  const ServicePair& names = table_[pair];
  const auto subject = names_.find(names.subject);
  const auto observer = names_.find(names.observer);
  if (subject == names_.end() || observer == names_.end()) return;
  // Leaving tried_ false here is what lets the timer pick the pair up again.
  if (!Idle(subject->second.oid) || !Idle(observer->second.oid)) {
    *waiting = true;
    return;
  }
  // Set before the call, so a failed or refused connect is not repeated every millisecond, but
  // only after one of the names is newly registered.
  tried_[pair] = true;
  OStatus status = 1;
  const int32_t sent = SendConnectRequest(kConnectCommandConnect, observer->second, subject->second,
                                          names.observer, &status);
  if (sent != kOk) {
    Report("connect of " + names.observer + " to " + names.subject + " failed: " + Why(sent));
    return;
  }
  if (status != 0) {
    Report("connect of " + names.observer + " to " + names.subject +
           " failed: the observer answered status " + std::to_string(status));
    return;
  }
  links_.push_back(Link{pair, subject->second, observer->second});
  settled_.insert(names.subject);
  settled_.insert(names.observer);
}

bool ServiceManager::Disconnect(const Link& link, bool* waiting) {
  const ServicePair& names = table_[link.pair];
  const ObjectState observer = GetKernel()->StateOf(link.observer.oid);
  // A dead observer has no one to notify, so the link goes without a report. A dead subject does
  // not prevent the disconnect, since only the observer is called.
  if (observer == ObjectState::kDead) return true;
  const ObjectState subject = GetKernel()->StateOf(link.subject.oid);
  const bool ready = observer == ObjectState::kWaiting &&
                     (subject == ObjectState::kWaiting || subject == ObjectState::kDead);
  if (!ready) {
    if (stage_ != Stage::kShuttingDown) {
      *waiting = true;
      return false;
    }
    Report("cannot disconnect " + names.observer + " from " + names.subject + ": the " +
           (observer == ObjectState::kWaiting ? "subject" : "observer") + " is " +
           ObjectStateName(observer == ObjectState::kWaiting ? subject : observer));
    return true;
  }
  OStatus status = 1;
  const int32_t sent = SendConnectRequest(kConnectCommandDisconnect, link.observer, link.subject,
                                          names.observer, &status);
  // A failed call is reported, yet the link is still given up, so a disconnect is sent at most
  // once.
  if (sent != kOk) {
    Report("cannot disconnect " + names.observer + " from " + names.subject + ": " + Why(sent));
  }
  return true;
}

int32_t ServiceManager::SendConnectRequest(uint32_t command, const ServiceEntry& observer,
                                           const ServiceEntry& subject, const std::string& name,
                                           OStatus* status) {
  ConnectRequest request;
  request.command = command;
  request.subject = subject;
  // Copies at most one byte less than the field, so a longer table name is cut instead of
  // overrunning it.
  std::memcpy(request.name, name.data(), std::min(name.size(), sizeof request.name - 1));
  StatusReply reply;
  const int32_t sent =
      Call(observer.oid, observer.selector, &request, sizeof request, &reply, sizeof reply);
  *status = reply.status;
  return sent;
}

void ServiceManager::ReportUnpaired() {
  for (const auto& [name, entry] : names_) {
    if (settled_.count(name) != 0) continue;
    bool subjectRole = false;
    bool observerRole = false;
    bool partner = false;
    for (const ServicePair& pair : table_) {
      if (pair.subject == name) {
        subjectRole = true;
        partner = partner || names_.count(pair.observer) != 0;
      }
      if (pair.observer == name) {
        observerRole = true;
        partner = partner || names_.count(pair.subject) != 0;
      }
    }
    // A name with a registered partner is passed over even if unlinked, and so is one outside the
    // table. Neither is settled, so both are looked at again at the disconnect phase. A name with
    // both roles and no partner gets two lines.
    if (partner || (!subjectRole && !observerRole)) continue;
    if (subjectRole) Report("no observer for " + name);
    if (observerRole) Report("no subject for " + name);
    settled_.insert(name);
  }
}

void ServiceManager::Report(const std::string& line) {
  GetKernel()->Diagnose("OServiceManager: " + line + "\n");
}

}  // namespace host
