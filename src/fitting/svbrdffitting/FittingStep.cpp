/*
 * Forwards a step's public exec call to the concrete class's execInternal and instantiates the
 * interface for float.
 */
#include "fitting/svbrdffitting/FittingStep.h"

namespace KELMIRO::fitting::svbrdffitting {

template <class T>
void FittingStep<T>::exec(SvbrdfInputData<T>& input, FittingData& data, KELMIRO::utils::ProgressListener* progress)
{
    execInternal(input, data, progress);
}

template class FittingStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
