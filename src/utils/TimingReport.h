#pragma once

#include "utils/Stopwatch.h"

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace KELMIRO::utils {

// Named durations of the stages of a long computation, printed as a table in
// the order in which the stages first appeared. Both stopwatches run from
// construction.
class TimingReport
{
public:
    TimingReport() = default;

    // Records the time since the previous lap (or construction) under `name`,
    // replacing an earlier value of that name, and starts the next stage.
    // Returns the recorded seconds.
    double lap(std::string name);

    void set(std::string name, double seconds);

    // -1.0 for a name never recorded.
    double get(std::string name) const;

    // The stored seconds of `name`, created as 0 (and listed) when missing,
    // so callers can accumulate into it.
    double& entry(const std::string& name);

    // One line per stage, then "Total" with the overall time; each line is
    // `prefix`, the name, and the duration starting at column 40 after the
    // prefix.
    void print(std::ostream& stream, std::string prefix) const;

private:
    friend double stopStopwatches(TimingReport& report);

    double& slot(const std::string& name);

    std::map<std::string, double> times;
    std::vector<std::string> order;
    // The overall stopwatch starts first, so no sum of laps exceeds it.
    Stopwatch overall;
    Stopwatch stage;
};

// Stops the overall and the stage stopwatch; returns the stage total.
double stopStopwatches(TimingReport& report);

// "1 h, 2 m, 5 s, 250.0 ms" style: hours, minutes and seconds only where the
// duration exceeds them, milliseconds always, with one decimal.
std::string formatDuration(double seconds);

} // namespace KELMIRO::utils
