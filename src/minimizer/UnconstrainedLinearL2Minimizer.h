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
    UnconstrainedLinearL2Minimizer(std::int64_t equationCount, int parameterCount);

    void reset() override;
    void addEquation(const float* coefficients, float rhs) override;
    float minimize(float* x) override;
    float relativePrecision() const override;

private:
    detail::LinearEquationStore equations;
};

} // namespace KELMIRO::minimizer
