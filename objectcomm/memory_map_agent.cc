#include "objectcomm/memory_map_agent.h"

#include <ostream>

#include "objectcomm/pointer_form.h"
#include "platform/std_streams.h"
#include "wire/kernel_calls.h"

namespace {

int32_t holderCount = 0;

// Built by the first holder's constructor, so that it outlives every holder
// with static storage.
MemoryMapAgent::RegionTable& regionTable() {
  static MemoryMapAgent::RegionTable table;
  return table;
}

}  // namespace

MemoryMapAgent::MemoryMapAgent() {
  // The last holder may be the allocator, destroyed with the object's other
  // statics; the table it clears and the stream its diagnostics go to must
  // still exist then, so both are built before any holder is complete.
  (void)regionTable();
  (void)VIZEZ::StdOut();
  ++holderCount;
}

MemoryMapAgent::~MemoryMapAgent() {
  if (--holderCount == 0) ClearMemoryID();
}

OStatus MemoryMapAgent::GetBaseAddress(uint32_t id, void** base) {
  void*& known = regionTable()[id];
  if (known != nullptr) {
    if (base != nullptr) *base = known;
    return 0;
  }
  void* attached = nullptr;
  const int32_t sError = VIZEZ::AttachMemoryRegion(id, &attached);
  if (sError != 0) {
    std::ostream& out = VIZEZ::StdOut();
    out << "OObserver::SHManager::GetBaseAddress()" << std::endl;
    out << "\tAttachMemoryRegion failed for " << PointerForm(id) << std::endl;
    out << "\tsError = " << sError << std::endl;
    return 2;
  }
  // Looked up again: the reference above is not kept across the kernel call.
  regionTable()[id] = attached;
  if (base != nullptr) *base = attached;
  return 0;
}

OStatus MemoryMapAgent::Register(uint32_t id, void* base) {
  const auto [it, inserted] = regionTable().try_emplace(id, base);
  if (inserted || it->second == base) return 0;
  std::ostream& out = VIZEZ::StdOut();
  out << "MemoryMapAgent::Register() : base address mismatch !\n";
  out << "\tbase.org=" << PointerForm(it->second) << ", base.new=" << PointerForm(base)
      << std::endl;
  return 4;
}

OStatus MemoryMapAgent::ClearMemoryID() {
  RegionTable& table = regionTable();
  while (!table.empty()) {
    const uint32_t id = table.begin()->first;
    const int32_t sError = VIZEZ::DetachMemoryRegion(id);
    if (sError != 0) {
      std::ostream& out = VIZEZ::StdOut();
      out << "OObserver::SHManager::ClearMemoryID()" << std::endl;
      out << "\tDetachMemoryRegion() failed for " << PointerForm(id) << std::endl;
      out << "\tsError = " << sError << std::endl;
    }
    table.erase(id);
  }
  return 0;
}

const MemoryMapAgent::RegionTable& MemoryMapAgent::Table() {
  return regionTable();
}

int32_t MemoryMapAgent::HolderCount() {
  return holderCount;
}
