/*
 * Keeps each shared region as an anonymous memory file plus a list of mappings, at most one per
 * object. Create and Attach add mappings; Detach, Delete and ReleaseAllOf remove them. A region's
 * file is closed only in FreeIfUnused, once the region is both marked deleted and free of
 * mappings, or when the table itself is destroyed. The owner's share is charged in Create and
 * given back in FreeIfUnused, so the two must stay in step.
 */
#include "host/kernel/region_table.h"

#include <sys/mman.h>
#include <unistd.h>

#include "host/kernel/status.h"

namespace host {

RegionTable::~RegionTable() {
  for (auto& [id, region] : regions_) {
    for (Mapping& m : region.mappings) munmap(m.address, region.size);
    close(region.fd);
  }
}

int32_t RegionTable::Create(OID owner, uint32_t size, uint32_t* id, void** address) {
  if (size == 0 || size > kMaxRegionSize) return kErrBadArgument;
  // Stopping at UINT32_MAX keeps the counter from wrapping round to IDs already given out.
  if (regions_.size() >= kMaxRegions || nextID_ == UINT32_MAX) return kErrLimit;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 9095 / 4096 = 2 pages, 8192
  // bytes. The share is charged with this figure.
  const size_t rounded = (size + page - 1) / page * page;
  Share& share = shares_[owner];
  // share.bytes never exceeds the limit, so the subtraction cannot wrap. With 255 MiB in use, a
  // region of 1 MiB still fits and one page more does not.
  if (share.regions >= kMaxRegionsPerObject || rounded > kMaxRegionBytesPerObject - share.bytes) {
    return kErrLimit;
  }
  const int fd = memfd_create("vizez-region", MFD_CLOEXEC);
  if (fd < 0) return kErrNoMemory;
  // A new memory file is empty; it must be given its length before the mapping can be touched.
  if (ftruncate(fd, static_cast<off_t>(rounded)) != 0) {
    close(fd);
    return kErrNoMemory;
  }
  void* map = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    close(fd);
    return kErrNoMemory;
  }
  Region region;
  region.fd = fd;
  region.size = rounded;
  region.owner = owner;
  region.mappings.push_back(Mapping{owner, map, true, 0});
  const uint32_t newID = nextID_++;
  regions_.emplace(newID, std::move(region));
  // The share is charged only after the last system call has succeeded, so the failure returns
  // above have nothing to give back.
  ++share.regions;
  share.bytes += rounded;
  *id = newID;
  *address = map;
  return kOk;
}

// A new mode affects only mappings made later. An object that attached read-only under mode 1
// stays read-only after a change to mode 2 until it has fully detached and attached again.
int32_t RegionTable::Allow(OID caller, uint32_t id, uint32_t mode) {
  auto it = regions_.find(id);
  if (it == regions_.end() || it->second.deleted) return kErrUnknownRegion;
  if (it->second.owner != caller) return kErrNotPermitted;
  if (mode != kAllowObjectComm && mode != kAllowFileSystem) return kErrBadArgument;
  it->second.mode = mode;
  return kOk;
}

// The pointer goes into the mappings vector, so adding or removing a mapping invalidates it.
RegionTable::Mapping* RegionTable::FindMapping(Region& region, OID object) {
  for (Mapping& m : region.mappings) {
    if (m.object == object) return &m;
  }
  return nullptr;
}

int32_t RegionTable::Attach(OID caller, AttachRight right, uint32_t id, void** address,
                            size_t* size) {
  auto it = regions_.find(id);
  if (it == regions_.end() || it->second.deleted) return kErrUnknownRegion;
  Region& region = it->second;
  // Looked up before the mode is checked, which lets the owner attach a region it has not allowed
  // to others. The right plays no part when a mapping already exists.
  if (Mapping* m = FindMapping(region, caller)) {
    ++m->attaches;
    *address = m->address;
    if (size != nullptr) *size = region.size;
    return kOk;
  }
  if (region.mode == 0) return kErrNotPermitted;
  const bool writable = region.mode == kAllowFileSystem && right == AttachRight::kFileSystemManager;
  const int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* map = mmap(nullptr, region.size, prot, MAP_SHARED, region.fd, 0);
  if (map == MAP_FAILED) return kErrNoMemory;
  region.mappings.push_back(Mapping{caller, map, writable, 1});
  *address = map;
  if (size != nullptr) *size = region.size;
  return kOk;
}

// Later mappings move down one place, so a caller that goes on looping must look at the same index
// again.
void RegionTable::Unmap(Region& region, size_t index) {
  munmap(region.mappings[index].address, region.size);
  region.mappings.erase(region.mappings.begin() + static_cast<std::ptrdiff_t>(index));
}

// May erase the region, after which the iterator and any reference to the region are invalid;
// callers touch neither afterwards.
void RegionTable::FreeIfUnused(std::map<uint32_t, Region>::iterator it) {
  if (!it->second.deleted || !it->second.mappings.empty()) return;
  close(it->second.fd);
  // Recorded before the erase, while the owner can still be read, so that a late Detach by the
  // creator can be answered.
  formerOwners_[it->first] = it->second.owner;
  Share& share = shares_[it->second.owner];
  --share.regions;
  share.bytes -= it->second.size;
  regions_.erase(it);
}

int32_t RegionTable::Detach(OID caller, uint32_t id) {
  auto it = regions_.find(id);
  if (it == regions_.end()) {
    // The creator's own mapping went with its delete: nothing left to detach.
    auto former = formerOwners_.find(id);
    return former != formerOwners_.end() && former->second == caller ? kOk : kErrUnknownRegion;
  }
  Region& region = it->second;
  // Delete or ReleaseAllOf has already removed the owner's mapping; the region remains only
  // because others still map it.
  if (region.deleted && caller == region.owner) return kOk;
  for (size_t i = 0; i < region.mappings.size(); ++i) {
    Mapping& m = region.mappings[i];
    if (m.object != caller) continue;
    // Only the owner's creation mapping can stand at 0, as other mappings start at 1 and are
    // removed on reaching 0.
    if (m.attaches == 0) return caller == region.owner ? kOk : kErrNotAttached;
    // After two attaches, the first detach leaves a count of 1 and the mapping in place; the
    // second unmaps it. Unmap leaves m dangling, so it is not used again.
    if (--m.attaches == 0 && caller != region.owner) Unmap(region, i);
    FreeIfUnused(it);
    return kOk;
  }
  return region.deleted ? kErrUnknownRegion : kErrNotAttached;
}

int32_t RegionTable::Delete(OID caller, uint32_t id) {
  auto it = regions_.find(id);
  if (it == regions_.end() || it->second.deleted) return kErrUnknownRegion;
  Region& region = it->second;
  if (region.owner != caller) return kErrNotPermitted;
  // Must be set before FreeIfUnused, which does nothing for a region not marked deleted.
  region.deleted = true;
  for (size_t i = 0; i < region.mappings.size(); ++i) {
    if (region.mappings[i].object == caller) {
      // The owner's mapping goes whatever its attach count, so its address is invalid from here
      // on.
      Unmap(region, i);
      break;
    }
  }
  FreeIfUnused(it);
  return kOk;
}

void RegionTable::ReleaseAllOf(OID object) {
  for (auto it = regions_.begin(); it != regions_.end();) {
    Region& region = it->second;
    for (size_t i = 0; i < region.mappings.size();) {
      if (region.mappings[i].object == object) {
        Unmap(region, i);
      } else {
        ++i;
      }
    }
    if (region.owner == object) region.deleted = true;
    // Taken before FreeIfUnused may erase it; erasing from a map leaves iterators to other
    // elements valid.
    auto next = std::next(it);
    FreeIfUnused(it);
    it = next;
  }
}

bool RegionTable::Exists(uint32_t id) const {
  auto it = regions_.find(id);
  return it != regions_.end() && !it->second.deleted;
}

// Still answers for a deleted region while another object maps it, unlike Exists; 0 means the ID
// is not in the table.
size_t RegionTable::SizeOf(uint32_t id) const {
  auto it = regions_.find(id);
  return it == regions_.end() ? 0 : it->second.size;
}

OID RegionTable::OwnerOf(uint32_t id) const {
  auto it = regions_.find(id);
  return it == regions_.end() ? kNoOID : it->second.owner;
}

void* RegionTable::AddressIn(OID object, uint32_t id) const {
  auto it = regions_.find(id);
  if (it == regions_.end()) return nullptr;
  for (const Mapping& m : it->second.mappings) {
    if (m.object == object) return m.address;
  }
  return nullptr;
}

// False covers an unknown region and an object without a mapping as well as a read-only one.
bool RegionTable::WritableIn(OID object, uint32_t id) const {
  auto it = regions_.find(id);
  if (it == regions_.end()) return false;
  for (const Mapping& m : it->second.mappings) {
    if (m.object == object) return m.writable;
  }
  return false;
}

size_t RegionTable::LiveRegions() const {
  return regions_.size();
}

}  // namespace host
