/*
 * Checks what a log entry keeps of its input: the text chosen for an exception, the level, the
 * time stamp and the separator flag. Exceptions reach the constructor as pointers built by a
 * helper, so no test needs a try block of its own.
 */
#include "vk/logging/LogMessage.h"

#include "vk/base/WideMessage.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vk::logging {
namespace {

// E is deduced from the argument, so the pointer holds exactly that type and the matching handler
// is taken; 42 arrives as an int, which is no std::exception.
template <class E>
std::exception_ptr thrown(E exception)
{
    return std::make_exception_ptr(std::move(exception));
}

// Like the system's own exceptions: what() is a one-byte copy, the wide text is whole.
class WideException : public std::exception, public vk::WideMessage
{
public:
    explicit WideException(std::wstring text)
        : text(std::move(text))
    {
    }
    // Differs from message() on purpose, so that taking the wrong text shows up in the comparison.
    const char* what() const noexcept override { return "lossy copy"; }
    const std::wstring& message() const noexcept override { return text; }

private:
    std::wstring text;
};

TEST(LogMessageTest, DescribesExceptionsByTheirFullText)
{
    struct Case
    {
        const char* why;
        std::exception_ptr error;
        std::wstring expected;
    };
    // The bytes C3 BC are the UTF-8 form of U+00FC. A lone E9 starts a sequence that never
    // continues, so it is ill-formed and becomes U+00E9, the character of the same value.
    const Case cases[] = {
        {"the system's exceptions keep characters that what() cannot carry",
         thrown(WideException(L"The file \"/data/\u6e2c\u5b9a.ymf\" was not found.")),
         L"The file \"/data/\u6e2c\u5b9a.ymf\" was not found."},
        {"standard exceptions are read as UTF-8", thrown(std::runtime_error("gr\xc3\xbcn failed")), L"gr\u00fcn failed"},
        {"ill-formed UTF-8 falls back to one character per byte", thrown(std::runtime_error("caf\xe9")),
         L"caf\u00e9"},
        {"anything else", thrown(42), L"Unknown exception."},
        {"no exception at all", std::exception_ptr(), L"Unknown exception."},
    };
    for (const Case& c : cases) {
        const LogMessage message(LogLevel::Error, c.error);
        EXPECT_EQ(message.getMessage(), c.expected) << c.why;
        EXPECT_EQ(message.level(), LogLevel::Error) << c.why;
        EXPECT_FALSE(message.isSeparator()) << c.why;
    }
}

TEST(LogMessageTest, IsStampedWithTheSystemClockInTicksOf100Nanoseconds)
{
    const auto before = std::chrono::system_clock::now();
    const LogMessage message(LogLevel::Info, L"text");
    const auto after = std::chrono::system_clock::now();

    const auto ticks = message.time().time_since_epoch().count();
    // Both bounds are cut to whole ticks just as the stamp is. A raw bound of 1250 ns would exceed
    // a stamp of 12 ticks taken at 1280 ns; cut to 12 it compares equal, hence the inclusive
    // comparisons.
    EXPECT_GE(ticks, std::chrono::duration_cast<LogMessage::Ticks>(before.time_since_epoch()).count());
    EXPECT_LE(ticks, std::chrono::duration_cast<LogMessage::Ticks>(after.time_since_epoch()).count());
    EXPECT_EQ(message.getMessage(), L"text");
    EXPECT_EQ(message.level(), LogLevel::Info);
}

TEST(LogMessageTest, SeparatorIsAnEmptyInformationEntry)
{
    const LogMessage separator = LogMessage::makeSeparator();
    EXPECT_TRUE(separator.isSeparator());
    EXPECT_EQ(separator.level(), LogLevel::Info);
    EXPECT_TRUE(separator.getMessage().empty());
}

} // namespace
} // namespace vk::logging
