/*
 * Checks the lap arithmetic with real sleeps. Since a sleep may last longer than asked, times are
 * compared with lower bounds or with other readings, never with an exact duration.
 */
#include "utils/Stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using KELMIRO::utils::Stopwatch;
using namespace std::chrono_literals;

TEST(Stopwatch, SumsTheLapsItRan)
{
    Stopwatch watch(false);
    EXPECT_EQ(watch.elapsed(), 0.0);
    EXPECT_EQ(watch.lapSeconds(), 0.0);

    watch.start(); // runs even when not enabled
    std::this_thread::sleep_for(1ms);
    const double first = watch.stop();
    EXPECT_GE(first, 0.001);
    EXPECT_EQ(watch.lapSeconds(), 0.0);

    watch.start();
    const double running = watch.elapsed();
    // The total already holds the first lap, and the running lap can add only zero or more.
    EXPECT_GE(running, first);
    const double second = watch.stop();
    EXPECT_GE(second, running);
}

TEST(Stopwatch, StopOnStoppedWatchChangesNothing)
{
    Stopwatch watch;
    const double total = watch.stop();
    // Had the first stop left the watch running, this pause would enlarge the next total.
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(watch.stop(), total);
    EXPECT_EQ(watch.elapsed(), total);
}

TEST(Stopwatch, ResetClearsTotalAndRunsOnlyWhenEnabled)
{
    Stopwatch disabled(false);
    disabled.start();
    std::this_thread::sleep_for(1ms);
    disabled.stop();
    disabled.reset();
    EXPECT_EQ(disabled.elapsed(), 0.0);

    Stopwatch enabled;
    std::this_thread::sleep_for(20ms);
    enabled.stop();
    // Its interval encloses the lap after the reset, so the comparison below holds however slowly
    // the machine runs.
    Stopwatch reference; // runs from before the reset until after the watch stops again
    enabled.reset();
    EXPECT_GT(enabled.lapSeconds(), 0.0) << "an enabled watch runs after reset";
    const double sinceReset = enabled.stop();
    reference.stop();
    EXPECT_LE(sinceReset, reference.elapsed()) << "the 20 ms before the reset are gone";
}

} // namespace
