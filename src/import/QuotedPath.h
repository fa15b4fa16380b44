#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace KELMIRO::import {

// The path in double quotes for the importers' log lines, a double quote or
// ampersand inside preceded by an ampersand so the line can be split again.
std::wstring quotedPath(const boost::filesystem::path& path);

} // namespace KELMIRO::import
