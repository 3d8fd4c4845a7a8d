// The kernel's side of the C library guard (host/guard/libc_guard.cc): who
// made a guarded call, and what becomes of it.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host/kernel/kernel.h"

namespace host {
namespace {

// The host program's base address, to tell its calls from a library's.
const void* HostProgramBase() {
  // Worked out once, on the first call: the module that holds Kernel::Active is the one this code
  // is linked into, and its load base identifies it.
  static const void* base = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&Kernel::Active), &info) != 0 ? info.dli_fbase : nullptr;
  }();
  return base;
}

bool InHostProgram(uintptr_t pc) {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_fbase == HostProgramBase();
}

}  // namespace

// Returns the object to answer for the call, or null when none does. If an image calls a library
// that makes the guarded call, the return address lies in the library: kNotHostProgram still
// charges the image, while any other scope gives null.
KernelObject* Kernel::GuardedCaller(uintptr_t returnAddress, GuardScope scope) {
  Kernel* kernel = Active();
  if (kernel == nullptr || !pthread_equal(pthread_self(), kernel->thread_)) return nullptr;
  KernelObject* object = kernel->current_;
  if (object == nullptr || object->kind != ObjectKind::kImage ||
      object->state == ObjectState::kDead) {
    return nullptr;
  }
  if (InImageCode(object, returnAddress)) return object;
  if (scope == GuardScope::kNotHostProgram && !InHostProgram(returnAddress)) return object;
  return nullptr;
}

void Kernel::DieOfCall(KernelObject* object, const char* function, int status) {
  Kernel* kernel = Active();
  if (!kernel->onContext_) kernel->FatalOffContext(object, (std::string(function) + "()").c_str());
  // Set before the switch, because DieOfFault does not come back here; TakeFault reads it on the
  // kernel context to word the report.
  kernel->fault_.function = function;
  kernel->DieOfFault(object, FaultKind::kCall, status);
}

void Kernel::RefuseCall(KernelObject* object, const char* function, const std::string& arguments,
                        int error, const char* why) {
  std::vector<std::string>& refused = object->refusedCalls;
  // One report per function name and object: a second refused call is silent even with other
  // arguments.
  if (std::find(refused.begin(), refused.end(), function) != refused.end()) return;
  refused.emplace_back(function);
  Kernel* kernel = Active();
  const char* name = strerrorname_np(error);
  kernel->Diagnose("kernel: " + kernel->Describe(object) + " called " + function + "(" + arguments +
                   ") in " + kernel->WhereItRuns(object) + ": refused (" +
                   (name != nullptr ? name : "?") + "): " + why + "\n");
}

void Kernel::NoteDescriptor(KernelObject* object, int fd) {
  // Each number is kept once, since Bury closes every entry and a second close could hit a
  // descriptor opened in between.
  if (!OwnsDescriptor(object, fd)) object->descriptors.push_back(fd);
}

bool Kernel::OwnsDescriptor(const KernelObject* object, int fd) {
  const std::vector<int>& own = object->descriptors;
  return std::find(own.begin(), own.end(), fd) != own.end();
}

// Once forgotten, the descriptor is no longer closed by Bury. False means that it was not in the
// object's list.
bool Kernel::ForgetDescriptor(KernelObject* object, int fd) {
  std::vector<int>& own = object->descriptors;
  const auto at = std::find(own.begin(), own.end(), fd);
  if (at == own.end()) return false;
  own.erase(at);
  return true;
}

}  // namespace host
