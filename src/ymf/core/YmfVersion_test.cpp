/*
 * Pins the ordering of versions, the feature table, the raising rule and the text form. The last
 * test swaps the process-wide locale, and restores it so that tests run afterwards in the same
 * process are unaffected.
 */
#include "ymf/core/YmfVersion.h"

#include <gtest/gtest.h>

#include <locale>

namespace ymf {
namespace {

TEST(YmfVersion, OrdersLexicographically)
{
    // Parts compare as numbers: as text, "10" would sort before "9".
    EXPECT_TRUE((YmfVersion{1, 10, 0} > YmfVersion{1, 9, 0}));
    EXPECT_TRUE((YmfVersion{1, 9, 1} > YmfVersion{1, 9, 0}));
    EXPECT_TRUE((YmfVersion{0, 9, 0} < YmfVersion{1, 0, 0}));
    EXPECT_TRUE((YmfVersion{-1, -1, -1} < YmfVersion{0, 0, 0}));
    EXPECT_TRUE((YmfVersion{1, 2, 3} == YmfVersion{1, 2, 3}));
    EXPECT_TRUE((YmfVersion{1, 2, 3} != YmfVersion{1, 2, 4}));
    EXPECT_FALSE((YmfVersion{1, 2, 3} < YmfVersion{1, 2, 3}));
    EXPECT_EQ(YmfVersion::current(), (YmfVersion{1, 9, 0}));
}

TEST(YmfVersion, MapsFeaturesToTheirFirstVersion)
{
    // Covers both ends of each range in the table, plus -1 and 29 just outside it, so a shifted
    // boundary shows up.
    const struct
    {
        YmfFormatFeature feature;
        YmfVersion version;
    } cases[] = {
        {0, {1, 1, 0}},   {2, {1, 1, 0}},   {3, {1, 2, 0}},   {4, {1, 3, 0}},   {5, {1, 4, 0}},
        {6, {1, 4, 0}},   {7, {1, 5, 0}},   {8, {1, 5, 1}},   {9, {1, 6, 0}},   {10, {1, 6, 1}},
        {11, {1, 7, 0}},  {13, {1, 7, 0}},  {14, {1, 7, 1}},  {15, {1, 8, 0}},  {22, {1, 8, 0}},
        {23, {1, 9, 0}},  {24, {1, 9, 0}},  {25, {1, 100, 0}}, {28, {1, 100, 0}}, {29, {1, 0, 0}},
        {-1, {1, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(minimumVersionFor(c.feature), c.version) << c.feature;
}

TEST(YmfVersion, RequireOnlyRaises)
{
    YmfVersion version{1, 0, 0};
    version.require(8);
    EXPECT_EQ(version, (YmfVersion{1, 5, 1}));
    // Feature 3 needs only 1.2.0, which is below the 1.5.1 already reached, so nothing may change.
    version.require(3);
    EXPECT_EQ(version, (YmfVersion{1, 5, 1}));
    YmfVersion base{1, 0, 0};
    // Indices outside the table ask for 1.0.0, which the version already meets.
    base.require(29);
    base.require(-1);
    EXPECT_EQ(base, (YmfVersion{1, 0, 0}));
}

TEST(YmfVersion, WritesTextWithoutLocaleGrouping)
{
    // A global locale with digit grouping must not change the text.
    struct Grouping : std::numpunct<wchar_t>
    {
        char_type do_thousands_sep() const override { return L'.'; }
        // The escape is the character with value 3, meaning groups of three digits; the digit '3'
        // would mean groups of 51.
        std::string do_grouping() const override { return "\3"; }
    };
    // The new locale owns the facet and deletes it with its last reference, so the plain new needs
    // no matching delete.
    const std::locale previous = std::locale::global(std::locale(std::locale(), new Grouping));
    EXPECT_EQ((YmfVersion{1, 9, 0}.toWString(false)), L"1.9");
    EXPECT_EQ((YmfVersion{1, 9, 0}.toWString(true)), L"1.9.0");
    // The smaller numbers have too few digits to be grouped; under this locale a stream would
    // write 10000 as "10.000", which would read as an extra version part.
    EXPECT_EQ((YmfVersion{1, 10000, 0}.toWString(true)), L"1.10000.0");
    EXPECT_EQ((YmfVersion{-1, -1, -1}.toWString(true)), L"-1.-1.-1");
    std::locale::global(previous);
}

} // namespace
} // namespace ymf
