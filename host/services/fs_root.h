// The folder the file-system manager serves, and the only way to reach a
// file in it: no path that a client sends may lead out of it.
//
// A name is relative to the root, made of the file-system manager's 80
// characters. Refused before anything is opened: an absolute name, and any
// ".." component (status kFsAccessDenied). Then the name is resolved below
// the root by the kernel with openat2 and RESOLVE_BENEATH, which also
// refuses a symbolic link that points outside (one that stays inside is
// followed). Where the kernel has no openat2, the name is walked one
// component at a time with O_NOFOLLOW, and every symbolic link is refused.
#ifndef HOST_SERVICES_FS_ROOT_H_
#define HOST_SERVICES_FS_ROOT_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The file-system manager's statuses: the numbering of the object's
// file-system client, which turns each into an errno value.
enum FsStatus : int32_t {
  kFsStatusOk = 0,
  kFsAccessDenied = 1,      // EACCES, EPERM; a path that leaves the root; a region it may not use
  kFsIoError = 2,           // EIO and every errno without a code of its own
  kFsInvalidName = 3,       // a character outside the set, or no terminator in the name field
  kFsBadDescriptor = 4,     // not a descriptor that the caller opened
  kFsExists = 6,            // EEXIST
  kFsInvalidArgument = 10,  // EINVAL; a short request, bad flags, whence or length
  kFsIsDirectory = 12,      // EISDIR
  kFsTooManyOpen = 14,      // EMFILE, ENFILE; the caller holds kMaxFilesPerObject
  kFsNoEntry = 16,          // ENOENT; the empty name
  kFsNoSpace = 18,          // ENOSPC, EDQUOT
  kFsNotDirectory = 19,     // ENOTDIR
  kFsNotSupported = 21,     // ENOTSUP; a file that is neither regular nor a folder
  kFsReadOnly = 26,         // EROFS
};

int32_t FsStatusFromErrno(int error);

// The open flags of the file-system manager's open request.
inline constexpr uint32_t kFsOpenAccessMask = 0x003;  // 0 read, 1 write, 2 read and write
inline constexpr uint32_t kFsOpenAppend = 0x008;
inline constexpr uint32_t kFsOpenCreate = 0x100;
inline constexpr uint32_t kFsOpenTruncate = 0x200;
inline constexpr uint32_t kFsOpenExclusive = 0x400;

// Whether every character of name is one of the file-system manager's 80.
bool IsFileSystemName(std::string_view name);

class FsRoot {
 public:
  enum class Resolution {
    kAutomatic,      // openat2 where the kernel has it, else component by component
    kComponentWise,  // always component by component
  };

  // The root is opened at the first request and made (one level) if it does
  // not exist, so a run that touches no file leaves no folder behind.
  explicit FsRoot(std::string path, Resolution resolution = Resolution::kAutomatic);
  ~FsRoot();
  FsRoot(const FsRoot&) = delete;
  FsRoot& operator=(const FsRoot&) = delete;

  const std::string& Path() const { return path_; }
  // Whether names are resolved by openat2 (known after the first request).
  bool UsesOpenat2() const { return useOpenat2_; }

  // Opens name with the manager's open flags; files are made with mode 0644.
  // *fd gets a descriptor of a regular file or a folder.
  //   kFsStatusOk, kFsInvalidArgument (unknown flag bits, access mode 3),
  //   kFsNoEntry (empty name), kFsInvalidName, kFsAccessDenied (leaves the
  //   root), kFsNotSupported (neither a regular file nor a folder), or the
  //   status of the system's error
  int32_t Open(std::string_view name, uint32_t flags, int* fd);
  // The status of name, a symbolic link inside the root followed.
  //   as Open, without kFsInvalidArgument and kFsNotSupported
  int32_t Stat(std::string_view name, struct stat* out);

 private:
  int32_t EnsureRoot();
  int32_t CheckName(std::string_view name) const;
  // Opens name below the root with flags, the way the resolution says.
  int32_t Resolve(const std::string& name, int flags, int* fd);
  int32_t ResolveByComponents(const std::string& name, int flags, int* fd) const;

  std::string path_;
  Resolution resolution_;
  int rootFd_ = -1;
  bool useOpenat2_ = false;
};

}  // namespace host

#endif  // HOST_SERVICES_FS_ROOT_H_
