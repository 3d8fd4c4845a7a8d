// "FileSystemManager": the objects' files, kept for real in one folder of
// the PC (the root, kDefaultFsRoot unless set) that no path may leave
// (fs_root.h).
//
// Entries 1 to 6 take the file-system client's records (Call, no record
// code; every reply starts with a status of fs_root.h's FsStatus):
//   1 Open {name[128], flags, region, region size} -> {status, descriptor}
//   2 Close {descriptor} -> {status}
//   3 Read, 4 Write {descriptor, 0, length} -> {status, count}: the data sit
//     at the start of the region given at the descriptor's open; a read
//     stops short only at the end of the file.
//   5 Stat {name[128]} -> {status, size, modification time in seconds since
//     1970 (its low 32 bits), directory}
//   6 Seek {descriptor, offset, whence} -> {status, position}
// The kernel's lifecycle requests arrive at selectors 1 to 3 too; NativeObject
// tells them apart by their sender, the kernel, and answers them with {2, 0}.
//
// Each object has descriptors 0 to kMaxFilesPerObject - 1 of its own: it
// can reach no file that another object opened. The region of an open must
// be the caller's own, allowed to the file-system manager with mode 2; the
// manager attaches it for as long as the descriptor is open. Transfers are
// bounded by the smaller of the region's real size and the size the open
// request gave. An object's files are closed when it goes away.
#ifndef HOST_SERVICES_FILE_SYSTEM_MANAGER_H_
#define HOST_SERVICES_FILE_SYSTEM_MANAGER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "host/kernel/native_object.h"
#include "host/services/fs_root.h"
#include "wire/types.h"

namespace host {

// A folder named so in the host program's working folder.
inline constexpr const char* kDefaultFsRoot = "robot-fs";

class FileSystemManager : public NativeObject {
 public:
  static constexpr size_t kMaxFilesPerObject = 32;

  explicit FileSystemManager(std::string root = kDefaultFsRoot,
                             FsRoot::Resolution resolution = FsRoot::Resolution::kAutomatic);
  ~FileSystemManager() override;

  const FsRoot& Root() const { return root_; }
  // Descriptors the object holds open.
  size_t OpenFilesOf(OID oid) const;

 private:
  struct OpenFile {
    int fd = -1;
    uint32_t region = 0;
    uint8_t* data = nullptr;  // the region, as the manager has it mapped
    size_t limit = 0;         // bytes a transfer may use
  };
  using Files = std::array<OpenFile, kMaxFilesPerObject>;

  void OnOpen(const Delivery& d);
  void OnClose(const Delivery& d);
  enum class Direction { kRead, kWrite };
  void OnTransfer(const Delivery& d, Direction direction);
  void OnStat(const Delivery& d);
  void OnSeek(const Delivery& d);
  void OnObjectGone(OID oid) override;

  // The caller's open file of a descriptor, or null.
  OpenFile* FileOf(OID oid, int32_t descriptor);
  void CloseFile(OpenFile& file);

  FsRoot root_;
  std::map<OID, Files> files_;
};

}  // namespace host

#endif  // HOST_SERVICES_FILE_SYSTEM_MANAGER_H_
