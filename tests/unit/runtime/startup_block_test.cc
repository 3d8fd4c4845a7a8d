// The start-up block as the prologue keeps it: word 0 from the block, host
// flags and the image's "key=value" settings from the kernel, outliving the
// loader's memory.
#include "runtime/startup_block.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/fake_kernel.h"
#include "wire/kernel_gate.h"

extern "C" void VizezImagePrologue(void* startupBlock);

namespace {

TEST(StartupBlock, ThePrologueKeepsFlagsAndACopyOfTheSettings) {
  EXPECT_EQ(StartupBlock(), nullptr);
  EXPECT_FALSE(HostHasVirtualClock());
  EXPECT_FALSE(StartupSetting("legacy").has_value());

  // The block is one word in a buffer of that size: the sanitizer build sees
  // any read past it.
  std::string settings = "legacy=1\nseed=42\n";
  fake::Kernel().RunPrologue(&VizezImagePrologue, 65536, VIZEZ_HOST_FLAG_VIRTUAL_CLOCK,
                             settings.c_str());
  settings.assign(settings.size(), 'x');  // the loader's memory may go

  ASSERT_NE(StartupBlock(), nullptr);
  EXPECT_EQ(StartupBlock()->minimumHeapExtension, 65536u);
  EXPECT_TRUE(HostHasVirtualClock());
  EXPECT_EQ(StartupSetting("legacy"), "1");
  EXPECT_EQ(StartupSetting("seed"), "42");
}

TEST(StartupBlock, ALoaderThatGivesWordZeroAloneLeavesNoSettings) {
  // A kernel that answers no host start-up request, as the robot's: the
  // block's word 0 is used and nothing else is assumed.
  const uint32_t word = 32768;
  KeepStartupBlock(&word);
  ASSERT_NE(StartupBlock(), nullptr);
  EXPECT_EQ(StartupBlock()->minimumHeapExtension, 32768u);
  EXPECT_FALSE(HostHasVirtualClock());
  EXPECT_FALSE(StartupSetting("legacy").has_value());
}

TEST(StartupBlock, SettingsMatchWholeKeysOnTheirOwnLines) {
  struct Case {
    const char* settings;
    const char* key;
    std::optional<std::string_view> value;
  };
  const Case cases[] = {
      {"a=1\nb=2", "b", "2"},         // the last line needs no line end
      {"a=1\r\nb=2\r\n", "a", "1"},   // a CR before the LF is dropped
      {"a=1\na=2\n", "a", "1"},       // the first line with the key wins
      {"ab=1\n", "a", std::nullopt},  // whole keys only
      {"b=a=1\n", "a", std::nullopt},
      {"a\n", "a", std::nullopt},  // no '=': no value
      {"a=\n", "a", ""},
      {"\n\na=x y\n", "a", "x y"},
      {"", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    fake::Kernel().RunPrologue(&VizezImagePrologue, 16384, 0, c.settings);
    EXPECT_EQ(StartupSetting(c.key), c.value) << c.settings;
  }
  KeepStartupBlock(nullptr);
  EXPECT_EQ(StartupBlock(), nullptr);
}

}  // namespace
