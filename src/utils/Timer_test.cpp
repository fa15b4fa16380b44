/*
 * Checks that a timer runs from construction, restarts on reset and stays at 0 when disabled.
 */
#include "utils/Timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using KELMIRO::utils::Timer;
using namespace std::chrono_literals;

TEST(Timer, RunsFromConstructionAndRestartsOnReset)
{
    Timer timer;
    const double first = timer.elapsedSeconds();
    EXPECT_GE(first, 0.0);
    std::this_thread::sleep_for(20ms);
    // Cutting both clock readings to whole milliseconds cannot spoil this bound: a gap of at least
    // 20 ms stays at least 20.
    EXPECT_GE(timer.elapsedSeconds(), 0.02);

    const Timer reference; // starts before the reset below
    timer.reset();
    const double afterReset = timer.elapsedSeconds();
    EXPECT_GE(afterReset, 0.0);
    // The reference started no later and is read afterwards, so it can never show less.
    EXPECT_LE(afterReset, reference.elapsedSeconds());
}

TEST(Timer, DisabledTimerStaysAtZero)
{
    Timer timer(false);
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(timer.elapsedSeconds(), 0.0);
    timer.reset();
    EXPECT_EQ(timer.elapsedSeconds(), 0.0);
}

} // namespace
