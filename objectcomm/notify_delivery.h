// What the application receives for one notify message: the data items that
// the observer wrapped in regions, and where they came from.
#ifndef OBJECTCOMM_NOTIFY_DELIVERY_H_
#define OBJECTCOMM_NOTIFY_DELIVERY_H_

#include <cstdint>

#include "objectcomm/messages.h"
#include "wire/types.h"

class RCRegion;

// Made by the notify entry on its stack, filled by OObserver::NotifyHandler.
// It owns no references: each region is held by the observer's item made with
// it, so the data stay valid until the next SendReady for that subject gives
// them back (longer when the application took a reference of its own). Once a
// region is given back the delivery must not be read again.
class NotifyDelivery {
 public:
  // The delivery holds the 13 items that a subject of this library puts into
  // one notify message.
  static constexpr int32_t kMaxItems = kMaxNotifySlots;

  int32_t observerIndex = 0;  // set by the entry, never by NotifyHandler
  ServiceEntry subject;       // the subject entry carried by the message
  int32_t protocol = -1;      // kProtocolCurrent or kProtocolV10
  int32_t itemCount = 0;      // items delivered, 0 to 13
  int32_t unitCount = 0;      // notify units carried
  RCRegion* regions[kMaxItems] = {};

  // Item i's data in this object, or null when i is outside 0..itemCount-1,
  // the item has no region, its region is no longer referenced, or its
  // region could not be attached.
  const void* Data(int32_t i) const;
  // Item i's region under the same conditions as Data, except that a region
  // that could not be attached is still returned (it has no data address).
  RCRegion* Region(int32_t i) const;
  // Data(i) for every i < itemCount, written into one array shared by every
  // delivery of the object with room for 13 items; every call overwrites it.
  const void** DataArray() const;

  // The size that came with item i: the slot's size for a message of the
  // current form, the copied length for inline data of the V1.0 form, and 0
  // for a V1.0 shared-memory entry, which carries none; 0 when Data(i) is
  // null.
  uint32_t Size(int32_t i) const;
  // The bytes that Data(i) may be read for: Size(i), except for a V1.0
  // shared-memory entry, which reaches to the end of its region where the
  // kernel tells the region's size (0 elsewhere); 0 when Data(i) is null.
  uint32_t ReadableSize(int32_t i) const;
  // Data(i) is not null and the item came with its size (Size(i)).
  bool SizeKnown(int32_t i) const;
};

#endif  // OBJECTCOMM_NOTIFY_DELIVERY_H_
