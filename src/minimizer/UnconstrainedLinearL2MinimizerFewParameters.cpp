/*
 * Solves small least-squares problems from two running sums. addEquation folds an equation into
 * normalMatrix and normalRhs and counts it in rankBound; minimize then solves by division for one
 * parameter, by a checked inverse once N equations are in, and otherwise by a singular value
 * decomposition. Solving leaves the sums untouched, so more equations may follow. The matrix holds
 * squares of the original scale, hence the squared threshold and the square roots of ratios.
 */
#include "minimizer/UnconstrainedLinearL2MinimizerFewParameters.h"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <limits>

namespace KELMIRO::minimizer {

namespace {

constexpr float epsilon = std::numeric_limits<float>::epsilon();
constexpr float floatInfinity = std::numeric_limits<float>::infinity();

bool isUnusable(double entry)
{
    return !std::isfinite(entry);
}

// Entries below 2^-252 count as zero; no float but 0 gets there.
bool isZeroInSinglePrecision(double entry)
{
    return std::abs(static_cast<double>(static_cast<float>(entry))) <= 0x1p-252;
}

} // namespace

template <int N>
UnconstrainedLinearL2MinimizerFewParameters<float, N>::UnconstrainedLinearL2MinimizerFewParameters(
    bool estimateCondition)
    : estimateCondition(estimateCondition)
{
}

template <int N>
void UnconstrainedLinearL2MinimizerFewParameters<float, N>::reset()
{
    normalMatrix.fill(0.0);
    normalRhs.fill(0.0);
    rankBound = 0;
}

template <int N>
void UnconstrainedLinearL2MinimizerFewParameters<float, N>::addEquation(const float* coefficients, float rhs)
{
    for (int i = 0; i < N; ++i) {
        // The product of two floats is exact in double (24 + 24 bits fit in 53), so rounding
        // enters only through the additions.
        const double ai = coefficients[i];
        for (int j = 0; j < N; ++j)
            normalMatrix[i * N + j] += ai * static_cast<double>(coefficients[j]);
        normalRhs[i] += static_cast<double>(rhs) * ai;
    }
    // The rank cannot exceed the number of equations, and the cap keeps the counter from
    // overflowing.
    rankBound = std::min(rankBound + 1, N);
}

template <int N>
void UnconstrainedLinearL2MinimizerFewParameters<float, N>::addEquations(const float* coefficients,
                                                                         const float* rhs, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        addEquation(coefficients + k * N, rhs[k]);
}

template <int N>
float UnconstrainedLinearL2MinimizerFewParameters<float, N>::minimize(float* x)
{
    // M is symmetric, so its storage order does not matter.
    using Matrix = Eigen::Matrix<double, N, N>;
    using Vector = Eigen::Matrix<double, N, 1>;
    const Matrix m = Eigen::Map<const Matrix>(normalMatrix.data());
    const Vector v = Eigen::Map<const Vector>(normalRhs.data());

    const auto noSolution = [x] {
        std::fill_n(x, N, 0.0f);
        return floatInfinity;
    };

    if constexpr (N == 1) {
        const double value = m(0, 0);
        // The cast makes a value too small for float count as zero before it can become a divisor.
        // The equations 2x = 3 and 2x = 5 give 8 and 16, hence x = 2.
        if (static_cast<float>(value) == 0.0f || isUnusable(value))
            return noSolution();
        x[0] = static_cast<float>(v(0) / value);
        return 1.0f;
    } else {
        // Without equations the matrix is all zero and leaves here, so further down rankBound is
        // at least 1 and sigma(rankBound - 1) is a valid index.
        const bool allZero = std::all_of(normalMatrix.begin(), normalMatrix.end(), isZeroInSinglePrecision);
        const bool anyUnusable = std::any_of(normalMatrix.begin(), normalMatrix.end(), isUnusable);
        if (allZero || anyUnusable)
            return noSolution();

        // With four equations of four parameters kEpsilon is 4 · 2^-23, about 4.8e-7, and tau
        // about 2.3e-13.
        const float kEpsilon = static_cast<float>(rankBound) * epsilon;
        const double tau = static_cast<double>(kEpsilon) * static_cast<double>(kEpsilon);

        if (rankBound == N) {
            // Scaling by the 1-norm makes the determinant test independent of
            // the magnitude of the data.
            const double scale = 1.0 / m.cwiseAbs().colwise().sum().maxCoeff();
            const Matrix scaled = scale * m;
            Matrix inverse;
            bool invertible = false;
            scaled.computeInverseWithCheck(inverse, invertible, tau);
            if (invertible) {
                // The scale cancels, since the inverse of scale · M times scale · v is M⁻¹ · v.
                const Vector solution = inverse * (scale * v);
                for (int i = 0; i < N; ++i)
                    x[i] = static_cast<float>(solution(i));
                if (!estimateCondition)
                    return -1.0f;
                const Eigen::SelfAdjointEigenSolver<Matrix> eigen(m, Eigen::EigenvaluesOnly);
                if (eigen.info() != Eigen::Success)
                    return floatInfinity;
                // Rounding can push a tiny eigenvalue below zero, which would turn the square root
                // into NaN without the absolute values.
                const auto magnitudes = eigen.eigenvalues().cwiseAbs();
                return static_cast<float>(std::sqrt(magnitudes.maxCoeff() / magnitudes.minCoeff()));
            }
        }

        // Rank deficient (fewer equations than parameters, or a failed
        // inversion): minimum-norm solution of the normal equations.
        Eigen::JacobiSVD<Matrix> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
        // The threshold is relative to the largest singular value; directions below it are left
        // out of the solve instead of producing huge parameters.
        svd.setThreshold(tau);
        const Vector solution = svd.solve(v);
        for (int i = 0; i < N; ++i)
            x[i] = static_cast<float>(solution(i));
        // Singular values come in decreasing order, so index rankBound - 1 is the last one the
        // equation count allows to be nonzero.
        const auto& sigma = svd.singularValues();
        // The singular values of M = AᵀA are the squares of those of A.
        return static_cast<float>(std::sqrt(sigma(0) / sigma(rankBound - 1)));
    }
}

template <int N>
float UnconstrainedLinearL2MinimizerFewParameters<float, N>::relativePrecision() const
{
    return 2.0f * epsilon * static_cast<float>(rankBound);
}

// The member definitions are in this source file, so these instantiations supply what the header
// declares extern.
template class UnconstrainedLinearL2MinimizerFewParameters<float, 1>;
template class UnconstrainedLinearL2MinimizerFewParameters<float, 2>;
template class UnconstrainedLinearL2MinimizerFewParameters<float, 3>;
template class UnconstrainedLinearL2MinimizerFewParameters<float, 4>;

} // namespace KELMIRO::minimizer
