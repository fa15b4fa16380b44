#pragma once

#include <cstdint>

namespace KELMIRO::utils {

// A coarse wall-clock timer in whole milliseconds.
class Timer
{
public:
    // Runs from construction when enabled; a disabled timer stays stopped.
    explicit Timer(bool enabled = true);

    // Starts again from 0 when enabled, else stops at 0.
    void reset();

    // Seconds since the last reset (0 for a disabled timer).
    double elapsedSeconds() const;

private:
    std::int64_t start = -1; // milliseconds on the steady clock, -1 when stopped
    double accumulated = 0.0;
    bool enabled;
};

} // namespace KELMIRO::utils
