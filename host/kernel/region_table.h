// Shared-memory regions: anonymous memory files, mapped once by their creator
// and again, at another address, by every object that attaches them.
#ifndef HOST_KERNEL_REGION_TABLE_H_
#define HOST_KERNEL_REGION_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "wire/types.h"

namespace host {

// The modes of AllowToAttachMemoryRegion.
inline constexpr uint32_t kAllowObjectComm = 1;  // others map it read-only
inline constexpr uint32_t kAllowFileSystem = 2;  // the file-system manager maps it writable,
                                                 // others read-only
inline constexpr uint32_t kMaxRegionSize = 64u << 20;
inline constexpr size_t kMaxRegions = 4096;
// Each object's own share, so that one object cannot take what the others
// need: regions it made that are not yet freed (a deleted region still
// counts while another object has it mapped), and their bytes.
inline constexpr size_t kMaxRegionsPerObject = 256;
inline constexpr size_t kMaxRegionBytesPerObject = size_t{256} << 20;
inline constexpr uint32_t kFirstRegionID = 0x100;

// Who attaches: the file-system manager may write into regions allowed with
// mode 2.
enum class AttachRight { kOrdinary, kFileSystemManager };

class RegionTable {
 public:
  RegionTable() = default;
  ~RegionTable();
  RegionTable(const RegionTable&) = delete;
  RegionTable& operator=(const RegionTable&) = delete;

  // Makes a region of at least size bytes (whole pages), mapped writable for
  // owner. Region IDs are never reused.
  //   0, kErrBadArgument (size 0 or over kMaxRegionSize), kErrLimit (the
  //   owner's share or the whole table is used up), kErrNoMemory
  int32_t Create(OID owner, uint32_t size, uint32_t* id, void** address);
  // Lets other objects attach it.
  //   0, kErrUnknownRegion, kErrNotPermitted (not the owner),
  //   kErrBadArgument (mode not 1 or 2)
  int32_t Allow(OID caller, uint32_t id, uint32_t mode);
  // Maps the region into caller: the owner gets its own mapping back; any
  // other object a mapping of its own at another address, read-only unless
  // the mode and its right let it write. Attaching again returns the same
  // mapping and counts.
  //   0, kErrUnknownRegion, kErrNotPermitted (not allowed yet), kErrNoMemory
  int32_t Attach(OID caller, AttachRight right, uint32_t id, void** address, size_t* size);
  // Undoes one Attach; the last one unmaps. The owner's own mapping stays
  // until it deletes the region, so an owner that detaches a region it never
  // attached is told 0 and keeps its memory; so is an owner that detaches a
  // region it has deleted.
  //   0, kErrUnknownRegion, kErrNotAttached
  int32_t Detach(OID caller, uint32_t id);
  // The owner gives the region up: its mapping goes, no new attach is
  // allowed, and the memory is freed once the last other mapping is gone.
  //   0, kErrUnknownRegion, kErrNotPermitted (not the owner)
  int32_t Delete(OID caller, uint32_t id);
  // An object is gone: its mappings are removed and its regions deleted.
  void ReleaseAllOf(OID object);

  // What the kernel knows; for tests and the host's own services.
  bool Exists(uint32_t id) const;  // created and not yet deleted
  size_t SizeOf(uint32_t id) const;
  OID OwnerOf(uint32_t id) const;
  void* AddressIn(OID object, uint32_t id) const;
  bool WritableIn(OID object, uint32_t id) const;
  size_t LiveRegions() const;  // memory files still open, deleted ones included

 private:
  struct Mapping {
    OID object = kNoOID;
    void* address = nullptr;
    bool writable = false;
    int attaches = 0;  // the owner's creation mapping counts 0
  };
  struct Region {
    int fd = -1;
    size_t size = 0;
    OID owner = kNoOID;
    uint32_t mode = 0;
    bool deleted = false;
    std::vector<Mapping> mappings;
  };
  Mapping* FindMapping(Region& region, OID object);
  void Unmap(Region& region, size_t index);
  void FreeIfUnused(std::map<uint32_t, Region>::iterator it);

  struct Share {
    size_t regions = 0;
    size_t bytes = 0;
  };
  std::map<uint32_t, Region> regions_;
  std::map<OID, Share> shares_;  // by owner, of the regions in regions_
  // The creators of regions that are gone (IDs are never reused): the
  // communication library's region table detaches the object's own regions
  // after its allocator has deleted them, which is no fault of the object.
  std::map<uint32_t, OID> formerOwners_;
  uint32_t nextID_ = kFirstRegionID;
};

}  // namespace host

#endif  // HOST_KERNEL_REGION_TABLE_H_
