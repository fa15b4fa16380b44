/*
 * Checks that SafeThread names its thread, hands escaped exceptions to the handler and joins on
 * destruction, and how the two CrashHandling call wrappers differ on an exception. The bodies and
 * handlers write to locals of the test by reference, so each test waits for its thread to end
 * before it reads them.
 */
#include "vk/base/SafeThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <stdexcept>

namespace {

TEST(SafeThread, RunsBodyUnderItsNameCutTo15Characters)
{
    std::string seenName;
    vk::SafeThread thread("a-very-long-thread-name", [&] {
        char buffer[32] = {};
        // Asked from inside the body, which shows that the name is set before the body starts.
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        seenName = buffer;
    });
    thread.join();
    EXPECT_EQ(seenName, "a-very-long-thr");
}

TEST(SafeThread, EscapedExceptionsReachTheHandlerInsteadOfTerminating)
{
    std::string where;
    std::string text;
    vk::SafeThread thread(
        "worker", [] { throw std::runtime_error("boom"); },
        [&](std::string_view name, std::exception_ptr error) {
            where = name;
            text = vk::CrashHandling::describe(error);
        });
    thread.join();
    EXPECT_EQ(where, "worker");
    EXPECT_EQ(text, "boom");

    // An int is no std::exception and has no what(), so the description falls back to a fixed
    // text.
    vk::SafeThread other("worker", [] { throw 42; }, [&](std::string_view, std::exception_ptr error) {
        text = vk::CrashHandling::describe(error);
    });
    other.join();
    EXPECT_EQ(text, "Unknown exception");
}

TEST(SafeThread, DestructorJoinsARunningThread)
{
    std::atomic<bool> finished{false};
    {
        // The end of the block runs the destructor. Without a join there, the 20 ms sleep would
        // most likely leave `finished` false at the check.
        vk::SafeThread thread("sleeper", [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        });
    }
    EXPECT_TRUE(finished);
}

TEST(CrashHandling, SafeCallReturnsFallbackOnException)
{
    EXPECT_EQ(vk::CrashHandling::safeCall("test", -1, [] { return 7; }), 7);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vk::CrashHandling::safeCall("test", -1, []() -> int { throw std::logic_error("bad"); }), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "test: bad\n");
}

TEST(CrashHandling, SafeCallImplLetsExceptionsThrough)
{
    using vk::CrashHandling::CrashHandlerConsole;
    EXPECT_EQ(vk::CrashHandling::SafeCallImpl<CrashHandlerConsole>("region", [] { return 7; }), 7);
    testing::internal::CaptureStderr();
    // Unlike safeCall above, the exception reaches the caller, and the empty capture shows that
    // nothing was printed on its way.
    EXPECT_THROW(vk::CrashHandling::SafeCallImpl<CrashHandlerConsole>(
                     "region", []() -> int { throw std::logic_error("bad"); }),
                 std::logic_error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
