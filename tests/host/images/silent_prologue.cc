// An image whose prologue ends without registering an entry table.
#include "wire/kernel_calls.h"

extern "C" __attribute__((visibility("default"))) void VizezImagePrologue(void*) {
  VIZEZ::ExitPrologue();
}
