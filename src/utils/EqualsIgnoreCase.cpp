/*
 * Unequal lengths end the comparison at once, so one index serves both views; after that the first
 * pair of characters differing in upper case decides.
 */
#include "utils/EqualsIgnoreCase.h"

namespace KELMIRO::utils {

bool equalsIgnoreCase(std::string_view a, std::string_view b, const std::locale& locale)
{
    if (a.size() != b.size()) {
        return false;
    }
    const auto& facet = std::use_facet<std::ctype<char>>(locale);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (facet.toupper(a[i]) != facet.toupper(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace KELMIRO::utils
