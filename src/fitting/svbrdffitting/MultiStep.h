#pragma once

#include <list>
#include <string>

#include <boost/shared_ptr.hpp>

#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/utils/FittingStatistics.h"
#include "utils/Texture.h"

namespace KELMIRO::fitting::svbrdffitting {

// A named, weighted list of whole-texture steps run in order; each step gets
// its weight's share of the progress range.
template <class T> class MultiStep : public FittingStep<T>
{
public:
    using typename FittingStep<T>::FittingData;

    struct Entry
    {
        std::string name;
        boost::shared_ptr<FittingStep<T>> step;
        double weight;
    };

    MultiStep() = default;

    // A non-empty name gets (and resets) a statistics child of that name.
    void addStep(boost::shared_ptr<FittingStep<T>> step, const std::string& name, double weight);

    fitting::utils::FittingStatistics& statistics() override { return stats; }

    std::list<Entry> steps;

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;
    // Runs one entry, merging its statistics into the named child.
    void runEntry(const Entry& entry, SvbrdfInputData<T>& input, FittingData& data,
                  KELMIRO::utils::ProgressListener* progress);
    // Errors and times of the children into the own node.
    void aggregateStatistics();

    fitting::utils::FittingStatistics stats;
};

// Repeats its list a fixed number of times; a member that is a
// ConditionalIterationBreak can end the loop early.
template <class T> class IteratingStep : public MultiStep<T>
{
public:
    using typename FittingStep<T>::FittingData;

    class ConditionalIterationBreak
    {
    public:
        // True when the enclosing loop is to stop now.
        virtual bool shouldBreak() = 0;

    protected:
        ~ConditionalIterationBreak() = default;
    };

    explicit IteratingStep(int loopCount);

    std::uint32_t loopCount;

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;
};

// Ends a loop once the error map stops changing: after the first run whose
// relative squared change sum((e - p)^2) / sum(e^2) over the pixels valid in
// both maps is below the tolerance, or once every valid error is zero.
template <class T>
class ErrorConvergenceLoopBreaker : public FittingStep<T>, public IteratingStep<T>::ConditionalIterationBreak
{
public:
    using typename FittingStep<T>::FittingData;

    explicit ErrorConvergenceLoopBreaker(float tolerance);

    fitting::utils::FittingStatistics& statistics() override { return stats; }
    bool shouldBreak() override { return converged; }

    float tolerance;
    KELMIRO::utils::Texture<T> previousError;
    bool converged = false;

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;

    fitting::utils::FittingStatistics stats;
};

// Prints the label and the current RMSE of the error map.
template <class T> class PrintRMSEStep : public FittingStep<T>
{
public:
    using typename FittingStep<T>::FittingData;

    explicit PrintRMSEStep(std::string label);

    fitting::utils::FittingStatistics& statistics() override { return stats; }

    std::string label;

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;

    fitting::utils::FittingStatistics stats;
};

extern template class MultiStep<float>;
extern template class IteratingStep<float>;
extern template class ErrorConvergenceLoopBreaker<float>;
extern template class PrintRMSEStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
