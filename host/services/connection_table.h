// Which subject service the service manager pairs with which observer
// service: a built-in default, extended by a file of lines
//
//   # comment
//   SUBJECT OBSERVER
//
// two service names separated by blanks (spaces or tabs). Blank lines and
// lines whose first non-blank character is '#' are skipped; a line may end
// in CRLF. A name is 1 to 127 printable ASCII characters without blanks (the
// service manager's name field holds 127 and the terminator). A pair given
// twice counts once.
#ifndef HOST_SERVICES_CONNECTION_TABLE_H_
#define HOST_SERVICES_CONNECTION_TABLE_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/robot/text_lines.h"

namespace host {

// A table is read whole before anything runs: from a device or FIFO that
// never ends, it is refused at the bound instead.
inline constexpr robot::TextLimits kConnectionTableLimits{std::size_t{64} << 20, 4096};

struct ServicePair {
  std::string subject;
  std::string observer;

  friend bool operator==(const ServicePair&, const ServicePair&) = default;
};

// The sensor publisher's subject service with the Dezarazu object's
// observer service.
std::vector<ServicePair> DefaultConnections();

// Appends the pairs of text to *pairs (those already there are not added
// again). On a fault returns false, leaves *pairs unchanged and sets error
// to "NAME:LINE: WHAT", WHAT being one of
//   expected two service names, SUBJECT OBSERVER, found N
//   service name longer than 127 characters
//   service name with a character other than printable ASCII
//   line longer than 4096 bytes
// or to "NAME: larger than 67108864 bytes".
bool ParseConnectionTable(std::string_view text, std::string_view name,
                          std::vector<ServicePair>* pairs, std::string& error);

// The same for a file; "PATH: cannot read: REASON" when it cannot be read.
bool LoadConnectionTable(const std::string& path, std::vector<ServicePair>* pairs,
                         std::string& error);

}  // namespace host

#endif  // HOST_SERVICES_CONNECTION_TABLE_H_
