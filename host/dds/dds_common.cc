#include "host/dds/dds_common.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "host/dds/record_topic.h"

namespace host {
namespace {

// The domains this process made, with their participants of JoinDomain's:
// the sink and the source may share one.
struct Domains {
  struct Use {
    dds_entity_t domain = 0;
    int participants = 0;
  };
  std::mutex mutex;
  std::map<uint32_t, Use> uses;
};

Domains& TheDomains() {
  static Domains domains;
  return domains;
}

// The user's configuration, then the cap, which no file of theirs lifts:
// the middleware drops a larger sample before it assembles it, so a peer
// cannot make this process hold more than the cap for one.
std::string Configuration() {
  std::string config;
  if (const char* uri = std::getenv("CYCLONEDDS_URI"); uri != nullptr && *uri != '\0') {
    config = std::string(uri) + ",";
  }
  return config + "<CycloneDDS><Domain Id=\"any\"><Internal><MaxSampleSize>" +
         std::to_string(kMaxDdsSampleSize) + "B</MaxSampleSize></Internal></Domain></CycloneDDS>";
}

}  // namespace

dds_qos_t* NewRecordQos() {
  dds_qos_t* qos = dds_create_qos();
  // The duration is the longest a reliable write may block, here one second.
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, kDdsHistoryDepth);
  dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
  // What a late reader gets: the writer keeps as many as its history.
  dds_qset_durability_service(qos, 0, DDS_HISTORY_KEEP_LAST, kDdsHistoryDepth, DDS_LENGTH_UNLIMITED,
                              DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED);
  return qos;
}

dds_entity_t JoinDomain(uint32_t domain, std::string& error) {
  Domains& domains = TheDomains();
  const std::lock_guard<std::mutex> lock(domains.mutex);
  Domains::Use& use = domains.uses[domain];
  if (use.participants == 0) {
    const dds_entity_t made = dds_create_domain(domain, Configuration().c_str());
    if (made < 0) {
      error = DdsFault("dds: cannot join domain " + std::to_string(domain), made);
      domains.uses.erase(domain);
      return made;
    }
    use.domain = made;
  }
  const dds_entity_t participant = dds_create_participant(domain, nullptr, nullptr);
  if (participant < 0) {
    error = DdsFault("dds: cannot join domain " + std::to_string(domain), participant);
    if (use.participants == 0) {
      dds_delete(use.domain);
      domains.uses.erase(domain);
    }
    return participant;
  }
  ++use.participants;
  return participant;
}

void LeaveDomain(uint32_t domain, dds_entity_t participant) {
  Domains& domains = TheDomains();
  const std::lock_guard<std::mutex> lock(domains.mutex);
  dds_delete(participant);
  const auto use = domains.uses.find(domain);
  if (use == domains.uses.end() || --use->second.participants > 0) return;
  dds_delete(use->second.domain);
  domains.uses.erase(use);
}

std::string DdsFault(const std::string& what, dds_return_t code) {
  return what + ": " + dds_strretcode(code);
}

}  // namespace host
