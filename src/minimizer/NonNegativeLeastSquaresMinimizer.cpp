/*
 * Solves least squares with non-negative unknowns by trying the cheap way first. Equations go into
 * a local store and, for one to four parameters, also into an inner solver, and the two must hold
 * the same ones. Minimizing takes the unconstrained solution, clips it at zero and returns if
 * little was cut off. Otherwise an active-set solver works on the stored rows, and the stored rows
 * also serve to compare its result with the clipped one.
 */
#include "minimizer/NonNegativeLeastSquaresMinimizer.h"

#include "minimizer/LinearMinimizerFactory.h"
#include "minimizer/UnconstrainedLinearL2Minimizer.h"
#include "minimizer/detail/ActiveSetSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace KELMIRO::minimizer {

NonNegativeLeastSquaresMinimizer<float>::NonNegativeLeastSquaresMinimizer(std::int64_t equationCount,
                                                                           int parameterCount,
                                                                           bool estimateCondition)
    : inner(parameterCount >= 1 && parameterCount <= 4
                ? createLinearMinimizer(2, equationCount, parameterCount, false, estimateCondition)
                : nullptr)
    // At least as many rows as columns, so that the active-set solver always
    // gets a tall matrix.
    , equations(std::max<std::int64_t>(equationCount, parameterCount), parameterCount)
    , decompositionCapacity(equationCount)
    , estimateCondition(estimateCondition)
{
    // As the decomposition minimizer's own store would.
    if (!inner && equationCount < 0)
        throw std::bad_alloc();
}

NonNegativeLeastSquaresMinimizer<float>::~NonNegativeLeastSquaresMinimizer() = default;

void NonNegativeLeastSquaresMinimizer<float>::reset()
{
    if (inner)
        inner->reset();
    equations.clear();
}

void NonNegativeLeastSquaresMinimizer<float>::addEquation(const float* coefficients, float rhs)
{
    if (inner) {
        // Asks the store for room before the inner solver takes the equation; a refusal afterwards
        // would leave the two with different equations.
        equations.checkRoomForOneMore();
        inner->addEquation(coefficients, rhs);
    } else if (equations.size() >= decompositionCapacity) {
        // The store can be larger than this limit: for 2 equations and 5 parameters it has 5 rows,
        // yet the third equation is refused.
        throw std::runtime_error("Linear minimizer got more equations than specified");
    }
    equations.add(coefficients, rhs);
}

void NonNegativeLeastSquaresMinimizer<float>::addEquations(const float* coefficients, const float* rhs,
                                                           std::size_t count)
{
    if (inner) {
        const auto columns = static_cast<std::size_t>(equations.columns());
        for (std::size_t k = 0; k < count; ++k)
            addEquation(coefficients + k * columns, rhs[k]);
        return;
    }
    // Those that fit are kept before the refusal, as one by one.
    const std::int64_t room = std::max<std::int64_t>(decompositionCapacity - equations.size(), 0);
    // The room is at least 0, so the cast to unsigned keeps its value. With capacity 10, 8
    // equations held and 5 offered, the room is 2: two are stored, then the call throws.
    const bool fits = static_cast<std::uint64_t>(room) >= count;
    equations.add(coefficients, rhs, fits ? count : static_cast<std::size_t>(room));
    if (!fits)
        throw std::runtime_error("Linear minimizer got more equations than specified");
}

double NonNegativeLeastSquaresMinimizer<float>::errorOf(const float* x) const
{
    const int n = equations.columns();
    double error = 0.0;
    for (std::int64_t i = 0; i < equations.size(); ++i) {
        const float* row = equations.row(i);
        // Starts at minus the right-hand side, so the loop ends with a·x - b. The row is summed in
        // float, the total over the rows in double.
        float residual = -equations.rhsData()[i];
        for (int j = 0; j < n; ++j)
            residual += row[j] * x[j];
        error += errorNorm == 1 ? std::abs(static_cast<double>(residual))
                                : static_cast<double>(residual) * residual;
    }
    return error;
}

float NonNegativeLeastSquaresMinimizer<float>::minimize(float* x)
{
    const int n = equations.columns();
    const std::int64_t count = equations.size();
    // Rows not filled by equations take part as zero equations.
    for (std::int64_t i = count; i < n; ++i) {
        // The active-set solver below reads max(count, n) rows, so these must hold zeros. With 2
        // equations and 3 parameters that is row 2; the equation count stays 2.
        std::fill_n(equations.row(i), n, 0.0f);
        equations.rhsData()[i] = 0.0f;
    }

    const float conditioning = inner ? inner->minimize(x)
                                     : detail::solveLeastSquares(equations.row(0), equations.rhsData(), count, n,
                                                                 estimateCondition, x);
    float smallest = std::numeric_limits<float>::infinity();
    float largestMagnitude = 0.0f;
    for (int j = 0; j < n; ++j) {
        smallest = std::min(smallest, x[j]);
        largestMagnitude = std::max(largestMagnitude, std::abs(x[j]));
    }
    // The limit is relative to the largest component: at magnitude 2 it is -2e-5, so -1e-5 passes
    // and -1e-3 does not. An all-zero x passes as well.
    const bool accepted = n == 0 || smallest >= -1e-5f * largestMagnitude;
    // Clipping comes before the early return because x serves both paths: as the accepted result
    // and as the fallback if the active-set solution is not taken.
    for (int j = 0; j < n; ++j)
        x[j] = std::max(x[j], 0.0f);
    if (accepted)
        return conditioning;

    const double clippedError = errorOf(x);
    const std::int64_t rows = std::max<std::int64_t>(count, n);
    float gradientScale = 0.0f;
    // Finds the largest magnitude in Aᵀb, which sets the scale of the gradient at x = 0. The
    // tolerance then follows the units of the data: a scale of 200 gives 0.002. The lower bound
    // keeps it positive when Aᵀb is zero.
    for (int j = 0; j < n; ++j) {
        float atb = 0.0f;
        for (std::int64_t i = 0; i < rows; ++i)
            atb += equations.row(i)[j] * equations.rhsData()[i];
        gradientScale = std::max(gradientScale, std::abs(atb));
    }
    const float tolerance = std::max(1e-5f * gradientScale, std::numeric_limits<float>::min());
    // The iteration limit is 30 up to 15 parameters and 2n beyond, such as 40 for 20.
    const auto result = detail::solveNonNegativeLeastSquares(equations.row(0), rows, n, equations.rhsData(),
                                                             std::max(30, 2 * n), tolerance);
    const bool finite = std::all_of(result.x.begin(), result.x.end(), [](float v) { return std::isfinite(v); });
    // The comparison is strict, so a tie keeps the clipped solution. The active-set solver
    // minimizes squares, so under error norm 1 it can lose.
    if (result.success && finite && errorOf(result.x.data()) < clippedError)
        std::copy(result.x.begin(), result.x.end(), x);
    return conditioning;
}

float NonNegativeLeastSquaresMinimizer<float>::relativePrecision() const
{
    const float innerPrecision
        = inner ? inner->relativePrecision() : detail::leastSquaresPrecision(equations.size(), equations.columns());
    // Adds the relative size of the negative components that minimize may clip off.
    return innerPrecision + 1e-5f;
}

} // namespace KELMIRO::minimizer
