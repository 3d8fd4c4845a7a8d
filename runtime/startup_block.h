// What the loader told the image in its start-up block, kept for the image's
// lifetime.
//
// The robot's loader gives only word 0 (the minimum heap extension, which the
// prologue applies), so nothing past it is read; the PC host's kernel tells
// the host flags (VIZEZ_HOST_FLAG_*) and the image's settings as "key=value"
// lines when asked (VIZEZ::HostStartup). The prologue keeps a copy of both
// and of the settings text, so the loader's memory need not outlive it.
#ifndef RUNTIME_STARTUP_BLOCK_H_
#define RUNTIME_STARTUP_BLOCK_H_

#include <optional>
#include <string_view>

#include "wire/kernel_gate.h"

// The block the prologue was given, or null before the prologue ran and when
// it was given none. `arguments` points at the runtime's own copy of the
// settings (null when there were none).
const VizezStartupBlock* StartupBlock();

// The value of the first "key=value" line of the settings whose key is key
// exactly (lines end in LF; a CR before it is dropped), or nothing when no
// line has that key. A line without '=' has no value and matches nothing.
std::optional<std::string_view> StartupSetting(std::string_view key);

// True when the kernel runs on a virtual clock (VIZEZ_HOST_FLAG_VIRTUAL_CLOCK).
bool HostHasVirtualClock();

// Called by the prologue with the block it was given (null is allowed).
void KeepStartupBlock(const void* startupBlock);

#endif  // RUNTIME_STARTUP_BLOCK_H_
