// The live server's port also answers plain HTTP: a request that is not a
// WebSocket upgrade goes to one handler, so that a page (a dashboard in a
// browser, say) can be served from the same address the page then opens its
// WebSocket to. Without a handler every such request gets 404.
//
//   live::LiveServerOptions options;
//   options.http = [](const live::HttpRequest& request) {
//     live::HttpResponse response;  // 404 "Not found" unless changed
//     if (request.method == "GET" && request.target == "/") {
//       response.status = 200;
//       response.contentType = "text/html; charset=utf-8";
//       response.body = kPage;
//     }
//     return response;
//   };
//
// The handler runs on the server's network thread, one request at a time,
// between the messages it sends: it must answer at once (no waiting on the
// robot or on another socket) and must only read data that is safe to read
// from that thread. An exception from it gets 500. Requests are read with
// their headers (at most 16 KiB) and body (at most 64 KiB), each whole
// within the server's request timeout; connections are kept alive as
// HTTP/1.1 asks. For a HEAD request the body is left out and
// its length still sent.
#ifndef HOST_LIVE_HTTP_HOOK_H_
#define HOST_LIVE_HTTP_HOOK_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace live {

struct HttpRequest {
  std::string method;  // as sent: "GET", "HEAD", "POST", ...
  std::string target;  // path and query as sent: "/", "/app.js?v=2"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;
};

struct HttpResponse {
  unsigned status = 404;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body = "Not found\n";
  // Sent in place of body when set: bytes that outlive the server (a file
  // compiled into the program), which every connection sends from the one
  // copy.
  std::string_view sharedBody;
  // More headers (Cache-Control, Location, ...); Content-Type, Content-Length,
  // Server and Connection are set by the server.
  std::vector<std::pair<std::string, std::string>> headers;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

}  // namespace live

#endif  // HOST_LIVE_HTTP_HOOK_H_
