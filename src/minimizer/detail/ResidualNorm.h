#pragma once

#include "minimizer/CostFunction.h"

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace KELMIRO::minimizer::detail {

// The minimizers' cost of n residuals: the plain sum of |r| for NormL<1>,
// the Euclidean norm sqrt(sum r^2) for NormL<2>, accumulated in T.
template <typename Norm, typename T>
T residualNorm(const T* residuals, std::int64_t n)
{
    T sum = 0;
    if constexpr (std::is_same_v<Norm, NormL<1>>) {
        for (std::int64_t i = 0; i < n; ++i)
            sum += std::abs(residuals[i]);
        return sum;
    } else {
        static_assert(std::is_same_v<Norm, NormL<2>>, "NormL<1> or NormL<2>");
        for (std::int64_t i = 0; i < n; ++i)
            sum += residuals[i] * residuals[i];
        return std::sqrt(sum);
    }
}

// The divisor that turns a cost into its normalized form: N for the L1
// norm (the mean), sqrt(N) for the L2 norm (the root mean square).
template <typename Norm, typename T>
T normalizationDivisor(std::int64_t n)
{
    if constexpr (std::is_same_v<Norm, NormL<1>>)
        return static_cast<T>(n);
    else
        return std::sqrt(static_cast<T>(n));
}

// The integer code of a norm tag, as cost functions receive it.
template <typename Norm>
constexpr int normCode()
{
    return std::is_same_v<Norm, NormL<1>> ? 1 : 2;
}

// computeCost of the L1 and L2 minimizers: sets the parameters, evaluates
// all residuals into `residuals` (or `buffer` when that is null; the block
// count is asked anew) and returns their norm. `count` receives N.
template <typename Norm, typename T>
T evaluateCost(NonlinearCostFunction<T>& costFunction,
               int residualsPerBlock,
               const T* parameters,
               T* residuals,
               std::vector<T>& buffer,
               std::int64_t* count = nullptr)
{
    const std::int64_t n = static_cast<std::int64_t>(residualsPerBlock) * costFunction.getNumBlocks();
    if (!residuals) {
        buffer.resize(static_cast<std::size_t>(n));
        residuals = buffer.data();
    }
    costFunction.setParameters(parameters);
    costFunction.getAllResiduals(residuals, residualsPerBlock);
    if (count)
        *count = n;
    return residualNorm<Norm>(residuals, n);
}

} // namespace KELMIRO::minimizer::detail
