// In-object delivery: a message to an entry of this same object, made while
// the object is busy in another entry and so cannot receive it through the
// kernel. The entry runs as a nested call; its handler answers with
// ReplyToSelf, which parks a copy of the reply in a box that the sender
// collects afterwards.
#ifndef OBJECTCOMM_SELF_DELIVERY_H_
#define OBJECTCOMM_SELF_DELIVERY_H_

#include <cstdint>
#include <list>

#include "wire/types.h"

enum class SelfCallState : uint32_t {
  kWaiting = 0,  // no reply yet
  kReplied = 1,
  kAbandoned = 2,  // the sender gave the box up before the reply came
  kFailed = 3,     // the copy of the reply could not be made
};

// One in-object delivery in progress, made on the heap by SendToSelf.
struct SelfCallBox {
  void* reply = nullptr;  // heap copy of the reply; null while none or when it was empty
  uint32_t size = 0;      // bytes in the copy
  SelfCallState state = SelfCallState::kWaiting;
};

// Every box from SendToSelf until it is freed. New boxes go to the back; a
// box that receives its reply moves to the front, so the back is always the
// newest delivery still waiting: nested deliveries are answered innermost
// first.
extern std::list<SelfCallBox*> pendingSelfCalls;

// Runs this object's entry for selector with message (null when size is 0)
// and reports in *box the box that holds the reply.
//   0  replied; the box waits in pendingSelfCalls for ReceiveFromSelf
//   5  box is null; nothing is called
//   16 the object has no entry for selector; *box is null
//   19 the handler returned without replying; the box is freed, *box is null
OStatus SendToSelf(Selector selector, const void* message, uint32_t size, SelfCallBox** box);

// The reply of a handler reached by SendToSelf, in place of Reply.
//   0  the reply is parked (a copy; none for size 0)
//   2  the newest list element holds no box, the box's state is unknown, or
//      reply is null with a size
//   6  no memory for the copy; the box becomes Failed
//   18 the sender had abandoned the box; the box is freed
//   19 nothing waits for a reply (list empty, or its newest box answered)
OStatus ReplyToSelf(const void* reply, uint32_t size);

// Copies the reply out of box into buffer and frees the box; replySize, when
// not null, receives the reply's size. With bufferSize 0 nothing is copied.
//   0  done; the box is freed
//   2  the box's state is unknown
//   18 the box is unknown or abandoned
//   23 the reply could not be kept; the box is freed
//   24 bufferSize is not 0 and smaller than the reply; the box is kept
//   28 no reply yet
OStatus ReceiveFromSelf(SelfCallBox* box, void* buffer, uint32_t bufferSize, uint32_t* replySize);

// Gives a box up: a replied or failed box is freed, a waiting one is marked
// Abandoned and freed when its reply comes.
//   0  done
//   2  the box's state is unknown
//   18 the box is unknown or already abandoned
OStatus DiscardSelfReply(SelfCallBox* box);

// SendToSelf, then ReceiveFromSelf into buffer; a buffer that is too small
// (24) discards the reply. The result is that of the last of the two that ran.
OStatus CallSelf(Selector selector, const void* message, uint32_t size, void* buffer,
                 uint32_t bufferSize);

#endif  // OBJECTCOMM_SELF_DELIVERY_H_
