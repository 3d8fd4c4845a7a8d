// The C library's process-wide calls, as object images see them. An image
// is one shared module in the host's process: its calls of fork, _exit,
// signal, close and the like bind to these definitions in the host program
// (which the dynamic linker searches first), so each becomes the kernel's
// decision instead of acting on the whole robot. A call that is not an
// image's own (the host's, another thread's) goes on to the C library at
// once. The choices, per call, are listed in the README.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "host/kernel/kernel.h"

namespace {

using host::GuardScope;
using host::Kernel;
using host::KernelObject;

// The C library's own function of each name (or the next interposer's, a
// sanitizer's), looked up before main: a lookup takes the dynamic linker's
// lock, which a thread stuck in an image's static construction holds for
// good, and the watchdog's _exit must still get through.
// clang-format off
#define GUARD_FUNCTIONS(X)                                                                  \
  X(fork) X(system) X(posix_spawn) X(posix_spawnp) X(execve) X(execv) X(execvp)             \
  X(execvpe) X(fexecve) X(_exit) X(_Exit) X(quick_exit) X(signal) X(sigaction)              \
  X(sigprocmask) X(pthread_sigmask) X(pthread_create) X(close) X(dup2) X(dup3) X(dup)       \
  X(open) X(open64) X(openat) X(openat64) X(creat) X(socket) X(accept) X(accept4) X(pipe)   \
  X(pipe2) X(socketpair) X(chdir) X(fchdir) X(setrlimit) X(prlimit) X(setuid) X(setgid)     \
  X(seteuid) X(setegid) X(setreuid) X(setregid) X(setresuid) X(setresgid) X(setgroups)
// clang-format on

#define GUARD_SLOT(name) std::atomic<void*> gNext_##name{nullptr};
GUARD_FUNCTIONS(GUARD_SLOT)

template <typename F>
F Next(std::atomic<void*>& slot, const char* name) {
  void* f = slot.load(std::memory_order_acquire);
  if (f == nullptr) {
    f = dlsym(RTLD_NEXT, name);
    slot.store(f, std::memory_order_release);
  }
  return reinterpret_cast<F>(f);
}

#define GUARD_NEXT(name) const auto next = Next<decltype(&::name)>(gNext_##name, #name)
#define GUARD_RESOLVE(name) Next<void*>(gNext_##name, #name);

// Set once the program's own initialisation runs: before it a sanitizer's
// runtime may call these (setrlimit) before its own memory is set up, and
// nothing of the kernel's may be touched.
std::atomic<bool> gReady{false};

[[maybe_unused]] const bool gResolved = [] {
  GUARD_FUNCTIONS(GUARD_RESOLVE)
  gReady.store(true, std::memory_order_relaxed);
  return true;
}();

// The image whose own code made this call, or null.
#define GUARD_CALLER(scope)                                                                     \
  (gReady.load(std::memory_order_relaxed)                                                       \
       ? Kernel::GuardedCaller(reinterpret_cast<uintptr_t>(__builtin_return_address(0)), scope) \
       : nullptr)

std::string SignalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : std::to_string(signal);
}

constexpr const char* kSignalsWhy = "the host's signals are the kernel's";

}  // namespace

// The definitions take the C library's declarations, not its parameter names.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

// Processes: a second robot writing into the same recording, or the robot
// replaced by another program. The object dies of any of them.
pid_t fork() noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode))
    Kernel::DieOfCall(object, "fork");
  GUARD_NEXT(fork);
  return next();
}

// vfork's child borrows its caller's stack: the host, which never calls it,
// gets a plain fork instead of a wrapper the child would return through.
pid_t vfork() noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode))
    Kernel::DieOfCall(object, "vfork");
  GUARD_NEXT(fork);
  return next();
}

int system(const char* command) {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode))
    Kernel::DieOfCall(object, "system");
  GUARD_NEXT(system);
  return next(command);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
    Kernel::DieOfCall(object, "posix_spawn");
  }
  GUARD_NEXT(posix_spawn);
  return next(pid, path, actions, attributes, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
    Kernel::DieOfCall(object, "posix_spawnp");
  }
  GUARD_NEXT(posix_spawnp);
  return next(pid, file, actions, attributes, argv, envp);
}

int execve(const char* path, char* const argv[], char* const envp[]) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode))
    Kernel::DieOfCall(object, "execve");
  GUARD_NEXT(execve);
  return next(path, argv, envp);
}

int execv(const char* path, char* const argv[]) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode))
    Kernel::DieOfCall(object, "execv");
  GUARD_NEXT(execv);
  return next(path, argv);
}

int execvp(const char* file, char* const argv[]) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode))
    Kernel::DieOfCall(object, "execvp");
  GUARD_NEXT(execvp);
  return next(file, argv);
}

int execvpe(const char* file, char* const argv[], char* const envp[]) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode))
    Kernel::DieOfCall(object, "execvpe");
  GUARD_NEXT(execvpe);
  return next(file, argv, envp);
}

int fexecve(int fd, char* const argv[], char* const envp[]) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode))
    Kernel::DieOfCall(object, "fexecve");
  GUARD_NEXT(fexecve);
  return next(fd, argv, envp);
}

// The list forms: the host never calls them, so they only need to reach
// the vector forms for a caller that is not an image.
namespace {
std::vector<char*> ArgumentList(const char* first, va_list& rest) {
  std::vector<char*> argv{const_cast<char*>(first)};
  while (argv.back() != nullptr) argv.push_back(va_arg(rest, char*));
  return argv;
}
}  // namespace

int execl(const char* path, const char* arg, ...) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode))
    Kernel::DieOfCall(object, "execl");
  va_list rest;
  va_start(rest, arg);
  std::vector<char*> argv = ArgumentList(arg, rest);
  va_end(rest);
  GUARD_NEXT(execv);
  return next(path, argv.data());
}

int execlp(const char* file, const char* arg, ...) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode))
    Kernel::DieOfCall(object, "execlp");
  va_list rest;
  va_start(rest, arg);
  std::vector<char*> argv = ArgumentList(arg, rest);
  va_end(rest);
  GUARD_NEXT(execvp);
  return next(file, argv.data());
}

int execle(const char* path, const char* arg, ...) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode))
    Kernel::DieOfCall(object, "execle");
  va_list rest;
  va_start(rest, arg);
  std::vector<char*> argv = ArgumentList(arg, rest);
  char* const* envp = va_arg(rest, char* const*);
  va_end(rest);
  GUARD_NEXT(execve);
  return next(path, argv.data(), envp);
}

// The process's end without its shutdown: the object dies of it, as of exit.
void _exit(int status) {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
    Kernel::DieOfCall(object, "_exit", status);
  }
  GUARD_NEXT(_exit);
  next(status);
  __builtin_unreachable();
}

void _Exit(int status) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
    Kernel::DieOfCall(object, "_Exit", status);
  }
  GUARD_NEXT(_Exit);
  next(status);
  __builtin_unreachable();
}

void quick_exit(int status) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
    Kernel::DieOfCall(object, "quick_exit", status);
  }
  GUARD_NEXT(quick_exit);
  next(status);
  __builtin_unreachable();
}

// Signals: the host's faults, its end on SIGINT and SIGTERM and the
// watchdog's end of a stuck object all rest on them. Looking is allowed,
// changing is refused.
__sighandler_t signal(int signum, __sighandler_t handler) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
    Kernel::RefuseCall(object, "signal", SignalName(signum), EINVAL, kSignalsWhy);
    errno = EINVAL;
    return SIG_ERR;
  }
  GUARD_NEXT(signal);
  return next(signum, handler);
}

int sigaction(int signum, const struct sigaction* action, struct sigaction* old) noexcept {
  if (action != nullptr) {
    if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
      Kernel::RefuseCall(object, "sigaction", SignalName(signum), EINVAL, kSignalsWhy);
      errno = EINVAL;
      return -1;
    }
  }
  GUARD_NEXT(sigaction);
  return next(signum, action, old);
}

int sigprocmask(int how, const sigset_t* set, sigset_t* old) noexcept {
  if (set != nullptr) {
    if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
      Kernel::RefuseCall(object, "sigprocmask", "", EINVAL, kSignalsWhy);
      errno = EINVAL;
      return -1;
    }
  }
  GUARD_NEXT(sigprocmask);
  return next(how, set, old);
}

int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) noexcept {
  if (set != nullptr) {
    if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
      Kernel::RefuseCall(object, "pthread_sigmask", "", EINVAL, kSignalsWhy);
      return EINVAL;
    }
  }
  GUARD_NEXT(pthread_sigmask);
  return next(how, set, old);
}

// Threads: an object's code runs on the kernel's thread alone. std::thread
// reaches pthread_create from the C++ library, so any caller but the host
// program counts while an image runs.
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kNotHostProgram)) {
    Kernel::RefuseCall(object, "pthread_create", "", EAGAIN, "an object has no threads of its own");
    return EAGAIN;
  }
  GUARD_NEXT(pthread_create);
  return next(thread, attributes, start, argument);
}

// Descriptors: an object may close and replace only those it opened, never
// the console, a recording or the kernel's own.
int close(int fd) {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
    if (!Kernel::ForgetDescriptor(object, fd)) {
      Kernel::RefuseCall(object, "close", std::to_string(fd), EBADF, "not a descriptor it opened");
      errno = EBADF;
      return -1;
    }
  }
  GUARD_NEXT(close);
  return next(fd);
}

namespace {
// dup2 and dup3 onto a descriptor the object did not open, and that is open.
bool RefusedTarget(KernelObject* object, const char* call, int oldfd, int newfd) {
  if (Kernel::OwnsDescriptor(object, newfd) || fcntl(newfd, F_GETFD) == -1) return false;
  Kernel::RefuseCall(object, call, std::to_string(oldfd) + ", " + std::to_string(newfd), EBADF,
                     "not a descriptor it opened");
  errno = EBADF;
  return true;
}
}  // namespace

int dup2(int oldfd, int newfd) noexcept {
  KernelObject* object = GUARD_CALLER(GuardScope::kImageCode);
  if (object != nullptr && RefusedTarget(object, "dup2", oldfd, newfd)) return -1;
  GUARD_NEXT(dup2);
  const int fd = next(oldfd, newfd);
  if (object != nullptr && fd >= 0) Kernel::NoteDescriptor(object, fd);
  return fd;
}

int dup3(int oldfd, int newfd, int flags) noexcept {
  KernelObject* object = GUARD_CALLER(GuardScope::kImageCode);
  if (object != nullptr && RefusedTarget(object, "dup3", oldfd, newfd)) return -1;
  GUARD_NEXT(dup3);
  const int fd = next(oldfd, newfd, flags);
  if (object != nullptr && fd >= 0) Kernel::NoteDescriptor(object, fd);
  return fd;
}

// The calls that give an object descriptors of its own.
int dup(int oldfd) noexcept {
  GUARD_NEXT(dup);
  const int fd = next(oldfd);
  if (fd >= 0) {
    if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
      Kernel::NoteDescriptor(object, fd);
    }
  }
  return fd;
}

namespace {
mode_t ModeArgument(int flags, va_list& rest) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(rest, unsigned)) : 0;
}
}  // namespace

#define GUARD_OPENED(fd)                                                 \
  do {                                                                   \
    if ((fd) >= 0) {                                                     \
      if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) { \
        Kernel::NoteDescriptor(object, fd);                              \
      }                                                                  \
    }                                                                    \
  } while (false)

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = ModeArgument(flags, rest);
  va_end(rest);
  GUARD_NEXT(open);
  const int fd = next(path, flags, mode);
  GUARD_OPENED(fd);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = ModeArgument(flags, rest);
  va_end(rest);
  GUARD_NEXT(open64);
  const int fd = next(path, flags, mode);
  GUARD_OPENED(fd);
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = ModeArgument(flags, rest);
  va_end(rest);
  GUARD_NEXT(openat);
  const int fd = next(dirfd, path, flags, mode);
  GUARD_OPENED(fd);
  return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = ModeArgument(flags, rest);
  va_end(rest);
  GUARD_NEXT(openat64);
  const int fd = next(dirfd, path, flags, mode);
  GUARD_OPENED(fd);
  return fd;
}

int creat(const char* path, mode_t mode) {
  GUARD_NEXT(creat);
  const int fd = next(path, mode);
  GUARD_OPENED(fd);
  return fd;
}

int socket(int domain, int type, int protocol) noexcept {
  GUARD_NEXT(socket);
  const int fd = next(domain, type, protocol);
  GUARD_OPENED(fd);
  return fd;
}

int accept(int listener, sockaddr* address, socklen_t* length) {
  GUARD_NEXT(accept);
  const int fd = next(listener, address, length);
  GUARD_OPENED(fd);
  return fd;
}

int accept4(int listener, sockaddr* address, socklen_t* length, int flags) {
  GUARD_NEXT(accept4);
  const int fd = next(listener, address, length, flags);
  GUARD_OPENED(fd);
  return fd;
}

int pipe(int fds[2]) noexcept {
  GUARD_NEXT(pipe);
  const int result = next(fds);
  if (result == 0) {
    GUARD_OPENED(fds[0]);
    GUARD_OPENED(fds[1]);
  }
  return result;
}

int pipe2(int fds[2], int flags) noexcept {
  GUARD_NEXT(pipe2);
  const int result = next(fds, flags);
  if (result == 0) {
    GUARD_OPENED(fds[0]);
    GUARD_OPENED(fds[1]);
  }
  return result;
}

int socketpair(int domain, int type, int protocol, int fds[2]) noexcept {
  GUARD_NEXT(socketpair);
  const int result = next(domain, type, protocol, fds);
  if (result == 0) {
    GUARD_OPENED(fds[0]);
    GUARD_OPENED(fds[1]);
  }
  return result;
}

// The process's place and rights: the host's recordings are opened by
// relative names, its limits are what the budget counts on.
int chdir(const char* path) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
    Kernel::RefuseCall(object, "chdir", "", EPERM, "the working folder is the host's");
    errno = EPERM;
    return -1;
  }
  GUARD_NEXT(chdir);
  return next(path);
}

int fchdir(int fd) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
    Kernel::RefuseCall(object, "fchdir", "", EPERM, "the working folder is the host's");
    errno = EPERM;
    return -1;
  }
  GUARD_NEXT(fchdir);
  return next(fd);
}

int setrlimit(__rlimit_resource_t resource, const struct rlimit* limit) noexcept {
  if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
    Kernel::RefuseCall(object, "setrlimit", "", EPERM, "the process's limits are the host's");
    errno = EPERM;
    return -1;
  }
  GUARD_NEXT(setrlimit);
  return next(resource, limit);
}

int prlimit(pid_t pid, enum __rlimit_resource resource, const struct rlimit* limit,
            struct rlimit* old) noexcept {
  if (limit != nullptr) {
    if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {
      Kernel::RefuseCall(object, "prlimit", "", EPERM, "the process's limits are the host's");
      errno = EPERM;
      return -1;
    }
  }
  GUARD_NEXT(prlimit);
  return next(pid, resource, limit, old);
}

}  // extern "C"

// The credentials: one definition each, all refused alike.
#define GUARD_CREDENTIAL(name, params, args)                                                    \
  extern "C" int name params noexcept {                                                         \
    if (KernelObject* object = GUARD_CALLER(GuardScope::kImageCode)) {                          \
      Kernel::RefuseCall(object, #name, "", EPERM, "the process's credentials are the host's"); \
      errno = EPERM;                                                                            \
      return -1;                                                                                \
    }                                                                                           \
    GUARD_NEXT(name);                                                                           \
    return next args;                                                                           \
  }

GUARD_CREDENTIAL(setuid, (uid_t uid), (uid))
GUARD_CREDENTIAL(setgid, (gid_t gid), (gid))
GUARD_CREDENTIAL(seteuid, (uid_t uid), (uid))
GUARD_CREDENTIAL(setegid, (gid_t gid), (gid))
GUARD_CREDENTIAL(setreuid, (uid_t ruid, uid_t euid), (ruid, euid))
GUARD_CREDENTIAL(setregid, (gid_t rgid, gid_t egid), (rgid, egid))
GUARD_CREDENTIAL(setresuid, (uid_t ruid, uid_t euid, uid_t suid), (ruid, euid, suid))
GUARD_CREDENTIAL(setresgid, (gid_t rgid, gid_t egid, gid_t sgid), (rgid, egid, sgid))
GUARD_CREDENTIAL(setgroups, (size_t size, const gid_t* list), (size, list))
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
