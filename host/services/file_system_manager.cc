/*
 * Serves file requests from other objects by running them on real descriptors opened through
 * FsRoot. Open ties a file to a memory region of the sender and stores both in a slot of the
 * sender's own table; the slot's index is the descriptor that Close, Read, Write and Seek look up
 * again. Stat works by name and needs no slot. A slot is in use exactly while its fd is not
 * negative, and each handler sends one reply whether the request succeeded or not.
 */
#include "host/services/file_system_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include "host/kernel/kernel.h"
#include "host/services/text_field.h"
#include "wire/file_system_records.h"
#include "wire/status_reply.h"

namespace host {
namespace {

using VIZEZ::FsCloseReply;
using VIZEZ::FsCloseRequest;
using VIZEZ::FsOpenReply;
using VIZEZ::FsOpenRequest;
using VIZEZ::FsSeekReply;
using VIZEZ::FsSeekRequest;
using VIZEZ::FsStatReply;
using VIZEZ::FsTransferReply;
using VIZEZ::FsTransferRequest;

}  // namespace

FileSystemManager::FileSystemManager(std::string root, FsRoot::Resolution resolution)
    : NativeObject("FileSystemManager"), root_(std::move(root), resolution) {
  AddNonBlockingEntry(VIZEZ::kFsOpen, [this](const Delivery& d) { OnOpen(d); });
  AddNonBlockingEntry(VIZEZ::kFsClose, [this](const Delivery& d) { OnClose(d); });
  AddNonBlockingEntry(VIZEZ::kFsRead,
                      [this](const Delivery& d) { OnTransfer(d, Direction::kRead); });
  AddNonBlockingEntry(VIZEZ::kFsWrite,
                      [this](const Delivery& d) { OnTransfer(d, Direction::kWrite); });
  AddNonBlockingEntry(VIZEZ::kFsStat, [this](const Delivery& d) { OnStat(d); });
  AddNonBlockingEntry(VIZEZ::kFsSeek, [this](const Delivery& d) { OnSeek(d); });
}

FileSystemManager::~FileSystemManager() {
  // The kernel is going away with its regions; only the files are ours.
  for (auto& [oid, files] : files_) {
    for (OpenFile& file : files) {
      if (file.fd >= 0) close(file.fd);
    }
  }
}

size_t FileSystemManager::OpenFilesOf(OID oid) const {
  // A lookup with find, not operator[], so that asking about an object does not create a table for
  // it.
  const auto it = files_.find(oid);
  if (it == files_.end()) return 0;
  return static_cast<size_t>(std::count_if(it->second.begin(), it->second.end(),
                                           [](const OpenFile& f) { return f.fd >= 0; }));
}

FileSystemManager::OpenFile* FileSystemManager::FileOf(OID oid, int32_t descriptor) {
  const auto it = files_.find(oid);
  // The negative test must come before the cast: -1 as size_t would be a huge index. The sender's
  // OID picks the table, so descriptor 0 of one object and descriptor 0 of another are different
  // files.
  if (it == files_.end() || descriptor < 0 ||
      static_cast<size_t>(descriptor) >= kMaxFilesPerObject) {
    return nullptr;
  }
  OpenFile& file = it->second[static_cast<size_t>(descriptor)];
  return file.fd >= 0 ? &file : nullptr;
}

void FileSystemManager::CloseFile(OpenFile& file) {
  close(file.fd);
  DetachRegion(file.region);
  // Resetting the slot puts fd back to -1, which frees it for the next open and makes FileOf
  // refuse the old descriptor.
  file = OpenFile{};
}

void FileSystemManager::OnOpen(const Delivery& d) {
  FsOpenReply reply;
  FsOpenRequest request;
  std::string_view name;
  Files* files = nullptr;
  size_t slot = kMaxFilesPerObject;
  RegionView view;
  if (!d.Read(&request)) {
    reply.status = kFsInvalidArgument;
  } else if (!TextField(d, 0, VIZEZ::kFsNameSize, &name)) {
    reply.status = kFsInvalidName;
  } else if (request.regionSize == 0) {
    reply.status = kFsInvalidArgument;
  } else if (GetKernel()->regions().OwnerOf(request.region) != d.sender) {
    reply.status = kFsAccessDenied;
  } else {
    // Creates the sender's table at its first request that gets this far. The table stays even if
    // the open then fails, with all its slots free, until the object goes away.
    files = &files_[d.sender];
    // Takes the lowest free slot: with 0 and 2 open, the next file gets 1. With none free, find_if
    // returns end() and slot equals kMaxFilesPerObject.
    slot = static_cast<size_t>(
        std::find_if(files->begin(), files->end(), [](const OpenFile& f) { return f.fd < 0; }) -
        files->begin());
    if (slot == kMaxFilesPerObject) {
      reply.status = kFsTooManyOpen;
    } else if (AttachRegion(request.region, &view) != kOk) {
      reply.status = kFsAccessDenied;
    } else if (!view.writable) {
      // Allowed for the communication library's readers only.
      DetachRegion(request.region);
      reply.status = kFsAccessDenied;
    }
  }
  if (reply.status == kFsStatusOk) {
    int fd = -1;
    // The file is opened last, after the slot and the region are secured, because opening can
    // create or truncate it; a request refused for its region must leave the disk untouched.
    reply.status = root_.Open(name, request.flags, &fd);
    if (reply.status != kFsStatusOk) {
      // The region was attached above, but no slot records it yet, so nothing else would detach
      // it.
      DetachRegion(request.region);
    } else {
      (*files)[slot] =
          OpenFile{fd, request.region, view.data, std::min<size_t>(view.size, request.regionSize)};
      reply.descriptor = static_cast<int32_t>(slot);
    }
  }
  Reply(&reply, sizeof reply);
}

void FileSystemManager::OnClose(const Delivery& d) {
  FsCloseReply reply;
  FsCloseRequest request;
  OpenFile* file = nullptr;
  if (!d.Read(&request)) {
    reply.status = kFsInvalidArgument;
  } else if ((file = FileOf(d.sender, request.descriptor)) == nullptr) {
    reply.status = kFsBadDescriptor;
  } else {
    CloseFile(*file);
  }
  Reply(&reply, sizeof reply);
}

void FileSystemManager::OnTransfer(const Delivery& d, Direction direction) {
  const bool write = direction == Direction::kWrite;
  FsTransferReply reply;
  FsTransferRequest request;
  OpenFile* file = nullptr;
  if (!d.Read(&request)) {
    reply.status = kFsInvalidArgument;
  } else if ((file = FileOf(d.sender, request.descriptor)) == nullptr) {
    reply.status = kFsBadDescriptor;
  } else if (request.length > file->limit) {
    // The limit was fixed at open as the smaller of two sizes: a region of 4096 bytes opened with
    // a region size of 1024 allows a length of 1024 and refuses 1025. This check keeps the loop
    // below inside the mapped region.
    reply.status = kFsInvalidArgument;
  } else {
    // Whole transfers: a short count tells the client that the file ended.
    size_t done = 0;
    int error = 0;
    // With a length of 100 and 60 bytes left in the file, the first read returns 60, the second
    // returns 0 and ends the loop, and the reply counts 60. A length of 0 skips the loop and
    // succeeds with count 0.
    while (done < request.length) {
      const ssize_t n = write ? ::write(file->fd, file->data + done, request.length - done)
                              : ::read(file->fd, file->data + done, request.length - done);
      // A call interrupted by a signal before it moved anything is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Bytes moved before a failure count; the failure comes with the next
    // request.
    if (done == 0 && error != 0) {
      reply.status = FsStatusFromErrno(error);
    } else {
      reply.count = static_cast<uint32_t>(done);
    }
  }
  Reply(&reply, sizeof reply);
}

void FileSystemManager::OnStat(const Delivery& d) {
  FsStatReply reply;
  std::string_view name;
  struct stat info {};
  if (d.size == 0) {
    reply.status = kFsInvalidArgument;
  } else if (!TextField(d, 0, VIZEZ::kFsNameSize, &name)) {
    reply.status = kFsInvalidName;
  } else if ((reply.status = root_.Stat(name, &info)) == kFsStatusOk) {
    // The reply has 32 bits for the size, so a larger file is refused rather than reported with a
    // truncated size.
    if (info.st_size > static_cast<off_t>(UINT32_MAX)) {
      reply.status = kFsInvalidArgument;
    } else {
      reply.size = static_cast<uint32_t>(info.st_size);
      reply.secondWord = static_cast<uint32_t>(info.st_mtime);
      reply.directory = S_ISDIR(info.st_mode) ? 1 : 0;
    }
  }
  Reply(&reply, sizeof reply);
}

void FileSystemManager::OnSeek(const Delivery& d) {
  FsSeekReply reply;
  FsSeekRequest request;
  OpenFile* file = nullptr;
  // SEEK_SET, SEEK_CUR and SEEK_END are 0, 1 and 2 on Linux, so the range test admits just these
  // three.
  if (!d.Read(&request) || request.whence < SEEK_SET || request.whence > SEEK_END) {
    reply.status = kFsInvalidArgument;
  } else if ((file = FileOf(d.sender, request.descriptor)) == nullptr) {
    reply.status = kFsBadDescriptor;
  } else {
    // Read before the move, as the only way to undo a seek whose result does not fit the reply.
    const off_t before = lseek(file->fd, 0, SEEK_CUR);
    const off_t position = lseek(file->fd, request.offset, request.whence);
    if (position < 0) {
      reply.status = FsStatusFromErrno(errno);
    } else if (position > INT32_MAX) {
      // The reply cannot say where the file now stands: stay where it was.
      lseek(file->fd, before, SEEK_SET);
      reply.status = kFsInvalidArgument;
    } else {
      reply.position = static_cast<int32_t>(position);
    }
  }
  Reply(&reply, sizeof reply);
}

void FileSystemManager::OnObjectGone(OID oid) {
  const auto it = files_.find(oid);
  if (it == files_.end()) return;
  // Closing each used slot also detaches its region; the table is erased only afterwards, since
  // the loop works on its slots.
  for (OpenFile& file : it->second) {
    if (file.fd >= 0) CloseFile(file);
  }
  files_.erase(it);
}

}  // namespace host
