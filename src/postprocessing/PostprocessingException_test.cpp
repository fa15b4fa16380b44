/*
 * Checks the finished exception through its accessors and the narrow what() text. Two tests run a
 * table of cases, one built from a code and texts, the other from a ProcessException; the rest
 * cover construction from a code alone, UTF-8 details, the narrowing of wide text, and copying and
 * rethrowing. Expected messages are written out in full, so a change of wording in composeMessage
 * has to be made here too.
 */
#include "postprocessing/PostprocessingException.h"

#include "postprocessing/ProcessException.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace Libraries::Devices::Postprocessing {
namespace {

using Code = PostprocessingExceptionCode;
using Control::Processes::ProcessException;
using Control::Processes::ProcessExceptionCode;

// The table has a row for each enumerator, then two values outside the enum, which reach the
// default branch and show their number. A subject appears only where the message has a place for
// it: Copy and Import leave no trace in theirs.
TEST(PostprocessingExceptionTest, ComposesTheCodeTextWithSubjectExitCodeAndDetails)
{
    struct Case
    {
        Code code;
        std::wstring subject;
        std::wstring details;
        std::wstring message;
    };
    // The last two rows fix the cut at 4096 characters. In the subject row 4097 letters lose one,
    // and the marker names the full length. In the details row the opening words and quote take 13
    // characters, leaving room for 4083 of the 5000 letters; 13 + 5000 + 12 for the closing quote
    // and words gives the 5025 in the marker.
    const Case cases[] = {
        {Code::StepNotStarted, L"", L"", L"The postprocessing step could not be started"},
        {Code::StepNotStarted, L"Copy", L"no tool", L"The postprocessing step could not be started (no tool)"},
        {Code::StepCrashed, L"", L"", L"The postprocessing step crashed"},
        // Built from a text the exit code is 0.
        {Code::StepExitedWithError, L"Import", L"import failed",
         L"The postprocessing step exited with error code 0 (import failed)"},
        {Code::StepAbortedByUser, L"", L"", L"The postprocessing step was aborted by the user"},
        {Code::ServerNotAvailable, L"", L"", L"The distribution server is not available"},
        {Code::DistributedJobNotFound, L"", L"", L"The distributed processing job could not be found"},
        {Code::JobNotQueued, L"", L"", L"The job could not be queued for distributed processing"},
        {Code::JobNotProcessableOnNode, L"node-7", L"", L"The job cannot be processed on node \"node-7\""},
        {Code::JobNotStopped, L"", L"", L"The distributed processing job could not be stopped"},
        {Code::JobNotDeleted, L"", L"", L"The distributed processing job could not be deleted"},
        {Code::JobNotDeleted, L"J1", L"", L"The distributed processing job \"J1\" could not be deleted"},
        {static_cast<Code>(12), L"", L"", L"Postprocessing exception 12"},
        {static_cast<Code>(-1), L"", L"x", L"Postprocessing exception -1 (x)"},
        // Percent signs in a name are text, not format directives.
        {Code::JobNotProcessableOnNode, L"100%d", L"", L"The job cannot be processed on node \"100%d\""},
        // A job's names and paths are shown up to a bound; the members stay whole.
        {Code::JobNotDeleted, std::wstring(4097, L'n'), L"",
         L"The distributed processing job \"" + std::wstring(4096, L'n')
             + L"[... cut, 4097 characters in all]\" could not be deleted"},
        {Code::StepNotStarted, L"Copy", L"The program \"" + std::wstring(5000, L'p') + L"\" is outside",
         L"The postprocessing step could not be started (The program \"" + std::wstring(4083, L'p')
             + L"[... cut, 5025 characters in all])"},
    };
    for (const Case& c : cases) {
        const PostprocessingException error(c.code, c.subject, c.details);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.subjectName(), c.subject);
        EXPECT_EQ(error.details(), c.details);
        // The constructor used here has no exit code parameter, so the member keeps its initial 0.
        EXPECT_EQ(error.exitCode(), 0);
    }
}

TEST(PostprocessingExceptionTest, FromACodeAloneHasNoSubjectOrDetails)
{
    const PostprocessingException error(Code::StepAbortedByUser);
    EXPECT_EQ(error.message(), L"The postprocessing step was aborted by the user");
    EXPECT_TRUE(error.subjectName().empty());
    EXPECT_TRUE(error.details().empty());
}

// One code outside the enum is included, and the large negative exit code shows that sign and
// digits pass through both exceptions unchanged and ungrouped.
TEST(PostprocessingExceptionTest, TakesCodeAndExitCodeFromAFailedTool)
{
    struct Case
    {
        ProcessException process;
        Code code;
        std::int32_t exitCode;
        std::wstring message;
    };
    const Case cases[] = {
        {ProcessException(ProcessExceptionCode::NotStarted, 0), Code::StepNotStarted, 0,
         L"The postprocessing step could not be started"},
        {ProcessException(ProcessExceptionCode::Crashed, 0), Code::StepCrashed, 0, L"The postprocessing step crashed"},
        {ProcessException(ProcessExceptionCode::ExitCode, 3), Code::StepExitedWithError, 3,
         L"The postprocessing step exited with error code 3"},
        {ProcessException(ProcessExceptionCode::ExitCode, -1073741819), Code::StepExitedWithError, -1073741819,
         L"The postprocessing step exited with error code -1073741819"},
        {ProcessException(static_cast<ProcessExceptionCode>(5), 0), Code::StepCrashed, 0,
         L"The postprocessing step crashed"},
    };
    for (const Case& c : cases) {
        const PostprocessingException error(c.process);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.exitCode(), c.exitCode);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_TRUE(error.subjectName().empty());
    }
}

TEST(PostprocessingExceptionTest, ReadsNarrowDetailsAsUtf8)
{
    // The string_view selects the UTF-8 overload. The bytes C3 A9 form one character, so five
    // bytes of input become four wide characters.
    const PostprocessingException error(Code::StepNotStarted, L"Step", std::string_view("caf\xC3\xA9"));
    EXPECT_EQ(error.details(), L"caf\u00E9");
    EXPECT_EQ(error.message(), L"The postprocessing step could not be started (caf\u00E9)");
}

TEST(PostprocessingExceptionTest, NarrowTextReplacesCharactersAbove255)
{
    const PostprocessingException error(Code::JobNotProcessableOnNode, L"n\u4E2D\u00E9", L"\u20AC");
    EXPECT_EQ(error.message(), L"The job cannot be processed on node \"n\u4E2D\u00E9\" (\u20AC)");
    // what() holds one byte per character: U+00E9 fits and stays the single byte E9, while U+4E2D
    // and U+20AC do not and become question marks. The result is therefore not UTF-8, unlike the
    // narrow details a constructor takes.
    EXPECT_EQ(std::string(error.what()), "The job cannot be processed on node \"n?\xE9\" (?)");
}

TEST(PostprocessingExceptionTest, KeepsEverythingWhenCopiedOrCarriedInAnExceptionPointer)
{
    // The exception pointer keeps the exception alive after the handler that filled it has ended.
    std::exception_ptr carried;
    try {
        throw PostprocessingException(ProcessException(ProcessExceptionCode::ExitCode, 7));
    } catch (...) {
        carried = std::current_exception();
    }
    try {
        // Catching by reference keeps the full type for the copy made below; an exception of
        // another type would leave the test body and fail it.
        std::rethrow_exception(carried);
    } catch (const PostprocessingException& error) {
        const PostprocessingException copy = error;
        EXPECT_EQ(copy.code(), Code::StepExitedWithError);
        EXPECT_EQ(copy.exitCode(), 7);
        EXPECT_EQ(copy.message(), L"The postprocessing step exited with error code 7");
        EXPECT_STREQ(copy.what(), "The postprocessing step exited with error code 7");
    }
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
