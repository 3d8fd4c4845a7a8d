// Feeds the kernel random gate calls, direct requests and messages made by
// two test objects, which read what to do from the fuzz input whenever an
// entry of theirs runs. Pointers handed to the kernel always point into the
// objects' own buffers, which are larger than anything the kernel accepts:
// what is fuzzed is every value the kernel must check, not the object's
// own memory safety.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "host/kernel/kernel.h"
#include "host/kernel/native_object.h"
#include "tests/fuzz/fuzz_input.h"
#include "wire/kernel_gate.h"

namespace {

using fuzzing::Input;

// Bigger than the console limit by 4096, so a length can exceed what the kernel takes and still
// lie inside the buffer.
constexpr size_t kBuffer = host::kMaxConsoleWrite + 4096;
constexpr int kObjects = 2;
constexpr int kMaxOpsPerEntry = 24;

const VizezKernelGate& Gate() {
  return *VizezKernelGateTable();
}

uintptr_t P(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

class FuzzObject;
// Shared by both objects, so they draw from one input in the order the kernel runs them. The
// pointers own nothing: the kernel owns the objects, and both slots must be filled before the
// first entry runs, as PickOid dereferences them.
struct World {
  Input* input = nullptr;
  FuzzObject* objects[kObjects] = {};
};

class FuzzObject : public host::NativeObject {
 public:
  FuzzObject(const char* name, World& world) : NativeObject(name), world_(world) {
    // All four selectors run the same interpreter, so what an entry does depends on the input and
    // not on the selector. The handlers capture this, so the object must stay at its address.
    for (Selector s = 4; s <= 7; ++s) {
      AddEntry(s, [this](const host::Delivery& d) { Interpret(d); });
    }
  }

 private:
  // A value the kernel must check: often a good one, sometimes anything.
  OID PickOid() {
    // 0 and 1 pick the two test objects, 2 the caller itself, 3 the kernel, and 4 and 5 any 32-bit
    // number.
    const uint8_t pick = In().U8() % 6;
    if (pick < kObjects) return world_.objects[pick]->Oid();
    if (pick == 2) return Oid();
    if (pick == 3) return host::kKernelOID;
    return In().U32();
  }
  Selector PickSelector() {
    const uint8_t pick = In().U8();
    // Bytes below 200 give 0 to 9, which takes in the handled selectors 4 to 7: 187 gives 7. Bytes
    // 200 to 229 reuse a kept reply entry's selector, if there is one.
    if (pick < 200) return pick % 10;
    if (pick < 230 && entryCount_ > 0) return entries_[pick % entryCount_].selector;
    return static_cast<Selector>(In().U32());
  }
  uint32_t PickRegion() {
    const uint8_t pick = In().U8();
    if (pick < 200 && regionCount_ > 0) return regions_[pick % regionCount_];
    return In().U32();
  }
  // Both 0 and max can come out. Callers pass kMaxMessageSize + 64 to reach just past the message
  // limit.
  uint32_t PickSize(uint32_t max) { return In().U16() % (max + 1); }
  // Sometimes a value that does not fit 32 bits.
  uintptr_t Wide(uint32_t value) {
    // One byte in 256 sets bit 32: 5 becomes 0x100000005, which looks like a good 5 to code that
    // cuts the argument to 32 bits.
    return In().U8() == 0xFF ? (uintptr_t{1} << 32) | value : value;
  }
  Input& In() const { return *world_.input; }

  void Interpret(const host::Delivery& delivery) {
    // The delivered bytes are zero-filled to the minimum: reading them all
    // must be fine.
    volatile uint8_t sum = 0;
    // The volatile sum keeps the compiler from dropping the reads.
    for (uint32_t i = 0; i < host::kMinimumDelivery; ++i) sum = sum + delivery.data[i];
    for (int op = 0; op < kMaxOpsPerEntry && !In().Empty(); ++op) {
      if (!Step()) return;
    }
  }

  // Returns false to end the entry.
  bool Step() {
    const auto& gate = Gate();
    // Remainders 0 to 22 choose an operation and 23 ends the entry. Operands read after the input
    // runs out are 0.
    switch (In().U8() % 24) {
      case 0: {  // Call
        const uintptr_t oid = Wide(PickOid());
        const uintptr_t selector = Wide(static_cast<uint32_t>(PickSelector()));
        gate.slot[VIZEZ_SLOT_CALL](oid, selector, P(buffer_), PickSize(host::kMaxMessageSize + 64),
                                   P(reply_), PickSize(host::kMaxMessageSize + 64));
        break;
      }
      case 1:
        gate.slot[VIZEZ_SLOT_SEND](Wide(PickOid()), static_cast<uint32_t>(PickSelector()),
                                   P(buffer_), Wide(PickSize(host::kMaxMessageSize + 64)), 0, 0);
        break;
      case 2: {
        ServiceEntry entry;
        const int32_t s = gate.slot[VIZEZ_SLOT_SEND_WITH_REPLY_ENTRY](
            PickOid(), static_cast<uint32_t>(PickSelector()), P(buffer_), PickSize(600),
            In().U8() == 0 ? 0 : P(&entry), 0);
        // Kept only on status 0 and while there is room, for case 3 and PickSelector to use later.
        if (s == 0 && entryCount_ < 8) entries_[entryCount_++] = entry;
        break;
      }
      case 3: {
        ServiceEntry entry{In().U32(), static_cast<Selector>(In().U32())};
        // Entries are not removed once used, so the same reply may be asked for twice. Otherwise
        // the random entry stands.
        if (entryCount_ > 0 && In().U8() < 220) entry = entries_[In().U8() % entryCount_];
        uint8_t record[8];
        const uint32_t inRecord[4] = {15, 0, entry.oid, static_cast<uint32_t>(entry.selector)};
        VizezReceiveReplyBlock block{entry.oid, entry.selector, reply_, PickSize(64),
                                     record,    inRecord,       1,      0,
                                     entry.oid, entry.selector};
        gate.direct(VIZEZ_CLASS_OBJECT, VIZEZ_FN_RECEIVE_REPLY, &block);
        break;
      }
      case 4:
        // Tried whatever started the entry, and possibly several times in it, so replies that
        // nobody waits for occur too.
        gate.slot[VIZEZ_SLOT_REPLY](P(buffer_), Wide(PickSize(host::kMaxMessageSize + 64)), 0, 0, 0,
                                    0);
        break;
      case 5: {
        // At most 300 characters from 'A' to '^' and a terminator, well within the 512 bytes of
        // name_. Half the time a real object name replaces them, so that lookups also succeed.
        const uint32_t length = PickSize(300);
        for (uint32_t i = 0; i < length; ++i) name_[i] = static_cast<char>('A' + In().U8() % 30);
        name_[length] = 0;
        if (In().U8() < 128) std::strcpy(name_, In().U8() % 2 ? "fuzzA" : "fuzzB");
        OID oid;
        gate.slot[VIZEZ_SLOT_FIND_OBJECT](In().U8() == 0 ? 0 : P(name_), P(&oid), 0, 0, 0, 0);
        break;
      }
      case 6: {
        uint32_t id = 0;
        void* address = nullptr;
        const int32_t s = gate.slot[VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION](
            In().U32() % (1u << 20), In().U8() < 230 ? 2 : In().U8(), P(&id), P(&address), 0, 0);
        if (s == 0) {
          // Writing a byte shows that a successful call gave a usable address, whatever size was
          // asked for.
          static_cast<uint8_t*>(address)[0] = 1;
          if (regionCount_ < 8) regions_[regionCount_++] = id;
        }
        break;
      }
      case 7:
        gate.slot[VIZEZ_SLOT_ALLOW_TO_ATTACH_MEMORY_REGION](PickRegion(), In().U8() % 4, 0, 0, 0,
                                                            0);
        break;
      case 8: {
        host::RegionView view;
        if (AttachRegion(PickRegion(), &view) == 0) {
          // Reading the whole region, and writing where allowed, stays in it.
          volatile uint8_t sum = 0;
          for (size_t i = 0; i < view.size; i += 512) sum = sum + view.data[i];
          // Writing the last byte needs a view of at least one byte, so a successful attach must
          // not give an empty one.
          if (view.writable) view.data[view.size - 1] = 7;
          // The id was picked inside the call and is not at hand; the 0 stored here makes later
          // picks offer the kernel region 0.
          if (regionCount_ < 8) regions_[regionCount_++] = 0;
        }
        break;
      }
      case 9: {
        void* address = nullptr;
        gate.slot[VIZEZ_SLOT_ATTACH_MEMORY_REGION](Wide(PickRegion()), In().U8() < 230 ? 1 : 0,
                                                   P(&address), 0, 0, 0);
        break;
      }
      case 10:
        gate.slot[VIZEZ_SLOT_DETACH_MEMORY_REGION](PickRegion(), 0, 0, 0, 0, 0);
        break;
      case 11:
        // The id stays in regions_, so later operations also use regions already detached or
        // deleted.
        gate.slot[VIZEZ_SLOT_DELETE_SHARED_MEMORY_REGION](PickRegion(), 0, 0, 0, 0, 0);
        break;
      case 12: {
        void* address = nullptr;
        // The call comes before the room test, so the heap grows even when heap_ is full; that
        // address is simply not kept.
        if (gate.slot[VIZEZ_SLOT_HEAP_GROW](Wide(In().U32() % (1u << 21)), P(&address), 0, 0, 0,
                                            0) == 0 &&
            heapCount_ < 8) {
          heap_[heapCount_++] = address;
        }
        break;
      }
      case 13: {
        // Either an address from case 12, possibly released before, or one inside buffer_ that the
        // kernel never handed out. The size is drawn anew and need not match the growth.
        void* address = heapCount_ > 0 && In().U8() < 200 ? heap_[In().U8() % heapCount_]
                                                          : static_cast<void*>(buffer_ + In().U8());
        gate.slot[VIZEZ_SLOT_HEAP_RELEASE](P(address), In().U32() % (1u << 21), 0, 0, 0, 0);
        break;
      }
      case 14: {
        VizezConsoleBlock block{In().U8() < 230 ? 0 : In().U8(), buffer_,
                                In().U8() < 200 ? PickSize(64) : In().U32(), 1};
        // The length may be any 32-bit value, and the kernel would read that far; the clamp keeps
        // it inside buffer_ while still allowing lengths above kMaxConsoleWrite.
        if (block.length > kBuffer) block.length = kBuffer;
        gate.direct(VIZEZ_CLASS_CONSOLE, VIZEZ_FN_CONSOLE_WRITE, &block);
        break;
      }
      case 15: {
        VizezConsoleBlock block{0, reply_, PickSize(64), 1};
        gate.direct(VIZEZ_CLASS_CONSOLE, VIZEZ_FN_CONSOLE_READ, &block);
        break;
      }
      case 16: {
        // The second value stays below 100000, while the third is 0 half the time and otherwise
        // any 64-bit number. The same block serves both setting and cancelling.
        VizezTimerBlock block{PickSelector(), In().U64() % 100000, In().U8() < 128 ? 0 : In().U64(),
                              1};
        gate.direct(VIZEZ_CLASS_HOST,
                    In().U8() < 200 ? VIZEZ_FN_HOST_TIMER : VIZEZ_FN_HOST_CANCEL_TIMER, &block);
        break;
      }
      case 17: {
        // Any class and function number may come up, known or not, with a zeroed block of 64 bytes
        // or, one time in 256, none.
        uint8_t block[64] = {};
        gate.direct(In().U8(), In().U8(), In().U8() == 0 ? nullptr : block);
        break;
      }
      case 18: {
        VizezEntryPoint rows[4] = {{4, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}};
        // The count is 0 to 4 and so never runs past the four rows.
        VizezRegisterEntryTableBlock block{In().U32() % 5, In().U8() == 0 ? nullptr : rows, 1};
        gate.direct(VIZEZ_CLASS_OBJECT, VIZEZ_FN_REGISTER_ENTRY_TABLE, &block);
        break;
      }
      case 19: {
        uint32_t value = 0;
        gate.slot[VIZEZ_SLOT_GET_SELF_OID](In().U8() == 0 ? 0 : P(&value), 0, 0, 0, 0, 0);
        gate.slot[VIZEZ_SLOT_PAGE_SIZE](In().U8() == 0 ? 0 : P(&value), 0, 0, 0, 0, 0);
        gate.slot[In().U8() % 2](0, 0, 0, 0, 0, 0);
        VizezStartupNoteBlock note{13, 8, 1};
        gate.direct(VIZEZ_CLASS_OBJECT, VIZEZ_FN_STARTUP_NOTE, &note);
        VizezClockBlock clock{0, 1};
        gate.direct(VIZEZ_CLASS_HOST, VIZEZ_FN_HOST_CLOCK, &clock);
        break;
      }
      case 20:
        // Let through for one byte in sixteen, as is the throw in case 22, so that most entries go
        // on to further operations.
        if (In().U8() < 16) gate.slot[VIZEZ_SLOT_ABORT](0, 0, 0, 0, 0, 0);
        break;
      case 21:
        if (In().U8() < 64) gate.slot[VIZEZ_SLOT_EXIT_ENTRY](0, 0, 0, 0, 0, 0);
        break;
      case 22:
        // Neither Step nor Interpret catches this, so it leaves the handler and reaches the code
        // that runs entries.
        if (In().U8() < 16) throw std::runtime_error("fuzz");
        break;
      default:
        return false;
    }
    return true;
  }

  // Must outlive the object; the caller declares the world before the kernel, so it is destroyed
  // after it.
  World& world_;
  uint8_t buffer_[kBuffer] = {};
  uint8_t reply_[kBuffer] = {};
  char name_[512] = {};
  // The three lists below last from one entry to the next, so an entry can use what an earlier one
  // obtained. They only grow, to eight items each.
  ServiceEntry entries_[8] = {};
  int entryCount_ = 0;
  uint32_t regions_[8] = {};
  int regionCount_ = 0;
  void* heap_[8] = {};
  int heapCount_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  World world;
  world.input = &input;
  // Virtual time lets timers come due without real waiting.
  host::Kernel kernel(host::KernelOptions{host::ClockMode::kVirtual, 0});
  kernel.console().SetOutput([](std::string_view) {});
  kernel.SetDiagnostics([](std::string_view) {});
  // Console input comes from the fuzz bytes too.
  const size_t typed = input.U8() % 16;
  std::string text;
  for (size_t i = 0; i < typed; ++i) text += static_cast<char>(input.U8());
  kernel.console().SetInput(host::StringInput(text));
  const char* names[kObjects] = {"fuzzA", "fuzzB"};
  for (int i = 0; i < kObjects; ++i) {
    auto object = std::make_unique<FuzzObject>(names[i], world);
    // Taken before the move; the object itself does not move, so the pointer stays good while the
    // kernel owns it.
    world.objects[i] = object.get();
    kernel.AddNative(std::move(object));
  }
  // These two messages start everything: an object acts only when one of its entries runs, and 4
  // and 5 are among the selectors the constructor adds.
  kernel.SendFromKernel(world.objects[0]->Oid(), 4, nullptr, 0);
  kernel.SendFromKernel(world.objects[1]->Oid(), 5, nullptr, 0);
  int steps = 0;
  // The condition counts its own evaluations and holds at the 4001st, which stops objects that
  // keep each other busy or a timer that keeps repeating.
  kernel.RunUntil([&] { return ++steps > 4000; });
  return 0;
}
