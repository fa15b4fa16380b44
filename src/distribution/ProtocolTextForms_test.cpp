/*
 * Checks the text forms of UUIDs, attribute lists and numbers, mostly with tables of input and
 * expected output that a loop runs through. The number test swaps the global locale for one that
 * would group digits, through a guard object that puts the old locale back when the test ends. The
 * UUID tests share one sample value, whose bytes appear in its text in the same order.
 */
#include "distribution/ProtocolTextForms.h"
#include "utils/NumberFormatting.h"

#include <gtest/gtest.h>

#include <boost/core/demangle.hpp>

#include <climits>
#include <locale>
#include <optional>
#include <stdexcept>

namespace Distribution {
namespace {

// A global locale that groups digits in threes with a comma, restored after
// the test.
class GroupingLocale
{
public:
    // std::locale::global returns the locale it replaces, which is kept for the destructor. The
    // new locale owns the facet allocated here and deletes it with its last copy, so nothing else
    // may delete it.
    GroupingLocale() : previous(std::locale::global(std::locale(std::locale::classic(), new Grouping))) {}
    ~GroupingLocale() { std::locale::global(previous); }

private:
    struct Grouping : std::numpunct<char>
    {
        char do_thousands_sep() const override { return ','; }
        // The single group size of 3 repeats for the higher digits, so a stream using this locale
        // would print 1234567 as 1,234,567.
        std::string do_grouping() const override { return "\3"; }
    };

    std::locale previous;
};

const boost::uuids::uuid sample = {0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3,
                                   0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};

TEST(UuidText, WritesTheHyphenatedLowerCaseForm)
{
    EXPECT_EQ(uuidToString(sample), "123e4567-e89b-12d3-a456-426614174000");
    EXPECT_EQ(uuidToString(boost::uuids::uuid{}), "00000000-0000-0000-0000-000000000000");
}

TEST(UuidText, ReadsAnIdentifierAndIgnoresWhatFollows)
{
    struct Case
    {
        std::string text;
        std::optional<boost::uuids::uuid> expected; // none: throws
        const char* why;
    };
    const Case cases[] = {
        {"123e4567-e89b-12d3-a456-426614174000", sample, "canonical"},
        {"123E4567-E89B-12D3-A456-426614174000", sample, "upper-case digits"},
        {"123e4567-e89b-12d3-a456-426614174000\" rpc-port='1'", sample, "trailing text"},
        {"123e4567-e89b-12d3-a456-42661417400", std::nullopt, "one digit short"},
        {"123e4567e89b-12d3-a456-426614174000", std::nullopt, "a hyphen missing"},
        {"123e4567-e89b-12d3-a456-42661417400g", std::nullopt, "not a hex digit"},
        {"", std::nullopt, "empty"},
    };
    // Built the same way as the code under test builds it, since the demangled name can differ
    // between compilers.
    const std::string failure =
        "failed to convert string to value of type " + boost::core::demangle(typeid(boost::uuids::uuid).name());
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(uuidFromString(c.text), *c.expected) << c.why;
            continue;
        }
        try {
            uuidFromString(c.text);
            // Reached when the text was accepted; ADD_FAILURE records that without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << c.why << ": no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), failure) << c.why;
        }
    }
}

TEST(AttributeText, AppendsQuotedPairsInKeyOrder)
{
    struct Case
    {
        std::string start;
        std::map<std::string, std::string> attributes;
        std::string expected;
    };
    const Case cases[] = {
        {"", {{"version", "7"}, {"type", "master"}}, " 'type'='master' 'version'='7'"},
        {"Announcing (:4710)", {}, "Announcing (:4710)"},
        {"From 127.0.0.1: announce", {{"a", ""}}, "From 127.0.0.1: announce 'a'=''"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatAttributes(c.start, c.attributes), c.expected);
}

TEST(NumberText, IsPlainDecimalWhateverTheLocale)
{
    GroupingLocale grouping;
    // The limits matter because LLONG_MIN has no positive counterpart: a conversion that negates
    // first and then prints the digits would overflow on it.
    const std::pair<long long, const char*> wide[] = {
        {0, "0"}, {7, "7"}, {1234567, "1234567"}, {-60, "-60"}, {LLONG_MIN, "-9223372036854775808"},
        {LLONG_MAX, "9223372036854775807"},
    };
    for (const auto& [value, expected] : wide)
        EXPECT_EQ(KELMIRO::utils::toStringChecked<long long>(value), expected);
    const std::pair<int, const char*> narrow[] = {{7, "7"}, {-1000, "-1000"}, {INT_MIN, "-2147483648"}};
    for (const auto& [value, expected] : narrow)
        EXPECT_EQ(KELMIRO::utils::toStringChecked<int>(value), expected);
}

} // namespace
} // namespace Distribution
