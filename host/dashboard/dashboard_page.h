// The dashboard page on the live server's port: the answer to a browser's
// plain HTTP request, for the live server's HTTP hook.
//
//   live::LiveServerOptions options;
//   options.http = dashboard::ServePage;
//
// GET and HEAD of a page file (the query is ignored) get the file; any other
// path gets 404, any other method 405. The page then opens its WebSocket to
// the address it was loaded from and is a client like any other.
#ifndef HOST_DASHBOARD_DASHBOARD_PAGE_H_
#define HOST_DASHBOARD_DASHBOARD_PAGE_H_

#include "host/live/http_hook.h"

namespace dashboard {

live::HttpResponse ServePage(const live::HttpRequest& request);

}  // namespace dashboard

#endif  // HOST_DASHBOARD_DASHBOARD_PAGE_H_
