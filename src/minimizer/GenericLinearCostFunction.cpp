/*
 * Evaluates the equations of a linear system as residual blocks for a nonlinear minimizer.
 * setParameters copies the parameter vector, and residuals and derivatives are both computed from
 * that copy, so it has to be called first.
 */
#include "minimizer/GenericLinearCostFunction.h"

#include <algorithm>

namespace KELMIRO::minimizer {

GenericLinearCostFunction<float>::GenericLinearCostFunction(std::int64_t equationCount, int parameterCount,
                                                           bool nonNegative)
    : equations(equationCount, parameterCount)
    , parameters(static_cast<std::size_t>(parameterCount), 0.0f)
    , nonNegative(nonNegative)
{
}

void GenericLinearCostFunction<float>::setParameters(const float* values)
{
    std::copy_n(values, parameters.size(), parameters.begin());
}

void GenericLinearCostFunction<float>::getBlockResiduals(std::int64_t block, float* residuals) const
{
    const float* row = equations.row(block);
    float sum = 0.0f;
    for (std::size_t j = 0; j < parameters.size(); ++j) {
        const float p = nonNegative ? parameters[j] * parameters[j] : parameters[j];
        sum += row[j] * p;
    }
    residuals[0] = sum - equations.rhsData()[block];
}

// The parameter and step arguments are ignored: the derivative is analytic and taken at the stored
// parameters. With squaring, a coefficient of 3 at x = 2 gives 2 * 3 * 2 = 12, and x = 0 gives
// zero for any finite coefficient.
void GenericLinearCostFunction<float>::getBlockDerivatives(std::int64_t block, float* jacobian, const float*,
                                                           float)
{
    const float* row = equations.row(block);
    for (std::size_t j = 0; j < parameters.size(); ++j)
        jacobian[j] = nonNegative ? 2.0f * row[j] * parameters[j] : row[j];
}

} // namespace KELMIRO::minimizer
