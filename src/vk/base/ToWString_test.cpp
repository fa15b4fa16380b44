/*
 * Checks that toWString takes its text from the type's own stream operator, that the global locale
 * does not reach that text, and that a failed stream becomes std::invalid_argument naming the
 * type.
 */
#include "vk/base/ToWString.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ToWString, UuidIsLowerCaseHyphenatedGroups)
{
    const auto id = boost::uuids::string_generator()("0123ABCD-89ab-4CDE-8f01-23456789ABCD");
    EXPECT_EQ(vk::toWString(id), L"0123abcd-89ab-4cde-8f01-23456789abcd");
}

TEST(ToWString, IgnoresTheGlobalLocale)
{
    struct Grouping : std::numpunct<wchar_t>
    {
        char_type do_thousands_sep() const override { return L'.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The new locale owns the facet and deletes it. A stream left in this global locale would
    // print 1.234.567.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Grouping));
    const std::wstring text = vk::toWString(1234567);
    // Put back before the check, so later tests do not run under the grouping locale.
    std::locale::global(previous);
    EXPECT_EQ(text, L"1234567");
}

struct Unprintable
{
};

std::wostream& operator<<(std::wostream& stream, const Unprintable&)
{
    stream.setstate(std::ios::failbit);
    return stream;
}

TEST(ToWString, StreamFailureThrowsInvalidArgument)
{
    try {
        vk::toWString(Unprintable{});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        const std::string message = e.what();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(message.rfind("failed to convert value of type ", 0), 0u) << message;
        // The demangled name may carry a namespace in front, so only its end is compared.
        EXPECT_NE(message.find("Unprintable to string"), std::string::npos) << message;
    }
}

} // namespace
