// The entry functions of rows 0 to 3 and what the application's entries need.
#ifndef RUNTIME_ENTRIES_H_
#define RUNTIME_ENTRIES_H_

#include "runtime/object.h"
#include "wire/kernel_calls.h"

// Each builds a LifecycleEvent from the delivered LifecycleMessage, runs the
// matching dispatcher of the application object and ends with ExitEntry.
void EntryInit(void* message);
void EntryStart(void* message);
void EntryStop(void* message);
void EntryDestroy(void* message);

// The image's one application object, as the runtime sees it. Defined by
// VIZEZ_OBJECT_IMAGE (runtime/object_image.h).
OObject& ApplicationObject();

// The application's entries (rows 4 and up) forward to handlers that OnInit
// creates. Nobody knows those entries before OnInit has registered them, but
// should a message still arrive earlier, it is dropped: the entry ends at once
// without a reply, so a Call to it fails in the caller with a kernel error
// instead of the object crashing.
//   HandlerOrEndEntry(applicationObject.observers[0]).ConnectHandler(message, 0);
template <typename Handler>
Handler& HandlerOrEndEntry(Handler* handler) {
  if (handler == nullptr) VIZEZ::ExitEntry();
  return *handler;
}

#endif  // RUNTIME_ENTRIES_H_
