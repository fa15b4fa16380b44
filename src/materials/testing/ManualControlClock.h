#pragma once

#include "materials/ControlClock.h"

#include <atomic>
#include <chrono>

namespace Libraries::Materials::testing {

// A clock that stands still until the test advances it.
class ManualControlClock : public Control::ControlClock
{
public:
    std::chrono::steady_clock::time_point now() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(milliseconds.load()));
    }
    void advance(std::chrono::milliseconds step) { milliseconds += step.count(); }

private:
    std::atomic<long long> milliseconds{0};
};

} // namespace Libraries::Materials::testing
