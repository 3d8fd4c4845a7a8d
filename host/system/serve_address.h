// The address --serve listens on, from the host name or address it was given.
#ifndef HOST_SYSTEM_SERVE_ADDRESS_H_
#define HOST_SYSTEM_SERVE_ADDRESS_H_

#include <optional>
#include <string>

namespace host {

// A numeric address as it is; a host name ("localhost") as its first IPv4
// address, or its first IPv6 one when it has none. Nothing, with error set
// ("cannot resolve 'x': Name or service not known"), when it has neither.
std::optional<std::string> ResolveServeAddress(const std::string& host, std::string& error);

}  // namespace host

#endif  // HOST_SYSTEM_SERVE_ADDRESS_H_
