#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>

namespace KELMIRO::fitting::utils {

// Runs, iterations, errors and durations of a fit, named accumulators and an
// ordered list of named children (one per step), mergeable across threads.
// Only errors that are finite, positive and below 2^1023 are recorded.
class FittingStatistics
{
public:
    struct Timer
    {
        double total = 0.0;
        std::int32_t count = 0;
    };

    FittingStatistics();

    // Back to the initial values, children reset recursively but kept with
    // their names, timers cleared.
    void reset();
    // The first child of that name regardless of case, appended when none.
    // References to children stay valid when others are appended.
    FittingStatistics& child(const std::string& name);
    void addRun(double seconds, double secondarySeconds, double error, std::uint64_t iterations,
                std::uint64_t runCount);
    void addTime(const std::string& name, double value);
    Timer& timer(const std::string& name);
    // Adds each of those timers' totals and counts to the timer of its name.
    void addTimers(const std::map<std::string, Timer>& other);
    void mergeTimes(const FittingStatistics& other);
    // Adds the other tree into this one; children are matched by name
    // regardless of case, unknown ones appended.
    void merge(const FittingStatistics& other);

    static bool isAcceptedError(double error);

    std::uint64_t runs;
    std::uint64_t minIterations;
    std::uint64_t maxIterations;
    std::uint64_t totalIterations;
    double minError;
    double maxError;
    double totalError;
    std::uint64_t errorCount;
    double seconds;
    double secondarySeconds;
    std::list<std::pair<std::string, FittingStatistics>> children;
    std::map<std::string, Timer> timers;

private:
    // Nodes of timers cleared by reset, reused when their names come back:
    // a fitter resets its statistics for every fit, per pixel in the refits.
    std::map<std::string, Timer> spareTimers;
};

} // namespace KELMIRO::fitting::utils
