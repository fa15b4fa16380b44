/*
 * Runs one timer through start, a 5 ms sleep and a restart, and checks its readings by bounds,
 * since exact times vary.
 */
#include "utils/CpuTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace Libraries::Basics;
using namespace std::chrono_literals;

TEST(CpuTimer, ElapsedWallTimeInMillisecondsRestarts)
{
    boost::timer::cpu_timer timer;
    startCpuTimer(timer);
    std::this_thread::sleep_for(5ms);
    const double first = elapsedMilliseconds(timer);
    EXPECT_GE(first, 5.0);
    EXPECT_GE(elapsedMilliseconds(timer), first);

    const boost::timer::cpu_timer reference; // starts before the restart below
    restartCpuTimer(timer);
    const double afterRestart = elapsedMilliseconds(timer);
    EXPECT_GE(afterRestart, 0.0);
    // The reference started earlier and is read later, so it cannot show less; a timer still
    // carrying the 5 ms sleep would exceed it.
    EXPECT_LE(afterRestart, elapsedMilliseconds(reference));
}

} // namespace
