// The object kit's version: the project's one version number. The build
// reads it from here (CMakeLists.txt), so that robothost --version, the
// installed CMake package, the Debian package and every image's kit record
// agree. What decides whether an image can run is the gate's layout version
// (wire/kernel_gate.h), not this number.
#ifndef WIRE_KIT_VERSION_H_
#define WIRE_KIT_VERSION_H_

#define VIZEZ_KIT_VERSION "0.1.0"

#endif  // WIRE_KIT_VERSION_H_
