/*
 * Minimises a scalar error by presenting it to a general nonlinear minimizer as a cost function
 * with one residual. One wrapper on the stack serves as both cost function and iteration callback,
 * so it has to outlive the minimizer's run. The error function keeps the current parameters
 * itself, and each evaluation answers for the ones set last.
 */
#include "translucency/NonlinearOptimBase.h"

#include "minimizer/NonlinearMinimizerFactory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace KELMIRO::translucency {

namespace {

constexpr int kNormL1 = 1;
constexpr int kTrustRegion = 2;
constexpr int kDownhillSimplex = 3;

} // namespace

WrappingErrorFn::WrappingErrorFn(NonlinearOptimBase::ErrorFn& errorFn, IterationCallback callback)
    : errorFn(errorFn), callback(std::move(callback))
{
}

void WrappingErrorFn::setParameters(const double* parameters)
{
    errorFn.setParameters(parameters);
}

void WrappingErrorFn::evaluate(double* residuals) const
{
    const double error = errorFn.evaluate();
    // NaN compares false with everything, whereas infinity orders above every finite error.
    residuals[0] = std::isnan(error) ? std::numeric_limits<double>::infinity() : error;
}

void WrappingErrorFn::onIteration(int iteration, double cost, const double* parameters)
{
    if (callback) {
        callback(iteration, cost, parameters);
    }
}

NonlinearOptimBase::MinimizeResult NonlinearOptimBase::minimize(ErrorFn& errorFn,
                                                                double* parameters,
                                                                int iterationLimit,
                                                                utils::ProgressListener*,
                                                                const IterationCallback& callback) const
{
    const int n = errorFn.numParameters();
    WrappingErrorFn wrapper(errorFn, callback);
    // One residual under the L1 norm keeps the cost equal to the error: 0.25 stays 0.25 and is not
    // squared.
    const auto minimizer = minimizer::createNonlinearMinimizer<double>(
        kNormL1, &wrapper, n, 1, callback ? &wrapper : nullptr, useSimplex ? kDownhillSimplex : kTrustRegion);
    if (!minimizer) {
        throw std::runtime_error("Cannot create nonlinear minimizer");
    }
    minimizer->setStepSize(gradientStep);
    minimizer->setTrustRegion(trustRegionStart, trustRegionMax);
    minimizer->targetCost = targetCost;

    std::vector<double> x(static_cast<std::size_t>(n), 0.0);
    // The start values must be set back before evaluating, because the error function may still
    // hold parameters from earlier use.
    errorFn.getParameters(x.data());
    errorFn.setParameters(x.data());
    MinimizeResult result;
    // Evaluated without the wrapper, so a NaN at the start is reported as NaN.
    result.initialError = errorFn.evaluate();
    result.iterations = minimizer->minimize(x.data(), &result.finalError, nullptr, functionTolerance, iterationLimit);
    // An exception from the minimizer leaves the caller's array unwritten.
    std::copy(x.begin(), x.end(), parameters);
    return result;
}

NonlinearOptimBase::MinimizeResult NonlinearOptimBase::minimize(ErrorFn& errorFn,
                                                                double* parameters,
                                                                utils::ProgressListener* progress,
                                                                const IterationCallback& callback) const
{
    return minimize(errorFn, parameters, maxIterations, progress, callback);
}

} // namespace KELMIRO::translucency
