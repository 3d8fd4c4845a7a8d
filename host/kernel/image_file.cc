/*
 * Decides from a file's bytes whether it can be loaded, and returns an empty string or the first
 * reason against it. The checks build on each other: a regular file, a matching ELF header, a
 * dynamic symbol table with its strings, then the three exported symbols and the contents of the
 * kit record. File contents are read through FileReader, which holds every range against the size
 * taken at the start, so a damaged offset ends in a refusal. A symbol gives only an address, which
 * FileOffsetOf turns into a place in the file through the loaded segments.
 */
#include "host/kernel/image_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "wire/kernel_gate.h"

namespace host {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
#error "no ELF machine number for this host"
#endif

// A symbol table larger than this is no image's: the check stays bounded on
// a hostile file.
constexpr uint64_t kMaxSymbols = 1u << 20;
// 64 MiB. The size comes from the file and the whole table is read into memory, so it is bounded
// before the buffer is made.
constexpr uint64_t kMaxStringTable = 64u << 20;

class FileReader {
 public:
  explicit FileReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
  // Reads length bytes at offset, all of them inside the file.
  bool Read(uint64_t offset, void* out, uint64_t length) const {
    // Written as a subtraction because offset + length could wrap around. With size 100, offset 90
    // and length 20, 20 > 10 refuses the read; the first test keeps size_ - offset from wrapping.
    if (offset > size_ || length > size_ - offset) return false;
    auto* bytes = static_cast<uint8_t*>(out);
    while (length > 0) {
      const ssize_t n = pread(fd_, bytes, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the end of the file, which can come early if the file shrank after its size was
      // taken. A short read is no failure: the loop asks for the rest.
      if (n <= 0) return false;
      bytes += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_;
};

// Closes the descriptor on every return path; a negative one, from a failed open, is left alone.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

struct Exported {
  bool found = false;
  Elf64_Sym symbol{};
};

// The file offset of the bytes that the image maps at [address, address +
// length), from its loaded segments; false when they are not in the file.
bool FileOffsetOf(const FileReader& file, const Elf64_Ehdr& header, uint64_t address,
                  uint64_t length, uint64_t* offset) {
  if (header.e_phentsize != sizeof(Elf64_Phdr)) return false;
  for (uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!file.Read(header.e_phoff + uint64_t{i} * sizeof segment, &segment, sizeof segment)) {
      return false;
    }
    if (segment.p_type != PT_LOAD || address < segment.p_vaddr) continue;
    const uint64_t into = address - segment.p_vaddr;
    // The range must lie within the file-backed part of one segment. With p_filesz 0x100, into
    // 0xf0 and length 0x20, only 0x10 bytes remain, so the search moves on; memory beyond p_filesz
    // is zero-filled and has no bytes in the file.
    if (into > segment.p_filesz || length > segment.p_filesz - into) continue;
    *offset = segment.p_offset + into;
    return true;
  }
  return false;
}

// Makes text from the file fit for a one-line message: whatever is outside 0x21 to 0x7e, spaces
// included, becomes '?'. The capacity bounds a field without a terminator, and an empty one gives
// "?".
std::string Printable(const char* text, size_t capacity) {
  std::string out;
  for (size_t i = 0; i < capacity && text[i] != '\0'; ++i) {
    const char c = text[i];
    out += c >= 0x21 && c <= 0x7e ? c : '?';
  }
  return out.empty() ? "?" : out;
}

}  // namespace

std::string CheckImageFile(const std::string& path) {
  const Fd opened{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat info {};
  if (opened.fd < 0 || fstat(opened.fd, &info) != 0) {
    return std::string("cannot read: ") + std::strerror(errno);
  }
  // A directory can be opened for reading too, so the open alone does not prove that there is a
  // file to check.
  if (!S_ISREG(info.st_mode)) return "not an object image: not an ELF file";
  const FileReader file(opened.fd, static_cast<uint64_t>(info.st_size));

  Elf64_Ehdr header{};
  if (!file.Read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return "not an object image: not an ELF file";
  }
  // The later steps read Elf64 structures straight into memory, so class and byte order have to
  // match before any of their fields mean anything.
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_type != ET_DYN || header.e_machine != kMachine) {
    return "not an object image: not a 64-bit shared module for this machine";
  }

  // The dynamic symbol table and its strings: what the loader resolves.
  Elf64_Shdr symbols{};
  Elf64_Shdr strings{};
  bool haveSymbols = false;
  if (header.e_shentsize == sizeof(Elf64_Shdr)) {
    for (uint16_t i = 0; i < header.e_shnum && !haveSymbols; ++i) {
      Elf64_Shdr section{};
      if (!file.Read(header.e_shoff + uint64_t{i} * sizeof section, &section, sizeof section)) {
        break;
      }
      if (section.sh_type != SHT_DYNSYM || section.sh_entsize != sizeof(Elf64_Sym) ||
          section.sh_link >= header.e_shnum) {
        continue;
      }
      // sh_link names the section that holds the symbols' strings. If that one is unfit,
      // haveSymbols stays false and the loop goes on to the next section.
      haveSymbols = file.Read(header.e_shoff + uint64_t{section.sh_link} * sizeof strings, &strings,
                              sizeof strings) &&
                    strings.sh_type == SHT_STRTAB && strings.sh_size <= kMaxStringTable;
      symbols = section;
    }
  }
  std::vector<char> names;
  if (haveSymbols) {
    names.resize(strings.sh_size);
    haveSymbols = file.Read(strings.sh_offset, names.data(), names.size());
  }
  if (!haveSymbols || symbols.sh_size / sizeof(Elf64_Sym) > kMaxSymbols) {
    return "not an object image: it has no dynamic symbol table";
  }

  Exported kit;
  Exported table;
  Exported prologue;
  const uint64_t count = symbols.sh_size / sizeof(Elf64_Sym);
  for (uint64_t i = 0; i < count; ++i) {
    Elf64_Sym symbol{};
    if (!file.Read(symbols.sh_offset + i * sizeof symbol, &symbol, sizeof symbol)) {
      return "not an object image: it has no dynamic symbol table";
    }
    // An undefined symbol is an import: its name stands in the table, but the image does not
    // provide it.
    if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= names.size()) continue;
    const char* start = names.data() + symbol.st_name;
    const size_t room = names.size() - symbol.st_name;
    const std::string_view name(start, strnlen(start, room));
    if (name.size() == room) continue;  // not terminated inside the table
    Exported* wanted = name == VIZEZ_IMAGE_KIT_SYMBOL           ? &kit
                       : name == VIZEZ_IMAGE_ENTRY_TABLE_SYMBOL ? &table
                       : name == VIZEZ_IMAGE_PROLOGUE_SYMBOL    ? &prologue
                                                                : nullptr;
    if (wanted != nullptr) *wanted = {true, symbol};
  }

  if (!kit.found) return "not an object image: it exports no " VIZEZ_IMAGE_KIT_SYMBOL " record";
  VizezImageKitRecord record{};
  uint64_t at = 0;
  // The order matters: the magic is compared only after the size, the place in the file and the
  // read have all held, so record is filled by then.
  if (kit.symbol.st_size != sizeof record ||
      !FileOffsetOf(file, header, kit.symbol.st_value, sizeof record, &at) ||
      !file.Read(at, &record, sizeof record) ||
      std::memcmp(record.magic, VIZEZ_IMAGE_KIT_MAGIC, sizeof record.magic) != 0) {
    return "not an object image: its " VIZEZ_IMAGE_KIT_SYMBOL " record is damaged";
  }
  if (record.layoutVersion != VIZEZ_GATE_LAYOUT_VERSION) {
    return "built against object kit " + Printable(record.kitVersion, sizeof record.kitVersion) +
           " (gate layout " + std::to_string(record.layoutVersion) +
           "); this robothost runs gate layout " + std::to_string(VIZEZ_GATE_LAYOUT_VERSION);
  }
  // At least the terminator row, and whole rows.
  if (!table.found || table.symbol.st_size < sizeof(VizezEntryPoint) ||
      table.symbol.st_size % sizeof(VizezEntryPoint) != 0) {
    return "it has no entry table (no " VIZEZ_IMAGE_ENTRY_TABLE_SYMBOL " is exported)";
  }
  if (!prologue.found) return "it exports no " VIZEZ_IMAGE_PROLOGUE_SYMBOL;
  return "";
}

}  // namespace host
