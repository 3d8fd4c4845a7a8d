// Modules that robothost refuses before it opens them, one way each: the kit
// record says another gate layout (KIT_LAYOUT), or the module exports no
// entry table (KIT_NO_ENTRY_TABLE). Everything else is as an image has it.
#include "wire/kernel_gate.h"

extern "C" __attribute__((visibility("default"), used))
const VizezImageKitRecord VizezImageKit = {VIZEZ_IMAGE_KIT_MAGIC, KIT_LAYOUT, 0, "9.4.1"};

#ifndef KIT_NO_ENTRY_TABLE
__attribute__((visibility("default"))) VizezEntryPoint EntryTable[1] = {{-1, nullptr}};
#endif

extern "C" __attribute__((visibility("default"))) void VizezImagePrologue(void*) {}
