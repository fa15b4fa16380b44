/*
 * Runs a list of fitting steps in order, either once or in a loop, and supplies two steps that
 * read the error map: one that ends a loop on convergence and one that prints the RMSE. Both
 * runners send each entry through runEntry, which files its statistics under the entry's name, and
 * afterwards rebuild their own totals from the steps. The loop asks an entry right after it has
 * run whether to stop, so a breaker judges the errors left by the steps before it.
 */
#include "fitting/svbrdffitting/MultiStep.h"

#include <cmath>
#include <algorithm>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>

#include <boost/format.hpp>

#include "utils/Stopwatch.h"
#include "utils/SubProgressListenerProxy.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

// Zero counts as valid. NaN must be kept out, because a single one would spoil every sum it
// enters.
template <class T> bool isValidError(T e)
{
    return std::isfinite(e) && e >= 0;
}

} // namespace

// A non-empty name has its child statistics cleared here, before the first run. Steps with an
// empty name get no child, but still enter the totals.
template <class T>
void MultiStep<T>::addStep(boost::shared_ptr<FittingStep<T>> step, const std::string& name, double weight)
{
    if (steps.size() >= steps.max_size())
        throw std::length_error("list too long");
    steps.push_back(Entry{name, std::move(step), weight});
    if (!name.empty())
        stats.child(name).reset();
}

// In a loop this runs once per iteration, so a named child gathers the statistics and wall-clock
// time of all its runs.
template <class T>
void MultiStep<T>::runEntry(const Entry& entry, SvbrdfInputData<T>& input, FittingData& data,
                            KELMIRO::utils::ProgressListener* progress)
{
    KELMIRO::utils::Stopwatch watch;
    watch.reset();
    entry.step->exec(input, data, progress);
    const double seconds = watch.stop();
    if (!entry.name.empty()) {
        fitting::utils::FittingStatistics& child = stats.child(entry.name);
        child.merge(entry.step->statistics());
        child.addTime("wallclock", seconds);
    }
}

template <class T>
void MultiStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                KELMIRO::utils::ProgressListener* progress)
{
    KELMIRO::utils::Stopwatch total;
    total.reset();
    double sum = 0.0;
    for (const Entry& entry : steps)
        sum += entry.weight;
    double before = 0.0;
    // Weights are relative and need not add up to 1: weights 1 and 3 give the progress ranges 0 to
    // 0.25 and 0.25 to 1.
    for (const Entry& entry : steps) {
        std::optional<KELMIRO::utils::SubProgressListenerProxy> sub;
        if (progress != nullptr)
            sub.emplace(progress, before / sum, (before + entry.weight) / sum);
        runEntry(entry, input, data, sub ? &*sub : nullptr);
        before += entry.weight;
    }
    aggregateStatistics();
    stats.addTime("wallclock", total.stop());
}

// Starts from zero so that a repeated run does not count twice. Times add up and the extremes span
// the steps, but total error and count come from the last step with a positive total: totals 8 and
// then 2 give 2, not 10.
template <class T> void MultiStep<T>::aggregateStatistics()
{
    stats.minError = 0.0;
    stats.maxError = 0.0;
    stats.totalError = 0.0;
    stats.errorCount = 0;
    stats.seconds = 0.0;
    stats.secondarySeconds = 0.0;
    for (const Entry& entry : steps) {
        const fitting::utils::FittingStatistics& s = entry.step->statistics();
        stats.seconds += s.seconds;
        stats.secondarySeconds += s.secondarySeconds;
        if (s.totalError > 0.0) {
            // Zero means not set yet here; a plain minimum would stay at the initial 0.
            stats.minError = stats.minError == 0.0 ? s.minError : std::min(stats.minError, s.minError);
            stats.maxError = std::max(stats.maxError, s.maxError);
            stats.totalError = s.totalError;
            stats.errorCount = s.errorCount;
        }
    }
}

template <class T>
IteratingStep<T>::IteratingStep(int loopCount)
    : loopCount(static_cast<std::uint32_t>(std::max(loopCount, 0)))
{
}

template <class T>
void IteratingStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                    KELMIRO::utils::ProgressListener* progress)
{
    KELMIRO::utils::Stopwatch total;
    total.reset();
    bool broken = false;
    const double entries = static_cast<double>(this->steps.size());
    for (std::uint32_t n = 0; n < loopCount && !broken; ++n) {
        std::optional<KELMIRO::utils::SubProgressListenerProxy> iteration;
        if (progress != nullptr)
            iteration.emplace(progress, double(n) / loopCount, double(n + 1) / loopCount);
        data.iteration = n;
        double k = 0.0;
        // Entries share an iteration's progress equally, whatever their weights. With 4 iterations
        // and 2 entries, the second entry of iteration 1 covers 0.375 to 0.5.
        for (const auto& entry : this->steps) {
            std::optional<KELMIRO::utils::SubProgressListenerProxy> sub;
            if (iteration)
                sub.emplace(&*iteration, k / entries, (k + 1.0) / entries);
            this->runEntry(entry, input, data, sub ? &*sub : nullptr);
            k += 1.0;
            auto* breaker = dynamic_cast<ConditionalIterationBreak*>(entry.step.get());
            // The rest of the iteration is skipped as well. The flag is needed because break
            // leaves only the inner loop.
            if (breaker != nullptr && breaker->shouldBreak()) {
                broken = true;
                break;
            }
        }
    }
    this->aggregateStatistics();
    this->stats.addTime("wallclock", total.stop());
}

template <class T>
ErrorConvergenceLoopBreaker<T>::ErrorConvergenceLoopBreaker(float tolerance)
    : tolerance(tolerance)
{
}

// Converges when the summed squared change, divided by the summed squared error, falls below the
// tolerance. Errors 1 and 2 becoming 1.1 and 2 give 0.01 / 5.21, about 0.0019. The ratio is one of
// squares, so a tolerance of 0.01 allows a relative change of about 10 %. Once converged, later
// calls return at once.
template <class T>
void ErrorConvergenceLoopBreaker<T>::execInternal(SvbrdfInputData<T>&, FittingData& data,
                                                  KELMIRO::utils::ProgressListener*)
{
    if (converged)
        return;
    static const char* const invalid = "  Current RMSE: INVALID! No usable fitting results.";
    const KELMIRO::utils::Texture<T> empty;
    // A missing map acts as an empty one: no sample is counted and the loop goes on.
    const KELMIRO::utils::Texture<T>& current = data.error ? *data.error : empty;
    const bool hadPrevious = !previousError.isEmpty();
    const std::uint64_t n = hadPrevious ? previousError.elementCount() : current.elementCount();
    // Both maps are walked together; a current map of another size is read
    // only as far as it goes.
    const std::uint64_t walk = std::min(n, current.elementCount());
    double squares = 0.0;
    // Without a previous map the infinite change keeps the ratio above the tolerance, so a first
    // call can converge only through an all-zero error.
    double changes = hadPrevious ? 0.0 : std::numeric_limits<double>::infinity();
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < walk; ++i) {
        const T e = current.data()[i];
        if (!isValidError(e))
            continue;
        // A texel has to be valid in both maps before it enters either sum, so the ratio compares
        // the same texels.
        if (hadPrevious) {
            const T p = previousError.data()[i];
            if (!isValidError(p))
                continue;
            const double d = static_cast<double>(e - p);
            changes += d * d;
        }
        ++count;
        squares += static_cast<double>(e * e);
    }
    if (count == 0) {
        std::cout << invalid << std::endl;
    } else if (squares == 0.0) {
        converged = true;
        std::cout << "  Current RMSE: ZERO!" << std::endl;
    } else {
        converged = static_cast<double>(tolerance) > changes / squares;
        const std::string share = (boost::format(" -- %3.0f%% valid samples")
                                   % (static_cast<double>(count) * 100.0 / static_cast<double>(current.elementCount())))
                                      .str();
        std::cout << "  Current RMSE: " << std::sqrt(squares / static_cast<double>(count)) << share;
        if (hadPrevious)
            std::cout << " -- relative difference to last iteration: " << changes / squares
                      << " -- convergence tolerance: " << tolerance;
        std::cout << std::endl;
    }
    previousError = current;
}

template <class T>
PrintRMSEStep<T>::PrintRMSEStep(std::string label)
    : label(std::move(label))
{
}

template <class T>
void PrintRMSEStep<T>::execInternal(SvbrdfInputData<T>&, FittingData& data, KELMIRO::utils::ProgressListener*)
{
    stats.reset();
    double minimum = 0.0, maximum = 0.0;
    const double r = data.rmse(minimum, maximum);
    // The extremes are assigned after the run is added, so the values from the error map are the
    // ones that remain.
    stats.addRun(0.0, 0.0, r, 0, 1);
    stats.minError = minimum;
    stats.maxError = maximum;
    std::cout << label;
    if (r < 0.0)
        std::cout << "N/A";
    else if (r != 0.0)
        std::cout << boost::format("%5.3f") % r;
    else
        std::cout << "ZERO?!";
    std::cout << std::endl;
}

// The member templates are defined in this source file, so another element type needs its own
// instantiation here to link.
template class MultiStep<float>;
template class IteratingStep<float>;
template class ErrorConvergenceLoopBreaker<float>;
template class PrintRMSEStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
