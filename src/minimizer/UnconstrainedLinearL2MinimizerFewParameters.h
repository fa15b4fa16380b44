#pragma once

#include "minimizer/LinearMinimizer.h"

#include <array>

namespace KELMIRO::minimizer {

// Least squares for one to four parameters through the normal equations,
// accumulated in double: no equations are kept, so any number of them can be
// added without allocation.
template <class T, int N>
class UnconstrainedLinearL2MinimizerFewParameters;

template <int N>
class UnconstrainedLinearL2MinimizerFewParameters<float, N> final : public LinearMinimizer<float>
{
    static_assert(N >= 1 && N <= 4, "one to four parameters");

public:
    explicit UnconstrainedLinearL2MinimizerFewParameters(bool estimateCondition);

    // Keeps estimateCondition.
    void reset() override;
    void addEquation(const float* coefficients, float rhs) override;
    void addEquations(const float* coefficients, const float* rhs, std::size_t count) override;

    // Without estimateCondition a full-rank solve of two to four parameters
    // returns -1; one parameter always returns 1 on success.
    float minimize(float* x) override;
    float relativePrecision() const override;

private:
    // M = Σ a·aᵀ with both triangles stored.
    std::array<double, N * N> normalMatrix{};
    // v = Σ rhs·a.
    std::array<double, N> normalRhs{};
    // The number of equations added, but never more than N.
    int rankBound = 0;
    bool estimateCondition;
};

extern template class UnconstrainedLinearL2MinimizerFewParameters<float, 1>;
extern template class UnconstrainedLinearL2MinimizerFewParameters<float, 2>;
extern template class UnconstrainedLinearL2MinimizerFewParameters<float, 3>;
extern template class UnconstrainedLinearL2MinimizerFewParameters<float, 4>;

} // namespace KELMIRO::minimizer
