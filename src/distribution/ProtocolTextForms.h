#pragma once

// Text forms of protocol values for the discovery messages and debug lines.
// All are independent of the global locale: the master parses them.

#include <boost/uuid/uuid.hpp>

#include <map>
#include <string>

namespace Distribution {

// The 36-character hyphenated lower-case form. Throws std::invalid_argument
// when the stream fails.
std::string uuidToString(const boost::uuids::uuid& value);

// Reads the hyphenated form (digits of either case); whatever follows the
// identifier is ignored. Throws std::invalid_argument when the text does not
// start with an identifier.
boost::uuids::uuid uuidFromString(const std::string& text);

// Appends " 'key'='value'" for each entry, in key order.
std::string formatAttributes(std::string start, const std::map<std::string, std::string>& attributes);

} // namespace Distribution
