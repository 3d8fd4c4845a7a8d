/*
 * Turns each lifecycle message into an event on the entry's stack, has the application object
 * answer it, and only then ends the entry through ExitEntry.
 */
#include "runtime/entries.h"

void EntryInit(void* message) {
  ApplicationObject().HandleInit(LifecycleEvent::FromMessage(message));
  VIZEZ::ExitEntry();
}

void EntryStart(void* message) {
  ApplicationObject().HandleStart(LifecycleEvent::FromMessage(message));
  VIZEZ::ExitEntry();
}

void EntryStop(void* message) {
  ApplicationObject().HandleStop(LifecycleEvent::FromMessage(message));
  VIZEZ::ExitEntry();
}

void EntryDestroy(void* message) {
  ApplicationObject().HandleDestroy(LifecycleEvent::FromMessage(message));
  VIZEZ::ExitEntry();
}
