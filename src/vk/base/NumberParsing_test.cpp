/*
 * Pins down the number parsing rules with tables of texts and expected results. Each table test
 * for the non-throwing functions presets the output with a value that no successful row expects,
 * so a row that expects an error also proves that the output was left alone. The tests then move
 * on to the throwing side: which exception each error selects, what its message holds, and how
 * parseNumber combines parsing and throwing. The double and float forms of finiteFromString share
 * one table.
 */
#include "vk/base/NumberParsing.h"
#include "vk/base/Utf8.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace {

using namespace std::string_literals;

// One row of the integer table; the reason is printed when a check on the row fails.
struct IntCase
{
    std::string text;
    bool consumedAll;
    std::errc error;
    int value; // expected value; unchanged (sentinel) on an error
    const char* why;
};

// Preset into the output before every parse. It must differ from each number that the table
// expects to be stored, or an unwanted write could go unnoticed.
constexpr int sentinel = -777;

TEST(FromStringInt, ReadsWholeTextIntegers)
{
    // The two limits are paired with their neighbours: 2147483647 fits and 2147483648 does not,
    // while on the negative side 2147483648 still fits and 2147483649 does not. The last row ends
    // in a letter, so its false flag shows that all digits were consumed before the end of the
    // text was judged.
    const IntCase cases[] = {
        {" +12", true, std::errc{}, 12, "blank and plus sign"},
        {"12a", false, std::errc{}, 12, "trailing letter stores the value"},
        {"12 ", false, std::errc{}, 12, "trailing blank is a trailing character"},
        {"\t\n-7", true, std::errc{}, -7, "white space of isspace"},
        {"0042", true, std::errc{}, 42, "leading zeros"},
        {"-0", true, std::errc{}, 0, "negative zero"},
        {"2147483647", true, std::errc{}, std::numeric_limits<int>::max(), "maximum"},
        {"-2147483648", true, std::errc{}, std::numeric_limits<int>::min(), "minimum"},
        {"", false, std::errc::invalid_argument, sentinel, "empty text"},
        {"   ", false, std::errc::invalid_argument, sentinel, "only white space"},
        {"+", false, std::errc::invalid_argument, sentinel, "plus sign at the end"},
        {"+-1", false, std::errc::invalid_argument, sentinel, "plus then minus"},
        {"++1", false, std::errc::invalid_argument, sentinel, "two plus signs"},
        {"-", false, std::errc::invalid_argument, sentinel, "minus sign alone"},
        {"--1", false, std::errc::invalid_argument, sentinel, "two minus signs"},
        {"- 1", false, std::errc::invalid_argument, sentinel, "blank after the sign"},
        {"x1", false, std::errc::invalid_argument, sentinel, "letter first"},
        {"2147483648", true, std::errc::result_out_of_range, sentinel, "one above the maximum"},
        {"-2147483649", true, std::errc::result_out_of_range, sentinel, "one below the minimum"},
        {"99999999999999999999x", false, std::errc::result_out_of_range, sentinel, "overflow consumes all digits"},
    };
    for (const auto& c : cases) {
        int value = sentinel;
        const auto [consumedAll, error] = vk::fromString<int>(c.text, value);
        EXPECT_EQ(error, c.error) << c.why;
        // The flag is compared where digits were found, including overflow: "2147483648" must
        // report true because nothing follows the digits.
        if (c.error != std::errc::invalid_argument) {
            EXPECT_EQ(consumedAll, c.consumedAll) << c.why;
        }
        EXPECT_EQ(value, c.value) << c.why;
    }
}

TEST(FromStringInt, ErrorValuesAreTheStandardConditionNumbers)
{
    // std::errc takes its values from the errno macros; on Linux 22 is EINVAL and 34 is ERANGE.
    // Code that handles the result as a plain number depends on this.
    int value = 0;
    EXPECT_EQ(static_cast<int>(vk::fromString<int>("", value).second), 22);
    EXPECT_EQ(static_cast<int>(vk::fromString<int>("2147483648", value).second), 34);
    EXPECT_EQ(static_cast<int>(vk::fromString<int>("1", value).second), 0);
}

// Passes only if the expected exception type arrives with the given message part. The search is
// for a substring because std::system_error appends the description of its code to the message.
template <typename Exception>
void expectParseError(std::errc error, const char* text, const char* expectedMessage)
{
    try {
        vk::throwNumberParseError<int>(error, text);
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(expectedMessage), std::string::npos) << e.what();
        // Success leaves the function here. Both a wrong exception, swallowed by the catch-all
        // below, and no exception at all end at the failure after the try block.
        return;
    } catch (...) {
    }
    ADD_FAILURE() << "wrong or no exception for error " << static_cast<int>(error);
}

TEST(FromStringFloat, ReadsWideTextWithALeadingPlus)
{
    const struct {
        const wchar_t* text;
        bool whole;
        std::errc error;
        float value;
    } cases[] = {
        {L" +2.5", true, std::errc{}, 2.5f},
        {L"-0.5", true, std::errc{}, -0.5f},
        {L"2.5x", false, std::errc{}, 2.5f},
        {L"+", false, std::errc::invalid_argument, 7.0f},
        {L"+-1", false, std::errc::invalid_argument, 7.0f},
        {L"\u00b2", false, std::errc::invalid_argument, 7.0f},
        {L"1e99", false, std::errc::result_out_of_range, 7.0f},
    };
    for (const auto& c : cases) {
        float value = 7.0f;
        const auto [whole, error] = vk::fromString<float>(std::wstring_view(c.text), value);
        EXPECT_EQ(whole, c.whole) << c.text;
        EXPECT_EQ(static_cast<int>(error), static_cast<int>(c.error)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(TryFromStringDouble, ReadsAsTheAperturesAndGlossMethodsAreRead)
{
    const struct {
        const wchar_t* text;
        bool whole;
        std::errc error;
        double value;
    } cases[] = {
        {L"4", true, std::errc{}, 4.0},
        {L"+4", true, std::errc{}, 4.0},
        {L"\t 6.5 mm", false, std::errc{}, 6.5},
        {L"60.0_Degrees", false, std::errc{}, 60.0},
        {L"0.1", true, std::errc{}, 0.1},
        {L"", false, std::errc::invalid_argument, 7.0},
        {L"+-4", false, std::errc::invalid_argument, 7.0},
        {L"4+", false, std::errc{}, 4.0},
        {L"Degrees", false, std::errc::invalid_argument, 7.0},
        {L"1e999", false, std::errc::result_out_of_range, 7.0},
    };
    for (const auto& c : cases) {
        double value = 7.0;
        const auto [whole, error] = vk::tryFromString<double>(std::wstring_view(c.text), value);
        EXPECT_EQ(whole, c.whole) << c.text;
        EXPECT_EQ(static_cast<int>(error), static_cast<int>(c.error)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(FiniteFromString, RefusesWhatIsNoFiniteNumber)
{
    const struct {
        const wchar_t* text;
        bool whole;
        std::errc error;
        double value;
    } cases[] = {
        {L"2.5", true, std::errc{}, 2.5},
        {L" -4 mm", false, std::errc{}, -4.0},
        {L"nan", false, std::errc::invalid_argument, 7.0},
        {L"+NaN", false, std::errc::invalid_argument, 7.0},
        {L"-inf", false, std::errc::invalid_argument, 7.0},
        {L"Infinity", false, std::errc::invalid_argument, 7.0},
        {L"inf apples", false, std::errc::invalid_argument, 7.0},
        {L"1e999", false, std::errc::result_out_of_range, 7.0},
    };
    for (const auto& c : cases) {
        double wide = 7.0;
        const auto [whole, error] = vk::finiteFromString(std::wstring_view(c.text), wide);
        EXPECT_EQ(whole, c.whole) << c.text;
        EXPECT_EQ(static_cast<int>(error), static_cast<int>(c.error)) << c.text;
        EXPECT_EQ(wide, c.value) << c.text;
        float narrow = 7.0f;
        EXPECT_EQ(static_cast<int>(vk::finiteFromString(std::wstring_view(c.text), narrow).second),
                  static_cast<int>(c.error))
            << c.text;
        // The cast loses nothing: 2.5, -4 and 7 are all exact in a float.
        EXPECT_EQ(narrow, static_cast<float>(c.value)) << c.text;
    }
}

TEST(ThrowNumberParseError, ChoosesTheExceptionByError)
{
    // No error at all still means a failure here: the number was read, but the text went on after
    // it, as in "12a".
    expectParseError<std::invalid_argument>(std::errc{}, "12a", "failed to interpret \"12a\" as a number of type int");
    expectParseError<std::invalid_argument>(std::errc::invalid_argument, "", "failed to interpret \"\" as a number of type int");
    expectParseError<std::out_of_range>(std::errc::result_out_of_range, "2147483648",
                                        "failed to interpret \"2147483648\" as a number of type int");
    // io_error stands for the conditions that have no exception type of their own.
    expectParseError<std::system_error>(std::errc::io_error, "x", "failed to interpret \"x\" as a number of type int");
}

TEST(ThrowNumberParseError, SystemErrorCarriesTheCondition)
{
    try {
        vk::throwNumberParseError<int>(std::errc::io_error, "x");
    } catch (const std::system_error& e) {
        // Comparing the whole error code covers its category as well as its number.
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::io_error));
    }
}

TEST(ThrowNumberParseError, WideTextAppearsAsUtf8)
{
    try {
        vk::throwNumberParseError<float>(std::errc::invalid_argument, std::wstring_view(L"5\u00B5m"));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        // U+00B5 takes the two bytes C2 B5 in UTF-8. The literal needs no split after them because
        // 'm' is not a hex digit.
        EXPECT_STREQ(e.what(), "failed to interpret \"5\xC2\xB5m\" as a number of type float");
    }
}

// A null failure selects the success path of the loop; otherwise the string names the exception
// and the value is not looked at.
struct ParseIntCase
{
    std::wstring text;
    int value; // when the parse succeeds
    const char* failure; // expected exception kind, or nullptr
};

TEST(ParseNumberInt, ReadsTheWholeWideText)
{
    const ParseIntCase cases[] = {
        {L"12", 12, nullptr},
        {L"+12", 12, nullptr},
        {L" 12", 12, nullptr},
        {L"-2147483648", std::numeric_limits<int>::min(), nullptr},
        {L"12 ", 0, "invalid_argument"},
        {L"1.5", 0, "invalid_argument"},
        {L"", 0, "invalid_argument"},
        {L"\u00B512", 0, "invalid_argument"},
        {L"2147483648", 0, "out_of_range"},
    };
    for (const auto& c : cases) {
        // The failure messages are streams of char, so the wide text is converted once for all of
        // them.
        const std::string shown = vk::toUtf8(c.text);
        if (c.failure == nullptr) {
            EXPECT_EQ(vk::parseNumber<int>(c.text), c.value) << shown;
            continue;
        }
        try {
            vk::parseNumber<int>(c.text);
            // Reached only if the call returned. ADD_FAILURE records the failure and lets the
            // remaining rows run.
            ADD_FAILURE() << "no exception for " << shown;
        } catch (const std::out_of_range& e) {
            // The two exception types are siblings under std::logic_error, so neither handler can
            // take the other's exception. Comparing the name then tells whether the right one
            // arrived.
            EXPECT_STREQ(c.failure, "out_of_range") << shown;
            EXPECT_TRUE(std::string(e.what()).ends_with("\" as a number of type int")) << e.what();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(c.failure, "invalid_argument") << shown;
            EXPECT_TRUE(std::string(e.what()).ends_with("\" as a number of type int")) << e.what();
        }
    }
}

} // namespace
