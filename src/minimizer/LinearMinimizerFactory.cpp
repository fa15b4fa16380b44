/*
 * Turns a norm, a problem size and two flags into a concrete solver that the caller owns through
 * the common interface. The norm is checked first, then the sign constraint; the parameter count
 * decides just among the unconstrained least-squares solvers. Nothing is kept between calls.
 */
#include "minimizer/LinearMinimizerFactory.h"

#include "minimizer/GenericLinearMinimizer.h"
#include "minimizer/NonNegativeLeastSquaresMinimizer.h"
#include "minimizer/UnconstrainedLinearL2Minimizer.h"
#include "minimizer/UnconstrainedLinearL2MinimizerFewParameters.h"

namespace KELMIRO::minimizer {

std::unique_ptr<LinearMinimizer<float>> createLinearMinimizer(int normType, std::int64_t equationCount,
                                                              int parameterCount, bool nonNegative,
                                                              bool estimateCondition)
{
    if (normType == 1) {
        return std::make_unique<GenericLinearMinimizer<float, NormL<1>>>(equationCount, parameterCount,
                                                                          nonNegative, estimateCondition);
    }
    if (normType != 2)
        return nullptr;
    // Tested ahead of the switch, which would give one to four parameters a solver without the
    // constraint. This solver's constructor calls back here with nonNegative false for those
    // sizes, so the recursion ends after one level.
    if (nonNegative)
        return std::make_unique<NonNegativeLeastSquaresMinimizer<float>>(equationCount, parameterCount,
                                                                         estimateCondition);
    switch (parameterCount) {
    case 1:
        return std::make_unique<UnconstrainedLinearL2MinimizerFewParameters<float, 1>>(estimateCondition);
    case 2:
        return std::make_unique<UnconstrainedLinearL2MinimizerFewParameters<float, 2>>(estimateCondition);
    case 3:
        return std::make_unique<UnconstrainedLinearL2MinimizerFewParameters<float, 3>>(estimateCondition);
    case 4:
        return std::make_unique<UnconstrainedLinearL2MinimizerFewParameters<float, 4>>(estimateCondition);
    // Also reached by counts below 1.
    default:
        return std::make_unique<UnconstrainedLinearL2Minimizer<float>>(equationCount, parameterCount,
                                                                        estimateCondition);
    }
}

} // namespace KELMIRO::minimizer
