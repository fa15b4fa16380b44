#include "utils/QuotedPathForLog.h"

namespace KELMIRO::utils {

std::wstring quotedPathForLog(const boost::filesystem::path& path, bool full) noexcept
{
    try {
        return L" \"" + (full ? path.wstring() : path.filename().wstring()) + L"\"";
    } catch (...) {
        return {};
    }
}

} // namespace KELMIRO::utils
