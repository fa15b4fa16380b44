#pragma once

#include <functional>

#include <boost/make_shared.hpp>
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

// Keeps a copy of every map of the fitting data at the time it runs, for
// steps later in the list; a map absent at the run is dropped from the copy.
template <class T> class StoreFittingDataStep : public FittingStep<T>
{
public:
    using typename FittingStep<T>::FittingData;

    StoreFittingDataStep() : stored(boost::make_shared<FittingData>()) {}

    // The copy, shared: taken before the first run it is filled later.
    boost::shared_ptr<FittingData> storedData() const { return stored; }
    fitting::utils::FittingStatistics& statistics() override { return fittingStatistics; }

    fitting::utils::FittingStatistics fittingStatistics;

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;

    boost::shared_ptr<FittingData> stored;
};

extern template class ConditionalSwitchStep<float>;
extern template class StoreFittingDataStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
