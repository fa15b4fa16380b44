#pragma once

#include "minimizer/LinearMinimizer.h"
#include "minimizer/detail/LinearEquationStore.h"

#include <cstdint>

namespace KELMIRO::minimizer {

// Least squares through a singular value decomposition of the stored
// equations; the minimum-norm solution when the system is rank deficient.
template <class T>
class UnconstrainedLinearL2Minimizer;

template <>
class UnconstrainedLinearL2Minimizer<float> final : public LinearMinimizer<float>
{
public:
    // Room for equationCount equations of parameterCount coefficients.
    // Without estimateCondition a system solved through its QR triangle
    // reports -1 instead of its conditioning.
    UnconstrainedLinearL2Minimizer(std::int64_t equationCount, int parameterCount, bool estimateCondition = true);

    void reset() override;
    void addEquation(const float* coefficients, float rhs) override;
    void addEquations(const float* coefficients, const float* rhs, std::size_t count) override;
    float minimize(float* x) override;
    float relativePrecision() const override;

private:
    detail::LinearEquationStore equations;
    bool estimateCondition;
};

namespace detail {

// What UnconstrainedLinearL2Minimizer<float>::minimize gives for `count`
// equations stored row by row (`columns` coefficients each), for minimizers
// that keep the equations themselves.
float solveLeastSquares(const float* rows, const float* rhs, std::int64_t count, int columns, bool estimateCondition,
                        float* x);

// Its relativePrecision.
float leastSquaresPrecision(std::int64_t count, int columns);

} // namespace detail

} // namespace KELMIRO::minimizer
