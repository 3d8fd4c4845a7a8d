// The client of the system object "FileSystemManager".
//
// Every descriptor of the object's I/O backend from 3 up is a descriptor of
// the file-system manager. The client reaches it with kernel Calls and moves
// file data through one shared region that the manager may attach and write;
// the data always start at the region's first byte. The records carry no
// record code, unlike those of the system-object proxies.
#ifndef PLATFORM_FILE_SYSTEM_CLIENT_H_
#define PLATFORM_FILE_SYSTEM_CLIENT_H_

#include <cstddef>
#include <cstdint>

#include "wire/file_system_records.h"
#include "wire/types.h"

namespace VIZEZ {

// The errno value for a file-system status: the table for 0 to 28, EIO for
// every other code.
int FileSystemErrno(int32_t status);

// A name is valid when every character is one of the 80 of the file-system
// manager's set; the empty name is valid.
bool IsValidFileName(const char* name);

// What Stat hands out.
struct FileInfo {
  uint32_t size = 0;
  uint32_t secondWord = 0;  // passed on unchanged; nothing here interprets it
  uint8_t directory = 0;    // nonzero for a directory
};

// Every operation returns -1 on failure with lastError() holding the
// file-system status: the manager's own, or one of the client's kFs* codes.
// Every operation prepares the client first while it is not ready (Open and
// Stat check their arguments before, the others after); a failed preparation
// fails the operation with its status. A failed Call fails with
// kFsCallFailed and makes the next operation look the manager up again.
class FileSystemClient {
 public:
  // The one instance, built on first use; building it makes no kernel call.
  static FileSystemClient& Instance();

  // Makes (or, for another size, remakes) the region, zero-fills it, and
  // while no manager is known finds "FileSystemManager" and allows it to
  // attach the region. Returns false with lastError kFsRegionFailed or
  // kFsManagerNotFound. A size of 0 only deletes the region.
  bool Prepare(uint32_t size);

  // Returns the manager's descriptor. Fails with kFsNullName, kFsBadName,
  // kFsNameTooLong (128 characters or more), kFsNoDescriptor (status 0 with
  // a negative descriptor), or the manager's status.
  int32_t Open(const char* name, uint32_t flags);
  // Returns 0, or fails with the manager's status.
  int32_t Close(int32_t descriptor);
  // Return the bytes transferred, in calls of at most the region's size; a
  // count below the chunk ends the transfer early. n is capped at INT32_MAX
  // so that the total always fits the result. Fail with
  // kFsNegativeDescriptor, kFsNullArgument (null buffer and n > 0),
  // kFsBadReply (a count above the chunk: nothing of that chunk is copied),
  // or the manager's status, even when earlier chunks were transferred.
  int32_t Read(int32_t descriptor, void* buffer, uint32_t n);
  int32_t Write(int32_t descriptor, const void* buffer, uint32_t n);
  // Returns the new position, or fails with the manager's status or
  // kFsBadReply (status 0 with a negative position).
  int32_t Seek(int32_t descriptor, int32_t offset, int32_t whence);
  // Returns 0 with *out filled. Fails with kFsNullArgument (out null),
  // kFsNullName, kFsBadName, kFsNameTooLong, or the manager's status.
  int32_t Stat(const char* name, FileInfo* out);

  int32_t lastError() const { return lastError_; }

 private:
  FileSystemClient() = default;

  bool EnsureReady();
  // Fails the operation with status: returns -1.
  int32_t Fail(int32_t status);
  // A Call to the manager; false (with the operation failed) when the kernel
  // refuses it or the reply's status is nonzero.
  bool CallManager(Selector selector, const void* request, uint32_t requestSize, void* reply,
                   uint32_t replySize);

  uint32_t region_ = 0;
  void* base_ = nullptr;
  uint32_t size_ = 0;
  OID oid_ = kNoOID;
  int32_t lastError_ = 0;
  bool ready_ = false;
};

}  // namespace VIZEZ

#endif  // PLATFORM_FILE_SYSTEM_CLIENT_H_
