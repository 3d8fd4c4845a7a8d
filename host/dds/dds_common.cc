/*
 * Holds the DDS set-up that writing and reading have in common: the record quality of service,
 * joining a domain and the wording of middleware errors.
 */
#include "host/dds/dds_common.h"

#include "host/dds/record_topic.h"

namespace host {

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
  const dds_entity_t participant = dds_create_participant(domain, nullptr, nullptr);
  // Valid handles are positive, so a negative one is itself the error code and is returned
  // unchanged.
  if (participant < 0) {
    error = DdsFault("dds: cannot join domain " + std::to_string(domain), participant);
  }
  return participant;
}

std::string DdsFault(const std::string& what, dds_return_t code) {
  return what + ": " + dds_strretcode(code);
}

}  // namespace host
