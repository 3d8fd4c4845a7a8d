/*
 * Checks the table that maps memory region IDs to their addresses in this object. The table is
 * shared by all agents: GetBaseAddress attaches a region on first use and answers later look-ups
 * from the table, and Register enters an address that is already known. ClearMemoryID detaches
 * every entry, and the destruction of the last agent does the same. Because the object's global
 * allocator holds an agent too, the table outlives the agents made in the tests, and the fake
 * kernel's call log shows which operations reached the kernel.
 */
#include "objectcomm/memory_map_agent.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>

#include "objectcomm/pointer_form.h"
#include "objectcomm/shm_unit_allocator.h"
#include "testkit/fake_kernel.h"
#include "wire/kernel_calls.h"

namespace {

using fake::Kernel;

constexpr OID kPublisher = 0x00B00042;

// Uses the library's own pointer format, since the addresses in the expected messages are known
// only at run time.
std::string Pointer(const void* p) {
  std::ostringstream out;
  out << PointerForm(p);
  return out.str();
}

// The IDs of the detach calls the object made, in order.
std::vector<uint32_t> Detaches() {
  std::vector<uint32_t> ids;
  for (const fake::GateCall& c : Kernel().Calls()) {
    // The first argument of a detach call is the region ID. Failed detaches are listed as well,
    // because the log records the call and not its outcome.
    if (c.slot == VIZEZ_SLOT_DETACH_MEMORY_REGION) ids.push_back(static_cast<uint32_t>(c.args[0]));
  }
  return ids;
}

TEST(MemoryMapAgent, TwoLookUpsOfOneRegionAttachItOnce) {
  MemoryMapAgent agent;
  const uint32_t id = Kernel().CreateForeignRegion(4096, kPublisher);
  // The mark is written through the publisher's address and read back below through the attached
  // one, which shows that both reach the same memory.
  Kernel().ForeignAddress(id)[100] = 0x5A;

  void* first = nullptr;
  void* second = nullptr;
  EXPECT_EQ(agent.GetBaseAddress(id, &first), 0);
  EXPECT_EQ(agent.GetBaseAddress(id, &second), 0);

  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_ATTACH_MEMORY_REGION), 1);
  EXPECT_EQ(Kernel().Calls().back().args[1], 1u);  // the constant 1 of every attach
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, Kernel().ObjectAddress(id));
  EXPECT_EQ(static_cast<uint8_t*>(first)[100], 0x5A);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

TEST(MemoryMapAgent, RegisteredRegionIsFoundWithoutAKernelCall) {
  MemoryMapAgent agent;
  int own = 0;
  EXPECT_EQ(agent.Register(0x77, &own), 0);
  // Clears the call log, so that any call seen below must come from the look-up.
  Kernel().Reset();

  void* base = nullptr;
  EXPECT_EQ(agent.GetBaseAddress(0x77, &base), 0);
  EXPECT_EQ(base, &own);
  EXPECT_TRUE(Kernel().Calls().empty());
}

TEST(MemoryMapAgent, RegisterMismatchKeepsTheOldAddressAndPrintsBoth) {
  MemoryMapAgent agent;
  int b = 0;
  int c = 0;
  EXPECT_EQ(agent.Register(0x77, &b), 0);
  // Registering the same address again is accepted silently. Only a different address for a known
  // ID gives status 4, and the first one stays in force.
  EXPECT_EQ(agent.Register(0x77, &b), 0);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");

  EXPECT_EQ(agent.Register(0x77, &c), 4);
  EXPECT_EQ(Kernel().ConsoleOutput(),
            "MemoryMapAgent::Register() : base address mismatch !\n"
            "\tbase.org=" +
                Pointer(&b) + ", base.new=" + Pointer(&c) + "\n");
  EXPECT_EQ(MemoryMapAgent::Table().at(0x77), &b);
}

TEST(MemoryMapAgent, FailedAttachLeavesAnUnattachedEntryAndIsTriedAgain) {
  MemoryMapAgent agent;
  const uint32_t id = Kernel().CreateForeignRegion(4096, kPublisher);
  ASSERT_EQ(id, 0x51u);  // the first region of a fresh kernel
  Kernel().FailNextAttach(-5);
  void* base = &agent;  // must stay untouched

  // The caller gets the library's status 2. The kernel's -5 appears only in the printed message.
  EXPECT_EQ(agent.GetBaseAddress(id, &base), 2);
  EXPECT_EQ(base, &agent);
  EXPECT_EQ(Kernel().ConsoleOutput(),
            "OObserver::SHManager::GetBaseAddress()\n"
            "\tAttachMemoryRegion failed for 0x51\n"
            "\tsError = -5\n");
  ASSERT_EQ(MemoryMapAgent::Table().count(id), 1u);
  // The null address marks the region as known but not attached, which makes the next look-up try
  // the attach again.
  EXPECT_EQ(MemoryMapAgent::Table().at(id), nullptr);

  // The known-but-unattached entry counts as another address for Register.
  Kernel().ClearConsole();
  int mine = 0;
  EXPECT_EQ(agent.Register(id, &mine), 4);
  EXPECT_EQ(Kernel().ConsoleOutput(),
            "MemoryMapAgent::Register() : base address mismatch !\n"
            "\tbase.org=0x0, base.new=" +
                Pointer(&mine) + "\n");

  EXPECT_EQ(agent.GetBaseAddress(id, &base), 0);
  EXPECT_EQ(base, Kernel().ObjectAddress(id));
  // One failed attach and one successful one. The refused Register in between has not put its own
  // address into the entry.
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_ATTACH_MEMORY_REGION), 2);
}

TEST(MemoryMapAgent, ClearOnAnEmptyTableMakesNoKernelCall) {
  MemoryMapAgent agent;
  Kernel().Reset();  // forget the calls of static construction
  EXPECT_EQ(agent.ClearMemoryID(), 0);
  EXPECT_TRUE(Kernel().Calls().empty());
}

TEST(MemoryMapAgent, ClearDetachesInAscendingOrderAndGoesOnAfterAFailure) {
  MemoryMapAgent agent;
  const uint32_t a = Kernel().CreateForeignRegion(4096, kPublisher);
  const uint32_t b = Kernel().CreateForeignRegion(4096, kPublisher);
  const uint32_t c = Kernel().CreateForeignRegion(4096, kPublisher);
  void* base = nullptr;
  ASSERT_EQ(b, 0x52u);
  // The look-ups run in the order c, a, b, so the ascending detaches expected below come from the
  // table's ordering by ID and not from the order of use.
  for (uint32_t id : {c, a, b}) ASSERT_EQ(agent.GetBaseAddress(id, &base), 0);
  // This detach goes past the agent, whose table still lists b. The library's own detach then
  // finds no attachment and gets -18.
  ASSERT_EQ(VIZEZ::DetachMemoryRegion(b), 0);  // so the library's detach of b fails
  Kernel().Reset();

  // The result is 0 even though one detach fails. The failure is only printed, and the entry is
  // dropped like the others.
  EXPECT_EQ(agent.ClearMemoryID(), 0);

  EXPECT_EQ(Detaches(), (std::vector<uint32_t>{a, b, c}));
  EXPECT_EQ(Kernel().ConsoleOutput(),
            "OObserver::SHManager::ClearMemoryID()\n"
            "\tDetachMemoryRegion() failed for 0x52\n"
            "\tsError = -18\n");
  EXPECT_TRUE(MemoryMapAgent::Table().empty());
  EXPECT_EQ(Kernel().AttachCount(a), 0);
  EXPECT_EQ(Kernel().AttachCount(c), 0);

  // Cleared: the next look-up attaches afresh.
  EXPECT_EQ(agent.GetBaseAddress(a, &base), 0);
  // The log was emptied before the clear, so this one attach belongs to the look-up just made.
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_ATTACH_MEMORY_REGION), 1);
}

TEST(MemoryMapAgent, TheLastHolderToGoDetachesEveryRegion) {
  // The object's allocator is a holder from static construction on.
  ASSERT_EQ(MemoryMapAgent::HolderCount(), 1);
  ASSERT_NE(shmUnitAllocator.Allocate(100), nullptr);
  // The allocation created a region of the object's own and entered it in the shared table, next
  // to the foreign one that follows.
  const uint32_t own = shmUnitAllocator.FreeChunks().front()->memoryID;
  ASSERT_EQ(own, 0x51u);
  const uint32_t foreign = Kernel().CreateForeignRegion(4096, kPublisher);
  {
    MemoryMapAgent observer;
    EXPECT_EQ(MemoryMapAgent::HolderCount(), 2);
    void* base = nullptr;
    ASSERT_EQ(observer.GetBaseAddress(foreign, &base), 0);
    // From here on the log shows only what the observer's destruction does, which must be nothing
    // while the allocator still holds an agent.
    Kernel().Reset();
  }
  EXPECT_EQ(MemoryMapAgent::HolderCount(), 1);
  EXPECT_TRUE(Detaches().empty());
  EXPECT_EQ(MemoryMapAgent::Table().size(), 2u);

  // The allocator goes as at the object's static destruction: it deletes its
  // region, and its agent, the last holder, detaches everything in the table.
  shmUnitAllocator.~ShmUnitAllocator();
  // The results are copied before the allocator is built again, because its new agent raises the
  // holder count back to 1.
  const std::vector<uint32_t> detached = Detaches();
  const std::string console = Kernel().ConsoleOutput();
  const int holders = MemoryMapAgent::HolderCount();
  const bool empty = MemoryMapAgent::Table().empty();
  // The global must be alive again before the test ends: later tests use it, and the program
  // destroys it once more at exit.
  new (&shmUnitAllocator) ShmUnitAllocator();

  EXPECT_EQ(holders, 0);
  EXPECT_TRUE(empty);
  // The own region has the lower ID, 0x51, so it comes first in the table's ascending order.
  EXPECT_EQ(detached, (std::vector<uint32_t>{own, foreign}));
  EXPECT_FALSE(Kernel().RegionExists(own));
  EXPECT_EQ(Kernel().AttachCount(foreign), 0);
  // The own region was deleted before the table was cleared: the kernel
  // answers its owner's detach with 0, so nothing is reported.
  EXPECT_EQ(console, "");
}

}  // namespace
