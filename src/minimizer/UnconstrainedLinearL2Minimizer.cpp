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

// Whether a system whose least squares reduce to the upper triangle R
// (RᵀR = AᵀA) is well-conditioned: σ₁/σₙ below the threshold. `ratio` gets
// σ₁/σₙ when it is computed, −1 otherwise. Without a conditioning to report,
// ‖R‖_F · ‖R⁻¹‖_F decides first: it bounds the ratio from above and is at
// most N times it, so only between those bounds are the eigenvalues of AᵀA
// (`gram()`, in double) needed to take the same branch.
template <int N, class Gram>
bool isWellConditioned(const Eigen::Matrix<double, N, N>& r, double frobeniusNorm, bool estimateCondition,
                       const Gram& gram, double& ratio)
{
    ratio = -1.0;
    if (!estimateCondition) {
        const double bound = frobeniusNorm * inverseTriangleNorm(r);
        if (bound < wellConditioned * (1.0 - 1e-6))
            return true;
        if (!(bound <= N * wellConditioned * (1.0 + 1e-6)))
            return false; // ill-conditioned, singular or not finite
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, N, N>> eigen(gram(), Eigen::EigenvaluesOnly);
    if (eigen.info() != Eigen::Success)
        return false;
    // Ascending eigenvalues.
    const double largest = eigen.eigenvalues()(N - 1);
    const double smallest = eigen.eigenvalues()(0);
    if (!(largest > 0.0 && std::isfinite(largest) && smallest * wellConditioned * wellConditioned > largest))
        return false;
    if (estimateCondition)
        ratio = std::sqrt(largest / smallest);
    return true;
}

// A tall system of N unknowns on fixed-size matrices, reduced as the SVD's
// own preconditioner does it: column-pivoting Householder QR (rows weighted
// very differently keep their digits), whose N × N triangle R has the
// singular values of A. Their ratio comes from the eigenvalues of RᵀR in
// double precision (relative error about 1e-16 · conditioning², below that
// of a float SVD in this range); a well-conditioned system is then solved by
// back substitution, any other one by the SVD of R, which gives A's
// minimum-norm solution with the same rank threshold.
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
    double ratio;
    if (isWellConditioned<N>(rd, rd.norm(), estimateCondition, [&rd] { return SquareD(rd.transpose() * rd); }, ratio)
        && backSubstitution())
        return static_cast<float>(ratio);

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

// The same system through its normal equations in double: AᵀA and Aᵀb
// summed in double from the float rows (every product exact), then the
// Cholesky factor R of AᵀA, which in exact arithmetic is the QR triangle up
// to the signs of its rows and the column order, with the same singular
// values and the same ‖R‖_F · ‖R⁻¹‖_F. Below the threshold's conditioning of
// 1e4 the normal equations lose about 1e-8 relative in double, far less than
// a float QR; results differ from the QR's only by rounding. Decides like
// solveTall; false for a system that is not clearly well-conditioned (or not
// finite), which then goes to solveTall.
template <int N>
bool solveWellConditioned(const float* rows, const float* rhs, Eigen::Index count, float* x,
                          bool estimateCondition, float& conditioning)
{
    using SquareD = Eigen::Matrix<double, N, N>;
    static_assert(N % 2 == 0, "columns in pairs");
    constexpr int P = N / 2;
    // The upper triangle's 2 × 2 blocks on pairs of doubles: every entry is
    // still the sum over the rows in their order of exact float products.
    using Pair = double __attribute__((vector_size(16)));
    Pair blocks[P][P][2] = {};
    Pair projectedPairs[P] = {};
    for (Eigen::Index k = 0; k < count; ++k) {
        const float* row = rows + k * N;
        Pair a[P];
        for (int p = 0; p < P; ++p)
            a[p] = Pair{row[2 * p], row[2 * p + 1]};
        const double r = rhs[k];
        for (int p = 0; p < P; ++p) {
            for (int q = p; q < P; ++q) {
                blocks[p][q][0] += a[p][0] * a[q];
                blocks[p][q][1] += a[p][1] * a[q];
            }
            projectedPairs[p] += a[p] * r;
        }
    }
    // Only the upper triangles are written and read.
    double gram[N][N];
    double projected[N];
    for (int i = 0; i < N; ++i) {
        projected[i] = projectedPairs[i / 2][i % 2];
        for (int j = i; j < N; ++j)
            gram[i][j] = blocks[i / 2][j / 2][i % 2][j % 2];
    }
    double trace = 0.0;
    for (int i = 0; i < N; ++i)
        trace += gram[i][i];
    if (!(trace > 0.0) || !std::isfinite(trace))
        return false;

    // Cholesky, upper: gram = RᵀR.
    SquareD r = SquareD::Zero();
    double reciprocal[N];
    for (int i = 0; i < N; ++i) {
        double d = gram[i][i];
        for (int k = 0; k < i; ++k)
            d -= r(k, i) * r(k, i);
        // A pivot this small against the trace means a conditioning far
        // beyond the threshold, or a rank deficiency.
        if (!(d > trace * 1e-14) || !std::isfinite(d))
            return false;
        r(i, i) = std::sqrt(d);
        reciprocal[i] = 1.0 / r(i, i);
        for (int j = i + 1; j < N; ++j) {
            double s = gram[i][j];
            for (int k = 0; k < i; ++k)
                s -= r(k, i) * r(k, j);
            r(i, j) = s * reciprocal[i];
        }
    }

    const auto fullGram = [&gram] {
        SquareD g;
        for (int i = 0; i < N; ++i)
            for (int j = i; j < N; ++j)
                g(i, j) = g(j, i) = gram[i][j];
        return g;
    };
    double ratio;
    if (!isWellConditioned<N>(r, std::sqrt(trace), estimateCondition, fullGram, ratio))
        return false;

    // Rᵀy = Aᵀb, then Rz = y.
    double y[N];
    for (int i = 0; i < N; ++i) {
        double s = projected[i];
        for (int k = 0; k < i; ++k)
            s -= r(k, i) * y[k];
        y[i] = s * reciprocal[i];
    }
    double z[N];
    for (int i = N - 1; i >= 0; --i) {
        double s = y[i];
        for (int k = i + 1; k < N; ++k)
            s -= r(i, k) * z[k];
        z[i] = s * reciprocal[i];
    }
    float solution[N];
    for (int i = 0; i < N; ++i) {
        solution[i] = static_cast<float>(z[i]);
        if (!std::isfinite(solution[i]))
            return false;
    }
    std::copy_n(solution, N, x);
    conditioning = static_cast<float>(ratio);
    return true;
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

void UnconstrainedLinearL2Minimizer<float>::addEquations(const float* coefficients, const float* rhs,
                                                         std::size_t count)
{
    equations.add(coefficients, rhs, count);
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
        float conditioning;
        if (solveWellConditioned<6>(rows, rhs, count, x, estimateCondition, conditioning))
            return conditioning;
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
