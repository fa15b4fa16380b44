#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ymf {

// A node name in its escaped 8-bit form (see escapeNodeName), compared byte
// for byte.
using YmfNodeName = std::string;

// Node names are HDF5 link names. A wide name becomes a node name through
// an escaped-ASCII form that is never confused with a path separator, a
// location placeholder "$(" or a trailing point.
std::string escapeNodeName(std::wstring_view wideName);
std::wstring unescapeNodeName(std::string_view nodeName);

// Every '/' and '\' becomes '_'.
std::string replaceSeparators(std::string_view name);

// `base` when it is free, else base + separator + 1, 2, ... whichever comes
// first that is not taken.
std::string makeUniqueName(const std::string& base, const std::vector<std::string>& existingNames,
                           const std::string& separator);
std::string makeUniqueName(const std::string& base, const std::set<std::string>& existingNames,
                           const std::string& separator);

// The maximal runs of characters other than '/' and '\' (cleared first).
void splitPath(std::string_view path, std::vector<std::string>& components);

std::string intToString(std::int32_t value);
// The name of enumeration child `index`.
std::string indexToString(std::uint64_t index);

// Leading white space, an optional '+', then decimal digits up to the first
// other character. Throws std::invalid_argument without digits (a '-' too)
// and std::out_of_range above 2^64 - 1.
std::uint64_t parseIndex(std::string_view text);

// Decimal digits only, not empty, no leading zero unless it is "0".
bool isIndexName(std::string_view name);

} // namespace ymf
