#include "host/dashboard/dashboard_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/dashboard/dashboard_assets.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string Header(const Headers& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return "";
}

live::HttpResponse Get(const std::string& target, const std::string& method = "GET") {
  live::HttpRequest request;
  request.method = method;
  request.target = target;
  return dashboard::ServePage(request);
}

TEST(DashboardPageTest, ThePageAndTheFilesItLoadsAreServed) {
  const struct Case {
    std::string target;
    std::string contentType;
    std::string bytesOf;  // the asset whose bytes come back
  } cases[] = {
      {"/", "text/html; charset=utf-8", "/"},
      {"/?session=2", "text/html; charset=utf-8", "/"},
      {"/dashboard.js", "text/javascript; charset=utf-8", "/dashboard.js"},
      {"/dashboard.js?v=2#x", "text/javascript; charset=utf-8", "/dashboard.js"},
      {"/dashboard.css", "text/css; charset=utf-8", "/dashboard.css"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto found = std::find_if(dashboard::Assets().begin(), dashboard::Assets().end(),
                                    [&](const dashboard::Asset& a) { return a.path == c.bytesOf; });
    ASSERT_NE(found, dashboard::Assets().end());
    for (const std::string method : {"GET", "HEAD"}) {
      const live::HttpResponse response = Get(c.target, method);
      EXPECT_EQ(response.status, 200u);
      EXPECT_EQ(response.contentType, c.contentType);
      // The program's own copy of the file, not one per request.
      EXPECT_EQ(response.sharedBody.data(), found->bytes.data());
      EXPECT_EQ(response.sharedBody.size(), found->bytes.size());
      EXPECT_EQ(response.body, "");
      EXPECT_EQ(Header(response.headers, "Cache-Control"), "no-cache");
      EXPECT_EQ(Header(response.headers, "X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(Header(response.headers, "Content-Security-Policy"),
                "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
                "frame-ancestors 'none'");
    }
  }
}

// The page names its files relative to itself, and the server has them all.
TEST(DashboardPageTest, EveryFileThePageNamesIsThere) {
  std::set<std::string> paths;
  for (const dashboard::Asset& asset : dashboard::Assets()) {
    EXPECT_TRUE(paths.insert(std::string(asset.path)).second) << asset.path << " twice";
    EXPECT_FALSE(asset.bytes.empty()) << asset.path;
  }
  const std::string page(Get("/").sharedBody);
  EXPECT_NE(page.find(R"(<script src="dashboard.js")"), std::string::npos);
  EXPECT_NE(page.find(R"(<link rel="stylesheet" href="dashboard.css">)"), std::string::npos);
  EXPECT_EQ(paths, (std::set<std::string>{"/", "/dashboard.js", "/dashboard.css"}));
}

TEST(DashboardPageTest, OtherPathsAndMethodsAreRefused) {
  const struct Case {
    std::string method;
    std::string target;
    unsigned status;
    std::string body;
    std::string allow;
  } cases[] = {
      {"GET", "/index.html", 404, "Not found\n", ""},
      {"GET", "/../etc/passwd", 404, "Not found\n", ""},
      {"GET", "dashboard.js", 404, "Not found\n", ""},
      {"GET", "/dashboard.js/", 404, "Not found\n", ""},
      {"GET", "", 404, "Not found\n", ""},
      {"get", "/", 405, "Method not allowed\n", "GET, HEAD"},
      {"POST", "/", 405, "Method not allowed\n", "GET, HEAD"},
      {"DELETE", "/dashboard.js", 405, "Method not allowed\n", "GET, HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const live::HttpResponse response = Get(c.target, c.method);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.sharedBody.data(), nullptr);
    EXPECT_EQ(Header(response.headers, "Allow"), c.allow);
  }
}

}  // namespace
