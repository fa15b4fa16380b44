#pragma once

#include <string>

namespace Distribution {

// The first IPv4 address that the system resolver gives for hostName, as
// dotted decimal text ("127.0.0.1"); empty when the name has none.
std::string ipv4AddressOfHost(const std::string& hostName);

} // namespace Distribution
