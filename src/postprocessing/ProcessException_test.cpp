/*
 * Checks that the code and exit code given to the constructor come back through the accessors, the
 * wide message and what(), and that a thrown object can be caught as the base class Exception
 * without losing its own type.
 */
#include "postprocessing/ProcessException.h"

#include <gtest/gtest.h>

#include <string>

namespace Libraries::Control::Processes {
namespace {

TEST(ProcessExceptionTest, TakesItsMessageFromTheCodeTable)
{
    struct Case
    {
        ProcessExceptionCode code;
        std::int32_t exitCode;
        std::wstring message;
        std::int32_t storedExitCode;
    };
    // Crashed with 9 and the unknown code 7 with 5 show that an exit code given with another code
    // is dropped to 0; the row with 1234567 would reveal digit grouping.
    const Case cases[] = {
        {ProcessExceptionCode::NotStarted, 0, L"Process not started.", 0},
        {ProcessExceptionCode::Crashed, 0, L"Process crashed.", 0},
        {ProcessExceptionCode::ExitCode, 3, L"Process exited with code 3.", 3},
        {ProcessExceptionCode::ExitCode, -1073741819, L"Process exited with code -1073741819.", -1073741819},
        {ProcessExceptionCode::ExitCode, 1234567, L"Process exited with code 1234567.", 1234567},
        {ProcessExceptionCode::Crashed, 9, L"Process crashed.", 0},
        {static_cast<ProcessExceptionCode>(7), 5, L"Process exception 7.", 0},
    };
    for (const Case& c : cases) {
        const ProcessException error(c.code, c.exitCode);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.code(), c.code) << std::string(error.what());
        EXPECT_EQ(error.exitCode(), c.storedExitCode) << std::string(error.what());
        // Copying wide characters to char one by one is enough because the expected messages are
        // plain ASCII.
        EXPECT_EQ(std::string(error.what()), std::string(c.message.begin(), c.message.end()));
    }
}

TEST(ProcessExceptionTest, SurvivesThrowingByValue)
{
    try {
        throw ProcessException(ProcessExceptionCode::ExitCode, 3);
    } catch (const Basics::Exceptions::Exception& error) {
        const auto* process = dynamic_cast<const ProcessException*>(&error);
        // The assertion ends the test on a failed cast, before the pointer is used.
        ASSERT_NE(process, nullptr);
        EXPECT_EQ(process->exitCode(), 3);
        EXPECT_EQ(error.message(), L"Process exited with code 3.");
    }
}

} // namespace
} // namespace Libraries::Control::Processes
