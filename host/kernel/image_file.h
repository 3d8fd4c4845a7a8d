// Checks a file before the loader opens it as an object image: opening runs
// the image's static construction, so a file that is no image, or an image
// built against a kit whose gate this host does not speak, is refused from
// its bytes alone. The check reads the ELF headers and the dynamic symbol
// table, never more than the file holds.
#ifndef HOST_KERNEL_IMAGE_FILE_H_
#define HOST_KERNEL_IMAGE_FILE_H_

#include <string>

namespace host {

// "" when the file at path is an object image this host can run, else what
// is wrong, one line without the path:
//   cannot read: REASON
//   not an object image: not an ELF file
//   not an object image: not a 64-bit shared module for this machine
//   not an object image: it has no dynamic symbol table
//   not an object image: it exports no VizezImageKit record
//   not an object image: its VizezImageKit record is damaged
//   built against object kit VERSION (gate layout N); this robothost runs
//     gate layout M                                  (on one line)
//   it has no entry table (no EntryTable is exported)
//   it exports no VizezImagePrologue
std::string CheckImageFile(const std::string& path);

}  // namespace host

#endif  // HOST_KERNEL_IMAGE_FILE_H_
