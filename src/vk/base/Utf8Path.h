#pragma once

#include "vk/base/WideMessage.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vk {

// Names on Linux are bytes, read as UTF-8 whatever the process's locale.
// std::filesystem converts wide text with a fixed "C" conversion that refuses
// every character beyond ASCII, so wide text becomes a path, and a path wide
// text, only through these helpers. Boost paths have their own
// (Utf8BoostPath.h).

// Throws std::range_error for a value that has no UTF-8 form.
std::filesystem::path utf8Path(std::wstring_view path);

// Throws InvalidPathName when the path's bytes are not UTF-8.
std::wstring widePath(const std::filesystem::path& path);

// The path as text for messages and logs; never throws: a byte that is not
// part of UTF-8 is shown as "\xNN".
std::wstring displayPath(const std::filesystem::path& path);

// A name on the disk whose bytes are not UTF-8: it has no wide form. The
// message shows it with those bytes escaped.
class InvalidPathName : public std::runtime_error, public WideMessage
{
public:
    explicit InvalidPathName(std::string pathBytes);

    const std::wstring& message() const noexcept override { return text; }
    // The name as it is on the disk.
    const std::string& bytes() const noexcept { return pathBytes; }

private:
    std::string pathBytes;
    std::wstring text;
};

} // namespace vk
