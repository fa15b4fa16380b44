/*
 * Collects named durations and prints them in the order in which their names first appeared,
 * followed by the overall time. Laps, direct settings and references handed out by entry share one
 * slot per name, so a repeated name overwrites its value and keeps its place.
 */
#include "utils/TimingReport.h"

#include <boost/format.hpp>

#include <cstdint>
#include <locale>
#include <ostream>
#include <sstream>

namespace KELMIRO::utils {

double& TimingReport::slot(const std::string& name)
{
    auto [position, inserted] = times.try_emplace(name, 0.0);
    if (inserted)
        order.push_back(name);
    return position->second;
}

double TimingReport::lap(std::string name)
{
    // The stopwatch is read once, so the stored and the returned time agree; it then restarts for
    // the next stage.
    const double seconds = stage.elapsed();
    stage.total = seconds;
    stage.startTicks = -1;
    slot(name) = seconds;
    stage.reset();
    stage.start();
    return seconds;
}

void TimingReport::set(std::string name, double seconds) { slot(name) = seconds; }

double TimingReport::get(std::string name) const
{
    const auto found = times.find(name);
    // A negative time marks an unknown name, since 0 is what a fresh slot holds.
    return found == times.end() ? -1.0 : found->second;
}

double& TimingReport::entry(const std::string& name) { return slot(name); }

void TimingReport::print(std::ostream& stream, std::string prefix) const
{
    auto line = [&](const std::string& name, double seconds) {
        // The duration starts at column 40 counted from the name; the prefix is written separately
        // and shifts the whole line.
        stream << prefix << boost::format("%1% %|40t|%2%") % name % formatDuration(seconds) << std::endl;
    };
    for (const auto& name : order)
        line(name, get(name));
    line("Total", overall.elapsed());
}

double stopStopwatches(TimingReport& report)
{
    report.overall.stop();
    return report.stage.stop();
}

// Each unit takes its whole part and passes on the rest: 3725.5 gives "1 h, 2 m, 5 s, 500.0 ms".
// The comparisons are strict, so exactly 60 stays "60 s, 0.0 ms".
std::string formatDuration(double seconds)
{
    std::ostringstream text;
    // The classic locale keeps a decimal point and no digit grouping, whatever the global locale
    // is.
    text.imbue(std::locale::classic());
    text.precision(1);
    bool written = false;
    if (seconds > 3600) {
        const auto hours = static_cast<std::int64_t>(seconds) / 3600;
        text << hours << " h";
        seconds -= 3600.0 * static_cast<double>(hours);
        written = true;
    }
    if (seconds > 60) {
        if (written)
            text << ", ";
        const auto minutes = static_cast<std::int64_t>(seconds) / 60;
        text << minutes << " m";
        seconds -= 60.0 * static_cast<double>(minutes);
        written = true;
    }
    if (seconds > 1) {
        if (written)
            text << ", ";
        const auto whole = static_cast<std::int64_t>(seconds);
        text << whole << " s";
        seconds -= static_cast<double>(whole);
        text << ", ";
    } else if (written) {
        text << ", ";
    }
    text << std::fixed << 1000.0 * seconds << " ms";
    return text.str();
}

} // namespace KELMIRO::utils
