/*
 * Turns a numeric kernel status into a fixed English phrase for diagnostic text, through a single
 * switch that keeps no state.
 */
#include "host/kernel/status.h"

namespace host {

// The result is a string literal: it stays valid for the whole run, and the caller must not free
// it.
const char* KernelStatusName(int32_t status) {
  switch (status) {
    case kOk:
      return "ok";
    case kErrUnknownRequest:
      return "unknown request";
    case kErrBadArgument:
      return "bad argument";
    case kErrUnknownObject:
      return "unknown object";
    case kErrUnknownSelector:
      return "unknown selector";
    case kErrMessageTooLarge:
      return "message too large";
    case kErrReplyBufferTooSmall:
      return "reply buffer too small";
    case kErrReplyTooLarge:
      return "reply too large";
    case kErrNoReply:
      return "no reply";
    case kErrObjectDead:
      return "object dead";
    case kErrNothingToReply:
      return "nothing to reply to";
    case kErrNotFound:
      return "not found";
    case kErrUnknownRegion:
      return "unknown region";
    case kErrNotPermitted:
      return "not permitted";
    case kErrNoMemory:
      return "no memory";
    case kErrDeadlock:
      return "deadlock";
    case kErrWrongContext:
      return "wrong context";
    case kErrLimit:
      return "limit reached";
    case kErrNotAttached:
      return "not attached";
    case kErrWouldBlock:
      return "would block in a non-blocking entry";
  }
  // Any number without a case above ends here; a newly added status does too until it gets its own
  // case.
  return "unknown status";
}

}  // namespace host
