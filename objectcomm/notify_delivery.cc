/*
 * Gives guarded access to the items of one delivery. Region checks the index and the reference
 * count, Data builds on it, and the size queries ask Data first, so an item without an address
 * reports 0 or false.
 */
#include "objectcomm/notify_delivery.h"

#include "objectcomm/rc_region.h"

namespace {

const void* deliveryDataArray[NotifyDelivery::kMaxItems];

}  // namespace

RCRegion* NotifyDelivery::Region(int32_t i) const {
  // itemCount is a public field: never index past the array whatever it says.
  if (i < 0 || i >= itemCount || i >= kMaxItems) return nullptr;
  RCRegion* region = regions[i];
  if (region == nullptr || region->RefCount() <= 0) return nullptr;
  return region;
}

const void* NotifyDelivery::Data(int32_t i) const {
  const RCRegion* region = Region(i);
  return region == nullptr ? nullptr : region->Base();
}

const void** NotifyDelivery::DataArray() const {
  for (int32_t i = 0; i < itemCount && i < kMaxItems; ++i) deliveryDataArray[i] = Data(i);
  return deliveryDataArray;
}

uint32_t NotifyDelivery::Size(int32_t i) const {
  // A non-null Data(i) proves that i is in range and regions[i] is set, so it can be used
  // directly.
  return Data(i) == nullptr ? 0 : regions[i]->Size();
}

uint32_t NotifyDelivery::ReadableSize(int32_t i) const {
  return Data(i) == nullptr ? 0 : regions[i]->Readable();
}

// Size 0 may mean an empty item or a size that was not sent; this tells the two apart.
bool NotifyDelivery::SizeKnown(int32_t i) const {
  if (Data(i) == nullptr) return false;
  // A V1.0 shared entry carries no size.
  return !(protocol == kProtocolV10 && regions[i]->Kind() == RCRegion::kAttached);
}
