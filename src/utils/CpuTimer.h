#pragma once

#include <boost/timer/timer.hpp>

namespace Libraries::Basics {

// Wall time of a boost.timer cpu_timer, which runs from its construction.
void startCpuTimer(boost::timer::cpu_timer& timer);
void restartCpuTimer(boost::timer::cpu_timer& timer);
double elapsedMilliseconds(const boost::timer::cpu_timer& timer);

} // namespace Libraries::Basics
