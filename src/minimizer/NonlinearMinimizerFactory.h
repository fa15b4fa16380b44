#pragma once

#include "minimizer/CostFunction.h"
#include "minimizer/NonlinearMinimizer.h"

#include <memory>
#include <type_traits>

namespace KELMIRO::minimizer {

// Creates the minimizer of `kind` (0 automatic, 1 Levenberg-Marquardt,
// 2 trust-region quasi-Newton, 3 downhill simplex) for the norm `normType`
// (1 or 2). The automatic choice is the trust-region method for the L1 norm
// and for a single-block cost function with fewer residuals than
// parameters, Levenberg-Marquardt otherwise. Returns null for an unknown
// norm or kind; throws std::invalid_argument when the chosen method cannot
// take the cost function. The cost function and the callback (may be null)
// must outlive the minimizer.
template <typename T>
std::unique_ptr<NonlinearMinimizer<T>> createNonlinearMinimizer(int normType,
                                                                NonlinearCostFunction<T>* costFunction,
                                                                int numParameters,
                                                                int residualsPerBlock,
                                                                std::type_identity_t<NonlinearCallback<T>>* callback,
                                                                int kind);

extern template std::unique_ptr<NonlinearMinimizer<float>>
createNonlinearMinimizer<float>(int, NonlinearCostFunction<float>*, int, int, NonlinearCallback<float>*, int);
extern template std::unique_ptr<NonlinearMinimizer<double>>
createNonlinearMinimizer<double>(int, NonlinearCostFunction<double>*, int, int, NonlinearCallback<double>*, int);

} // namespace KELMIRO::minimizer
