// The file-system manager's requests and replies ("FileSystemManager"):
// selectors, open flags, statuses and the records of each request, all
// little-endian. File data travel in one shared region that the client
// allows the manager to attach and write; they start at its first byte. The
// records carry no record code, unlike those of the system-object proxies.
#ifndef WIRE_FILE_SYSTEM_RECORDS_H_
#define WIRE_FILE_SYSTEM_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "wire/types.h"

namespace VIZEZ {

// Selectors of the file-system manager.
enum FileSystemSelector : Selector {
  kFsOpen = 1,
  kFsClose = 2,
  kFsRead = 3,
  kFsWrite = 4,
  kFsStat = 5,
  kFsSeek = 6,
};

// Open flags as the file-system manager reads them.
inline constexpr uint32_t kFsAccessModeMask = 0x003;  // 0 read, 1 write, 2 read and write
inline constexpr uint32_t kFsAppend = 0x008;
inline constexpr uint32_t kFsCreate = 0x100;
inline constexpr uint32_t kFsTruncate = 0x200;
inline constexpr uint32_t kFsExclusive = 0x400;

inline constexpr uint32_t kFsNameSize = 128;
inline constexpr uint32_t kFsRegionSize = 16384;

// File-system statuses that the client produces itself (the manager's own
// codes share the same numbering).
inline constexpr int32_t kFsOk = 0;
inline constexpr int32_t kFsBadReply = 2;  // a count the request cannot have produced
inline constexpr int32_t kFsBadName = 3;
inline constexpr int32_t kFsNegativeDescriptor = 4;
inline constexpr int32_t kFsManagerNotFound = 7;
inline constexpr int32_t kFsNoDescriptor = 8;
inline constexpr int32_t kFsNullArgument = 9;
inline constexpr int32_t kFsCallFailed = 13;
inline constexpr int32_t kFsNameTooLong = 15;
inline constexpr int32_t kFsNullName = 16;
inline constexpr int32_t kFsRegionFailed = 27;

struct FsOpenRequest {
  char name[kFsNameSize];  // NUL-terminated; byte 127 is always 0
  uint32_t flags;
  uint32_t region;
  uint32_t regionSize;
};
static_assert(sizeof(FsOpenRequest) == 140);
static_assert(offsetof(FsOpenRequest, flags) == 128);
static_assert(offsetof(FsOpenRequest, region) == 132);
static_assert(offsetof(FsOpenRequest, regionSize) == 136);

struct FsOpenReply {
  int32_t status = 0;
  int32_t descriptor = -1;
};
static_assert(sizeof(FsOpenReply) == 8);
static_assert(offsetof(FsOpenReply, descriptor) == 4);

struct FsCloseRequest {
  int32_t descriptor;
};
static_assert(sizeof(FsCloseRequest) == 4);

struct FsCloseReply {
  int32_t status = 0;
};
static_assert(sizeof(FsCloseReply) == 4);

// Read and Write share the layout.
struct FsTransferRequest {
  int32_t descriptor;
  int32_t zero;
  uint32_t length;  // at most the region's size
};
static_assert(sizeof(FsTransferRequest) == 12);
static_assert(offsetof(FsTransferRequest, zero) == 4);
static_assert(offsetof(FsTransferRequest, length) == 8);

struct FsTransferReply {
  int32_t status = 0;
  uint32_t count = 0;
};
static_assert(sizeof(FsTransferReply) == 8);
static_assert(offsetof(FsTransferReply, count) == 4);

struct FsSeekRequest {
  int32_t descriptor;
  int32_t offset;
  int32_t whence;  // 0 start, 1 current, 2 end
};
static_assert(sizeof(FsSeekRequest) == 12);
static_assert(offsetof(FsSeekRequest, offset) == 4);
static_assert(offsetof(FsSeekRequest, whence) == 8);

struct FsSeekReply {
  int32_t status = 0;
  int32_t position = 0;
};
static_assert(sizeof(FsSeekReply) == 8);
static_assert(offsetof(FsSeekReply, position) == 4);

struct FsStatRequest {
  char name[kFsNameSize];  // as in FsOpenRequest
};
static_assert(sizeof(FsStatRequest) == 128);

struct FsStatReply {
  int32_t status = 0;
  uint32_t size = 0;
  uint32_t secondWord = 0;
  uint8_t directory = 0;
  uint8_t reserved[3] = {};
};
static_assert(sizeof(FsStatReply) == 16);
static_assert(offsetof(FsStatReply, size) == 4);
static_assert(offsetof(FsStatReply, secondWord) == 8);
static_assert(offsetof(FsStatReply, directory) == 12);

}  // namespace VIZEZ

#endif  // WIRE_FILE_SYSTEM_RECORDS_H_
