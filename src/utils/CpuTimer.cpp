/*
 * Both start and restart call boost's start(), which begins again from zero; wall time in
 * nanoseconds becomes milliseconds, so 2,500,000 gives 2.5.
 */
#include "utils/CpuTimer.h"

namespace Libraries::Basics {

void startCpuTimer(boost::timer::cpu_timer& timer) { timer.start(); }

void restartCpuTimer(boost::timer::cpu_timer& timer) { timer.start(); }

double elapsedMilliseconds(const boost::timer::cpu_timer& timer)
{
    return static_cast<double>(timer.elapsed().wall) / 1e6;
}

} // namespace Libraries::Basics
