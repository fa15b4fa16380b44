#include "utils/ParallelRegionErrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using KELMIRO::utils::ParallelRegionErrors;

TEST(ParallelRegionErrors, ThrowsTheRegionNameWithTheThreadsTexts)
{
    ParallelRegionErrors errors("Region", 4);
    std::atomic<int> team{0};
    std::atomic<int> entered{0};
#pragma omp parallel num_threads(4)
    {
        team = omp_get_num_threads();
        errors.run([&] {
            const int thread = omp_get_thread_num();
            if (thread != 1 && thread != 3)
                return;
            // Both failing bodies are under way before either throws; a body
            // that starts after a failure is skipped.
            ++entered;
            while (team == 4 && entered < 2)
                std::this_thread::yield();
            if (thread == 1)
                throw std::runtime_error("first");
            throw 42;
        });
    }
    if (team < 4)
        GTEST_SKIP() << "the runtime gave the region fewer threads";
    try {
        errors.throwIfFailed();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Region: first, Unreconized exception type");
    }
}

TEST(ParallelRegionErrors, SkipsBodiesAfterAFailureAndStaysQuietWithout)
{
    ParallelRegionErrors quiet("Quiet");
    quiet.run([] {});
    EXPECT_NO_THROW(quiet.throwIfFailed());

    ParallelRegionErrors errors("Serial", 1);
    int runs = 0;
    errors.run([&] {
        ++runs;
        throw std::runtime_error("stop");
    });
    errors.run([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(errors.throwIfFailed(), std::runtime_error);
}

} // namespace
