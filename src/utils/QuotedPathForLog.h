#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace KELMIRO::utils {

// " \"<path>\"" for log lines: the whole path, or only its last element when
// `full` is false. Logging must not fail, so any error gives an empty text.
std::wstring quotedPathForLog(const boost::filesystem::path& path, bool full) noexcept;

} // namespace KELMIRO::utils
