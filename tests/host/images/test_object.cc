// A test object image on the runtime: entries that exercise the kernel.
// TESTOBJ_NAME names it in what it prints.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "platform/std_streams.h"
#include "runtime/object_image.h"
#include "tests/host/images/shared_counter.h"
#include "tests/host/images/test_protocol.h"
#include "wire/kernel_calls.h"

#ifndef TESTOBJ_NAME
#error "TESTOBJ_NAME names the image"
#endif

class TestObject : public OObject {};

namespace {

// Packs the words and an optional tail into one stack buffer, so that the caller gets them as a
// single reply. Callers keep count * 4 + tailSize within the 512 bytes; the largest use here is
// EntryRead with 4 + 64 = 68.
void ReplyWords(const uint32_t* words, size_t count, const void* tail = nullptr,
                size_t tailSize = 0) {
  uint8_t reply[512];
  std::memcpy(reply, words, count * 4);
  // The check keeps the default null tail out of memcpy, which needs valid pointers even for a
  // length of 0.
  if (tailSize > 0) std::memcpy(reply + count * 4, tail, tailSize);
  VIZEZ::Reply(reply, static_cast<uint32_t>(count * 4 + tailSize));
}

uint32_t SizeOf(const void* message) {
  // The tests put the message size into word 0 of echo and sink messages.
  uint32_t size = 0;
  // memcpy reads the word without asking for any alignment of the message.
  std::memcpy(&size, message, sizeof size);
  // The cap of 256 is what lets EntryEcho use a fixed reply[256].
  return std::min<uint32_t>(size, 256);
}

}  // namespace

void EntryEcho(void* message) {
  const uint32_t n = SizeOf(message);
  uint8_t reply[256];
  const auto* bytes = static_cast<const uint8_t*>(message) + 4;
  // With n = 3, reply gets bytes 2, 1, 0. The unsigned n - 1 - i cannot wrap because i < n, and n
  // = 0 skips the loop, so the reply is empty.
  for (uint32_t i = 0; i < n; ++i) reply[i] = bytes[n - 1 - i];
  VIZEZ::Reply(reply, n);
  VIZEZ::ExitEntry();
}

void EntrySink(void* message) {
  const uint32_t n = SizeOf(message);
  const auto* bytes = static_cast<const uint8_t*>(message) + 4;
  static const char kHex[] = "0123456789abcdef";
  std::ostream& out = VIZEZ::StdOut();
  out << TESTOBJ_NAME << " got " << n << " bytes:";
  // High half of the byte first: 0x5A prints as " 5a".
  for (uint32_t i = 0; i < n; ++i) out << ' ' << kHex[bytes[i] >> 4] << kHex[bytes[i] & 15];
  out << '\n';
  VIZEZ::ExitEntry();
}

void EntryCount(void*) {
  const uint32_t words[2] = {BumpSharedCounter(), ApplicationObject().Oid()};
  ReplyWords(words, 2);
  VIZEZ::ExitEntry();
}

void EntryNoReply(void*) {
  VIZEZ::ExitEntry();
}

void EntryAbort(void*) {
  VIZEZ::Abort();
}

// Looks up the target by name, then passes the payload on in one of three ways. If the lookup
// fails, its code takes the place of the call or send status and no message goes out.
void EntryRelay(void* message) {
  testobj::RelayRequest request;
  std::memcpy(&request, message, sizeof request);
  // Ends the name inside its field whatever the sender wrote, so at most 31 characters count.
  request.target[sizeof request.target - 1] = 0;
  const uint32_t size = std::min<uint32_t>(request.size, sizeof request.payload);
  OID target = kNoOID;
  const int32_t found = VIZEZ::FindObject(request.target, &target);
  uint8_t reply[256];
  // The preset makes untouched bytes visible: after an 8-byte reply from the target, the 16 bytes
  // passed back are those 8 followed by eight 0xEE.
  std::memset(reply, 0xEE, sizeof reply);
  if (request.op == testobj::kRelayCall) {
    const int32_t status = found != 0 ? found
                                      : VIZEZ::Call(target, request.selector, request.payload, size,
                                                    reply, sizeof reply);
    // The caller's buffer was preset: a reply of n bytes leaves the rest.
    const uint32_t words[1] = {static_cast<uint32_t>(status)};
    // On success the answer is 20 bytes whatever the target's reply length was; on failure it is
    // the status alone.
    ReplyWords(words, 1, reply, status == 0 ? 16 : 0);
  } else if (request.op == testobj::kRelaySend) {
    const int32_t status =
        found != 0 ? found : VIZEZ::Send(target, request.selector, request.payload, size);
    const uint32_t words[1] = {static_cast<uint32_t>(status)};
    ReplyWords(words, 1);
  } else {
    // Set to known values because the oid and selector go into the answer even when no send took
    // place.
    ServiceEntry entry{kNoOID, 0};
    const int32_t sent = found != 0 ? found
                                    : VIZEZ::SendWithReplyEntry(target, request.selector,
                                                                request.payload, size, &entry);
    uint8_t record[8] = {};
    const uint32_t inRecord[4] = {15, 0, entry.oid, static_cast<uint32_t>(entry.selector)};
    // Waits only if the send went through; otherwise 1 is reported as the receive status and no
    // reply bytes are added.
    const int32_t received =
        sent != 0 ? 1 : VIZEZ::ReceiveReply(entry.oid, entry.selector, reply, 20, record, inRecord);
    const uint32_t words[4] = {static_cast<uint32_t>(sent), static_cast<uint32_t>(received),
                               entry.oid, static_cast<uint32_t>(entry.selector)};
    ReplyWords(words, 4, reply, received == 0 ? 16 : 0);
  }
  VIZEZ::ExitEntry();
}

void EntryRegion(void* message) {
  testobj::RegionRequest request;
  std::memcpy(&request, message, sizeof request);
  if (request.op == testobj::kRegionNew) {
    uint32_t id = 0;
    void* address = nullptr;
    int32_t status = VIZEZ::NewSharedMemoryRegion(request.a, &id, &address);
    if (status == 0) {
      auto* bytes = static_cast<uint8_t*>(address);
      // The cast keeps the low 8 bits: byte 36 is 253, and byte 37 is 260 - 256 = 4.
      for (uint32_t i = 0; i < request.a; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
      // A refusal here replaces the 0 from the creation, so word 0 reports the first step that
      // failed, while the id and address are still sent.
      if (request.b != 0) status = VIZEZ::AllowToAttachMemoryRegion(id, request.b);
    }
    const auto at = reinterpret_cast<uintptr_t>(address);
    // The address is sent in two halves because a word holds 32 bits.
    const uint32_t words[4] = {static_cast<uint32_t>(status), id, static_cast<uint32_t>(at),
                               static_cast<uint32_t>(at >> 32)};
    ReplyWords(words, 4);
  } else if (request.op == testobj::kRegionAttach) {
    void* address = nullptr;
    const int32_t status = VIZEZ::AttachMemoryRegion(request.a, &address);
    const auto at = reinterpret_cast<uintptr_t>(address);
    const uint32_t words[3] = {static_cast<uint32_t>(status), static_cast<uint32_t>(at),
                               static_cast<uint32_t>(at >> 32)};
    // The tail is read straight from the attached memory, so its size must be 0 when the attach
    // failed.
    ReplyWords(words, 3, address, status == 0 ? 16 : 0);
  } else {
    const int32_t status = request.op == testobj::kRegionDetach
                               ? VIZEZ::DetachMemoryRegion(request.a)
                               : VIZEZ::DeleteSharedMemoryRegion(request.a);
    const uint32_t words[1] = {static_cast<uint32_t>(status)};
    ReplyWords(words, 1);
  }
  VIZEZ::ExitEntry();
}

void EntryRead(void* message) {
  // A second, tighter cap on top of the 256 in SizeOf, to match bytes[64].
  const uint32_t n = std::min<uint32_t>(SizeOf(message), 64);
  char bytes[64];
  const int32_t result = VIZEZ::ConsoleRead(bytes, n);
  const uint32_t words[1] = {static_cast<uint32_t>(result)};
  // Only a positive result is a byte count; for 0 or an error code the reply is the result word
  // alone.
  ReplyWords(words, 1, bytes, result > 0 ? static_cast<size_t>(result) : 0);
  VIZEZ::ExitEntry();
}

void EntryTick(void*) {
  VIZEZ::StdOut() << TESTOBJ_NAME << " tick " << VIZEZ::ClockMicros() << '\n';
  VIZEZ::ExitEntry();
}

// Ties each selector to its entry; a selector added to the protocol header needs a row here to be
// reachable.
VIZEZ_OBJECT_IMAGE(TestObject, {testobj::kEcho, &EntryEcho}, {testobj::kSink, &EntrySink},
                   {testobj::kCount, &EntryCount}, {testobj::kNoReply, &EntryNoReply},
                   {testobj::kAbort, &EntryAbort}, {testobj::kRelay, &EntryRelay},
                   {testobj::kRegion, &EntryRegion}, {testobj::kRead, &EntryRead},
                   {testobj::kTick, &EntryTick});
