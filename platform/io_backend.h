// The object's low-level I/O: the operations its standard streams and file
// streams end in.
//
// Descriptors 0 to 2 are the console. Every descriptor d from 3 up is the
// file-system manager's descriptor d - 3, reached through FileSystemClient.
// Like their C library namesakes, the operations return -1 and set errno on
// failure unless stated otherwise; the errno of a file-system failure comes
// from the client's lastError (FileSystemErrno).
#ifndef PLATFORM_IO_BACKEND_H_
#define PLATFORM_IO_BACKEND_H_

#include <sys/stat.h>

#include <cstdint>

namespace VIZEZ::io {

inline constexpr int32_t kFirstFileDescriptor = 3;
// Descriptors of the file-system manager whose paths are recorded for Fstat.
inline constexpr int32_t kPathTableEntries = 32;
inline constexpr uint32_t kPathSize = 128;

// The file-system manager's open flags for the C library's O_* flags: the
// access mode unchanged, append/create/truncate/exclusive translated, every
// other flag dropped.
uint32_t TranslateOpenFlags(int flags);

// Opens path on the file system (permissions are dropped) and returns the
// manager's descriptor + 3. The path is recorded for Fstat when the manager's
// descriptor lies in 0..31; a larger one is not recorded (Fstat then fails
// with EBADF). Fails with the client's errno, or EMFILE for a descriptor that
// cannot be represented.
int32_t Open(const char* path, int flags, int permissions = 0);

// 0-2: 0. From 3: clears the recorded path, then closes on the file system;
// 0, or -1 with errno when the manager's close failed. Negative: EBADF.
int32_t Close(int32_t d);

// 0-2: one console write request of n bytes; the console's result is
// returned unchanged and errno is not set. From 3: the bytes written.
// Negative: EBADF.
int32_t Write(int32_t d, const void* buffer, uint32_t n);

// 0-2: at most one byte of the current console line; 0 at end of input (and
// for n = 0, without touching the line); EINVAL for a null buffer. From 3:
// the bytes read. Negative: EBADF.
int32_t Read(int32_t d, void* buffer, uint32_t n);

// 0-2: 0. From 3: the new position; EINVAL for an offset that does not fit
// the file-system manager's 32 bits. Negative: EBADF.
int64_t Lseek(int32_t d, int64_t offset, int whence);

// 0-2: a character device (type bits 0x2000, no permissions, block size 1024,
// device and inode 0). From 3: the status of the recorded path (directory or
// regular file with all permissions, its size, block size 8192, 512-byte
// blocks); EBADF when nothing is recorded for d. Fields not named are left as
// they were. EINVAL for a null out; EBADF for a negative d.
int32_t Fstat(int32_t d, struct stat* out);

// 1 for 0-2, 0 otherwise; errno is not changed.
int32_t Isatty(int32_t d);

}  // namespace VIZEZ::io

#endif  // PLATFORM_IO_BACKEND_H_
