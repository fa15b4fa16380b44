/*
 * Checks the lower bound on thread counts, the reading of the processor variable and the nice
 * value set for a thread. The environment and the nice value belong to the running process and its
 * threads, so the tests restore the first and change the second on a worker thread only.
 */
#include "utils/ThreadingHint.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

using KELMIRO::utils::processorCount;
using KELMIRO::utils::ThreadingHint;

TEST(ThreadingHint, ThreadCountIsAtLeastOne)
{
    const struct
    {
        int threads;
        int expected;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {2, 2}, {12, 12}};
    for (const auto& c : cases) {
        const ThreadingHint hint(c.threads, 7);
        EXPECT_EQ(hint.threadCount(), c.expected) << c.threads;
        EXPECT_EQ(hint.priority(), 7);
    }

    const ThreadingHint byDefault;
    EXPECT_EQ(byDefault.threadCount(), std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(byDefault.priority(), -5);
}

// Sets or unsets NUMBER_OF_PROCESSORS for one scope.
class ProcessorVariable
{
public:
    explicit ProcessorVariable(const char* value)
    {
        // The old text is copied before the variable changes, because the pointer from getenv may
        // not survive setenv or unsetenv.
        if (const char* old = std::getenv(name))
            saved = old;
        // A null value unsets the variable, whereas an empty text sets it to empty; processorCount
        // treats the two differently.
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ProcessorVariable()
    {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    static constexpr const char* name = "NUMBER_OF_PROCESSORS";
    // Without a value the variable was unset before, which differs from having been set to an
    // empty text.
    std::optional<std::string> saved;
};

TEST(ProcessorCount, ReadsVariableAndFallsBackToHardware)
{
    const struct
    {
        const char* value;
        int expected;
        const char* why;
    } cases[] = {
        {"8", 8, "plain count"},
        {"0", 1, "zero becomes one"},
        {"-4", 1, "negative becomes one"},
        {"many", 1, "not a number counts as zero"},
        {"", 1, "empty counts as zero"},
        {"6 cores", 6, "trailing characters are ignored"},
        {"99999999999", 1, "out of range counts as zero"},
    };
    for (const auto& c : cases) {
        // Its destructor runs at the end of each pass, so the next case starts from the original
        // environment.
        ProcessorVariable variable(c.value);
        EXPECT_EQ(processorCount(), c.expected) << c.why;
    }

    ProcessorVariable unset(nullptr);
    EXPECT_EQ(processorCount(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

TEST(SetCurrentThreadPriority, BelowNormalPriorityRaisesNiceValueOfCallingThreadOnly)
{
    const auto niceOfThisThread = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); };
    const int mainBefore = niceOfThisThread();
    // Going from a higher nice value down to 5 would raise the priority, which an ordinary process
    // may not do.
    if (mainBefore > 5)
        GTEST_SKIP() << "tests run nicer than the priority under test";
    int workerNice = 0;
    std::thread worker([&] {
        KELMIRO::utils::setCurrentThreadPriority(ThreadingHint::defaultPriority);
        // The value is read inside the worker because its thread id is no longer valid once it has
        // ended.
        workerNice = niceOfThisThread();
    });
    worker.join();
    EXPECT_EQ(workerNice, 5);
    EXPECT_EQ(niceOfThisThread(), mainBefore);
}

} // namespace
