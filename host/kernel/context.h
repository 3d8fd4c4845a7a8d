// A stackful execution context: every object runs its entries on one.
//
// Switching is a small routine of our own (callee-saved registers and the
// stack pointer, no system call); creating a context lays out its first frame
// by hand. Every switch is announced to AddressSanitizer, which otherwise
// takes the other stack for a stack overflow.
#ifndef HOST_KERNEL_CONTEXT_H_
#define HOST_KERNEL_CONTEXT_H_

#include <cstddef>

#include "host/kernel/sanitizer.h"

// Without the sanitizer the switch needs no bookkeeping around it, and
// inlining the call to it spares a return on the resumed side.
#if defined(__x86_64__) && !defined(VIZEZ_HOST_UCONTEXT_SWITCH) && !defined(VIZEZ_ASAN)
#define HOST_CONTEXT_INLINE_SWITCH 1
// The switch routine (context.cc): saves the callee-saved registers and the
// SSE control word on the running stack, stores the stack pointer in
// *saveSp, and restores the same from loadSp.
extern "C" void vizez_host_switch(void** saveSp, void* loadSp);
#endif

namespace host {

class Context {
 public:
  using Function = void (*)(void* argument);

  // The thread's own context (the kernel's): no stack of its own.
  Context();
  // A context with a stack of its own of at least stackSize bytes, above
  // kGuardSize bytes that no access may touch. Until Reset it cannot be
  // switched to.
  explicit Context(size_t stackSize);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // False when the stack could not be mapped.
  bool Valid() const { return main_ || stack_ != nullptr; }

  // Makes the next switch to this context start function(argument) on an
  // empty stack. Frames the context still had are abandoned without running
  // anything in them, as the robot's kernel abandons an entry that ended.
  // function must never return; it leaves by switching away.
  void Reset(Function function, void* argument);

  // Suspends `from`, which must be the running context, and runs `to`;
  // returns when something switches back to `from`.
#ifdef HOST_CONTEXT_INLINE_SWITCH
  static void Switch(Context& from, Context& to) {
    vizez_host_switch(&from.sp_, to.sp_);
  }
#else
  static void Switch(Context& from, Context& to);
#endif
  // Leaves `from` for good: it is not resumed again before its next Reset.
  [[noreturn]] static void SwitchAbandoning(Context& from, Context& to);

  // Where the stack lies (null for the thread's own context).
  const void* StackBottom() const {
    return stackBottom_;
  }
  size_t StackSize() const {
    return stackSize_;
  }
  // Whether address lies in the guard below the stack: an access there is
  // a stack overflow. Async-signal-safe.
  bool InGuard(const void* address) const {
    const char* a = static_cast<const char*>(address);
    return stack_ != nullptr && a >= static_cast<const char*>(stack_) &&
           a < static_cast<const char*>(stackBottom_);
  }
  // Several pages, so that a frame larger than one page that skips the
  // first still lands in the guard.
  static constexpr size_t kGuardSize = 64 * 1024;

 private:
  static void Start(Context* context);
  // The sanitizer's bookkeeping around a switch (nothing without it).
  static void BeforeSwitch(Context& from, Context& to, bool abandoning);
  static void AfterSwitch(Context& from);
  friend void ContextStartThunk(Context* context);

  bool main_ = false;
  void* sp_ = nullptr;     // saved stack pointer while suspended
  void* stack_ = nullptr;  // the mapping, the guard included
  size_t mapSize_ = 0;
  void* stackBottom_ = nullptr;  // lowest usable byte
  size_t stackSize_ = 0;
  size_t topOffset_ = 0;
  Function function_ = nullptr;
  void* argument_ = nullptr;
  // AddressSanitizer's bookkeeping: the fake stack of a suspended context and,
  // for the thread's own context, the stack bounds it reports.
  void* fakeStack_ = nullptr;
  const void* asanBottom_ = nullptr;
  size_t asanSize_ = 0;
  char* abandonedAt_ = nullptr;  // how deep the stack was when last abandoned
  void* ucontext_ = nullptr;     // only for the portable fallback
};

}  // namespace host

#endif  // HOST_KERNEL_CONTEXT_H_
