#include "vk/base/Utf8Path.h"

#include "vk/base/Utf8.h"

namespace vk {
namespace {

std::wstring invalidNameMessage(const std::string& bytes)
{
    return L"File name is not valid UTF-8: \"" + fromUtf8Escaping(bytes) + L"\"";
}

} // namespace

InvalidPathName::InvalidPathName(std::string pathBytes)
    : std::runtime_error(toUtf8(invalidNameMessage(pathBytes)))
    , pathBytes(std::move(pathBytes))
    , text(invalidNameMessage(this->pathBytes))
{
}

std::filesystem::path utf8Path(std::wstring_view path)
{
    return std::filesystem::path(toUtf8(path));
}

std::wstring widePath(const std::filesystem::path& path)
{
    if (auto wide = tryFromUtf8(path.native()))
        return std::move(*wide);
    throw InvalidPathName(path.native());
}

std::wstring displayPath(const std::filesystem::path& path) { return fromUtf8Escaping(path.native()); }

} // namespace vk
