// Static construction order of an object image.
//
// An image is built by static construction before its prologue registers the
// entry table. The order matters: every proxy must exist before the
// application object, and the shared-memory allocator before the region pool
// that draws on it. Lower numbers are constructed first; the application
// object and the entry table carry no priority and so come last, in that
// order within the image's own unit (VIZEZ_OBJECT_IMAGE, runtime/object_image.h).
// StartupGuard, objectManager and serviceManager are in runtime/object.cc.
#ifndef PLATFORM_INIT_ORDER_H_
#define PLATFORM_INIT_ORDER_H_

#define VIZEZ_INIT_STARTUP_GUARD 101
#define VIZEZ_INIT_OBJECT_MANAGER 201
#define VIZEZ_INIT_SERVICE_MANAGER 202
#define VIZEZ_INIT_PROXIES 210
#define VIZEZ_INIT_COMM_ALLOCATOR 301
#define VIZEZ_INIT_COMM_REGION_POOL 302
#define VIZEZ_INIT_COMM_STATICS 310

// Usage: `Type name VIZEZ_INIT(VIZEZ_INIT_SERVICE_MANAGER);`
#define VIZEZ_INIT(priority) __attribute__((init_priority(priority)))

#endif  // PLATFORM_INIT_ORDER_H_
