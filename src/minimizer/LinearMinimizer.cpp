/*
 * Instantiates the solver interface for float here, once for its users.
 */
#include "minimizer/LinearMinimizer.h"

namespace KELMIRO::minimizer {

template <class T>
LinearMinimizer<T>::~LinearMinimizer() = default;

template class LinearMinimizer<float>;

} // namespace KELMIRO::minimizer
