#pragma once

#include "vk/base/Utf8Path.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <string_view>

namespace vk {

// The Boost.Filesystem forms of the helpers in Utf8Path.h. Boost converts
// wide text with the locale of the environment, so under "C" (a service, a
// test run) it refuses every name beyond ASCII; these read UTF-8 always.

// Throws std::range_error for a value that has no UTF-8 form.
boost::filesystem::path utf8BoostPath(std::wstring_view path);

// Throws InvalidPathName when the path's bytes are not UTF-8.
std::wstring widePath(const boost::filesystem::path& path);

// Never throws: a byte that is not part of UTF-8 is shown as "\xNN".
std::wstring displayPath(const boost::filesystem::path& path);

} // namespace vk
