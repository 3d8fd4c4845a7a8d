/*
 * Keeps received regions in a list and recycles the nodes of removed items through a second one.
 * Each removal goes through Retire, which also moves the shared cursor off the departing node. An
 * item stands for one reference of its region, so whoever removes it must either drop that
 * reference or hand it on.
 */
#include "objectcomm/data_manager.h"

#include <ostream>

#include "objectcomm/rc_region.h"
#include "platform/std_streams.h"
#include "wire/kernel_calls.h"

// Until ResetCursor is called, TakeReleasable starts at the end and finds nothing.
SubjectDataManager::SubjectDataManager() : cursor(items.end()) {}

SubjectDataManager::~SubjectDataManager() {
  ClearAll();
}

void SubjectDataManager::Add(const ServiceEntry& subject, RCRegion* region, uint32_t handle) {
  const HeldRegion item{subject, region, handle};
  if (spareNodes.empty()) {
    items.push_front(item);
    return;
  }
  items.splice(items.begin(), spareNodes, spareNodes.begin());
  items.front() = item;
}

void SubjectDataManager::ResetCursor() {
  cursor = items.begin();
}

HeldRegion SubjectDataManager::TakeReleasable(const ServiceEntry& subject) {
  for (; cursor != items.end(); ++cursor) {
    const HeldRegion& item = *cursor;
    if (item.subject == subject && item.region != nullptr && item.region->RefCount() == 1) {
      const HeldRegion taken = item;
      cursor = Retire(cursor);
      return taken;
    }
  }
  return HeldRegion{};
}

void SubjectDataManager::RemoveAll(const ServiceEntry& subject) {
  for (auto it = items.begin(); it != items.end();) {
    if (!(it->subject == subject)) {
      ++it;
      continue;
    }
    // The item leaves the list before its reference is dropped, because that may have been the
    // region's last one.
    RCRegion* region = it->region;
    it = Retire(it);
    if (region != nullptr) region->RemoveReference();
  }
}

size_t SubjectDataManager::CountOf(const ServiceEntry& subject) const {
  size_t n = 0;
  for (const HeldRegion& item : items) n += item.subject == subject ? 1 : 0;
  return n;
}

ServiceEntry SubjectDataManager::FindSubject(const RCRegion* region) const {
  for (const HeldRegion& item : items) {
    if (item.region == region) return item.subject;
  }
  return ServiceEntry{};
}

void SubjectDataManager::ClearAll() {
  while (!items.empty()) {
    RCRegion* region = items.front().region;
    Retire(items.begin());
    if (region == nullptr) continue;
    // MemoryID() is read while the item's reference still holds the region. A failed detach is
    // reported, and the reference is dropped all the same.
    if (VIZEZ::DetachMemoryRegion(region->MemoryID()) != 0) {
      VIZEZ::StdOut() << "ERROR !! OSubject::DataManager::ClearAll()" << std::endl;
    }
    region->RemoveReference();
  }
}

std::list<HeldRegion>::iterator SubjectDataManager::Retire(std::list<HeldRegion>::iterator it) {
  // Taken before the splice: afterwards it belongs to spareNodes, and its successor would be a
  // spare node.
  auto next = std::next(it);
  if (cursor == it) cursor = next;
  spareNodes.splice(spareNodes.begin(), items, it);
  return next;
}
