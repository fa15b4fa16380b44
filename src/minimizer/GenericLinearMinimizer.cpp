/*
 * Solves a linear system for the smallest sum of absolute residuals in two stages. Every equation
 * goes both to a cost function and to an inner linear minimizer; minimize first lets the inner one
 * fill x, then refines x in place with a nonlinear minimizer working on the cost function. For
 * non-negative problems x is converted to square roots between the stages and squared again at the
 * end.
 */
#include "minimizer/GenericLinearMinimizer.h"

#include "minimizer/LinearMinimizerFactory.h"
#include "minimizer/NonNegativeLeastSquaresMinimizer.h"
#include "minimizer/NonlinearMinimizerFactory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace KELMIRO::minimizer {

namespace {

std::unique_ptr<LinearMinimizer<float>> makeInner(std::int64_t equationCount, int parameterCount, bool nonNegative,
                                                  bool estimateCondition)
{
    if (!nonNegative)
        return createLinearMinimizer(2, equationCount, parameterCount, false, estimateCondition);
    // The starting point must be the best one under the norm minimized here.
    auto inner = std::make_unique<NonNegativeLeastSquaresMinimizer<float>>(equationCount, parameterCount,
                                                                           estimateCondition);
    inner->setErrorNorm(1);
    return inner;
}

} // namespace

GenericLinearMinimizer<float, NormL<1>>::GenericLinearMinimizer(std::int64_t equationCount, int parameterCount,
                                                                bool nonNegative, bool estimateCondition)
    : costFunction(equationCount, parameterCount, nonNegative)
    , inner(makeInner(equationCount, parameterCount, nonNegative, estimateCondition))
    , parameterCount(parameterCount)
    , nonNegative(nonNegative)
{
}

GenericLinearMinimizer<float, NormL<1>>::~GenericLinearMinimizer() = default;

void GenericLinearMinimizer<float, NormL<1>>::reset()
{
    costFunction.clear();
    inner->reset();
}

// The cost function comes first because it throws when full; the inner minimizer then never sees
// the refused equation, and both keep the same set.
void GenericLinearMinimizer<float, NormL<1>>::addEquation(const float* coefficients, float rhs)
{
    costFunction.addEquation(coefficients, rhs);
    inner->addEquation(coefficients, rhs);
}

void GenericLinearMinimizer<float, NormL<1>>::addEquations(const float* coefficients, const float* rhs,
                                                           std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        addEquation(coefficients + k * static_cast<std::size_t>(parameterCount), rhs[k]);
}

float GenericLinearMinimizer<float, NormL<1>>::minimize(float* x)
{
    // Created before the inner solve, so that a missing minimizer throws while x is still
    // untouched.
    auto nonlinear = createNonlinearMinimizer<float>(1, &costFunction, parameterCount, 1, nullptr, 0);
    if (!nonlinear)
        throw std::logic_error("No nonlinear minimizer for the L1 norm");

    const float conditioning = inner->minimize(x);
    float magnitude = 0.0f;
    for (int j = 0; j < parameterCount; ++j)
        magnitude += std::abs(x[j]);
    // The target follows the size of the solution, measured before any square roots are taken: x =
    // (3, -4) with a relative precision of 1e-6 gives 7e-6. The lower bound keeps it positive when
    // x is all zeros.
    nonlinear->targetCost = std::max(inner->relativePrecision() * magnitude, std::numeric_limits<float>::min());

    // The cost function squares the parameters of a non-negative problem.
    if (nonNegative) {
        // The clamp keeps a slightly negative start from becoming NaN. A start of 9 enters the
        // nonlinear stage as 3 and, if left unchanged there, is squared back to 9.
        for (int j = 0; j < parameterCount; ++j)
            x[j] = std::sqrt(std::max(x[j], 0.0f));
    }
    nonlinear->minimize(x, nullptr, nullptr, 1e-8f, 200);
    if (nonNegative) {
        for (int j = 0; j < parameterCount; ++j)
            x[j] = x[j] * x[j];
    }
    return conditioning;
}

float GenericLinearMinimizer<float, NormL<1>>::relativePrecision() const
{
    return inner->relativePrecision();
}

} // namespace KELMIRO::minimizer
