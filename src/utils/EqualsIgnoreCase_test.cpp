/*
 * Runs a table of pairs through the default locale: mixed case, a hyphen, two empty strings, a
 * difference in length alone and a difference in letters at equal length.
 */
#include "utils/EqualsIgnoreCase.h"

#include <gtest/gtest.h>

namespace {

using KELMIRO::utils::equalsIgnoreCase;

TEST(EqualsIgnoreCase, ComparesUpperCasedCharactersOfEqualLength)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"HenyeyGreenstein", "henyeygreenstein", true},
        {"kubelka-munk", "KUBELKA-MUNK", true},
        {"", "", true},
        {"avg", "avgx", false},
        {"max", "min", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
}

} // namespace
