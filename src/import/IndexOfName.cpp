#include "import/IndexOfName.h"

#include "utils/StringEncoding.h"

namespace KELMIRO::import {

std::optional<std::size_t> indexOfName(std::size_t count, const NameAt& nameAt, std::wstring_view name)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (nameAt(i) == name)
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> indexOfName(std::size_t count, const NameAt& nameAt, std::string_view latin1Name)
{
    // Widening the one name compares the same as narrowing every entry's,
    // without a lossy narrowing making two different names equal.
    return indexOfName(count, nameAt, std::wstring_view(utils::latin1ToWString(latin1Name)));
}

} // namespace KELMIRO::import
