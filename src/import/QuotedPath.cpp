/*
 * Turns a narrow or wide path into escaped, double-quoted UTF-8 through one shared helper.
 */
#include "import/QuotedPath.h"

#include "vk/base/Utf8.h"

namespace KELMIRO::import {
namespace {

std::string quoted(const std::string& utf8)
{
    std::string result = "\"";
    for (const char c : utf8) {
        // Both are ASCII, so escaping byte by byte cannot split a multi-byte character.
        if (c == '"' || c == '&')
            result += '&';
        result += c;
    }
    result += '"';
    return result;
}

} // namespace

std::string quotedPath(const boost::filesystem::path& path)
{
    return quoted(vk::toUtf8Replacing(vk::fromUtf8OrLatin1(path.native())));
}

std::string quotedPath(const std::wstring& path)
{
    return quoted(vk::toUtf8Replacing(path));
}

} // namespace KELMIRO::import
