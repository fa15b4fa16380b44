#include "vk/base/Utf8BoostPath.h"

#include "vk/base/Utf8.h"

namespace vk {

boost::filesystem::path utf8BoostPath(std::wstring_view path) { return boost::filesystem::path(toUtf8(path)); }

// Both path types hold the bytes as they are on the disk.
std::wstring widePath(const boost::filesystem::path& path) { return widePath(std::filesystem::path(path.native())); }

std::wstring displayPath(const boost::filesystem::path& path) { return fromUtf8Escaping(path.native()); }

} // namespace vk
