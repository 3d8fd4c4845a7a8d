/*
 * Checks how shared memory is cut into units, along with the two small containers ArrayStack and
 * StackAllocator. Allocate adds a 16-byte header, rounds the size, and looks first among the units
 * given back, then through the free chunks from the front, and creates a new region last. Free
 * puts a unit aside for reuse, and the destructor deletes the regions. The fake kernel records
 * calls and console text, so a test resets it at the point from which it wants to count.
 */
#include "objectcomm/shm_unit_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "objectcomm/array_stack.h"
#include "objectcomm/stack_allocator.h"
#include "testkit/fake_kernel.h"
#include "tests/support/alloc_counter.h"
#include "wire/kernel_calls.h"

namespace {

using fake::Kernel;

uint32_t OffsetOf(const UnitHeader* unit) {
  return unit->offset;
}

std::vector<uint32_t> ChunkIDs(const ShmUnitAllocator& a) {
  std::vector<uint32_t> ids;
  for (const UnitHeader* c : a.FreeChunks()) ids.push_back(c->memoryID);
  return ids;
}

// Sizes up to 1024, header included, go up to a multiple of 8 and larger ones to a multiple of
// 1024. So 100 + 16 = 116 gives 120, 1008 + 16 stays 1024, and 1009 + 16 = 1025 gives 2048.
TEST(ShmUnitAllocator, RoundedSize) {
  struct Case {
    uint32_t n;
    uint64_t rounded;
  };
  const Case cases[] = {{0, 16},      {100, 120},   {104, 120},   {120, 136},  {1000, 1016},
                        {1008, 1024}, {1009, 2048}, {2000, 2048}, {5000, 5120}};
  for (const Case c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(ShmUnitAllocator::RoundedSize(uint64_t{c.n} + 16), c.rounded);
  }
}

TEST(ShmUnitAllocator, FirstAllocationCreatesAnAttachableRegionAndCutsItsChunk) {
  ShmUnitAllocator a;
  UnitHeader* unit = a.Allocate(100);
  ASSERT_NE(unit, nullptr);

  ASSERT_EQ(Kernel().CountSlot(VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION), 1);
  const uint32_t id = unit->memoryID;
  EXPECT_EQ(static_cast<void*>(unit), Kernel().ObjectAddress(id));
  EXPECT_EQ(Kernel().AllowMode(id), VIZEZ::kAttachModeObjectComm);
  EXPECT_EQ(MemoryMapAgent::Table().at(id), static_cast<void*>(unit));

  // The unit's header and the chunk after it, as they lie in the region.
  const auto* region = static_cast<const uint8_t*>(Kernel().ObjectAddress(id));
  // The unit's header keeps the unrounded size, 100 + 16 = 116, while the next chunk starts at the
  // rounded 120. The chunk holds the rest of a 4096-byte region: 4096 - 120 = 3976.
  EXPECT_EQ(fake::Bytes(region, region + 16), fake::Words({id, 0, 0, 116}));
  EXPECT_EQ(fake::Bytes(region + 120, region + 136), fake::Words({id, 0, 120, 3976}));
  ASSERT_EQ(a.FreeChunks().size(), 1u);
  EXPECT_EQ(OffsetOf(a.FreeChunks().front()), 120u);

  // 5000 bytes fit no chunk: a region of exactly 5136 bytes whose 16-byte
  // chunk can never serve a request.
  UnitHeader* big = a.Allocate(5000);
  ASSERT_NE(big, nullptr);
  EXPECT_NE(big->memoryID, id);
  EXPECT_EQ(Kernel().Calls().back().slot, VIZEZ_SLOT_ALLOW_TO_ATTACH_MEMORY_REGION);
  const fake::GateCall* create = nullptr;
  // Each match overwrites the last one, so the loop ends on the newest region, not on the first
  // one of this test.
  for (const fake::GateCall& c : Kernel().Calls()) {
    if (c.slot == VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION) create = &c;
  }
  ASSERT_NE(create, nullptr);
  // 5000 + 16 = 5016 rounds to 5120, and 16 more bytes hold the header of the chunk that follows
  // the unit.
  EXPECT_EQ(create->args[0], 5136u);
  EXPECT_EQ(create->args[1], 2u);
  EXPECT_EQ(big->size, 5016u);
  EXPECT_EQ(a.FreeChunks().back()->size, 16u);
  EXPECT_EQ(a.FreeChunks().back()->offset, 5120u);
  // A cut must leave room for the header of the remaining chunk: 16 bytes for the empty unit and
  // 16 for that header.
  EXPECT_EQ(a.Allocate(0)->memoryID, id);  // needs 32 bytes: not the 16-byte chunk
}

TEST(ShmUnitAllocator, AGivenBackUnitServesTheSameRoundedSizeOnly) {
  ShmUnitAllocator a;
  UnitHeader* unit = a.Allocate(100);
  a.Free(unit);
  EXPECT_EQ(unit->size, 116u);  // Free leaves the header alone

  // The match is made on rounded sizes: the header says 116, which rounds to 120, and 104 + 16 is
  // 120. On reuse the header takes the new size. The unit wins although the chunk also has room.
  EXPECT_EQ(a.Allocate(104), unit);  // 104 rounds to 120 too
  EXPECT_EQ(unit->size, 120u);
  EXPECT_TRUE(a.FreeUnits().empty());

  a.Free(unit);
  // 120 + 16 = 136 does not match the waiting unit of 120, so the chunk at offset 120 is cut and
  // the old unit goes on waiting.
  UnitHeader* other = a.Allocate(120);  // 136: a new unit is cut
  EXPECT_NE(other, unit);
  EXPECT_EQ(OffsetOf(other), 120u);
  ASSERT_EQ(a.FreeUnits().size(), 1u);
  EXPECT_EQ(a.FreeUnits().front(), unit);
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION), 1);
}

TEST(ShmUnitAllocator, GivenBackUnitsAreSearchedMostRecentFirst) {
  ShmUnitAllocator a;
  UnitHeader* first = a.Allocate(50);
  UnitHeader* second = a.Allocate(50);
  a.Free(first);
  a.Free(second);
  EXPECT_EQ(a.Allocate(50), second);
  EXPECT_EQ(a.Allocate(50), first);
}

TEST(ShmUnitAllocator, FirstFitFromTheFrontAndNewRegionsAtTheBack) {
  ShmUnitAllocator a;
  // 3000 + 16 = 3016 rounds to 3072, and 4096 - 3072 = 1024 remain as a chunk.
  const uint32_t r1 = a.Allocate(3000)->memoryID;  // 3072: leaves 1024
  const uint32_t r2 = a.Allocate(3000)->memoryID;  // does not fit 1024: second region
  ASSERT_EQ(ChunkIDs(a), (std::vector<uint32_t>{r1, r2}));

  // The chunk that serves is taken from the front and its rest goes to the back, which turns the
  // order round. 1024 - 120 = 904 bytes are left in it.
  EXPECT_EQ(a.Allocate(100)->memoryID, r1);  // both fit; the front one serves
  EXPECT_EQ(ChunkIDs(a), (std::vector<uint32_t>{r2, r1}));

  const uint32_t r3 = a.Allocate(2000)->memoryID;  // 2048 fits neither
  EXPECT_NE(r3, r1);
  EXPECT_NE(r3, r2);
  EXPECT_EQ(ChunkIDs(a), (std::vector<uint32_t>{r2, r1, r3}));
}

// The 1024-byte chunk is too small for 2048, so a region is asked for and refused. The caller gets
// null, and the chunk that was looked at keeps its place and size.
TEST(ShmUnitAllocator, FailedRegionLeavesEverythingAsItWas) {
  ShmUnitAllocator a;
  ASSERT_NE(a.Allocate(3000), nullptr);
  const std::vector<uint32_t> chunks = ChunkIDs(a);
  Kernel().FailNextNewRegion(-7);

  EXPECT_EQ(a.Allocate(2000), nullptr);
  EXPECT_EQ(Kernel().ConsoleOutput(), "ShmUnitAllocator::NewSharedMemoryRegion() fail[-7]\n");
  EXPECT_EQ(ChunkIDs(a), chunks);
  EXPECT_EQ(a.FreeChunks().front()->size, 1024u);
  EXPECT_TRUE(a.FreeUnits().empty());
}

// A refused permission to attach is reported on the console but does not fail the allocation. The
// region is still entered in the memory map table.
TEST(ShmUnitAllocator, RegionIsUsedEvenWhenOthersMayNotAttachIt) {
  ShmUnitAllocator a;
  Kernel().FailNextAllowToAttach(-9);
  UnitHeader* unit = a.Allocate(10);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(Kernel().ConsoleOutput(), "ShmUnitAllocator::AllowToAttachMemoryRegion() failed[-9]\n");
  EXPECT_EQ(MemoryMapAgent::Table().count(unit->memoryID), 1u);
}

TEST(ShmUnitAllocator, RequestsNoRegionCanHoldMakeNoKernelCall) {
  ShmUnitAllocator a;
  Kernel().Reset();  // forget the calls of static construction
  EXPECT_EQ(a.Allocate(0xFFFFFFFF), nullptr);
  // Adding the header still fits 32 bits here, 0xFFFFFBFF + 16 = 0xFFFFFC0F, but rounding up to a
  // multiple of 1024 reaches 2^32. With 0xFFFFFFFF the addition itself already goes past it.
  EXPECT_EQ(a.Allocate(0xFFFFFFFF - 1024), nullptr);
  // One byte less than a header, so not even an empty chunk would fit.
  EXPECT_EQ(a.NewRegion(15), nullptr);
  EXPECT_TRUE(Kernel().Calls().empty());
}

// Lists the deleted regions in the order of the calls, counted from the last reset of the fake
// kernel.
std::vector<uint32_t> Deleted() {
  std::vector<uint32_t> ids;
  for (const fake::GateCall& c : Kernel().Calls()) {
    if (c.slot == VIZEZ_SLOT_DELETE_SHARED_MEMORY_REGION) ids.push_back(c.args[0]);
  }
  return ids;
}

TEST(ShmUnitAllocator, DestructionDeletesEveryRegionOnce) {
  std::vector<uint32_t> ids;
  {
    ShmUnitAllocator a;
    for (int i = 0; i < 3; ++i) ids.push_back(a.Allocate(3000)->memoryID);
    a.Free(a.Allocate(10));  // a unit in freeUnits needs no call of its own
    Kernel().Reset();
  }
  // Chunk order: the first region's chunk was cut last, so it is at the back.
  EXPECT_EQ(Deleted(), (std::vector<uint32_t>{ids[1], ids[2], ids[0]}));
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
  for (uint32_t id : ids) EXPECT_FALSE(Kernel().RegionExists(id));
}

// Both deletes fail with -13, yet the second is still tried, and each failure prints its own line.
TEST(ShmUnitAllocator, DestructionGoesOnAfterAFailedDelete) {
  std::vector<uint32_t> ids;
  {
    ShmUnitAllocator a;
    ids.push_back(a.Allocate(3000)->memoryID);
    ids.push_back(a.Allocate(3000)->memoryID);
    Kernel().Reset();
    // The kernel refuses to delete regions of another object.
    Kernel().SetSelfOID(0x00A10099);
  }
  EXPECT_EQ(Deleted(), ids);
  EXPECT_EQ(Kernel().ConsoleOutput(),
            "ShmUnitAllocator::DeleteSharedMemoryRegion() failed[-13]\n"
            "ShmUnitAllocator::DeleteSharedMemoryRegion() failed[-13]\n");
}

TEST(ArrayStack, PushBeyondCapacityAndPopWhenEmptyAreRefused) {
  ArrayStack<int*> stack(2);
  int a = 0;
  int b = 0;
  int c = 0;
  stack.Push(&a);
  stack.Push(&b);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
  // The stack is full at 2, so this push prints an error and drops the value. The pops below still
  // find the two older ones, newest first.
  stack.Push(&c);
  EXPECT_EQ(Kernel().ConsoleOutput(),
            "Error ! ArrayStack<T>::Push()\n\tCannot push any more data\n");
  EXPECT_EQ(stack.Count(), 2u);

  Kernel().ClearConsole();
  EXPECT_EQ(stack.Pop(), &b);
  EXPECT_EQ(stack.Pop(), &a);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
  EXPECT_EQ(stack.Pop(), nullptr);
  EXPECT_EQ(Kernel().ConsoleOutput(), "Error ! ArrayStack<T>::Pop()\n\tNo data to pop out\n");
}

// A failed allocation and a negative size end alike: no array, capacity 0, and an error from the
// constructor. Later pushes are then refused by the same check as on a full stack.
TEST(ArrayStack, WithoutAnArrayItHasNoRoom) {
  struct Case {
    const char* what;
    int n;
    bool failAllocation;
  };
  for (const Case c : {Case{"no memory", 4, true}, Case{"negative size", -1, false}}) {
    SCOPED_TRACE(c.what);
    Kernel().ClearConsole();
    std::optional<testsupport::AllocationFailure> failure;
    if (c.failAllocation) failure.emplace();
    ArrayStack<int> stack(c.n);
    // Memory must work again before the checks, which may allocate themselves.
    failure.reset();

    EXPECT_FALSE(stack.HasArray());
    EXPECT_EQ(stack.Capacity(), 0u);
    stack.Push(1);  // must not write through the missing array
    EXPECT_EQ(Kernel().ConsoleOutput(),
              "Error ! ArrayStack::ArrayStack( int n )\n"
              "\tCannot allocate memory\n"
              "Error ! ArrayStack<T>::Push()\n"
              "\tCannot push any more data\n");
  }
}

struct Small {
  // A value other than zero tells a constructed slot from blank memory.
  int value = 7;
};

TEST(StackAllocator, HandsOutTheLastSlotFirstAndOtherSizesFromTheHeap) {
  StackAllocator<Small, 2> pool;
  void* first = pool.Allocate(sizeof(Small));
  void* second = pool.Allocate(sizeof(Small));
  EXPECT_EQ(first, pool.Slot(1));
  EXPECT_EQ(second, pool.Slot(0));
  EXPECT_EQ(pool.Slot(0)->value, 7);  // slots are built at construction

  // This request has the slot size but finds the pool empty, so it goes to the heap as the wider
  // one does. On release the size alone cannot tell it from a slot; its address has to, and the
  // free count stays 0.
  void* third = pool.Allocate(sizeof(Small));  // empty pool
  void* wide = pool.Allocate(sizeof(Small) + 4);
  EXPECT_FALSE(pool.Owns(third));
  EXPECT_FALSE(pool.Owns(wide));

  pool.Release(third, sizeof(Small));
  pool.Release(wide, sizeof(Small) + 4);
  EXPECT_EQ(pool.FreeCount(), 0u);
  pool.Release(first, sizeof(Small));
  EXPECT_EQ(pool.FreeCount(), 1u);
  EXPECT_EQ(pool.Allocate(sizeof(Small)), first);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

}  // namespace
