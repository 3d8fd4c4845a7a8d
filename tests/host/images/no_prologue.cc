// A module that is no object image: it exports no prologue.
extern "C" __attribute__((visibility("default"))) int TestobjNotAnImage() {
  return 1;
}
