#include "host/dashboard/dashboard_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/dashboard/dashboard_assets.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Gives the first match, or an empty string when there is none, so a missing header and an empty
// one look the same to the tests.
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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The values of every src="..." and href="..." of the page.
std::vector<std::string> References(const std::string& page) {
  std::vector<std::string> found;
  for (const std::string attribute : {" src=\"", " href=\""}) {
    for (size_t at = page.find(attribute); at != std::string::npos;
         at = page.find(attribute, at + 1)) {
      const size_t start = at + attribute.size();
      found.push_back(page.substr(start, page.find('"', start) - start));
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// What a browser needs of each file the page loads: found, under the type
// that its use demands (a script under nosniff must be served as
// JavaScript, a style sheet as CSS), and the bytes the page was built into.
TEST(DashboardPageTest, ThePageAndEveryFileItReferencesAreServed) {
  const std::map<std::string, std::string> typeByExtension = {
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
  };
  const live::HttpResponse page = Get("/");
  ASSERT_EQ(page.status, 200u);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  const std::string pageText(page.sharedBody);
  EXPECT_EQ(pageText, ReadFile(std::string(DASHBOARD_PAGE_DIR) + "/index.html"));
  EXPECT_EQ(Get("/?session=2").sharedBody, page.sharedBody);

  std::vector<std::string> files;
  for (const std::string& reference : References(pageText)) {
    if (reference.rfind("data:", 0) == 0) continue;  // inside the page
    // Relative to the page: nothing from another origin or another folder.
    EXPECT_EQ(reference.find_first_of(":/"), std::string::npos) << reference;
    files.push_back(reference);
  }
  EXPECT_EQ(files, (std::vector<std::string>{"dashboard.css", "dashboard.js"}));
  std::set<std::string> served;
  for (const dashboard::Asset& asset : dashboard::Assets()) {
    EXPECT_TRUE(served.insert(std::string(asset.path)).second) << asset.path << " twice";
  }
  EXPECT_EQ(served, (std::set<std::string>{"/", "/dashboard.css", "/dashboard.js"}));

  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string expected = ReadFile(std::string(DASHBOARD_PAGE_DIR) + "/" + file);
    EXPECT_FALSE(expected.empty());
    for (const std::string& target : {"/" + file, "/" + file + "?v=2#x"}) {
      for (const std::string method : {"GET", "HEAD"}) {
        const live::HttpResponse response = Get(target, method);
        EXPECT_EQ(response.status, 200u);
        EXPECT_EQ(response.contentType, typeByExtension.at(file.substr(file.rfind('.'))));
        EXPECT_EQ(response.sharedBody, expected);
        // The program's own copy of the file, not one per request.
        EXPECT_EQ(response.body, "");
        const auto asset =
            std::find_if(dashboard::Assets().begin(), dashboard::Assets().end(),
                         [&](const dashboard::Asset& a) { return a.path == "/" + file; });
        ASSERT_NE(asset, dashboard::Assets().end());
        EXPECT_EQ(response.sharedBody.data(), asset->bytes.data());
        EXPECT_EQ(Header(response.headers, "X-Content-Type-Options"), "nosniff");
        // A rebuilt robothost serves a new page under the same names.
        EXPECT_EQ(Header(response.headers, "Cache-Control"), "no-cache");
      }
    }
  }
}

// The policy as a browser applies it: the sources each kind of fetch may
// come from, a kind that has no directive of its own falling back to
// default-src (object-src included; base-uri and frame-ancestors do not).
class Policy {
 public:
  explicit Policy(const std::string& header) {
    std::istringstream directives(header);
    std::string directive;
    while (std::getline(directives, directive, ';')) {
      std::istringstream words(directive);
      std::string name;
      if (!(words >> name)) continue;
      std::vector<std::string>& sources = sources_[name];
      for (std::string source; words >> source;) sources.push_back(source);
    }
  }

  // Whether a fetch of this kind from url ("scheme://host:port/...", a data:
  // URL, or "inline") is allowed on a page of origin self.
  bool Allows(const std::string& kind, const std::string& url, const std::string& self) const {
    auto it = sources_.find(kind);
    if (it == sources_.end() && kind != "frame-ancestors" && kind != "base-uri") {
      it = sources_.find("default-src");
    }
    if (it == sources_.end()) return true;  // not restricted
    for (const std::string& source : it->second) {
      if (source == "'none'") return false;
      if (source == "'self'") {
        if (url.rfind(self + "/", 0) == 0) return true;
      } else if (source == "'unsafe-inline'") {
        if (url == "inline") return true;
      } else if (source == "*") {
        if (url != "inline" && url.rfind("data:", 0) != 0) return true;
      } else if (source.back() == ':') {  // a scheme
        if (url.rfind(source, 0) == 0) return true;
      } else if (source.front() == '\'') {
        ADD_FAILURE() << "a source this check does not know: " << source;
      } else if (url.rfind(source + "/", 0) == 0) {  // an origin
        return true;
      }
    }
    return false;
  }

 private:
  std::map<std::string, std::vector<std::string>> sources_;
};

TEST(DashboardPageTest, ThePolicyAllowsThePageItsOwnOriginAndNothingElse) {
  const std::string self = "http://127.0.0.1:8765";
  const std::string outside = "https://cdn.example.com";
  for (const std::string target : {"/", "/dashboard.js", "/dashboard.css"}) {
    SCOPED_TRACE(target);
    const Policy policy(Header(Get(target).headers, "Content-Security-Policy"));
    for (const std::string kind :
         {"script-src", "style-src", "img-src", "connect-src", "font-src", "frame-src"}) {
      SCOPED_TRACE(kind);
      EXPECT_TRUE(policy.Allows(kind, self + "/dashboard.js", self));
      EXPECT_FALSE(policy.Allows(kind, outside + "/x.js", self));
      EXPECT_FALSE(policy.Allows(kind, "http://127.0.0.1:9000/x", self));
      EXPECT_FALSE(policy.Allows(kind, "inline", self));
    }
    EXPECT_TRUE(policy.Allows("img-src", "data:,", self));  // the page's icon
    EXPECT_FALSE(policy.Allows("script-src", "data:text/javascript,1", self));
    for (const std::string kind : {"object-src", "base-uri", "frame-ancestors"}) {
      EXPECT_FALSE(policy.Allows(kind, self + "/x", self)) << kind;
      EXPECT_FALSE(policy.Allows(kind, outside + "/x", self)) << kind;
    }
  }
}

// Under that policy an inline script, style or event handler would not run:
// the page has none, and loads its one script from a file.
TEST(DashboardPageTest, ThePageHasNothingInlineThatThePolicyWouldBlock) {
  const std::string page(Get("/").sharedBody);
  int scripts = 0;
  for (size_t at = page.find("<script"); at != std::string::npos;
       at = page.find("<script", at + 1), ++scripts) {
    const std::string tag = page.substr(at, page.find('>', at) + 1 - at);
    EXPECT_NE(tag.find(" src=\""), std::string::npos) << tag;
    EXPECT_EQ(page.compare(at + tag.size(), 9, "</script>"), 0) << tag << " has a body";
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(page.find("<style"), std::string::npos);
  EXPECT_EQ(page.find(" style=\""), std::string::npos);
  // An event handler attribute: " on" letters "=".
  for (size_t at = page.find(" on"); at != std::string::npos; at = page.find(" on", at + 1)) {
    size_t end = at + 3;
    while (end < page.size() && std::islower(static_cast<unsigned char>(page[end]))) ++end;
    EXPECT_FALSE(end > at + 3 && end < page.size() && page[end] == '=') << page.substr(at, 20);
  }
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
