#pragma once

#include "minimizer/CostFunction.h"
#include "minimizer/detail/LinearEquationStore.h"

#include <cstdint>
#include <vector>

namespace KELMIRO::minimizer {

// The residuals of a linear system, one block per equation: rᵢ = Σⱼ Aᵢⱼ·pⱼ − bᵢ
// with pⱼ = xⱼ, or pⱼ = xⱼ² when the unknowns must be non-negative (so that
// an unconstrained minimizer cannot leave the feasible set).
template <class T>
class GenericLinearCostFunction;

template <>
class GenericLinearCostFunction<float> final : public MultiBlockNonlinearCostFunction<float>
{
public:
    GenericLinearCostFunction(std::int64_t equationCount, int parameterCount, bool nonNegative);

    // Throws std::runtime_error "Linear minimizer got more equations than
    // specified" when full.
    void addEquation(const float* coefficients, float rhs) { equations.add(coefficients, rhs); }
    void clear() noexcept { equations.clear(); }

    void setParameters(const float* parameters) override;
    std::int64_t getNumBlocks() const override { return equations.size(); }
    void getBlockResiduals(std::int64_t block, float* residuals) const override;
    bool hasDerivatives() const override { return true; }
    void getBlockDerivatives(std::int64_t block, float* jacobian, const float* parameters, float step) override;

private:
    detail::LinearEquationStore equations;
    std::vector<float> parameters;
    bool nonNegative;
};

} // namespace KELMIRO::minimizer
