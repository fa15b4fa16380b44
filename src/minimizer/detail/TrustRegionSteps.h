#pragma once

// Step and radius rules of the trust-region quasi-Newton minimizer, apart
// from its loop so that each rule can be checked on its own.

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace KELMIRO::minimizer::detail {

template <typename T>
using TrustVector = Eigen::Matrix<T, Eigen::Dynamic, 1>;
template <typename T>
using TrustMatrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;

// Real roots of a t^2 + b t + c = 0, the smaller first; none when there is
// no real root. The form q = -(b + sign(b) sqrt(D)) / 2 avoids cancellation.
template <typename T>
std::optional<std::pair<T, T>> realQuadraticRoots(T a, T b, T c)
{
    if (a == 0) {
        if (b == 0)
            return std::nullopt;
        const T root = -c / b;
        return std::pair<T, T>(root, root);
    }
    const T discriminant = b * b - 4 * a * c;
    if (discriminant < 0)
        return std::nullopt;
    const T root = std::sqrt(discriminant);
    const T q = T(-0.5) * (b + (b >= 0 ? root : -root));
    if (root == 0)
        return std::pair<T, T>(q / a, q / a);
    const T first = q / a;
    const T second = c / q;
    return std::pair<T, T>(std::min(first, second), std::max(first, second));
}

// -g, shortened onto the boundary when it is longer than the radius.
template <typename T>
void steepestDescentStep(const TrustVector<T>& gradient, T radius, TrustVector<T>& step)
{
    step = -gradient;
    const T length = gradient.norm();
    if (length > radius)
        step *= radius / length;
}

template <typename T>
struct DoglegWorkspace {
    explicit DoglegWorkspace(Eigen::Index n)
        : quasiNewton(n)
        , cauchy(n)
        , difference(n)
    {
    }
    TrustVector<T> quasiNewton;
    TrustVector<T> cauchy;
    TrustVector<T> difference;
};

// The dogleg step: the quasi-Newton step -H g when it fits, else the Cauchy
// step cut at the boundary when that reaches it, else the point where the
// segment between them leaves the region. `gradientSquared` is g.g.
template <typename T>
void doglegStep(const TrustVector<T>& gradient,
                T gradientSquared,
                const TrustMatrix<T>& hessian,
                const TrustMatrix<T>& inverseHessian,
                T radius,
                DoglegWorkspace<T>& workspace,
                TrustVector<T>& step)
{
    TrustVector<T>& quasiNewton = workspace.quasiNewton;
    TrustVector<T>& cauchy = workspace.cauchy;
    TrustVector<T>& difference = workspace.difference;

    quasiNewton.noalias() = -(inverseHessian * gradient);
    if (quasiNewton.norm() <= radius) {
        step = quasiNewton;
        return;
    }
    const T curvature = gradient.dot(hessian * gradient);
    cauchy = -(gradientSquared / curvature) * gradient;
    const T cauchyLength = cauchy.norm();
    if (cauchyLength >= radius) {
        step = (radius / cauchyLength) * cauchy;
        return;
    }
    difference = quasiNewton - cauchy;
    const auto roots = realQuadraticRoots(difference.dot(difference),
                                          2 * difference.dot(cauchy),
                                          cauchy.dot(cauchy) - radius * radius);
    if (!roots) {
        steepestDescentStep(gradient, radius, step);
        return;
    }
    step = cauchy + roots->second * difference;
}

// s^T B s with each (Bs)_i in T and the sum in double.
template <typename T>
T curvature(const TrustVector<T>& step, const TrustMatrix<T>& hessian)
{
    const TrustVector<T> product = hessian * step;
    double sum = 0;
    for (Eigen::Index i = 0; i < step.size(); ++i)
        sum += static_cast<double>(step[i]) * static_cast<double>(product[i]);
    return static_cast<T>(sum);
}

// The BFGS updates of the inverse Hessian H and the Hessian B for the step s
// and gradient change y, with kappa = s^T B s before the update:
//   H <- (I - rho s y^T) H (I - rho y s^T) + rho s s^T,
//   B <- B - (Bs)(Bs)^T / kappa + rho y y^T,   rho = 1 / (y.s).
// Skipped, and false returned, when y.s is not positive: BFGS keeps both
// matrices positive definite only for y.s > 0, and a flat or negative
// curvature would make later steps ascend.
template <typename T>
bool updateQuasiNewton(const TrustVector<T>& step,
                       const TrustVector<T>& gradientChange,
                       T kappa,
                       const TrustMatrix<T>& identity,
                       TrustMatrix<T>& inverseHessian,
                       TrustMatrix<T>& hessian)
{
    const T ys = gradientChange.dot(step);
    if (!(ys > 0))
        return false;
    const T rho = 1 / ys;
    const TrustMatrix<T> left = identity - rho * step * gradientChange.transpose();
    inverseHessian = left * inverseHessian * left.transpose() + rho * step * step.transpose();
    const TrustVector<T> hessianStep = hessian * step;
    hessian = hessian - hessianStep * hessianStep.transpose() / kappa + rho * gradientChange * gradientChange.transpose();
    return true;
}

// A trial point is taken when the model ratio exceeds 0.001 and the cost
// actually went down; a ratio alone would take a worse point whenever the
// predicted and the actual reduction are both negative.
template <typename T>
bool acceptsStep(T ratio, T actualReduction)
{
    return ratio > T(0.001) && actualReduction > 0;
}

// The next radius: a quarter of the step after a poor prediction or a step
// that did not lower the cost (a NaN cost included), doubled up to the
// largest radius after a good prediction on the boundary, else unchanged.
template <typename T>
T nextRadius(T radius, T ratio, T actualReduction, T stepLength, T maxRadius)
{
    if (!(actualReduction > 0) || ratio < T(0.25))
        return T(0.25) * stepLength;
    if (ratio > T(0.75) && stepLength >= T(0.9999) * radius)
        return std::min(2 * radius, maxRadius);
    return radius;
}

} // namespace KELMIRO::minimizer::detail
