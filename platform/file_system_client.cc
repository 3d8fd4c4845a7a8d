/*
 * Carries file operations to a kernel object found by name: small request and reply records travel
 * through Calls, file data through one shared region. An operation runs EnsureReady before its
 * Call, so that Prepare can make the region, find the manager and grant it access; CallManager
 * then turns a refused Call or a nonzero status into lastError_. Every descriptor shares the one
 * region, so a chunk's bytes last only until the next transfer. lastError_ has meaning only after
 * a failure, because an operation that succeeds need not reset it.
 */
#include "platform/file_system_client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "wire/kernel_calls.h"

namespace VIZEZ {
namespace {

constexpr const char kManagerName[] = "FileSystemManager";
constexpr const char kNameCharacters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$&#{}~%'()-@^`!_/.";
// sizeof counts the closing NUL, hence the minus one: 62 letters and digits plus 18 punctuation
// characters make 80.
static_assert(sizeof(kNameCharacters) - 1 == 80);

// The total of one transfer must fit the int32 result.
constexpr uint32_t kMaxTransfer = 0x7FFFFFFF;

constexpr int kErrnoOf[] = {
    0,          // 0
    EACCES,     // 1
    EIO,        // 2
    EINVAL,     // 3
    EBADF,      // 4
    EIO,        // 5
    EEXIST,     // 6
    EIO,        // 7
    EIO,        // 8
    EINVAL,     // 9
    EINVAL,     // 10
    EIO,        // 11
    EISDIR,     // 12
    EIO,        // 13
    EMFILE,     // 14
    EINVAL,     // 15
    ENOENT,     // 16
    ENOMEDIUM,  // 17
    ENOSPC,     // 18
    ENOTDIR,    // 19
    EIO,        // 20
    ENOTSUP,    // 21
    EIO,        // 22
    EIO,        // 23
    EIO,        // 24
    EIO,        // 25
    EROFS,      // 26
    EIO,        // 27
    ETIMEDOUT,  // 28
};
// Entries are found by position alone, so a lost or doubled line would shift every later status to
// the wrong errno.
static_assert(std::size(kErrnoOf) == 29);

// Copies a name that is known to be shorter than the field, NUL-terminated;
// the rest of the field stays zero.
void CopyName(char (&field)[kFsNameSize], const char* name, size_t length) {
  // No terminator is copied here: the zeros after the name come from the caller's
  // value-initialised request.
  std::memcpy(field, name, length);
  field[kFsNameSize - 1] = 0;
}

}  // namespace

int FileSystemErrno(int32_t status) {
  // The range check comes before the lookup because a status can be any int32 the manager sends:
  // 16 gives ENOENT from the table, 29 and -5 give EIO.
  if (status < 0 || status >= static_cast<int32_t>(std::size(kErrnoOf))) return EIO;
  return kErrnoOf[status];
}

bool IsValidFileName(const char* name) {
  for (const char* p = name; *p != 0; ++p) {
    // strchr would also find the set's own closing NUL, but the loop ends before it could pass
    // one.
    if (std::strchr(kNameCharacters, *p) == nullptr) return false;
  }
  return true;
}

FileSystemClient& FileSystemClient::Instance() {
  // Trivially destructible, so nothing tears it down while file streams may
  // still be closed during the object's own static destruction.
  static_assert(std::is_trivially_destructible_v<FileSystemClient>);
  static FileSystemClient client;
  return client;
}

// ready_ is cleared first and set again only at the end, so a failure on the way makes the next
// operation start over here. A region that already has the wanted size is kept.
bool FileSystemClient::Prepare(uint32_t size) {
  ready_ = false;
  lastError_ = kFsOk;
  if (size != size_) {
    if (base_ != nullptr) {
      DeleteSharedMemoryRegion(region_);
      // Access is granted per region, in the same branch as the lookup below. Forgetting the
      // manager here forces that branch to run for the new region.
      oid_ = kNoOID;
      size_ = 0;
      region_ = 0;
      base_ = nullptr;
    }
    if (size == 0) return true;
    // size_ is 0 at this point and stays 0 on failure, so a later Prepare tries to make the region
    // again.
    if (NewSharedMemoryRegion(size, &region_, &base_) != 0) {
      lastError_ = kFsRegionFailed;
      region_ = 0;
      base_ = nullptr;
      return false;
    }
    size_ = size;
  }
  if (base_ != nullptr) std::memset(base_, 0, size_);
  if (oid_ == kNoOID) {
    if (FindObject(kManagerName, &oid_) != 0) {
      lastError_ = kFsManagerNotFound;
      oid_ = kNoOID;
      return false;
    }
    if (AllowToAttachMemoryRegion(region_, kAttachModeFileSystem) != 0) {
      lastError_ = kFsRegionFailed;
      // With the manager still known, the next Prepare would skip the grant and report ready;
      // dropping it makes both steps run again.
      oid_ = kNoOID;
      return false;
    }
  }
  ready_ = true;
  return true;
}

bool FileSystemClient::EnsureReady() {
  return ready_ || Prepare(kFsRegionSize);
}

int32_t FileSystemClient::Fail(int32_t status) {
  lastError_ = status;
  return -1;
}

bool FileSystemClient::CallManager(Selector selector, const void* request, uint32_t requestSize,
                                   void* reply, uint32_t replySize) {
  // A refused Call may mean that the OID no longer holds, so the manager is forgotten and looked
  // up again by the next operation. The region survives this, as Prepare is then asked for
  // kFsRegionSize again. A nonzero status from the manager, in contrast, leaves the client ready.
  if (VIZEZ::Call(oid_, selector, request, requestSize, reply, replySize) != 0) {
    lastError_ = kFsCallFailed;
    oid_ = kNoOID;
    ready_ = false;
    return false;
  }
  int32_t status;
  // Each reply record must begin with its int32 status, since this reads it without knowing the
  // record's type.
  std::memcpy(&status, reply, sizeof status);
  if (status != kFsOk) {
    lastError_ = status;
    return false;
  }
  return true;
}

int32_t FileSystemClient::Open(const char* name, uint32_t flags) {
  if (name == nullptr) return Fail(kFsNullName);
  if (!IsValidFileName(name)) return Fail(kFsBadName);
  if (!EnsureReady()) return -1;
  const size_t length = std::strlen(name);
  // The longest name is one character below the field size, which leaves room for the terminator.
  if (length >= kFsNameSize) return Fail(kFsNameTooLong);

  FsOpenRequest request{};
  CopyName(request.name, name, length);
  request.flags = flags;
  // The region and its size go to the manager with the open request; the transfer requests further
  // down name only the descriptor and the count.
  request.region = region_;
  request.regionSize = size_;
  FsOpenReply reply;
  if (!CallManager(kFsOpen, &request, sizeof request, &reply, sizeof reply)) return -1;
  // Returned as it is, a negative descriptor would look like a failure while lastError_ held no
  // reason for it.
  if (reply.descriptor < 0) return Fail(kFsNoDescriptor);
  return reply.descriptor;
}

int32_t FileSystemClient::Close(int32_t descriptor) {
  if (!EnsureReady()) return -1;
  const FsCloseRequest request{descriptor};
  FsCloseReply reply;
  if (!CallManager(kFsClose, &request, sizeof request, &reply, sizeof reply)) return -1;
  return 0;
}

int32_t FileSystemClient::Read(int32_t descriptor, void* buffer, uint32_t n) {
  if (!EnsureReady()) return -1;
  if (descriptor < 0) return Fail(kFsNegativeDescriptor);
  if (n == 0) return 0;
  if (buffer == nullptr) return Fail(kFsNullArgument);

  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t remaining = std::min(n, kMaxTransfer);
  int32_t total = 0;
  FsTransferReply reply;
  while (remaining > 0) {
    // With a region of 16384 bytes, for example, n = 40000 goes out as chunks of 16384, 16384 and
    // 7232.
    const uint32_t chunk = std::min(remaining, size_);
    const FsTransferRequest request{descriptor, 0, chunk};
    if (!CallManager(kFsRead, &request, sizeof request, &reply, sizeof reply)) return -1;
    // The manager's count is copied only as far as the chunk the region holds.
    if (reply.count > chunk) return Fail(kFsBadReply);
    std::memcpy(out, base_, reply.count);
    out += reply.count;
    total += static_cast<int32_t>(reply.count);
    // A short count, such as 100 of 16384, ends the loop with what has arrived. A count of 0 ends
    // it too, so the loop cannot spin at the end of a file.
    if (reply.count != chunk) break;
    remaining -= reply.count;
  }
  return total;
}

int32_t FileSystemClient::Write(int32_t descriptor, const void* buffer, uint32_t n) {
  if (!EnsureReady()) return -1;
  if (descriptor < 0) return Fail(kFsNegativeDescriptor);
  if (n == 0) return 0;
  if (buffer == nullptr) return Fail(kFsNullArgument);

  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t remaining = std::min(n, kMaxTransfer);
  int32_t total = 0;
  FsTransferReply reply;
  while (remaining > 0) {
    const uint32_t chunk = std::min(remaining, size_);
    // The data must be in the region before the Call, because the request itself carries only
    // their length.
    std::memcpy(base_, in, chunk);
    in += chunk;
    const FsTransferRequest request{descriptor, 0, chunk};
    if (!CallManager(kFsWrite, &request, sizeof request, &reply, sizeof reply)) return -1;
    // More than was handed over cannot have been written; a total above n
    // would send the caller past its own buffer.
    if (reply.count > chunk) return Fail(kFsBadReply);
    total += static_cast<int32_t>(reply.count);
    if (reply.count != chunk) break;
    remaining -= reply.count;
  }
  return total;
}

int32_t FileSystemClient::Seek(int32_t descriptor, int32_t offset, int32_t whence) {
  if (!EnsureReady()) return -1;
  const FsSeekRequest request{descriptor, offset, whence};
  FsSeekReply reply;
  if (!CallManager(kFsSeek, &request, sizeof request, &reply, sizeof reply)) return -1;
  // A negative position would read as a failure without a status.
  if (reply.position < 0) return Fail(kFsBadReply);
  return reply.position;
}

int32_t FileSystemClient::Stat(const char* name, FileInfo* out) {
  if (out == nullptr) return Fail(kFsNullArgument);
  if (name == nullptr) return Fail(kFsNullName);
  if (!IsValidFileName(name)) return Fail(kFsBadName);
  if (!EnsureReady()) return -1;
  const size_t length = std::strlen(name);
  if (length >= kFsNameSize) return Fail(kFsNameTooLong);

  FsStatRequest request{};
  CopyName(request.name, name, length);
  FsStatReply reply;
  if (!CallManager(kFsStat, &request, sizeof request, &reply, sizeof reply)) return -1;
  // *out is written only after the Call has succeeded, so a failure leaves the caller's record as
  // it was.
  out->size = reply.size;
  out->secondWord = reply.secondWord;
  out->directory = reply.directory;
  return 0;
}

}  // namespace VIZEZ
