// The switch uses no _longjmp, so _FORTIFY_SOURCE can stay as the build has it.
#include "host/kernel/context.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef VIZEZ_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

#if !defined(__x86_64__) || defined(VIZEZ_HOST_UCONTEXT_SWITCH)
#define HOST_UCONTEXT 1
#include <ucontext.h>
#endif

namespace host {

void ContextStartThunk(Context* context) {
  Context::Start(context);
}

}  // namespace host

#ifndef HOST_UCONTEXT
// vizez_host_switch(void** saveSp, void* loadSp): saves the callee-saved
// registers and the SSE control word on the running stack, stores the stack
// pointer in *saveSp, and restores the same from loadSp. The x87 control
// word is left alone: nothing on this host computes with the x87 unit, and
// saving it costs more than the rest of the switch. context.h declares it
// where the switch is inlined.
#ifndef HOST_CONTEXT_INLINE_SWITCH
extern "C" void vizez_host_switch(void** saveSp, void* loadSp);
#endif
// First frame of a new context: r12 holds the Context, r13 the start routine.
extern "C" void vizez_host_context_thunk();

asm(R"(
  .text
  .globl vizez_host_switch
  .hidden vizez_host_switch
  .type vizez_host_switch,@function
  .p2align 4
vizez_host_switch:
  .cfi_startproc
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  /* Not ret: the return stack predicts the other stack's callers, while an
     indirect jump is predicted from this jump's own history. */
  popq %rdx
  jmpq *%rdx
  .cfi_endproc
  .size vizez_host_switch,.-vizez_host_switch

  .globl vizez_host_context_thunk
  .hidden vizez_host_context_thunk
  .type vizez_host_context_thunk,@function
  .p2align 4
vizez_host_context_thunk:
  .cfi_startproc
  .cfi_undefined rip
  movq %r12, %rdi
  callq *%r13
  ud2
  .cfi_endproc
  .size vizez_host_context_thunk,.-vizez_host_context_thunk
)");
#endif

namespace host {
namespace {

// The context being left by the switch in progress: the one that arrives
// reads it to record the bounds AddressSanitizer reports for it.
[[maybe_unused]] Context* gLeaving = nullptr;

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

Context::Context() : main_(true) {}

void Context::BeforeSwitch([[maybe_unused]] Context& from, [[maybe_unused]] Context& to,
                           [[maybe_unused]] bool abandoning) {
#ifdef VIZEZ_ASAN
  gLeaving = &from;
  const void* bottom = to.main_ ? to.asanBottom_ : to.stackBottom_;
  const size_t size = to.main_ ? to.asanSize_ : to.stackSize_;
  // A null save slot tells AddressSanitizer that the frames are gone.
  __sanitizer_start_switch_fiber(abandoning ? nullptr : &from.fakeStack_, bottom, size);
#endif
}

void Context::AfterSwitch([[maybe_unused]] Context& from) {
#ifdef VIZEZ_ASAN
  // gLeaving is the context that switched back to this one.
  __sanitizer_finish_switch_fiber(from.fakeStack_, &gLeaving->asanBottom_, &gLeaving->asanSize_);
#endif
}

Context::Context(size_t stackSize) {
  const size_t page = PageSize();
  stackSize_ = (stackSize + page - 1) / page * page;
  const size_t guard = (kGuardSize + page - 1) / page * page;
  mapSize_ = stackSize_ + guard;
  void* map = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) {
    stackSize_ = mapSize_ = 0;
    return;
  }
  // The lowest pages catch an overflowing stack.
  mprotect(map, guard, PROT_NONE);
  stack_ = map;
  stackBottom_ = static_cast<char*>(map) + guard;
  // Stacks that all start at the same offset in a page make the locals of
  // two objects alias in the caches; each starts lower than the one before
  // by 17 cache lines, wrapping within a page.
  constexpr unsigned kTopOffsetStep = 17 * 64;
  constexpr unsigned kTopOffsetSpan = 4096;
  static unsigned made = 0;
  topOffset_ = (made++ * kTopOffsetStep) % kTopOffsetSpan;
#ifdef VIZEZ_ASAN
  // Frames that an ended entry abandoned still hold the only pointers to
  // what they allocated; leak checking should see them as the object does.
  __lsan_register_root_region(stackBottom_, stackSize_);
#endif
#ifdef HOST_UCONTEXT
  ucontext_ = new ucontext_t;
#endif
}

Context::~Context() {
  if (stack_ != nullptr) {
#ifdef VIZEZ_ASAN
    __lsan_unregister_root_region(stackBottom_, stackSize_);
    __asan_unpoison_memory_region(stackBottom_, stackSize_);
#endif
    munmap(stack_, mapSize_);
  }
#ifdef HOST_UCONTEXT
  delete static_cast<ucontext_t*>(ucontext_);
#endif
}

void Context::Start(Context* context) {
#ifdef VIZEZ_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &gLeaving->asanBottom_, &gLeaving->asanSize_);
#endif
  context->function_(context->argument_);
  // A start routine leaves by switching away; coming back here would run off
  // the end of the first frame.
  std::fputs("host kernel: a context's start routine returned\n", stderr);
  std::abort();
}

#ifndef HOST_UCONTEXT

void Context::Reset(Function function, void* argument) {
  function_ = function;
  argument_ = argument;
#ifdef VIZEZ_ASAN
  // The abandoned frames' redzones would otherwise stay poisoned under the
  // new frames. They lie between where the context was left and its top.
  char* const end = static_cast<char*>(stackBottom_) + stackSize_;
  if (abandonedAt_ != nullptr && abandonedAt_ > stackBottom_ && abandonedAt_ < end) {
    char* low = std::max(static_cast<char*>(stackBottom_), abandonedAt_ - 4096);
    __asan_unpoison_memory_region(low, static_cast<size_t>(end - low));
  } else {
    __asan_unpoison_memory_region(stackBottom_, stackSize_);
  }
  abandonedAt_ = nullptr;
#endif
  // The first frame as vizez_host_switch pops it: the control word, r15..r12,
  // rbx, rbp, then the return address into the thunk. The stack pointer after
  // that return is 16-byte aligned, as the thunk's call needs.
  const uintptr_t top =
      (reinterpret_cast<uintptr_t>(stackBottom_) + stackSize_ - topOffset_) & ~uintptr_t{15};
  auto* frame = reinterpret_cast<uint64_t*>(top - 80);
  frame[0] = 0x1F80;  // MXCSR: all exceptions masked, round to nearest
#ifdef VIZEZ_ASAN
  // The sanitizer learns of the arrival first.
  frame[3] = reinterpret_cast<uint64_t>(&ContextStartThunk);  // r13: what the thunk calls
  frame[4] = reinterpret_cast<uint64_t>(this);                // r12: its argument
#else
  frame[3] = reinterpret_cast<uint64_t>(function);
  frame[4] = reinterpret_cast<uint64_t>(argument);
#endif
  frame[6] = 0;  // rbp: the end of the frame chain for debuggers
  frame[7] = reinterpret_cast<uint64_t>(&vizez_host_context_thunk);
  frame[8] = 0;
  sp_ = frame;
}

#ifndef HOST_CONTEXT_INLINE_SWITCH
__attribute__((noinline)) void Context::Switch(Context& from, Context& to) {
  BeforeSwitch(from, to, /*abandoning=*/false);
  vizez_host_switch(&from.sp_, to.sp_);
  AfterSwitch(from);
}
#endif

__attribute__((noinline)) void Context::SwitchAbandoning(Context& from, Context& to) {
  // The frame address is on the real stack, never on a fake one.
  from.abandonedAt_ = static_cast<char*>(__builtin_frame_address(0));
  BeforeSwitch(from, to, /*abandoning=*/true);
  vizez_host_switch(&from.sp_, to.sp_);
  std::fputs("host kernel: an abandoned context was resumed\n", stderr);
  std::abort();
}

#else  // HOST_UCONTEXT: the portable, slower fallback for other machines.

namespace {
Context* gStarting = nullptr;
void UcontextStart() {
  ContextStartThunk(gStarting);
}
}  // namespace

void Context::Reset(Function function, void* argument) {
  function_ = function;
  argument_ = argument;
#ifdef VIZEZ_ASAN
  __asan_unpoison_memory_region(stackBottom_, stackSize_);
#endif
  auto* uc = static_cast<ucontext_t*>(ucontext_);
  getcontext(uc);
  uc->uc_stack.ss_sp = stackBottom_;
  uc->uc_stack.ss_size = stackSize_;
  uc->uc_link = nullptr;
  makecontext(uc, &UcontextStart, 0);
}

__attribute__((noinline)) void Context::Switch(Context& from, Context& to) {
  if (from.ucontext_ == nullptr) from.ucontext_ = new ucontext_t;
  BeforeSwitch(from, to, /*abandoning=*/false);
  gStarting = &to;
  swapcontext(static_cast<ucontext_t*>(from.ucontext_), static_cast<ucontext_t*>(to.ucontext_));
  AfterSwitch(from);
}

__attribute__((noinline)) void Context::SwitchAbandoning(Context& from, Context& to) {
  if (from.ucontext_ == nullptr) from.ucontext_ = new ucontext_t;
  BeforeSwitch(from, to, /*abandoning=*/true);
  gStarting = &to;
  swapcontext(static_cast<ucontext_t*>(from.ucontext_), static_cast<ucontext_t*>(to.ucontext_));
  std::abort();
}

#endif

}  // namespace host
