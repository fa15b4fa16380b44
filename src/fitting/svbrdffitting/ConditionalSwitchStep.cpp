/*
 * Runs one of two steps as a condition decides, or copies the current maps for later steps; both
 * templates are instantiated for float.
 */
#include "fitting/svbrdffitting/ConditionalSwitchStep.h"

#include <utility>

namespace KELMIRO::fitting::svbrdffitting {

template <class T>
ConditionalSwitchStep<T>::ConditionalSwitchStep(Condition condition, boost::shared_ptr<FittingStep<T>> stepIfTrue,
                                                boost::shared_ptr<FittingStep<T>> stepIfFalse)
    : stepIfTrue(std::move(stepIfTrue))
    , stepIfFalse(std::move(stepIfFalse))
    , condition(std::move(condition))
{
}

template <class T>
void ConditionalSwitchStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                            KELMIRO::utils::ProgressListener* progress)
{
    const boost::shared_ptr<FittingStep<T>> chosen = condition(input, data) ? stepIfTrue : stepIfFalse;
    if (!chosen)
        return;
    chosen->exec(input, data, progress);
    // Copied only after a completed run; a null choice or an exception skips this line.
    fittingStatistics = chosen->statistics();
}

template <class T>
void StoreFittingDataStep<T>::execInternal(SvbrdfInputData<T>&, FittingData& data, KELMIRO::utils::ProgressListener*)
{
    // Fills the existing object instead of replacing the pointer, so holders of storedData() see
    // the new maps.
    data.copyTo(*stored, 0xffff, nullptr, 0.0f);
}

template class ConditionalSwitchStep<float>;
template class StoreFittingDataStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
