// What the writer's and the reader's translation units share (each includes
// one form of the generated type, so they cannot be one file).
#ifndef HOST_DDS_DDS_COMMON_H_
#define HOST_DDS_DDS_COMMON_H_

#include <dds/dds.h>

#include <cstdint>
#include <string>

namespace host {

// The writer's quality of service: reliable, keep-last 8, transient-local.
// The caller deletes it.
dds_qos_t* NewRecordQos();
// A participant on domain, or a negative code with error set. The domain is
// made on its first participant with the configuration CYCLONEDDS_URI names
// and the sample size capped (kMaxDdsSampleSize), and goes with its last
// one (LeaveDomain).
dds_entity_t JoinDomain(uint32_t domain, std::string& error);
// Deletes a participant of JoinDomain's.
void LeaveDomain(uint32_t domain, dds_entity_t participant);
// "what: the middleware's reason".
std::string DdsFault(const std::string& what, dds_return_t code);

}  // namespace host

#endif  // HOST_DDS_DDS_COMMON_H_
