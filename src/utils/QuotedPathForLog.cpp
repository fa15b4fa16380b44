#include "utils/QuotedPathForLog.h"

#include "vk/base/Utf8.h"

namespace KELMIRO::utils {

std::wstring quotedPathForLog(const boost::filesystem::path& path, bool full) noexcept
{
    try {
        // From the name's own bytes: the path's wide form goes through the
        // environment's locale and fails on names that it cannot encode, which
        // are the names a log line most needs to show.
        const std::wstring text = vk::fromUtf8OrLatin1(full ? path.native() : path.filename().native());
        return L" \"" + text + L"\"";
    } catch (...) {
        return {};
    }
}

} // namespace KELMIRO::utils
