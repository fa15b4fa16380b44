/*
 * Accumulates run counts, iteration and error ranges, times and named timers in a tree of nodes
 * whose children are found by name. Values enter through addRun and addTime, and merge folds
 * another tree into this one, node by node. A reset keeps the tree's shape and parks the timers in
 * a spare map, from which a later timer of the same name is taken back without a new allocation. A
 * name is in at most one of the two maps.
 */
#include "fitting/utils/FittingStatistics.h"

#include "utils/EqualsIgnoreCase.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <locale>

namespace KELMIRO::fitting::utils {

namespace {

// The largest double below 2^1023: keeps the initial DBL_MAX minimum of an
// untouched node out of a merged one.
constexpr double errorLimit = 8.98846567431158e307;

} // namespace

FittingStatistics::FittingStatistics()
{
    reset();
}

// Zero, negative, infinite and NaN errors are refused. A run with error 0 therefore still counts
// in runs, iterations and seconds, but not in the error range, total or count.
bool FittingStatistics::isAcceptedError(double error)
{
    return std::isfinite(error) && error > 0.0 && std::fabs(error) < errorLimit;
}

void FittingStatistics::reset()
{
    runs = 0;
    // The minima start at huge values and the maxima at tiny ones, so the first value recorded
    // replaces them.
    minIterations = ~std::uint64_t{0};
    maxIterations = 0;
    totalIterations = 0;
    minError = DBL_MAX;
    maxError = DBL_MIN;
    totalError = 0.0;
    errorCount = 0;
    seconds = 0.0;
    secondarySeconds = 0.0;
    for (auto& [name, node] : children)
        node.reset();
    // Swapping moves the whole map at once. Otherwise the nodes move one by one, and no insert
    // meets a duplicate because a name leaves the spare map when it comes into use.
    if (spareTimers.empty())
        spareTimers.swap(timers);
    while (!timers.empty())
        spareTimers.insert(timers.extract(timers.begin()));
}

FittingStatistics& FittingStatistics::child(const std::string& name)
{
    // Case is ignored here, and the first spelling stays as the child's name; timer names, in
    // contrast, must match exactly.
    for (auto& [childName, node] : children)
        if (KELMIRO::utils::equalsIgnoreCase(childName, name))
            return node;
    return children.emplace_back(name, FittingStatistics()).second;
}

void FittingStatistics::addRun(double runSeconds, double runSecondarySeconds, double error,
                               std::uint64_t iterations, std::uint64_t runCount)
{
    minIterations = std::min(minIterations, iterations);
    maxIterations = std::max(maxIterations, iterations);
    totalIterations += iterations;
    if (isAcceptedError(error)) {
        minError = std::min(minError, error);
        maxError = std::max(maxError, error);
        totalError += error;
        ++errorCount;
    }
    // Only runs grows by runCount: a call with runCount 5 adds five runs but at most one error and
    // one iteration total.
    runs += runCount;
    seconds += runSeconds;
    secondarySeconds += runSecondarySeconds;
}

void FittingStatistics::addTime(const std::string& name, double value)
{
    Timer& t = timer(name);
    t.total += value;
    t.count += 1;
}

FittingStatistics::Timer& FittingStatistics::timer(const std::string& name)
{
    const auto at = timers.lower_bound(name);
    if (at != timers.end() && at->first == name)
        return at->second;
    auto node = spareTimers.extract(name);
    if (!node)
        return timers.emplace_hint(at, name, Timer{})->second;
    // Parked timers keep their old totals, so they are cleared on reuse.
    node.mapped() = {};
    return timers.insert(at, std::move(node))->second;
}

void FittingStatistics::addTimers(const std::map<std::string, Timer>& other)
{
    // A reset node getting the timers it had before (a step per fit of a
    // per-pixel refit) takes its spare map back whole.
    if (timers.empty() && spareTimers.size() == other.size()
        && std::equal(other.begin(), other.end(), spareTimers.begin(),
                      [](const auto& a, const auto& b) { return a.first == b.first; })) {
        timers.swap(spareTimers);
        // Names match pairwise in the same order, so both maps can be walked in step.
        auto at = timers.begin();
        for (const auto& entry : other) {
            at->second = {};
            at->second.total += entry.second.total;
            at->second.count += entry.second.count;
            ++at;
        }
        return;
    }
    // All three maps are sorted by name: one walk along each instead of a
    // look-up per name.
    auto at = timers.begin();
    auto spare = spareTimers.begin();
    for (const auto& [name, t] : other) {
        while (at != timers.end() && at->first < name)
            ++at;
        if (at == timers.end() || at->first != name) {
            while (spare != spareTimers.end() && spare->first < name)
                ++spare;
            if (spare != spareTimers.end() && spare->first == name) {
                // The iterator moves on before the extraction, which would otherwise leave it
                // pointing at a node no longer in the map.
                auto node = spareTimers.extract(spare++);
                node.mapped() = {};
                // The walk resumes from the inserted node. With timers a and d and incoming b and
                // d, b goes in before d, then the next round steps from b to d.
                at = timers.insert(at, std::move(node));
            } else {
                at = timers.emplace_hint(at, name, Timer{});
            }
        }
        at->second.total += t.total;
        at->second.count += t.count;
    }
}

void FittingStatistics::mergeTimes(const FittingStatistics& other)
{
    addTimers(other.timers);
}

void FittingStatistics::merge(const FittingStatistics& other)
{
    runs += other.runs;
    minIterations = std::min(minIterations, other.minIterations);
    maxIterations = std::max(maxIterations, other.maxIterations);
    totalIterations += other.totalIterations;
    if (isAcceptedError(other.minError) && other.minError < minError)
        minError = other.minError;
    if (isAcceptedError(other.maxError) && other.maxError > maxError)
        maxError = other.maxError;
    // A node without accepted errors has total 0 and is skipped; its count is 0 as well, so
    // nothing is lost.
    if (isAcceptedError(other.totalError)) {
        totalError += other.totalError;
        errorCount += other.errorCount;
    }
    seconds += other.seconds;
    secondarySeconds += other.secondarySeconds;
    mergeTimes(other);
    // Children missing here are created on the way, so the merged tree holds the names of both.
    for (const auto& [name, node] : other.children)
        child(name).merge(node);
}

} // namespace KELMIRO::fitting::utils
