/*
 * Checks the text toStringChecked gives for float, double and int, and the error it throws when a
 * number does not fit. The value tests walk tables of input, expected text and reason, and print
 * the reason of a row that fails. NaNs come from bit patterns, since sign, quiet bit and payload
 * decide their spelling. The last test passes a short buffer to the detail function, because these
 * types always fit the public one's 50 characters.
 */
#include "utils/NumberFormatting.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

using KELMIRO::utils::toStringChecked;

template <typename T>
struct Case
{
    T value;
    const char* expected;
    const char* why;
};

// The quiet bit of a float is 0x00400000: 0x7FC00000 has it set, 0x7F800001 has it clear and is a
// signalling NaN.
float floatBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
double doubleBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

TEST(ToStringChecked, FloatIsShortestTextThatReadsBack)
{
    // Scientific form wins by length: 1e20f takes 5 characters against 21 in fixed form, 1e-07f
    // takes 5 against 9.
    const Case<float> cases[] = {
        {1.0f, "1", "integral value"},
        {0.1f, "0.1", "shortest for the float, not the double"},
        {-0.0f, "-0", "negative zero keeps its sign"},
        {1e20f, "1e+20", "scientific is shorter"},
        {1e-07f, "1e-07", "small value"},
        {0.5f, "0.5", "fraction"},
        {3.4028235e38f, "3.4028235e+38", "largest float"},
        {-std::numeric_limits<float>::infinity(), "-inf", "negative infinity"},
        {std::numeric_limits<float>::infinity(), "inf", "infinity"},
        {floatBits(0x7FC00000), "nan", "quiet NaN"},
        {floatBits(0xFFC00000), "-nan(ind)", "NaN of an invalid operation"},
        {floatBits(0xFFC00001), "-nan", "negative quiet NaN with payload"},
        {floatBits(0x7F800001), "nan(snan)", "signalling NaN"},
        {floatBits(0xFF800001), "-nan(snan)", "negative signalling NaN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toStringChecked(c.value), c.expected) << c.why;
}

TEST(ToStringChecked, DoubleIsShortestTextThatReadsBack)
{
    // volatile keeps the compiler from working out zero / zero itself, so the processor makes the
    // NaN; on x86 that one has its sign bit set.
    volatile double zero = 0.0;
    // 100000 has 6 characters against 5 for 1e+05, while 10000 has 5 against 5 for 1e+04 and stays
    // fixed.
    const Case<double> cases[] = {
        {double(0.1f), "0.10000000149011612", "widened float needs seventeen digits"},
        {0.1, "0.1", "shortest for the double"},
        {100000.0, "1e+05", "scientific is shorter"},
        {10000.0, "10000", "tie goes to fixed"},
        {-2.5, "-2.5", "negative"},
        {1.7976931348623157e308, "1.7976931348623157e+308", "largest double"},
        {5e-324, "5e-324", "smallest subnormal"},
        {-std::numeric_limits<double>::infinity(), "-inf", "negative infinity"},
        {zero / zero, "-nan(ind)", "NaN of an invalid operation on x86"},
        {doubleBits(0xFFF8000000000000), "-nan(ind)", "the same NaN by its bits"},
        {doubleBits(0x7FF8000000000000), "nan", "quiet NaN"},
        {doubleBits(0x7FF0000000000001), "nan(snan)", "signalling NaN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toStringChecked(c.value), c.expected) << c.why;
}

TEST(ToStringChecked, IntIsPlainDecimal)
{
    EXPECT_EQ(toStringChecked(0), "0");
    EXPECT_EQ(toStringChecked(7), "7");
    EXPECT_EQ(toStringChecked(std::numeric_limits<int>::min()), "-2147483648");
    EXPECT_EQ(toStringChecked(std::numeric_limits<int>::max()), "2147483647");
}

TEST(ToStringChecked, TooSmallBufferThrowsRangeErrorNamingValueAndType)
{
    // Each number below needs more than 4 characters: "12345" and "0.125" take 5, "-1234.5" takes
    // 7.
    char buffer[4];
    const struct
    {
        // Lambdas without captures convert to this one pointer type, so calls for int, float and
        // double share a table.
        std::string (*print)(std::span<char>);
        // The message gives floating-point values with six decimals, not in the shortest form.
        const char* message;
    } cases[] = {
        {[](std::span<char> b) { return KELMIRO::utils::detail::toStringChecked(12345, b); },
         "failed to print number (12345) of type int to string buffer of size 4"},
        {[](std::span<char> b) { return KELMIRO::utils::detail::toStringChecked(0.125f, b); },
         "failed to print number (0.125000) of type float to string buffer of size 4"},
        {[](std::span<char> b) { return KELMIRO::utils::detail::toStringChecked(-1234.5, b); },
         "failed to print number (-1234.500000) of type double to string buffer of size 4"},
        {[](std::span<char> b) { return KELMIRO::utils::detail::toStringChecked(floatBits(0xFF800001), b); },
         "failed to print number (-nan) of type float to string buffer of size 4"},
    };
    for (const auto& c : cases) {
        try {
            c.print(std::span<char>(buffer));
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

} // namespace
