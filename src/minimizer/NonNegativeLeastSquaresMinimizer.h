#pragma once

#include "minimizer/LinearMinimizer.h"
#include "minimizer/detail/LinearEquationStore.h"

#include <cstdint>
#include <memory>

namespace KELMIRO::minimizer {

// Least squares subject to x ≥ 0. The unconstrained solution of an inner
// minimizer is taken when it is (nearly) non-negative; otherwise an
// active-set solver runs, and its result is kept only when it lowers the
// error of the clipped unconstrained solution.
template <class T>
class NonNegativeLeastSquaresMinimizer;

template <>
class NonNegativeLeastSquaresMinimizer<float> final : public LinearMinimizer<float>
{
public:
    NonNegativeLeastSquaresMinimizer(std::int64_t equationCount, int parameterCount, bool estimateCondition);
    ~NonNegativeLeastSquaresMinimizer() override;

    void reset() override;

    // Room for max(equationCount, parameterCount) equations; with more than
    // four parameters, as the decomposition minimizer, for equationCount.
    void addEquation(const float* coefficients, float rhs) override;
    void addEquations(const float* coefficients, const float* rhs, std::size_t count) override;

    // The non-negative solution; returns the inner minimizer's conditioning
    // estimate.
    float minimize(float* x) override;
    float relativePrecision() const override;

    // The measure by which candidate solutions are compared: 2 for the sum
    // of squared residuals (the default), 1 for the sum of absolute
    // residuals.
    void setErrorNorm(int norm) noexcept { errorNorm = norm; }
    int getErrorNorm() const noexcept { return errorNorm; }

private:
    double errorOf(const float* x) const;

    int errorNorm = 2;
    // The few-parameter minimizer for up to four parameters; larger systems
    // are solved from the equations kept here, as the decomposition
    // minimizer would solve them, with its capacity.
    std::unique_ptr<LinearMinimizer<float>> inner;
    detail::LinearEquationStore equations;
    std::int64_t decompositionCapacity;
    bool estimateCondition;
};

} // namespace KELMIRO::minimizer
