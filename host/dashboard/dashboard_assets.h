// The files of the dashboard page, built from web/dashboard by the build
// (node build.mjs) into a source that is compiled into the program.
#ifndef HOST_DASHBOARD_DASHBOARD_ASSETS_H_
#define HOST_DASHBOARD_DASHBOARD_ASSETS_H_

#include <cstddef>
#include <span>
#include <string_view>

namespace dashboard {

struct Asset {
  std::string_view path;         // "/", "/dashboard.js", ...
  std::string_view contentType;  // "text/html; charset=utf-8", ...
  std::string_view bytes;
};

// Every file of the page, each path once.
std::span<const Asset> Assets();

}  // namespace dashboard

#endif  // HOST_DASHBOARD_DASHBOARD_ASSETS_H_
