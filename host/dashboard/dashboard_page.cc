#include "host/dashboard/dashboard_page.h"

#include <string>
#include <string_view>

#include "host/dashboard/dashboard_assets.h"

namespace dashboard {
namespace {

// The page loads nothing from anywhere but the robot it came from; its icon
// is a data: URL.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

}  // namespace

live::HttpResponse ServePage(const live::HttpRequest& request) {
  live::HttpResponse response;
  if (request.method != "GET" && request.method != "HEAD") {
    response.status = 405;
    response.body = "Method not allowed\n";
    response.headers.emplace_back("Allow", "GET, HEAD");
    return response;
  }
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find_first_of("?#"));
  for (const Asset& asset : Assets()) {
    if (asset.path != path) continue;
    response.status = 200;
    response.contentType = std::string(asset.contentType);
    response.body.clear();
    response.sharedBody = asset.bytes;
    // A rebuilt robothost serves a new page under the same names.
    response.headers.emplace_back("Cache-Control", "no-cache");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
    return response;
  }
  return response;
}

}  // namespace dashboard
