#pragma once

#include <functional>

#include <boost/shared_ptr.hpp>

#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/utils/FittingStatistics.h"

namespace KELMIRO::fitting::svbrdffitting {

// Runs one of two whole-texture steps, chosen per run by a condition on the
// input and the current maps. A null step means nothing runs for that
// answer; afterwards the switch reports the chosen step's statistics as its
// own.
template <class T> class ConditionalSwitchStep : public FittingStep<T>
{
public:
    using typename FittingStep<T>::FittingData;
    using Condition = std::function<bool(const SvbrdfInputData<T>&, const FittingData&)>;

    ConditionalSwitchStep(Condition condition, boost::shared_ptr<FittingStep<T>> stepIfTrue,
                          boost::shared_ptr<FittingStep<T>> stepIfFalse);

    fitting::utils::FittingStatistics& statistics() override { return fittingStatistics; }

    boost::shared_ptr<FittingStep<T>> stepIfTrue;
    boost::shared_ptr<FittingStep<T>> stepIfFalse;
    Condition condition;
    fitting::utils::FittingStatistics fittingStatistics;

protected:
    // An empty condition throws std::bad_function_call.
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;
};

extern template class ConditionalSwitchStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
