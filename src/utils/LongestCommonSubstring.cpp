/*
 * Tries pairs of starting positions, extends each pair while the characters match, and keeps the
 * start and length of the best run.
 */
#include "utils/LongestCommonSubstring.h"

#include <cstddef>

namespace KELMIRO::utils {

std::wstring longestCommonSubstring(std::wstring_view a, std::wstring_view b)
{
    std::size_t bestStart = 0;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // No later start in a can beat the best run any more.
        if (a.size() - i <= bestLength)
            break;
        for (std::size_t j = 0; j < b.size(); ++j) {
            std::size_t k = 0;
            while (i + k < a.size() && j + k < b.size() && a[i + k] != L'\0' && a[i + k] == b[j + k])
                ++k;
            // Only a strictly longer run replaces the best, so for "abXcd" and "cdab" the earlier
            // "ab" stays.
            if (k > bestLength) {
                bestStart = i;
                bestLength = k;
            }
        }
    }
    return std::wstring(a.substr(bestStart, bestLength));
}

} // namespace KELMIRO::utils
