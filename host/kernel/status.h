// The kernel's error statuses: every gate slot and direct request answers with
// 0 or one of these. They are negative so that an object can tell them from
// the positive statuses its peers put into replies.
#ifndef HOST_KERNEL_STATUS_H_
#define HOST_KERNEL_STATUS_H_

#include <cstdint>

namespace host {

enum KernelStatus : int32_t {
  kOk = 0,
  // The slot is not offered (the object's call layer answers -1 itself when
  // the gate has no function in a slot; the kernel uses the same number for
  // a request class or function it does not know).
  kErrUnknownRequest = -1,
  // A null pointer where an address is needed, a value that does not fit 32
  // bits, a mode or constant other than the ones the call takes, a size of 0
  // where one is needed, an entry table that does not end where its count says.
  kErrBadArgument = -2,
  kErrUnknownObject = -3,    // no object with that OID
  kErrUnknownSelector = -4,  // the object has no entry for that selector
  kErrMessageTooLarge = -5,  // over kMaxMessageSize
  // The reply did not fit the caller's reply buffer: Call (or ReceiveReply)
  // fails with it, and the Reply that made it fails with kErrReplyTooLarge.
  kErrReplyBufferTooSmall = -6,
  kErrReplyTooLarge = -7,
  kErrNoReply = -8,          // the callee's entry ended without replying
  kErrObjectDead = -9,       // the peer died, before or while handling the message
  kErrNothingToReply = -10,  // the running entry was not started by a Call or a
                             // SendWithReplyEntry, or it has replied already
  kErrNotFound = -11,        // FindObject: no live object of that name
  kErrUnknownRegion = -12,   // no such region (or it was deleted)
  kErrNotPermitted = -13,    // the region is not the caller's, or not allowed yet;
                             // the reply entry is not the caller's; a lifecycle
                             // selector (0 to 3) or another client's private
                             // entry
  kErrNoMemory = -14,        // the host could not map memory or make a memory file
  kErrDeadlock = -15,        // the wait would close a cycle (a Call to oneself)
  kErrWrongContext = -16,    // a waiting call where the object cannot wait: during
                             // its static construction, prologue or teardown, or
                             // from no object
  kErrLimit = -17,           // too many queued messages, regions, timers or reply entries
  kErrNotAttached = -18,     // DetachMemoryRegion of a region the caller has not attached
  kErrWouldBlock = -19,      // a waiting request (Call, ReceiveReply, a console read)
                             // from a native entry declared non-blocking
};

const char* KernelStatusName(int32_t status);

}  // namespace host

#endif  // HOST_KERNEL_STATUS_H_
