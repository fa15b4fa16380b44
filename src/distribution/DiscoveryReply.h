#pragma once

#include <map>
#include <string>

// What a discovery client got back. All members are empty when no answer came;
// callers tell that by the empty name.
struct DiscoveryReply
{
    std::string name;
    std::map<std::string, std::string> attributes;
    // IP address text of the answering host, without port.
    std::string senderAddress;
};
