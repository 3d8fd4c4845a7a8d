/*
 * Turns a host string into the text of one numeric address by asking getaddrinfo up to twice:
 * first for numeric parsing alone, then, if that fails, for a full lookup. The lookup's list is
 * searched once per address family, and the first entry that converts to text is the result. When
 * no address comes out, error holds the reason and the result is empty.
 */
#include "host/system/serve_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

namespace host {
namespace {

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// entry must be AF_INET or AF_INET6, which the caller's family filter ensures: whatever is not
// AF_INET is read as a sockaddr_in6.
std::string Numeric(const addrinfo& entry) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* address =
      entry.ai_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr)
          : static_cast<const void*>(
                &reinterpret_cast<const sockaddr_in6*>(entry.ai_addr)->sin6_addr);
  return inet_ntop(entry.ai_family, address, text, sizeof text) != nullptr ? text : "";
}

}  // namespace

std::optional<std::string> ResolveServeAddress(const std::string& host, std::string& error) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  // A numeric address is taken as written: no lookup, and the text the user
  // gave is the one the server names.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
    freeaddrinfo(found);
    return host;
  }
  hints.ai_flags = 0;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (code != 0) {
    error = "cannot resolve '" + host + "': " + gai_strerror(code);
    return std::nullopt;
  }
  // Owns the list from here on, so that the return from inside the loops frees it too.
  const std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  // IPv4 first: "localhost" then means the address most clients try.
  for (const int family : {AF_INET, AF_INET6}) {
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family != family) continue;
      std::string numeric = Numeric(*entry);
      if (!numeric.empty()) return numeric;
    }
  }
  error = "cannot resolve '" + host + "': it has no IPv4 or IPv6 address";
  return std::nullopt;
}

}  // namespace host
