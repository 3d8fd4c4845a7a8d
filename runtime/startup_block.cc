/*
 * Keeps one copy of the start-up data and answers questions from it. KeepStartupBlock rebuilds the
 * copy from scratch at each call and the other functions read it, so they report nothing until it
 * has run with a block. A view from StartupSetting points into the kept text and dies with the
 * next KeepStartupBlock.
 */
#include "runtime/startup_block.h"

#include <cstring>
#include <string>

#include "wire/kernel_calls.h"

namespace {

struct KeptBlock {
  bool present = false;
  VizezStartupBlock block{};
  std::string arguments;
};

KeptBlock& Kept() {
  static KeptBlock kept;
  return kept;
}

}  // namespace

void KeepStartupBlock(const void* startupBlock) {
  KeptBlock& kept = Kept();
  kept = KeptBlock{};
  if (startupBlock == nullptr) return;
  // Word 0 is all that every loader gives; the rest comes from the kernel
  // where it has any.
  std::memcpy(&kept.block.minimumHeapExtension, startupBlock,
              sizeof kept.block.minimumHeapExtension);
  VizezHostStartupBlock host;
  if (VIZEZ::HostStartup(&host) == 0) {
    kept.block.hostFlags = host.hostFlags;
    if (host.arguments != nullptr) {
      kept.arguments = host.arguments;
      // Taken after the assignment, which may move the string's text.
      kept.block.arguments = kept.arguments.c_str();
    }
  }
  kept.present = true;
}

const VizezStartupBlock* StartupBlock() {
  const KeptBlock& kept = Kept();
  return kept.present ? &kept.block : nullptr;
}

std::optional<std::string_view> StartupSetting(std::string_view key) {
  const VizezStartupBlock* block = StartupBlock();
  if (block == nullptr || block->arguments == nullptr) return std::nullopt;
  std::string_view rest = block->arguments;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos && line.substr(0, equals) == key) {
      // Split at the first '=': for key "a", the line "a=b=c" gives "b=c" and "a=" gives an empty
      // value, not nothing.
      return line.substr(equals + 1);
    }
  }
  return std::nullopt;
}

bool HostHasVirtualClock() {
  const VizezStartupBlock* block = StartupBlock();
  return block != nullptr && (block->hostFlags & VIZEZ_HOST_FLAG_VIRTUAL_CLOCK) != 0;
}
