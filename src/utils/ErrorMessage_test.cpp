/*
 * Checks where the constructor puts its arguments: the two flags by trying their values, the two
 * pointers by identity and by rethrowing.
 */
#include "utils/ErrorMessage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using Libraries::Control::Messages::ErrorMessage;

TEST(ErrorMessage, StoresFlagsInFirstAndThirdByteAndClearsTheOthers)
{
    struct Case
    {
        bool first;
        bool second;
    };
    // All four combinations: the two mixed ones would expose swapped flags, the equal ones a flag
    // that is fixed.
    const Case cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (const auto& c : cases) {
        const ErrorMessage message(nullptr, c.first, c.second, nullptr);
        EXPECT_EQ(message.firstFlag, c.first);
        EXPECT_FALSE(message.stopRequested);
        EXPECT_EQ(message.thirdFlag, c.second);
        EXPECT_FALSE(message.fourthFlag);
    }
}

TEST(ErrorMessage, KeepsTheExceptionAndAttachmentPassedIn)
{
    const auto error = std::make_exception_ptr(std::runtime_error("disk full"));
    const auto attachment = std::make_shared<std::string>("context");
    const ErrorMessage message(error, true, false, attachment);

    // Exception pointers compare equal when they refer to the same exception object, not merely to
    // equal messages.
    EXPECT_EQ(message.exception, error);
    EXPECT_EQ(message.attachment, attachment);
    try {
        // Always throws; an exception of another type would escape the catch and fail the test.
        std::rethrow_exception(message.exception);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
}

} // namespace
