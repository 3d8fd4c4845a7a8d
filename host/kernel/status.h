// Names of the kernel's statuses for the host's diagnostics.
#ifndef HOST_KERNEL_STATUS_H_
#define HOST_KERNEL_STATUS_H_

#include <cstdint>

#include "wire/kernel_gate.h"

namespace host {

// The codes are the gate's; host code names them unqualified.
using KernelStatus = vizez::KernelStatus;
using enum vizez::KernelStatus;

// A short name of a status for diagnostics ("bad argument").
const char* KernelStatusName(int32_t status);

}  // namespace host

#endif  // HOST_KERNEL_STATUS_H_
