#pragma once

#include <optional>

namespace KELMIRO::minimizer {

// Common face of the Levenberg-Marquardt, trust-region quasi-Newton and
// downhill-simplex minimizers. A minimizer keeps non-owning pointers to its
// cost function and callback and serves one thread at a time.
template <typename T>
class NonlinearMinimizer {
public:
    virtual ~NonlinearMinimizer() = default;

    // Runs the method from `parameters` and leaves the result there.
    // `finalCost` and `finalResiduals` may be null. The meaning of
    // `tolerance` and `maxIterations` and of the returned count belongs to
    // each method.
    virtual int minimize(T* parameters, T* finalCost, T* finalResiduals, T tolerance, int maxIterations) = 0;

    virtual void setStepSize(T step) = 0;
    virtual void setTrustRegion(T initialRadius, T maxRadius) = 0;
    // An empty optional clears an earlier override.
    virtual void setParameterTolerance(std::optional<T> tolerance) = 0;
    virtual void setGradientTolerance(std::optional<T> tolerance) = 0;

    // The minimizer's cost of `parameters`; `residuals` may be null,
    // otherwise it receives all residuals.
    virtual T computeCost(const T* parameters, T* residuals) = 0;
    // The cost divided by N (L1) or sqrt(N) (L2), N the residual count.
    virtual T computeNormalizedCost(const T* parameters, T* residuals) = 0;

    // The trust-region method stops below it; the downhill simplex squeezes
    // all costs below it.
    T targetCost = 0;
};

} // namespace KELMIRO::minimizer
