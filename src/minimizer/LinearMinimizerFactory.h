#pragma once

#include "minimizer/LinearMinimizer.h"

#include <cstdint>
#include <memory>

namespace KELMIRO::minimizer {

// The linear minimizer for a norm (1: sum of absolute residuals, 2: least
// squares) and a problem size:
//   norm 1                      GenericLinearMinimizer<float, NormL<1>>
//   norm 2, nonNegative         NonNegativeLeastSquaresMinimizer<float>
//   norm 2, 1 to 4 parameters   UnconstrainedLinearL2MinimizerFewParameters
//                               (equationCount is not used)
//   norm 2, other               UnconstrainedLinearL2Minimizer<float>
// Null for any other norm. Equation stores too large for a signed 64-bit
// element count are refused with std::bad_alloc.
std::unique_ptr<LinearMinimizer<float>> createLinearMinimizer(int normType, std::int64_t equationCount,
                                                              int parameterCount, bool nonNegative,
                                                              bool estimateCondition);

} // namespace KELMIRO::minimizer
