/*
 * Opens and examines files below one root folder on behalf of clients that send names. Open and
 * Stat share the same path: CheckName refuses bad names by their text alone, EnsureRoot opens the
 * folder on first use and picks the method, and Resolve opens the name relative to rootFd_ with
 * openat2 or by walking its components. EnsureRoot must come before Resolve, since it sets both
 * rootFd_ and useOpenat2_. Results are FsStatus values, where 0 is success, so a nonzero status is
 * returned at once.
 */
#include "host/services/fs_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace host {
namespace {

constexpr std::string_view kNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$&#{}~%'()-@^`!_/.";
constexpr mode_t kFileMode = 0644;
constexpr mode_t kRootMode = 0755;
constexpr uint32_t kKnownFlags =
    kFsOpenAccessMask | kFsOpenAppend | kFsOpenCreate | kFsOpenTruncate | kFsOpenExclusive;

int Openat2(int dirFd, const char* name, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  // openat2 fails with EINVAL if a mode is given without O_CREAT, whereas openat ignores it.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, dirFd, name, &how, sizeof how));
}

// Components of a relative name, without empty and "." ones.
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound includes name.size() so that the text after a final slash is looked at too; it is
  // empty and dropped. "a//./b/" gives a and b.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// An errno that means the path would leave the root or cross a link that
// this resolution does not follow.
int32_t ResolutionStatus(int error) {
  // RESOLVE_BENEATH reports an escape as EXDEV, and O_NOFOLLOW reports a link as ELOOP. Both
  // become an access refusal here, while FsStatusFromErrno alone would make them kFsIoError.
  return error == EXDEV || error == ELOOP ? kFsAccessDenied : FsStatusFromErrno(error);
}

}  // namespace

int32_t FsStatusFromErrno(int error) {
  switch (error) {
    case 0:
      return kFsStatusOk;
    case EACCES:
    case EPERM:
      return kFsAccessDenied;
    case EBADF:
      return kFsBadDescriptor;
    case EEXIST:
      return kFsExists;
    case EINVAL:
      return kFsInvalidArgument;
    case EISDIR:
      return kFsIsDirectory;
    case EMFILE:
    case ENFILE:
      return kFsTooManyOpen;
    case ENOENT:
      return kFsNoEntry;
    case ENOSPC:
    case EDQUOT:
      return kFsNoSpace;
    case ENOTDIR:
      return kFsNotDirectory;
    case ENOTSUP:
      return kFsNotSupported;
    case EROFS:
      return kFsReadOnly;
    default:
      return kFsIoError;
  }
}

bool IsFileSystemName(std::string_view name) {
  // An empty name passes this test, which is why CheckName looks for one first.
  return name.find_first_not_of(kNameCharacters) == std::string_view::npos;
}

FsRoot::FsRoot(std::string path, Resolution resolution)
    : path_(std::move(path)), resolution_(resolution) {}

FsRoot::~FsRoot() {
  if (rootFd_ >= 0) close(rootFd_);
}

int32_t FsRoot::EnsureRoot() {
  if (rootFd_ >= 0) return kFsStatusOk;
  // O_PATH gives a handle that serves as a starting point for lookups without needing read
  // permission on the folder.
  int fd = open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // EEXIST means that something else made the folder between the open and the mkdir; the second
    // open then decides whether it can be used.
    if (mkdir(path_.c_str(), kRootMode) != 0 && errno != EEXIST) return FsStatusFromErrno(errno);
    fd = open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return FsStatusFromErrno(errno);
  rootFd_ = fd;
  useOpenat2_ = false;
  if (resolution_ == Resolution::kAutomatic) {
    // Opening the root itself tells whether openat2 works here. Any failure, such as ENOSYS on an
    // older kernel, selects the walk by components instead of failing the request.
    const int probe = Openat2(rootFd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (probe >= 0) {
      close(probe);
      useOpenat2_ = true;
    }
  }
  return kFsStatusOk;
}

int32_t FsRoot::CheckName(std::string_view name) const {
  if (name.empty()) return kFsNoEntry;
  if (!IsFileSystemName(name)) return kFsInvalidName;
  if (name.front() == '/') return kFsAccessDenied;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    // Compares whole components: "a/../b" is refused, while "a..b" is an ordinary name.
    if (name.substr(start, end - start) == "..") return kFsAccessDenied;
    start = end + 1;
  }
  return kFsStatusOk;
}

int32_t FsRoot::ResolveByComponents(const std::string& name, int flags, int* fd) const {
  const std::vector<std::string> parts = Components(name);
  int dir = rootFd_;
  int32_t status = kFsStatusOk;
  // Walks every component but the last: for "a/b/c" it opens a, then b inside it, and leaves c to
  // the final open. Writing i + 1 < size rather than i < size - 1 avoids wrapping around when
  // there are no parts.
  for (size_t i = 0; i + 1 < parts.size() && status == kFsStatusOk; ++i) {
    struct stat info {};
    if (fstatat(dir, parts[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      status = FsStatusFromErrno(errno);
    } else if (S_ISLNK(info.st_mode)) {
      status = kFsAccessDenied;
    } else {
      // O_NOFOLLOW keeps a link that replaced the folder since from being
      // followed.
      const int next = openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        status = ResolutionStatus(errno);
      } else {
        // Only the current folder is kept open. rootFd_ belongs to the object and must survive for
        // later requests.
        if (dir != rootFd_) close(dir);
        dir = next;
      }
    }
  }
  if (status == kFsStatusOk) {
    // A name such as "." or "./" has no parts left and means the root itself.
    const char* last = parts.empty() ? "." : parts.back().c_str();
    const int opened = openat(dir, last, flags | O_NOFOLLOW, kFileMode);
    struct stat info {};
    if (opened < 0) {
      status = ResolutionStatus(errno);
    } else if ((flags & O_PATH) != 0 && fstat(opened, &info) == 0 && S_ISLNK(info.st_mode)) {
      // With O_PATH, O_NOFOLLOW opens the link itself instead of failing.
      close(opened);
      status = kFsAccessDenied;
    } else {
      *fd = opened;
    }
  }
  // Reached on success and failure alike; status was already taken from errno, so this close
  // cannot disturb it.
  if (dir != rootFd_) close(dir);
  return status;
}

int32_t FsRoot::Resolve(const std::string& name, int flags, int* fd) {
  if (!useOpenat2_) return ResolveByComponents(name, flags, fd);
  const int opened = Openat2(rootFd_, name.c_str(), flags, kFileMode);
  if (opened < 0) return ResolutionStatus(errno);
  *fd = opened;
  return kFsStatusOk;
}

int32_t FsRoot::Open(std::string_view name, uint32_t flags, int* fd) {
  // Refusing access mode 3 also keeps the index into kAccess, which has three entries, in range.
  if ((flags & ~kKnownFlags) != 0 || (flags & kFsOpenAccessMask) == 3) return kFsInvalidArgument;
  if (int32_t status = CheckName(name)) return status;
  if (int32_t status = EnsureRoot()) return status;
  static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
  int openFlags = kAccess[flags & kFsOpenAccessMask] | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if ((flags & kFsOpenAppend) != 0) openFlags |= O_APPEND;
  if ((flags & kFsOpenCreate) != 0) openFlags |= O_CREAT;
  if ((flags & kFsOpenTruncate) != 0) openFlags |= O_TRUNC;
  if ((flags & kFsOpenExclusive) != 0) openFlags |= O_EXCL;
  // Opened without blocking, so that a FIFO or a device below the root
  // cannot hold up the whole robot; such files are refused.
  int opened = -1;
  if (int32_t status = Resolve(std::string(name), openFlags, &opened)) return status;
  struct stat info {};
  if (fstat(opened, &info) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    close(opened);
    return FsStatusFromErrno(error);
  }
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    close(opened);
    return kFsNotSupported;
  }
  // Regular files and folders get ordinary blocking behaviour back; the other status flags, such
  // as O_APPEND, are kept.
  fcntl(opened, F_SETFL, fcntl(opened, F_GETFL) & ~O_NONBLOCK);
  *fd = opened;
  return kFsStatusOk;
}

int32_t FsRoot::Stat(std::string_view name, struct stat* out) {
  if (int32_t status = CheckName(name)) return status;
  if (int32_t status = EnsureRoot()) return status;
  int fd = -1;
  // O_PATH lets fstat work without read permission on the file and without really opening it, so a
  // FIFO or device can be examined without blocking.
  if (int32_t status = Resolve(std::string(name), O_PATH | O_CLOEXEC, &fd)) return status;
  const int result = fstat(fd, out);
  const int error = errno;
  close(fd);
  return result == 0 ? kFsStatusOk : FsStatusFromErrno(error);
}

}  // namespace host
