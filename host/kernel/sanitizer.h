// VIZEZ_ASAN is defined when this build runs under AddressSanitizer: GCC and
// clang say so in different ways, and the contexts, the scheduler and the
// stack sizes all need to know.
#ifndef HOST_KERNEL_SANITIZER_H_
#define HOST_KERNEL_SANITIZER_H_

#if defined(__SANITIZE_ADDRESS__)
#define VIZEZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VIZEZ_ASAN 1
#endif
#endif

#endif  // HOST_KERNEL_SANITIZER_H_
