#include "vk/base/testing/WatchedThreads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vk::testing {
namespace {

using namespace std::chrono_literals;

void shortWork()
{
    std::this_thread::sleep_for(1ms);
}

// Two threads that take two mutexes in opposite orders, each waiting for the
// other's second one: a lock-order inversion that hangs both for ever.
struct CrossedLocks
{
    std::mutex first;
    std::mutex second;
    void firstThenSecond()
    {
        const std::lock_guard a(first);
        std::this_thread::sleep_for(1ms);
        const std::lock_guard b(second);
    }
    void secondThenFirst()
    {
        const std::lock_guard b(second);
        std::this_thread::sleep_for(1ms);
        const std::lock_guard a(first);
    }
};

TEST(WatchedThreads, PassesThreadsThatKeepFinishingStepsAndNamesThemWithTheirCounts)
{
    const WatchedThreadsOutcome outcome =
        runWatchedThreads({{"reader", shortWork}, {"writer", shortWork}}, 200ms, 2s);
    EXPECT_TRUE(outcome.passed) << outcome.report;
    EXPECT_NE(outcome.report.find("reader: "), std::string::npos) << outcome.report;
    EXPECT_NE(outcome.report.find("writer: "), std::string::npos) << outcome.report;
}

TEST(WatchedThreads, FailsOnAStallOrAFailedStepAndSaysWhichThread)
{
    CrossedLocks locks;
    struct Case
    {
        const char* why;
        std::vector<RepeatedWork> works;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"crossed locks",
         {{"forward", [&] { locks.firstThenSecond(); }}, {"backward", [&] { locks.secondThenFirst(); }}},
         // Either thread may be seen stalled first: the watch samples steps.
         "no step finished for 0.5 s by "},
        {"a step that never ends",
         {{"steady", shortWork}, {"late", [] {
              static int calls = 0;
              if (++calls > 3)
                  for (;;)
                      std::this_thread::sleep_for(1s);
          }}},
         "by late (after 3 steps)"},
        {"a step that throws",
         {{"steady", shortWork}, {"failing", [] { throw std::runtime_error("cannot open"); }}},
         "failing failed: cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto start = std::chrono::steady_clock::now();
        // Long enough for the stall to come on a busy machine; the run ends
        // at the stall.
        const WatchedThreadsOutcome outcome = runWatchedThreads(c.works, 5s, 500ms);
        EXPECT_FALSE(outcome.passed);
        EXPECT_NE(outcome.report.find(c.expected), std::string::npos) << outcome.report;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    }
}

} // namespace
} // namespace vk::testing
