// A global in a static library that both test images link: each image has
// its own copy.
#ifndef TESTS_HOST_IMAGES_SHARED_COUNTER_H_
#define TESTS_HOST_IMAGES_SHARED_COUNTER_H_

#include <cstdint>

uint32_t BumpSharedCounter();

#endif  // TESTS_HOST_IMAGES_SHARED_COUNTER_H_
