#include "import/QuotedPath.h"

namespace KELMIRO::import {

std::wstring quotedPath(const boost::filesystem::path& path)
{
    std::wstring result = L"\"";
    for (const wchar_t c : path.wstring()) {
        if (c == L'"' || c == L'&')
            result += L'&';
        result += c;
    }
    result += L'"';
    return result;
}

} // namespace KELMIRO::import
