#pragma once

#include "minimizer/CostFunction.h"
#include "minimizer/GenericLinearCostFunction.h"
#include "minimizer/LinearMinimizer.h"

#include <cstdint>
#include <memory>

namespace KELMIRO::minimizer {

// A linear system solved under another norm by a nonlinear minimizer,
// started from the least-squares solution of an inner minimizer that
// receives every equation too.
template <class T, class Norm>
class GenericLinearMinimizer;

// Least absolute deviations: minimizes Σ|A·x − b|, optionally with x ≥ 0.
template <>
class GenericLinearMinimizer<float, NormL<1>> final : public LinearMinimizer<float>
{
public:
    GenericLinearMinimizer(std::int64_t equationCount, int parameterCount, bool nonNegative,
                           bool estimateCondition);
    ~GenericLinearMinimizer() override;

    void reset() override;
    void addEquation(const float* coefficients, float rhs) override;
    void addEquations(const float* coefficients, const float* rhs, std::size_t count) override;
    // Returns the inner minimizer's conditioning estimate.
    float minimize(float* x) override;
    float relativePrecision() const override;

private:
    GenericLinearCostFunction<float> costFunction;
    std::unique_ptr<LinearMinimizer<float>> inner;
    int parameterCount;
    bool nonNegative;
};

} // namespace KELMIRO::minimizer
