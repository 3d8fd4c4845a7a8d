// The fixed-capacity list and the request-handle pool built on it.
#include "proxies/olist.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "proxies/request_handle_pool.h"
#include "testkit/fake_kernel.h"
#include "wire/kernel_calls.h"

namespace {

using fake::Kernel;
using List = OList<int32_t, 32>;

// {slot, value} of every element, walking from Begin() to End().
std::vector<std::pair<int32_t, int32_t>> Elements(List& list) {
  // Slots are compared along with values, so a list with the right values but another order of
  // slot reuse fails too.
  std::vector<std::pair<int32_t, int32_t>> out;
  for (auto it = list.Begin(); it != list.End(); ++it) out.emplace_back(it.Slot(), *it);
  return out;
}

// A plain model of the list: elements in order, and the free slots as a stack
// whose top is reused first.
struct Model {
  std::vector<std::pair<int32_t, int32_t>> elements;
  std::vector<int32_t> freeSlots;

  Model() {
    // Pushed from 31 down to 0, so slot 0 lies on top and a new model hands out 0, 1, 2 and so on.
    for (int32_t s = 31; s >= 0; --s) freeSlots.push_back(s);
  }
  OStatus PushBack(int32_t v) {
    // The literals 1, 2 and 3 in this model stand for the full, empty and bad-slot statuses.
    if (elements.size() == 32) return 1;
    elements.emplace_back(freeSlots.back(), v);
    freeSlots.pop_back();
    return 0;
  }
  OStatus EraseAt(size_t index) {
    // Lets a pop from the front pass index 0 without looking first; otherwise index must be below
    // the element count.
    if (elements.empty()) return 2;
    // The slot has to be saved before the erase, which moves the next element into this index.
    freeSlots.push_back(elements[index].first);
    elements.erase(elements.begin() + static_cast<ptrdiff_t>(index));
    return 0;
  }
  OStatus EraseSlot(int32_t slot) {
    // Comes before the search, so an empty list answers 2 for whatever slot is asked, not 3.
    if (elements.empty()) return 2;
    for (size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].first == slot) return EraseAt(i);
    }
    return 3;
  }
};

TEST(OList, RandomOperationsMatchAModelIncludingSlotReuse) {
  List list;
  Model model;
  // A fixed seed gives the same sequence in each run, so a failing step number can be reproduced.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly: the lowest merely alternates. Taking the
    // upper half keeps next() % 8 from running through a short cycle.
    return seed >> 16;
  };
  for (int step = 0; step < 5000; ++step) {
    const uint32_t op = next() % 8;
    OStatus got = 0;
    OStatus want = 0;
    if (op < 3) {  // pushes dominate so that the list also fills up
      const auto v = static_cast<int32_t>(next());
      got = list.PushBack(v);
      want = model.PushBack(v);
    } else if (op == 3) {
      got = list.PopFront();
      want = model.EraseAt(0);
    } else if (op == 4) {
      got = list.PopBack();
      // Emptiness is tested here because size() - 1 on an empty vector would wrap to a huge index.
      want = model.elements.empty() ? 2 : model.EraseAt(model.elements.size() - 1);
    } else {
      // Slots in use, free and outside the arrays.
      const auto slot = static_cast<int32_t>(next() % 40) - 4;
      // The slot runs from -4 to 35, so 8 of the 40 possible values lie outside 0 to 31.
      got = list.Erase(slot);
      want = model.EraseSlot(slot);
    }
    ASSERT_EQ(got, want) << "step " << step << " op " << op;
    // Comparing everything after each step makes the first divergence fail, not some later result
    // of it.
    ASSERT_EQ(Elements(list), model.elements) << "step " << step << " op " << op;
    ASSERT_EQ(list.Count(), static_cast<int32_t>(model.elements.size()));
  }
}

TEST(OList, StatusesOfAnEmptyAndAFullList) {
  List list;
  EXPECT_EQ(list.PopFront(), kOListEmpty);
  EXPECT_EQ(list.PopBack(), kOListEmpty);
  EXPECT_EQ(list.Erase(0), kOListEmpty);
  EXPECT_EQ(list.Erase(-1), kOListEmpty);  // the empty check comes first
  EXPECT_TRUE(list.Begin() == list.End());

  for (int32_t v = 0; v < 32; ++v) ASSERT_EQ(list.PushBack(v * 10), 0);
  const auto full = Elements(list);
  EXPECT_EQ(list.PushBack(999), kOListFull);
  // A refused push must change neither values, order nor slots.
  EXPECT_EQ(Elements(list), full);
  EXPECT_EQ(list.Count(), 32);
}

TEST(OList, EraseRefusesSlotsThatHoldNoElementAndLeavesTheListAlone) {
  List list;
  for (int32_t v : {10, 20, 30}) list.PushBack(v);  // slots 0, 1, 2
  const auto before = Elements(list);
  // Three groups: negative values, 3 and 31 inside the array but unused, and values from 32 up.
  // The extremes would expose an index computed before the range check.
  for (int32_t slot : {-1, -2, 3, 31, 32, 1000, INT_MIN, INT_MAX}) {
    EXPECT_EQ(list.Erase(slot), kOListBadSlot) << slot;
  }
  EXPECT_EQ(Elements(list), before);
  // A slot that was freed holds no element either.
  EXPECT_EQ(list.Erase(1), 0);
  EXPECT_EQ(list.Erase(1), kOListBadSlot);
  EXPECT_EQ(Elements(list), (std::vector<std::pair<int32_t, int32_t>>{{0, 10}, {2, 30}}));
}

TEST(OList, FreedSlotsAreReusedLastFreedFirst) {
  List list;
  for (int32_t v : {10, 20, 30, 40}) list.PushBack(v);  // slots 0 to 3
  list.Erase(1);
  list.PopBack();   // slot 3
  list.PopFront();  // slot 0
  // Slots were freed in the order 1, 3, 0, so 50 takes 0, 60 takes 3 and 70 takes 1. With those
  // used up, 80 gets slot 4, which was never used before.
  for (int32_t v : {50, 60, 70, 80}) list.PushBack(v);
  EXPECT_EQ(Elements(list), (std::vector<std::pair<int32_t, int32_t>>{
                                {2, 30}, {0, 50}, {3, 60}, {1, 70}, {4, 80}}));
}

TEST(OList, EndDereferencesToAFreshZeroElementEachTime) {
  List list;
  list.PushBack(7);
  *list.End() = 99;  // the spare, not an element
  // The 99 written above is gone because dereferencing the end zeroes the spare again.
  EXPECT_EQ(*list.End(), 0);
  EXPECT_EQ(Elements(list), (std::vector<std::pair<int32_t, int32_t>>{{0, 7}}));
  EXPECT_EQ(list.Count(), 1);

  List empty;
  // In an empty list Begin() equals End(), so this reads the spare as well.
  EXPECT_EQ(*empty.Begin(), 0);
}

TEST(OList, AdvancingPastTheEndOrWithoutAListStaysThere) {
  List list;
  list.PushBack(1);
  auto it = list.Begin();
  ++it;
  EXPECT_TRUE(it == list.End());
  it++;
  EXPECT_TRUE(it == list.End());

  List::Iterator none;
  ++none;
  EXPECT_TRUE(none == List::Iterator());
  // Equality therefore has to compare the list as well as the slot.
  EXPECT_FALSE(none == list.End());  // same slot, another list
}

TEST(OList, DereferencingAnIteratorWithoutAListPrintsThreeLinesAndEndsTheObject) {
  static bool ranOn = false;
  const fake::Delivery d = Kernel().Deliver(
      [](void*) {
        List::Iterator none;
        const int32_t value = *none;
        ranOn = true;
        static_cast<void>(value);
        // Reached only if the dereference returned; the entry would then end as kExitEntry and not
        // as kAborted.
        VIZEZ::ExitEntry();
      },
      fake::Bytes{});
  EXPECT_EQ(d.end, fake::EntryEnd::kAborted);
  EXPECT_FALSE(ranOn);
  EXPECT_EQ(Kernel().ConsoleOutput(),
            "### FATAL ERROR ### OList<T,MaxSize>::Iterator::operator*()\n"
            "### FATAL ERROR ### UNINITIALIZED ITERATOR IS REFERRED.\n"
            "### FATAL ERROR ### EXCEPTION ...\n");
}

int32_t HandleBase(const RequestHandlePool& pool) {
  // A handle is 32 bits wide, so where pointers are 64 bits the upper half of the address is
  // dropped.
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&pool)));
}

TEST(RequestHandlePool, HandsOutItsAddressPlus0To31InOrderThenNone) {
  RequestHandlePool pool;
  const int32_t base = HandleBase(pool);
  for (int32_t i = 0; i < 32; ++i) {
    // Added as unsigned because base may lie near INT_MAX, where a signed sum would overflow.
    EXPECT_EQ(pool.Allocate(), static_cast<int32_t>(static_cast<uint32_t>(base) + i)) << i;
  }
  EXPECT_EQ(pool.Allocate(), kNoRequestHandle);
  EXPECT_EQ(pool.FreeCount(), 0);
}

TEST(RequestHandlePool, ReleasedHandlesComeBackOldestReleasedFirst) {
  RequestHandlePool pool;
  std::vector<int32_t> handles;
  handles.reserve(32);
  for (int i = 0; i < 32; ++i) handles.push_back(pool.Allocate());
  for (int i : {5, 2, 31, 0}) ASSERT_EQ(pool.Release(handles[i]), 0) << i;
  // Handles return in the order of release, first in, first out, unlike the list's slots, where
  // the last one freed is reused first.
  for (int i : {5, 2, 31, 0}) EXPECT_EQ(pool.Allocate(), handles[i]) << i;
  EXPECT_EQ(pool.Allocate(), kNoRequestHandle);
}

TEST(RequestHandlePool, OnlyAHandleInUseCanBeReleased) {
  RequestHandlePool pool;
  const int32_t base = HandleBase(pool);
  EXPECT_EQ(pool.Release(base), kRequestHandleNotInUse);  // free, never handed out
  const int32_t h = pool.Allocate();
  EXPECT_EQ(pool.Release(h), 0);
  EXPECT_EQ(pool.Release(h), kRequestHandleNotInUse);
  // Keeps one handle out, so the refusals below are made while something is in use.
  pool.Allocate();
  // The last handle is base + 31, so base + 32 is the first value past the pool's range.
  for (int32_t other : {static_cast<int32_t>(static_cast<uint32_t>(base) + 32), -1, 0}) {
    EXPECT_EQ(pool.Release(other), kRequestHandleNotInUse) << other;
  }
  // One of the 32 is still out, and the refused releases have added nothing.
  EXPECT_EQ(pool.FreeCount(), 31);
}

}  // namespace
