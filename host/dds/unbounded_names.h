// The C names of the record type's reading form (sensor_record.idl compiled
// with VIZEZ_DDS_UNBOUNDED), so that it links beside the published form. The
// names on the wire ("vizez::SensorRecord") are string literals and stay.
#ifndef HOST_DDS_UNBOUNDED_NAMES_H_
#define HOST_DDS_UNBOUNDED_NAMES_H_

#define vizez_Frame vizez_unbounded_Frame
#define vizez_Frame_desc vizez_unbounded_Frame_desc
#define vizez_Entry vizez_unbounded_Entry
#define vizez_Entry_desc vizez_unbounded_Entry_desc
#define vizez_SensorRecord vizez_unbounded_SensorRecord
#define vizez_SensorRecord_desc vizez_unbounded_SensorRecord_desc
#define dds_sequence_vizez_Entry dds_sequence_vizez_unbounded_Entry

#endif  // HOST_DDS_UNBOUNDED_NAMES_H_
