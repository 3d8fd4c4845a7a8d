// The fake kernel's gate table, apart from the kernel itself so that a test
// binary holding the host kernel's table can still drive the fake through
// FakeKernel::Slot and FakeKernel::Direct.
#include <utility>

#include "testkit/fake_kernel.h"
#include "wire/kernel_gate.h"

namespace fake {
namespace {

int32_t GateSlot(int slot, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                 uintptr_t a5) {
  return FakeKernel::Instance().Slot(slot, a0, a1, a2, a3, a4, a5);
}

template <int N>
int32_t SlotThunk(uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                  uintptr_t a5) {
  return GateSlot(N, a0, a1, a2, a3, a4, a5);
}

int32_t DirectThunk(uint32_t serviceClass, uint32_t function, void* block) {
  return FakeKernel::Instance().Direct(serviceClass, function, block);
}

template <int... N>
VizezKernelGate MakeGate(std::integer_sequence<int, N...>) {
  VizezKernelGate gate{};
  ((gate.slot[N] = &SlotThunk<N>), ...);
  gate.direct = &DirectThunk;
  return gate;
}

}  // namespace
}  // namespace fake

extern "C" const VizezKernelGate* VizezKernelGateTable(void) {
  static const VizezKernelGate gate =
      fake::MakeGate(std::make_integer_sequence<int, VIZEZ_GATE_SLOTS>{});
  return &gate;
}
