#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace KELMIRO::import {

// The path in double quotes for the importers' log lines, a double quote or
// ampersand inside preceded by an ampersand so the line can be split again.
// The text is UTF-8, as the log records are narrow: wide text in a record
// goes through the global locale, which cannot encode names beyond ASCII.
// A path's bytes that are not UTF-8 are read as Latin-1, so the text is
// never lost and building it never depends on the locale.
std::string quotedPath(const boost::filesystem::path& path);
std::string quotedPath(const std::wstring& path);

} // namespace KELMIRO::import
