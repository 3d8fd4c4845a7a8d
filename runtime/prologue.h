// The prologue: run once, on the object's own context, before any entry.
#ifndef RUNTIME_PROLOGUE_H_
#define RUNTIME_PROLOGUE_H_

// Takes the minimum heap extension from word 0 of the start-up block (a null
// block keeps the default), keeps the rest of the block for StartupBlock()
// (runtime/startup_block.h), registers the entry table with the kernel, makes
// request 14 only if the registration succeeded, and ends with ExitPrologue.
// The image's static construction has already run: the host's loader runs it
// when it opens the image, before it enters the prologue.
void ObjectPrologue(void* startupBlock);

#endif  // RUNTIME_PROLOGUE_H_
