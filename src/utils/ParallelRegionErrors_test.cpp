/*
 * Checks the two ends of an error collector: bodies run in a region leave their exceptions in
 * slots, and a call after the region joins them into one error. One test uses a team of four
 * threads, the other calls it serially.
 */
#include "utils/ParallelRegionErrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace {

using KELMIRO::utils::ParallelRegionErrors;

TEST(ParallelRegionErrors, ThrowsTheRegionNameWithTheThreadsTexts)
{
    ParallelRegionErrors errors("Region", 4);
    std::atomic<int> team{0};
#pragma omp parallel num_threads(4)
    {
        team = omp_get_num_threads();
        errors.run([] {
            if (omp_get_thread_num() == 1)
                throw std::runtime_error("first");
            if (omp_get_thread_num() == 3)
                throw 42;
        });
    }
    // A smaller team may lack thread 3 or 1, and their texts with it.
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
    // The flag raised by the first body makes this one return unrun, so runs stays 1.
    errors.run([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(errors.throwIfFailed(), std::runtime_error);
}

} // namespace
