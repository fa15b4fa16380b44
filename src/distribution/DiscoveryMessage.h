#pragma once

#include <map>
#include <string>

// One discovery datagram: a single XML element with attributes, all texts UTF-8.
// An empty name means there is no message.
struct DiscoveryMessage
{
    std::map<std::string, std::string> attributes;
    std::string name;

    // "<name key="value" ... />" with keys in ascending order; only & and " are
    // escaped in values, which is all the peers expect. An empty name gives "".
    static std::string encode(const std::string& name, const std::map<std::string, std::string>& attributes);

    // The root element's name and attributes; child elements and text are
    // ignored. Anything that does not parse gives the empty message.
    static DiscoveryMessage decode(const std::string& text) noexcept;
};
