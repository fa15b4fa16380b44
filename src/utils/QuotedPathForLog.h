#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace KELMIRO::utils {

// " \"<path>\"" for log lines: the whole path, or only its last element when
// `full` is false. The name's bytes are read as UTF-8, or as Latin-1 where
// they are not UTF-8, whatever the locale. Logging must not fail, so any error
// gives an empty text.
std::wstring quotedPathForLog(const boost::filesystem::path& path, bool full) noexcept;

} // namespace KELMIRO::utils
