/* An independent peer on a record topic: a plain C subscriber of the
 * published form of the record type, taking the type from its type
 * information as any DDS program would. Prints COUNT records in the CSV form
 * of recorded sensor files, then exits 0; exits 1 if they have not all come
 * within SECONDS.
 *
 *   dds_peer_subscriber TOPIC COUNT SECONDS
 */
#include <stdio.h>
#include <stdlib.h>

#include "bounded/sensor_record.h"
#include "dds/dds.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: dds_peer_subscriber TOPIC COUNT SECONDS\n");
    return 2;
  }
  const long count = atol(argv[2]);
  const dds_time_t deadline = dds_time() + DDS_SECS(atol(argv[3]));
  const dds_entity_t participant = dds_create_participant(DDS_DOMAIN_DEFAULT, NULL, NULL);
  dds_qos_t* qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 8);
  dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
  dds_qset_durability_service(qos, 0, DDS_HISTORY_KEEP_LAST, 8, DDS_LENGTH_UNLIMITED,
                              DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED);
  const dds_entity_t topic =
      dds_create_topic(participant, &vizez_SensorRecord_desc, argv[1], qos, NULL);
  const dds_entity_t reader = dds_create_reader(participant, topic, qos, NULL);
  dds_delete_qos(qos);
  if (participant < 0 || topic < 0 || reader < 0) {
    fprintf(stderr, "dds_peer_subscriber: cannot subscribe to %s\n", argv[1]);
    return 2;
  }
  const dds_entity_t waitset = dds_create_waitset(participant);
  dds_waitset_attach(waitset, dds_create_readcondition(reader, DDS_ANY_STATE), 0);

  printf("record,frame_number,locator,frame,value,signal,pwm,ref_value,ref_signal\n");
  long got = 0;
  while (got < count && dds_time() < deadline) {
    void* samples[1] = {NULL};
    dds_sample_info_t info[1];
    const dds_return_t n = dds_take(reader, samples, info, 1, 1);
    if (n <= 0) {
      dds_waitset_wait_until(waitset, NULL, 0, deadline);
      continue;
    }
    if (info[0].valid_data) {
      const vizez_SensorRecord* r = samples[0];
      for (uint32_t j = 0; j < r->entries._length; ++j) {
        const vizez_Entry* e = &r->entries._buffer[j];
        for (uint32_t k = 0; k < 4; ++k) {
          const vizez_Frame* f = &e->frames[k];
          printf("%llu,%u,%s,%u,%d,%u,%d,%d,%u\n", (unsigned long long)r->record,
                 (unsigned)(r->frame_number + k), e->locator, k, f->value, f->signal, f->pwm,
                 f->ref_value, f->ref_signal);
        }
      }
      ++got;
    }
    dds_return_loan(reader, samples, n);
  }
  dds_delete(participant);
  return got == count ? 0 : 1;
}
