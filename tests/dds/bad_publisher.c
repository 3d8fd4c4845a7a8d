/* A publisher of broken records on a record topic, with the record type's
 * reading form (no bounds), so that what the published form forbids goes on
 * the wire. Waits for a reader and sends four groups of at most 8 samples,
 * reading a line from standard input before each group after the first (the
 * test's sign that the reader has taken the group before):
 *   1. a good record 1, one broken sample of each kind, a record without
 *      entries;
 *   2. 8 good records of 256 locators each new to the topic, each from a
 *      writer of its own;
 *   3. 7 more of them, the last writer's next with one more new locator;
 *   4. a record that fills the topic's locators exactly, one with a single
 *      new locator beyond them (each from a writer of its own), and a good
 *      record of known locators.
 * Then it stays until the reader has gone (20 s at most).
 *
 * With "wrap" it sends instead the largest record number, waits for a line,
 * and goes; a second writer then sends records 1 and 2.
 *
 * With "greedy" one writer sends records of new locators that would fill the
 * topic's 4096 (15 of 256, one of 222) and goes; a second writer then sends
 * 200 records of the same 12 locators, 10 of them new.
 *
 * With "huge" it sends COUNT records of 8 entries with locators of LENGTH
 * characters, one at a time, each acknowledged or 10 s passed before the
 * next; a second writer then sends 3 good records.
 *
 *   dds_bad_publisher TOPIC [wrap | greedy | huge COUNT LENGTH]
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dds/dds.h"
// The names first: they rename the generated declarations.
// clang-format off
#include "host/dds/unbounded_names.h"
#include "unbounded/sensor_record.h"
// clang-format on

enum { kGood = 2, kMany = 300 };

static char* gLocators[kMany];
static int gFresh; /* locators "PRM:/fN" made so far */

/* Writes record number with its count entries, four frames a record. */
static dds_return_t Write(dds_entity_t writer, unsigned long long number, vizez_Entry* entries,
                          uint32_t count) {
  vizez_SensorRecord sample;
  memset(&sample, 0, sizeof sample);
  sample.record = number;
  sample.frame_number = (uint32_t)(4 * number);
  sample.entries._length = sample.entries._maximum = count;
  sample.entries._buffer = entries;
  return dds_write(writer, &sample);
}

/* Sends record number with count entries, the first two the robot's
 * accelerometers, the rest numbered; fix may change the entries first. */
static int Send(dds_entity_t writer, unsigned long long number, uint32_t count,
                void (*fix)(vizez_Entry*)) {
  vizez_Entry* entries = calloc(count == 0 ? 1 : count, sizeof *entries);
  for (uint32_t j = 0; j < count; ++j) {
    entries[j].locator = gLocators[j];
    for (int k = 0; k < 4; ++k) entries[j].frames[k].value = (int32_t)(1000 * j + k);
  }
  if (fix != NULL) fix(entries);
  const dds_return_t written = Write(writer, number, entries, count);
  free(entries);
  return written;
}

/* Sends record number with count locators the topic has not had. */
static int SendFresh(dds_entity_t writer, unsigned long long number, uint32_t count) {
  char** names = calloc(count, sizeof *names);
  vizez_Entry* entries = calloc(count, sizeof *entries);
  for (uint32_t j = 0; j < count; ++j) {
    names[j] = malloc(32);
    snprintf(names[j], 32, "PRM:/f%d", gFresh++);
    entries[j].locator = names[j];
  }
  const dds_return_t written = Write(writer, number, entries, count);
  for (uint32_t j = 0; j < count; ++j) free(names[j]);
  free(names);
  free(entries);
  return written;
}

static char gLong[201];
static void LongLocator(vizez_Entry* e) {
  e[1].locator = gLong;
}
static void EmptyLocator(vizez_Entry* e) {
  e[0].locator = "";
}
static void BlankLocator(vizez_Entry* e) {
  e[1].locator = "PRM:/a2 Sensor";
}
static void TwiceLocator(vizez_Entry* e) {
  e[1].locator = e[0].locator;
}
static void OneFresh(vizez_Entry* e) {
  e[1].locator = "PRM:/one-too-many";
}

/* Waits for a reader, 10 s at most. */
static int Matched(dds_entity_t writer, dds_publication_matched_status_t* matched) {
  for (int i = 0; i < 200; ++i) {
    if (dds_get_publication_matched_status(writer, matched) == 0 && matched->current_count != 0)
      return 1;
    dds_sleepfor(DDS_MSECS(50));
  }
  return 0;
}

/* Stays until the reader has gone, 20 s at most. */
static void StayWhileRead(dds_entity_t writer, dds_publication_matched_status_t* matched) {
  for (int i = 0; i < 200 && matched->current_count != 0; ++i) {
    dds_sleepfor(DDS_MSECS(100));
    dds_get_publication_matched_status(writer, matched);
  }
}

/* Waits for the test's line; false at the end of input. */
static int GoOn(void) {
  char line[16];
  return fgets(line, sizeof line, stdin) != NULL;
}

/* Sends count records of 8 entries whose locators have length characters,
 * each record alone on the wire. (Long locators, not many entries, make
 * the size: a sanitized build serialises a million entries in minutes.) */
static int SendHuge(dds_entity_t writer, unsigned long long count, size_t length) {
  char* locator = malloc(length + 1);
  if (locator == NULL) return 1;
  memset(locator, 'h', length);
  locator[length] = '\0';
  vizez_Entry entries[8];
  memset(entries, 0, sizeof entries);
  for (int j = 0; j < 8; ++j) entries[j].locator = locator;
  int failed = 0;
  for (unsigned long long r = 1; r <= count; ++r) {
    failed |= Write(writer, r, entries, 8) < 0;
    dds_wait_for_acks(writer, DDS_SECS(10));
  }
  free(locator);
  return failed;
}

/* A writer of its own, matched (10 s at most); 0 on failure. */
static dds_entity_t NewWriter(dds_entity_t participant, dds_entity_t topic, const dds_qos_t* qos) {
  const dds_entity_t writer = dds_create_writer(participant, topic, qos, NULL);
  dds_publication_matched_status_t matched = {0};
  return writer >= 0 && Matched(writer, &matched) ? writer : 0;
}

/* Sends record number with count fresh locators from a writer of its own,
 * and waits until the reader has it, so that the records of many writers
 * reach it in the order they were sent. */
static int SendFreshAlone(dds_entity_t participant, dds_entity_t topic, const dds_qos_t* qos,
                          unsigned long long number, uint32_t count) {
  const dds_entity_t writer = NewWriter(participant, topic, qos);
  if (writer == 0 || SendFresh(writer, number, count) < 0) return 1;
  return dds_wait_for_acks(writer, DDS_SECS(10)) < 0;
}

int main(int argc, char** argv) {
  const int wrap = argc == 3 && strcmp(argv[2], "wrap") == 0;
  const int greedy = argc == 3 && strcmp(argv[2], "greedy") == 0;
  const int huge = argc == 5 && strcmp(argv[2], "huge") == 0;
  if (argc != 2 && !wrap && !greedy && !huge) {
    fprintf(stderr, "usage: dds_bad_publisher TOPIC [wrap | greedy | huge COUNT LENGTH]\n");
    return 2;
  }
  gLocators[0] = "PRM:/a1-Sensor:a1";
  gLocators[1] = "PRM:/a2-Sensor:a2";
  for (int j = 2; j < kMany; ++j) {
    gLocators[j] = malloc(32);
    snprintf(gLocators[j], 32, "PRM:/x%d", j);
  }
  memset(gLong, 'x', sizeof gLong - 1);

  const dds_entity_t participant = dds_create_participant(DDS_DOMAIN_DEFAULT, NULL, NULL);
  dds_qos_t* qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
  dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
  dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
  const dds_entity_t topic =
      dds_create_topic(participant, &vizez_SensorRecord_desc, argv[1], qos, NULL);
  /* A huge record is kept once, not for every one sent. */
  if (huge) dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 1);
  dds_entity_t writer = dds_create_writer(participant, topic, qos, NULL);
  dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
  if (participant < 0 || topic < 0 || writer < 0) {
    fprintf(stderr, "dds_bad_publisher: cannot publish on %s\n", argv[1]);
    return 2;
  }
  dds_publication_matched_status_t matched = {0};
  if (!Matched(writer, &matched)) {
    fprintf(stderr, "dds_bad_publisher: no reader on %s\n", argv[1]);
    return 1;
  }
  int failed = 0;
  if (wrap || huge || greedy) {
    if (huge) failed |= SendHuge(writer, strtoull(argv[3], NULL, 10), strtoull(argv[4], NULL, 10));
    if (wrap) {
      failed |= Send(writer, UINT64_MAX, kGood, NULL) < 0;
      if (!GoOn()) return 1;
    }
    /* One writer that would fill the topic's locators: 34 of the robot
     * model, 15 * 256 and 222. */
    if (greedy) {
      for (unsigned long long r = 1; r <= 15; ++r) failed |= SendFresh(writer, r, 256) < 0;
      failed |= SendFresh(writer, 16, 222) < 0;
      failed |= dds_wait_for_acks(writer, DDS_SECS(10)) < 0;
    }
    dds_delete(writer);
    writer = NewWriter(participant, topic, qos);
    if (writer == 0) return 1;
    if (greedy) {
      /* A good writer with 10 locators of its own. */
      for (unsigned long long r = 1; r <= 200; ++r) failed |= Send(writer, r, 12, NULL) < 0;
    } else {
      failed |= Send(writer, 1, kGood, NULL) < 0;
      failed |= Send(writer, 2, kGood, NULL) < 0;
      if (huge) failed |= Send(writer, 3, kGood, NULL) < 0;
    }
    dds_delete_qos(qos);
    dds_get_publication_matched_status(writer, &matched);
    StayWhileRead(writer, &matched);
    dds_delete(participant);
    return failed;
  }
  failed |= Send(writer, 1, kGood, NULL) < 0;
  failed |= Send(writer, 2, kMany, NULL) < 0;
  failed |= Send(writer, 3, kGood, LongLocator) < 0;
  failed |= Send(writer, 4, kGood, EmptyLocator) < 0;
  failed |= Send(writer, 5, kGood, BlankLocator) < 0;
  failed |= Send(writer, 6, kGood, TwiceLocator) < 0;
  failed |= Send(writer, 0, kGood, NULL) < 0;
  failed |= Send(writer, 7, 0, NULL) < 0;
  if (!GoOn()) return 1;
  /* Each record of fresh locators from a writer of its own: one writer
   * brings at most 256. */
  for (unsigned long long r = 8; r < 16; ++r)
    failed |= SendFreshAlone(participant, topic, qos, r, 256);
  if (!GoOn()) return 1;
  for (unsigned long long r = 16; r < 22; ++r)
    failed |= SendFreshAlone(participant, topic, qos, r, 256);
  const dds_entity_t full = NewWriter(participant, topic, qos);
  failed |= full == 0 || SendFresh(full, 22, 256) < 0 || SendFresh(full, 23, 1) < 0;
  if (!GoOn()) return 1;
  /* 34 of the robot model and 15 * 256 taken leave 222. */
  failed |= SendFreshAlone(participant, topic, qos, 24, 222);
  const dds_entity_t beyond = NewWriter(participant, topic, qos);
  failed |= beyond == 0 || Send(beyond, 25, kGood, OneFresh) < 0 ||
            dds_wait_for_acks(beyond, DDS_SECS(10)) < 0;
  failed |= Send(writer, 26, kGood, NULL) < 0;
  dds_delete_qos(qos);
  StayWhileRead(writer, &matched);
  dds_delete(participant);
  return failed;
}
