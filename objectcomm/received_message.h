// A message as its handler was given it: only the bytes that its sender sent
// are read, so a handler stays inside them on any kernel, including one that
// does not zero-fill its deliveries.
#ifndef OBJECTCOMM_RECEIVED_MESSAGE_H_
#define OBJECTCOMM_RECEIVED_MESSAGE_H_

#include <cstdint>

class ReceivedMessage {
 public:
  // message: what the entry was given. Its size is what the kernel tells for
  // the running entry's delivery; for any other buffer (an in-object call, a
  // kernel that does not tell) it is unknown and the record is taken whole.
  explicit ReceivedMessage(const void* message);

  // The record code, or 0 when fewer than 4 bytes were received: a message
  // cut inside its first word has no code.
  uint32_t Code() const;
  // The bytes of a record of `whole` bytes that were received: whole itself
  // when the size is unknown.
  uint32_t ReceivedOf(uint32_t whole) const { return sizeKnown_ && size_ < whole ? size_ : whole; }
  // Zero-fills `whole` bytes at record and copies into them the received
  // bytes, at most whole: fields past what was sent read as 0, as they would
  // in a zero-filled delivery. A message of 1 to 3 bytes copies nothing, so
  // its record code reads 0, as Code() says.
  void CopyTo(void* record, uint32_t whole) const;

 private:
  const void* message_;
  bool sizeKnown_ = false;
  uint32_t size_ = 0;
};

#endif  // OBJECTCOMM_RECEIVED_MESSAGE_H_
