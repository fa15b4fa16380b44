#include "minimizer/UnconstrainedLinearL2Minimizer.h"

#include <Eigen/Core>
#include <Eigen/SVD>

#include <algorithm>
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

} // namespace

UnconstrainedLinearL2Minimizer<float>::UnconstrainedLinearL2Minimizer(std::int64_t equationCount,
                                                                       int parameterCount)
    : equations(equationCount, parameterCount)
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
    const auto count = equations.size();
    const int n = equations.columns();
    if (count == 0 || n == 0) {
        std::fill_n(x, n, 0.0f);
        return std::numeric_limits<float>::infinity();
    }
    const Eigen::MatrixXf a = Eigen::Map<const RowMatrix>(equations.row(0), count, n);
    const Eigen::VectorXf b = Eigen::Map<const Eigen::VectorXf>(equations.rhsData(), count);
    // The divide-and-conquer decomposition pays off from 16 parameters.
    if (n < 16)
        return solveBy<Eigen::JacobiSVD<Eigen::MatrixXf>>(a, b, x);
    return solveBy<Eigen::BDCSVD<Eigen::MatrixXf>>(a, b, x);
}

float UnconstrainedLinearL2Minimizer<float>::relativePrecision() const
{
    const auto used = std::min<std::int64_t>(equations.columns(), equations.size());
    return 2.0f * std::numeric_limits<float>::epsilon() * static_cast<float>(used);
}

} // namespace KELMIRO::minimizer
