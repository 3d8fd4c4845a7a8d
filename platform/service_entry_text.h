// How the object's diagnostics print a ServiceEntry.
#ifndef PLATFORM_SERVICE_ENTRY_TEXT_H_
#define PLATFORM_SERVICE_ENTRY_TEXT_H_

#include <ostream>

#include "wire/types.h"

// The communication library's diagnostic form: "(OID:0x… ,Sel:…)", the OID in
// pointer form and the selector as an unsigned decimal number.
std::ostream& operator<<(std::ostream& out, const ServiceEntry& entry);

#endif  // PLATFORM_SERVICE_ENTRY_TEXT_H_
