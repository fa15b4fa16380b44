#include "minimizer/UnconstrainedLinearL2Minimizer.h"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/QR>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <limits>

namespace KELMIRO::minimizer {

namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

template <class Decomposition>
float solveBy(const Eigen::MatrixXf& a, const Eigen::VectorXf& b, float* x)
{
    const Decomposition svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const auto n = a.cols();
    Eigen::Map<Eigen::VectorXf> solution(x, n);
    if (svd.info() != Eigen::Success || svd.nonzeroSingularValues() == 0) {
        solution.setZero();
        return std::numeric_limits<float>::infinity();
    }
    solution = svd.solve(b);
    const auto& sigma = svd.singularValues();
    // A zero last singular value gives +infinity.
    return sigma(0) / sigma(sigma.size() - 1);
}

// Below this conditioning a tall system is solved through its QR
// triangle: far from the SVD's rank threshold (σₘ < N·ε·σ₁, a conditioning
// of about 10⁶), where the SVD truncates nothing and both give the same
// least-squares solution.
constexpr double wellConditioned = 1e4;

// The systems of the per-pixel colour refits have a few dozen rows: up to
// this many the decomposition lives on the stack.
constexpr int stackRows = 64;

// ‖R⁻¹‖_F of an upper triangle, column by column by back substitution;
// +infinity or NaN for a singular one.
template <int N>
double inverseTriangleNorm(const Eigen::Matrix<double, N, N>& r)
{
    double reciprocal[N];
    for (int i = 0; i < N; ++i)
        reciprocal[i] = 1.0 / r(i, i);
    double sum = 0.0;
    for (int j = 0; j < N; ++j) {
        double column[N];
        column[j] = reciprocal[j];
        sum += column[j] * column[j];
        for (int i = j - 1; i >= 0; --i) {
            double s = 0.0;
            for (int k = i + 1; k <= j; ++k)
                s += r(i, k) * column[k];
            column[i] = -s * reciprocal[i];
            sum += column[i] * column[i];
        }
    }
    return std::sqrt(sum);
}

// A tall system of N unknowns on fixed-size matrices, reduced as the SVD's
// own preconditioner does it: column-pivoting Householder QR (rows weighted
// very differently keep their digits), whose N × N triangle R has the
// singular values of A. Their ratio comes from the eigenvalues of RᵀR in
// double precision (relative error about 1e-16 · conditioning², below that
// of a float SVD in this range); a well-conditioned system is then solved by
// back substitution, any other one by the SVD of R, which gives A's
// minimum-norm solution with the same rank threshold.
//
// Without a conditioning to report, ‖R‖_F · ‖R⁻¹‖_F decides first: it
// bounds the ratio from above and is at most N times it, so only between
// those bounds are the eigenvalues needed to take the same branch.
template <int N, int MaxRows>
float solveTall(const float* rows, const float* rhs, Eigen::Index count, float* x, bool estimateCondition)
{
    using Tall = Eigen::Matrix<float, Eigen::Dynamic, N, Eigen::ColMajor, MaxRows, N>;
    using Column = Eigen::Matrix<float, Eigen::Dynamic, 1, Eigen::ColMajor, MaxRows, 1>;
    using Square = Eigen::Matrix<float, N, N>;
    using Vector = Eigen::Matrix<float, N, 1>;
    using SquareD = Eigen::Matrix<double, N, N>;
    const Eigen::ColPivHouseholderQR<Tall> qr(
        Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, N, Eigen::RowMajor>>(rows, count, N));
    Column b = Eigen::Map<const Eigen::VectorXf>(rhs, count);
    b.applyOnTheLeft(qr.householderQ().adjoint());
    const Vector c = b.template head<N>();
    const Square r = qr.matrixQR().template topRows<N>().template triangularView<Eigen::Upper>();
    Eigen::Map<Vector> solution(x);

    const auto backSubstitution = [&] {
        const Vector z = r.template triangularView<Eigen::Upper>().solve(c);
        if (!z.allFinite())
            return false;
        solution = qr.colsPermutation() * z;
        return true;
    };

    const SquareD rd = r.template cast<double>();
    bool decided = false;
    if (!estimateCondition) {
        const double bound = rd.norm() * inverseTriangleNorm(rd);
        if (bound < wellConditioned * (1.0 - 1e-6)) {
            if (backSubstitution())
                return -1.0f;
            decided = true;
        } else if (!(bound <= N * wellConditioned * (1.0 + 1e-6))) {
            decided = true;  // ill-conditioned, singular or not finite
        }
    }
    if (!decided) {
        const SquareD gram = rd.transpose() * rd;
        const Eigen::SelfAdjointEigenSolver<SquareD> eigen(gram, Eigen::EigenvaluesOnly);
        if (eigen.info() == Eigen::Success) {
            // Ascending eigenvalues.
            const double largest = eigen.eigenvalues()(N - 1);
            const double smallest = eigen.eigenvalues()(0);
            if (largest > 0.0 && std::isfinite(largest) && smallest * wellConditioned * wellConditioned > largest
                && backSubstitution())
                return estimateCondition ? static_cast<float>(std::sqrt(largest / smallest)) : -1.0f;
        }
    }

    const Eigen::JacobiSVD<Square> svd(r, Eigen::ComputeFullU | Eigen::ComputeFullV);
    if (svd.info() != Eigen::Success || svd.nonzeroSingularValues() == 0) {
        solution.setZero();
        return std::numeric_limits<float>::infinity();
    }
    const Vector z = svd.solve(c);
    solution = qr.colsPermutation() * z;
    const auto& sigma = svd.singularValues();
    return sigma(0) / sigma(N - 1);
}

} // namespace

UnconstrainedLinearL2Minimizer<float>::UnconstrainedLinearL2Minimizer(std::int64_t equationCount,
                                                                       int parameterCount, bool estimateCondition)
    : equations(equationCount, parameterCount)
    , estimateCondition(estimateCondition)
{
}

void UnconstrainedLinearL2Minimizer<float>::reset()
{
    equations.clear();
}

void UnconstrainedLinearL2Minimizer<float>::addEquation(const float* coefficients, float rhs)
{
    equations.add(coefficients, rhs);
}

float UnconstrainedLinearL2Minimizer<float>::minimize(float* x)
{
    return detail::solveLeastSquares(equations.row(0), equations.rhsData(), equations.size(), equations.columns(),
                                     estimateCondition, x);
}

float UnconstrainedLinearL2Minimizer<float>::relativePrecision() const
{
    return detail::leastSquaresPrecision(equations.size(), equations.columns());
}

namespace detail {

float solveLeastSquares(const float* rows, const float* rhs, std::int64_t count, int n, bool estimateCondition,
                        float* x)
{
    if (count == 0 || n == 0) {
        std::fill_n(x, n, 0.0f);
        return std::numeric_limits<float>::infinity();
    }
    // Six unknowns: the trichromatic colour fits' diffuse and specular
    // colours, solved once per pixel by the per-pixel refits.
    if (n == 6 && count >= n) {
        if (count <= stackRows)
            return solveTall<6, stackRows>(rows, rhs, count, x, estimateCondition);
        return solveTall<6, Eigen::Dynamic>(rows, rhs, count, x, estimateCondition);
    }
    const Eigen::MatrixXf a = Eigen::Map<const RowMatrix>(rows, count, n);
    const Eigen::VectorXf b = Eigen::Map<const Eigen::VectorXf>(rhs, count);
    // The divide-and-conquer decomposition pays off from 16 parameters.
    if (n < 16)
        return solveBy<Eigen::JacobiSVD<Eigen::MatrixXf>>(a, b, x);
    return solveBy<Eigen::BDCSVD<Eigen::MatrixXf>>(a, b, x);
}

float leastSquaresPrecision(std::int64_t count, int columns)
{
    const auto used = std::min<std::int64_t>(columns, count);
    return 2.0f * std::numeric_limits<float>::epsilon() * static_cast<float>(used);
}

} // namespace detail

} // namespace KELMIRO::minimizer
