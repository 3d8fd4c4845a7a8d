// Writes robothost's manual page and bash completion, made from its option
// table: robothost_docs MANPAGE COMPLETION.
#include <cstdio>
#include <fstream>
#include <string>

#include "host/robothost/option_docs.h"

namespace {

bool WriteFile(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  std::fprintf(stderr, "robothost_docs: %s: cannot write\n", path);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: robothost_docs MANPAGE COMPLETION\n", stderr);
    return 2;
  }
  return WriteFile(argv[1], robothost::ManPage()) && WriteFile(argv[2], robothost::BashCompletion())
             ? 0
             : 1;
}
