#include "minimizer/NonNegativeMatrixFactorization.h"

#include "vk/base/SubnormalFlush.h"

#include <Eigen/Core>

#include <chrono>
#include <optional>

namespace KELMIRO {

namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstMap = Eigen::Map<const RowMatrix>;
using Map = Eigen::Map<RowMatrix>;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return static_cast<double>(elapsed.count()) / 1000.0;
}

// Σ wᵢⱼ·(Vᵢⱼ − Aᵢⱼ)², the weight outside the square.
double weightedSquaredError(const ConstMap& v, const std::optional<ConstMap>& weights, const Map& a)
{
    double error = 0.0;
    for (Eigen::Index i = 0; i < v.rows(); ++i) {
        for (Eigen::Index j = 0; j < v.cols(); ++j) {
            const double d = static_cast<double>(v(i, j)) - a(i, j);
            error += (weights ? static_cast<double>((*weights)(i, j)) : 1.0) * d * d;
        }
    }
    return error;
}

// ½·Σ (wᵢⱼ·(Vᵢⱼ − Aᵢⱼ))², the weight inside the square.
double halfSquaredWeightedError(const ConstMap& v, const std::optional<ConstMap>& weights, const Map& a)
{
    double error = 0.0;
    for (Eigen::Index i = 0; i < v.rows(); ++i) {
        for (Eigen::Index j = 0; j < v.cols(); ++j) {
            double d = static_cast<double>(v(i, j)) - a(i, j);
            if (weights)
                d *= (*weights)(i, j);
            error += d * d;
        }
    }
    return 0.5 * error;
}

} // namespace

float nonNegativeMatrixFactorization(const float* V, const float* weights, int n, int m, float* W, float* H, int k,
                                     float* A, int minIterations, int maxIterations, NmfProgressCallback progress,
                                     void* context, NmfIterationCallback onIteration,
                                     std::vector<double>* timeHistory, std::vector<double>* errorHistory)
{
    // The multiplicative updates drive small factor entries toward zero, into
    // the subnormal range, where each float operation is many times slower;
    // flushed, they become zero, which the updates leave as it is.
    const vk::SubnormalFlush flush;
    const ConstMap v(V, n, m);
    std::optional<ConstMap> w;
    if (weights)
        w.emplace(weights, n, m);
    Map wFactor(W, n, k);
    Map hFactor(H, k, m);
    Map a(A, n, m);

    a.noalias() = wFactor * hFactor;
    double error = weightedSquaredError(v, w, a);

    // Without an iteration limit there is no meaningful fraction to report
    // until the end.
    const bool reportsProgress = progress && maxIterations != 0;
    const double progressDenominator = static_cast<double>(maxIterations) + 2.0;
    long long progressCounter = 1;
    if (reportsProgress)
        progress(static_cast<double>(progressCounter) / progressDenominator, context);

    if (timeHistory)
        timeHistory->push_back(0.0);
    if (errorHistory)
        errorHistory->push_back(error);

    // The updates work on the weighted data; the caller's V stays as it is.
    RowMatrix weightedV;
    if (w) {
        weightedV = v.cwiseProduct(*w);
        a = a.cwiseProduct(*w);
    }
    const ConstMap target = w ? ConstMap(weightedV.data(), n, m) : v;

    RowMatrix numeratorW(n, k);
    RowMatrix denominatorW(n, k);
    RowMatrix numeratorH(k, m);
    RowMatrix denominatorH(k, m);

    auto clockStart = Clock::now();
    double elapsed = 0.0;

    for (int t = 0;; ++t) {
        if (maxIterations != 0 && t >= maxIterations)
            break;

        numeratorW.noalias() = target * hFactor.transpose();
        denominatorW.noalias() = a * hFactor.transpose();
        wFactor = wFactor.cwiseProduct(numeratorW).cwiseQuotient(denominatorW);
        const Eigen::RowVectorXf columnSums = wFactor.colwise().sum();
        for (Eigen::Index row = 0; row < wFactor.rows(); ++row)
            wFactor.row(row) = wFactor.row(row).cwiseQuotient(columnSums);

        numeratorH.noalias() = wFactor.transpose() * target;
        denominatorH.noalias() = wFactor.transpose() * a;
        hFactor = hFactor.cwiseProduct(numeratorH).cwiseQuotient(denominatorH);

        a.noalias() = wFactor * hFactor;

        if (onIteration)
            onIteration(t, W, H, n, m, k);

        if (reportsProgress) {
            ++progressCounter;
            if (progressCounter % 20 == 0)
                progress(static_cast<double>(progressCounter) / progressDenominator, context);
        }

        if (t % 100 == 0) {
            elapsed += secondsSince(clockStart);
            const double checked = halfSquaredWeightedError(v, w, a);
            if (timeHistory)
                timeHistory->push_back(elapsed);
            if (errorHistory)
                errorHistory->push_back(checked);
            if (t > minIterations && (checked > error || error - checked < 0.001)) {
                error = checked;
                break;
            }
            clockStart = Clock::now();
            error = checked;
        }

        if (w)
            a = a.cwiseProduct(*w);
    }

    a.noalias() = wFactor * hFactor;
    if (progress)
        progress(1.0, context);
    return static_cast<float>(error);
}

} // namespace KELMIRO
