#pragma once

namespace KELMIRO::utils {

// How many threads parallel code may use and at which priority it runs them.
// The priority is a thread priority in the system's own scale (higher runs
// sooner, 0 is normal); setCurrentThreadPriority maps it onto the platform.
class ThreadingHint
{
public:
    static constexpr int defaultPriority = -5;

    // The hardware concurrency that the standard library reports, at the
    // default priority.
    ThreadingHint();
    // A thread count below 1 becomes 1.
    ThreadingHint(int threadCount, int priority);

    int threadCount() const noexcept { return count; }
    int priority() const noexcept { return threadPriority; }

private:
    int count;
    int threadPriority;
};

// NUMBER_OF_PROCESSORS when set (a text that is not a number counts as 0;
// trailing characters after the digits are ignored), otherwise the hardware
// concurrency; never less than 1.
int processorCount();

// Applies `priority` to the calling thread as the nice value -priority
// (clamped to the nice range); a refusal (raising priority without the
// right) is ignored.
void setCurrentThreadPriority(int priority);

} // namespace KELMIRO::utils
