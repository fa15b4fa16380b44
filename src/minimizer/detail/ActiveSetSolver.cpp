/*
 * Finds the non-negative least-squares solution by growing a passive set of unknowns that may be
 * nonzero while the rest stay at zero. run admits the unknown with the largest gradient, addColumn
 * extends the QR factorisation by its column, and solvePassive puts the unconstrained solution
 * over the set into y. If y has negative entries, x moves towards it only as far as the first
 * bound, and removePassive drops that unknown before the next solve. Column i of factors belongs
 * to unknown indices[i], so indices, passiveCount and factors must change together.
 */
#include "minimizer/detail/ActiveSetSolver.h"

#include <Eigen/Core>
#include <Eigen/Householder>

#include <numeric>
#include <utility>

namespace KELMIRO::minimizer::detail {

namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

class ActiveSetSolver
{
public:
    // The parameters a and b hide the members of the same name, hence this->a and this->b for the
    // copied matrices. Members are initialised in declaration order, so a and b must stay declared
    // before ata and atb.
    ActiveSetSolver(const float* a, std::int64_t rows, int columns, const float* b, int maxIterations,
                    float tolerance)
        : maxIterations(maxIterations)
        , tolerance(tolerance)
        , a(Eigen::Map<const RowMatrix>(a, rows, columns))
        , b(Eigen::Map<const Eigen::VectorXf>(b, rows))
        , ata(this->a.transpose() * this->a)
        , x(Eigen::VectorXf::Zero(columns))
        , atb(this->a.transpose() * this->b)
        , indices(static_cast<std::size_t>(columns))
        , factors(rows, columns)
        , coefficients(Eigen::VectorXf::Zero(columns))
        , y(Eigen::VectorXf::Zero(columns))
        , work(rows)
    {
        std::iota(indices.begin(), indices.end(), std::int64_t{0});
    }

    bool run()
    {
        const int n = static_cast<int>(x.size());
        w = atb - ata * x;
        while (passiveCount < n) {
            int entering = passiveCount;
            for (int k = passiveCount + 1; k < n; ++k) {
                if (w(indices[k]) > w(indices[entering]))
                    entering = k;
            }
            // A positive w means that raising that unknown from zero lowers the residual; once the
            // largest falls below the tolerance, no remaining unknown is worth admitting.
            if (w(indices[entering]) - tolerance < 0.0f)
                return true;
            std::swap(indices[entering], indices[passiveCount]);
            addColumn(passiveCount);
            ++passiveCount;

            for (;;) {
                // The limit counts solves over the whole run, not per admitted unknown. Stopping
                // here leaves x at its last feasible step, up to rounding.
                if (maxIterations > 0 && iterations >= maxIterations)
                    return false;
                solvePassive();
                ++iterations;
                if (passiveCount == 0)
                    break;
                int leaving = -1;
                float alpha = 0.0f;
                for (int i = 0; i < passiveCount; ++i) {
                    const auto j = indices[i];
                    if (y(j) < 0.0f) {
                        // This is the fraction of the way from x to y at which the unknown reaches
                        // zero: x = 2 and y = -2 give 0.5. The smallest fraction wins, so no other
                        // unknown passes its bound first.
                        const float candidate = -x(j) / (y(j) - x(j));
                        if (leaving < 0 || candidate < alpha) {
                            alpha = candidate;
                            leaving = i;
                        }
                    }
                }
                if (leaving < 0)
                    break;
                for (int i = 0; i < passiveCount; ++i) {
                    const auto j = indices[i];
                    x(j) += alpha * (y(j) - x(j));
                }
                removePassive(leaving);
            }
            // Copying all of y also sets unknowns that left the set to exactly zero, where the
            // step above may have left a rounding remainder.
            x = y;
            w = atb - ata * x;
        }
        return true;
    }

    std::vector<float> solution() const { return {x.data(), x.data() + x.size()}; }
    int iterationCount() const { return iterations; }

private:
    // Column `position` of the factorisation becomes the original column
    // indices[position] after the earlier reflections, then gets a
    // reflection of its own that zeroes it below the diagonal.
    void addColumn(int position)
    {
        const auto rows = factors.rows();
        auto column = factors.col(position);
        // The column is taken from a again because factors holds the results of earlier
        // reflections, which are of no use once the order changes.
        column = a.col(indices[position]);
        for (int i = 0; i < position; ++i) {
            auto tail = column.tail(rows - i);
            tail.applyHouseholderOnTheLeft(factors.col(i).tail(rows - i - 1), coefficients(i), work.data());
        }
        float beta = 0.0f;
        auto tail = column.tail(rows - position);
        tail.makeHouseholderInPlace(coefficients(position), beta);
        // The in-place reflection stores only its essential part below the diagonal, so the
        // diagonal entry of R has to be written separately.
        column(position) = beta;
    }

    void solvePassive()
    {
        const auto rows = factors.rows();
        Eigen::VectorXf rhs = b;
        for (int i = 0; i < passiveCount; ++i) {
            auto tail = rhs.tail(rows - i);
            tail.applyHouseholderOnTheLeft(factors.col(i).tail(rows - i - 1), coefficients(i), work.data());
        }
        // Unknowns outside the passive set must read as zero, since only passive entries are
        // filled in below.
        y.setZero();
        if (passiveCount == 0)
            return;
        const Eigen::VectorXf u = factors.topLeftCorner(passiveCount, passiveCount)
                                      .triangularView<Eigen::Upper>()
                                      .solve(rhs.head(passiveCount));
        for (int i = 0; i < passiveCount; ++i)
            y(indices[i]) = u(i);
    }

    // The index at passive position `position` returns to the active set.
    void removePassive(int position)
    {
        // Columns before position depend only on earlier ones and stay valid; those from position
        // on are rebuilt. Removing position 0 from passive 4, 1, 7 leaves 7, 1 and rebuilds both.
        std::swap(indices[position], indices[passiveCount - 1]);
        --passiveCount;
        for (int i = position; i < passiveCount; ++i)
            addColumn(i);
    }

    int maxIterations;
    int iterations = 0;
    float tolerance;
    Eigen::MatrixXf a;
    Eigen::VectorXf b;
    Eigen::MatrixXf ata;
    Eigen::VectorXf x;
    Eigen::VectorXf atb;
    Eigen::VectorXf w;
    int passiveCount = 0;
    // The first passiveCount entries are the passive set, the others the
    // active set.
    std::vector<std::int64_t> indices;
    // R on and above the diagonal, the essential parts of the reflection
    // vectors below it.
    Eigen::MatrixXf factors;
    // One reflection factor per passive position, needed with the vectors in factors to apply the
    // reflections again.
    Eigen::VectorXf coefficients;
    Eigen::VectorXf y;
    Eigen::VectorXf work;
};

} // namespace

ActiveSetResult solveNonNegativeLeastSquares(const float* a, std::int64_t rows, int columns, const float* b,
                                             int maxIterations, float tolerance)
{
    ActiveSetSolver solver(a, rows, columns, b, maxIterations, tolerance);
    ActiveSetResult result;
    // run comes first because the solution and the count are read from its final state; both are
    // filled in even when it fails.
    result.success = solver.run();
    result.x = solver.solution();
    result.iterations = solver.iterationCount();
    return result;
}

} // namespace KELMIRO::minimizer::detail
