/*
 * Literal addresses, IPv6 included, come back from ResolveServeAddress unchanged, while a name is
 * looked up, so the localhost case needs a machine that resolves it to 127.0.0.1.
 */
#include "host/system/serve_address.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(ServeAddress, NumericAddressesStayAsWrittenAndNamesResolve) {
  struct Case {
    const char* host;
    const char* address;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"::1", "::1"},
      {"::", "::"},
      // Prefers IPv4 where a name has both.
      {"localhost", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<std::string> address = ResolveServeAddress(c.host, error);
    ASSERT_TRUE(address) << c.host << ": " << error;
    EXPECT_EQ(*address, c.address) << c.host;
  }
}

}  // namespace
}  // namespace host
