#include "minimizer/TrustRegionMinimizer.h"

#include "minimizer/detail/ResidualNorm.h"
#include "minimizer/detail/TrustRegionSteps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace KELMIRO::minimizer {

template <typename T, typename Norm>
TrustRegionQuasiNewtonMinimizer<T, Norm>::TrustRegionQuasiNewtonMinimizer(NonlinearCostFunction<T>* costFunction,
                                                                          int numParameters,
                                                                          int residualsPerBlock,
                                                                          NonlinearCallback<T>* callback)
    : numParameters(numParameters)
    , residualsPerBlock(residualsPerBlock)
    , callback(callback)
    , costFunction(costFunction)
    , blockResiduals(static_cast<std::size_t>(residualsPerBlock))
    , blockJacobian(static_cast<std::size_t>(residualsPerBlock) * static_cast<std::size_t>(numParameters))
{
}

template <typename T, typename Norm>
void TrustRegionQuasiNewtonMinimizer<T, Norm>::gradient(const T* point, T cost, T* result, std::vector<T>& scratch)
{
    const int n = numParameters;
    if (costFunction->hasDerivatives()) {
        costFunction->setParameters(point);
        if (costFunction->computeGradient(detail::normCode<Norm>(), result, point, step))
            return;
        std::fill(result, result + n, T(0));
        if (cost == 0)
            return;
        const std::int64_t blocks = costFunction->getNumBlocks();
        for (std::int64_t b = 0; b < blocks; ++b) {
            costFunction->getBlockResiduals(b, blockResiduals.data());
            costFunction->getBlockDerivatives(b, blockJacobian.data(), point, step);
            for (int l = 0; l < residualsPerBlock; ++l) {
                const T r = blockResiduals[static_cast<std::size_t>(l)];
                T weight;
                if constexpr (std::is_same_v<Norm, NormL<1>>)
                    weight = r == 0 ? T(0) : (r < 0 ? T(-1) : T(1));
                else
                    weight = r / cost;
                for (int j = 0; j < n; ++j)
                    result[j] += weight * blockJacobian[static_cast<std::size_t>(j) * residualsPerBlock + l];
            }
        }
        return;
    }

    // Forward differences with the increment that is actually representable
    // at the parameter's magnitude. A zero step would never grow by
    // doubling, so it starts from the smallest positive value instead.
    scratch.assign(point, point + n);
    for (int i = 0; i < n; ++i) {
        T h = step == 0 ? std::numeric_limits<T>::denorm_min() : step;
        scratch[i] = point[i] + h;
        T delta = scratch[i] - point[i];
        while (delta == 0) {
            h *= 2;
            scratch[i] = point[i] + h;
            delta = scratch[i] - point[i];
        }
        result[i] = (computeCost(scratch.data(), nullptr) - cost) / delta;
        scratch[i] = point[i];
    }
}

template <typename T, typename Norm>
int TrustRegionQuasiNewtonMinimizer<T, Norm>::minimize(T* parameters,
                                                       T* finalCost,
                                                       T* finalResiduals,
                                                       T tolerance,
                                                       int maxIterations)
{
    using Vector = detail::TrustVector<T>;
    using Matrix = detail::TrustMatrix<T>;
    const Eigen::Index n = numParameters;
    const T epsilon = tolerance;

    std::vector<T> scratch;
    Vector x = Eigen::Map<const Vector>(parameters, n);
    T cost = computeCost(x.data(), nullptr);
    Vector g(n);
    gradient(x.data(), cost, g.data(), scratch);

    const Matrix identity = Matrix::Identity(n, n);
    Matrix hessian = identity;
    Matrix inverseHessian = identity;
    T radius = initialRadius;
    int iteration = 0;

    Vector trial(n), trialGradient(n), s(n), y(n);
    detail::DoglegWorkspace<T> workspace(n);

    while (iteration < maxIterations) {
        const T gradientSquared = g.dot(g);
        if (callback)
            callback->onIteration(iteration, cost, x.data());
        if (epsilon * epsilon > gradientSquared || this->targetCost > cost)
            break;

        if (iteration == 0)
            detail::steepestDescentStep(g, radius, s);
        else
            detail::doglegStep(g, gradientSquared, hessian, inverseHessian, radius, workspace, s);
        if (epsilon > s.norm())
            break;

        T kappa = detail::curvature(s, hessian);
        if (kappa < 0) {
            hessian = identity;
            inverseHessian = identity;
            detail::steepestDescentStep(g, radius, s);
            if (epsilon > s.norm())
                break;
            kappa = s.dot(s);
        }

        trial = x + s;
        const T trialCost = computeCost(trial.data(), nullptr);
        gradient(trial.data(), trialCost, trialGradient.data(), scratch);

        y = trialGradient - g;
        detail::updateQuasiNewton(s, y, kappa, identity, inverseHessian, hessian);
        if (n > 0 && (!std::isfinite(inverseHessian(0, 0)) || !std::isfinite(hessian(0, 0))))
            break;

        const T predicted = -g.dot(s) - T(0.5) * kappa;
        const T actual = cost - trialCost;
        if (epsilon > predicted && epsilon > actual)
            break;

        const T ratio = actual / predicted;
        if (detail::acceptsStep(ratio, actual)) {
            x = trial;
            cost = trialCost;
            g = trialGradient;
        }
        radius = detail::nextRadius(radius, ratio, actual, s.norm(), maxRadius);
        ++iteration;
    }

    Eigen::Map<Vector>(parameters, n) = x;
    if (finalCost)
        *finalCost = cost;
    if (finalResiduals) {
        costFunction->setParameters(parameters);
        costFunction->getAllResiduals(finalResiduals, residualsPerBlock);
    }
    return iteration;
}

template <typename T, typename Norm>
T TrustRegionQuasiNewtonMinimizer<T, Norm>::computeCost(const T* parameters, T* residuals)
{
    return detail::evaluateCost<Norm>(*costFunction, residualsPerBlock, parameters, residuals, costBuffer);
}

template <typename T, typename Norm>
T TrustRegionQuasiNewtonMinimizer<T, Norm>::computeNormalizedCost(const T* parameters, T* residuals)
{
    std::int64_t count = 0;
    const T cost = detail::evaluateCost<Norm>(*costFunction, residualsPerBlock, parameters, residuals, costBuffer, &count);
    return cost / detail::normalizationDivisor<Norm, T>(count);
}

template class TrustRegionQuasiNewtonMinimizer<float, NormL<1>>;
template class TrustRegionQuasiNewtonMinimizer<float, NormL<2>>;
template class TrustRegionQuasiNewtonMinimizer<double, NormL<1>>;
template class TrustRegionQuasiNewtonMinimizer<double, NormL<2>>;

} // namespace KELMIRO::minimizer
