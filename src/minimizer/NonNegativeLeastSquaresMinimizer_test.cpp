/*
 * Tests the non-negative least-squares solver against an exhaustive search in double precision and
 * against small systems solved by hand. Random systems with a negative true component push it off
 * its quick path, while positive ones check that the quick path changes nothing. The active-set
 * solver is also called directly, to test it without the fallback around it. Other tests cover
 * capacity, missing equations, reset and the choice between two candidates. Sizes on both sides of
 * four parameters recur because the solver works differently there.
 */
#include "minimizer/NonNegativeLeastSquaresMinimizer.h"

#include "minimizer/LinearMinimizerFactory.h"
#include "minimizer/detail/ActiveSetSolver.h"
#include "minimizer/testing/LinearSystemTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using KELMIRO::minimizer::createLinearMinimizer;
using KELMIRO::minimizer::NonNegativeLeastSquaresMinimizer;
using namespace KELMIRO::minimizer::testing;

struct BruteForceSolution
{
    Eigen::VectorXd x;
    // Starts at infinity so that the first candidate, x = 0 from the empty set, replaces it for
    // finite input.
    double error = std::numeric_limits<double>::infinity();
};

// The NNLS optimum is the unconstrained least-squares solution on some set of
// free variables (the others 0) that is non-negative; of all such candidates
// it has the smallest error. Enumerating every set finds it on small problems.
BruteForceSolution bruteForceNonNegative(const LinearSystem& system)
{
    const Eigen::MatrixXd a = system.a.cast<double>();
    const Eigen::VectorXd b = system.b.cast<double>();
    const int n = static_cast<int>(a.cols());
    BruteForceSolution best;
    // Bit j of the mask frees variable j: for n = 3, mask 5 frees variables 0 and 2 and holds
    // variable 1 at zero. The work doubles with each column; the 7 columns used below give 128
    // sets.
    for (unsigned mask = 0; mask < (1u << n); ++mask) {
        std::vector<int> free;
        for (int j = 0; j < n; ++j)
            if (mask & (1u << j))
                free.push_back(j);
        Eigen::VectorXd x = Eigen::VectorXd::Zero(n);
        if (!free.empty()) {
            Eigen::MatrixXd columns(a.rows(), static_cast<Eigen::Index>(free.size()));
            for (std::size_t k = 0; k < free.size(); ++k)
                columns.col(static_cast<Eigen::Index>(k)) = a.col(free[k]);
            const Eigen::VectorXd u = columns.jacobiSvd(Eigen::ComputeThinU | Eigen::ComputeThinV).solve(b);
            // Such a set breaks the constraint. Its non-negative optimum lies where some of its
            // variables are zero, and a smaller mask covers that.
            if (u.minCoeff() < 0.0)
                continue;
            for (std::size_t k = 0; k < free.size(); ++k)
                x(free[k]) = u(static_cast<Eigen::Index>(k));
        }
        const double error = (a * x - b).squaredNorm();
        if (error < best.error)
            best = {x, error};
    }
    return best;
}

bool hasNegativeComponent(const Eigen::VectorXd& x)
{
    // The margin is well clear of rounding and of the solver's own acceptance limit, -1e-5 times
    // the largest magnitude, as long as that magnitude stays below 100.
    return x.minCoeff() < -1e-3;
}

TEST(NonNegativeLeastSquaresMinimizer, MatchesBruteForceActiveSetsWhenBoundsAreActive)
{
    struct Case { int rows; int columns; unsigned seed; const char* why; };
    const Case cases[] = {
        {8, 3, 1, "few-parameter inner minimizer"},
        {8, 4, 2, "largest few-parameter inner minimizer"},
        {10, 5, 3, "decomposition inner minimizer"},
        {12, 7, 4, "decomposition inner minimizer, more bounds"},
    };
    for (const auto& c : cases) {
        // Some true components negative, so that the constraint binds.
        Eigen::VectorXf xTrue = randomVector(c.columns, c.seed);
        xTrue(0) = -1.5f;
        const auto system = makeLinearSystem(c.rows, c.columns, xTrue, 100 + c.seed);
        // Guards the test itself: with a non-negative unconstrained solution the minimizer would
        // return early and the active-set path would go untested.
        ASSERT_TRUE(hasNegativeComponent(referenceSolution(system))) << c.why;

        NonNegativeLeastSquaresMinimizer<float> minimizer(c.rows, c.columns, false);
        addEquations(minimizer, system);
        std::vector<float> x(c.columns);
        minimizer.minimize(x.data());

        const auto expected = bruteForceNonNegative(system);
        for (int j = 0; j < c.columns; ++j) {
            EXPECT_GE(x[j], 0.0f) << c.why;
            EXPECT_NEAR(x[j], expected.x(j), 1e-4) << c.why << ", parameter " << j;
        }
    }
}

TEST(NonNegativeLeastSquaresMinimizer, ActiveSetSolverMatchesBruteForceOnSquareAndTallSystems)
{
    for (unsigned seed = 0; seed < 6; ++seed) {
        // Seeds 0 to 5 give 3×3, 5×4, 7×5, 6×3, 8×4 and 10×5 systems, so the square case comes up
        // once, at seed 0.
        const int n = 3 + static_cast<int>(seed % 3);
        const int rows = n + static_cast<int>(seed);
        const auto system = makeLinearSystem(rows, n, randomVector(n, 50 + seed), 60 + seed, 0.2f);
        // Called with an iteration limit of 0, which must not cut the solve short, since success
        // is asserted below.
        const auto result = KELMIRO::minimizer::detail::solveNonNegativeLeastSquares(
            system.a.data(), rows, n, system.b.data(), 0, 1e-6f);
        ASSERT_TRUE(result.success) << "seed " << seed;
        const auto expected = bruteForceNonNegative(system);
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(result.x[j], expected.x(j), 1e-4) << "seed " << seed << ", parameter " << j;
    }
}

TEST(NonNegativeLeastSquaresMinimizer, ActiveSetSolverFailsWhenItsIterationsRunOut)
{
    // Every variable has to enter, one iteration each.
    const Eigen::VectorXf xTrue = randomVector(5, 9).cwiseAbs().array() + 0.5f;
    const auto system = makeLinearSystem(10, 5, xTrue, 10);
    // A limit of 3 lets three of the five variables in, so the solver has to stop unfinished and
    // report it.
    const auto result =
        KELMIRO::minimizer::detail::solveNonNegativeLeastSquares(system.a.data(), 10, 5, system.b.data(), 3, 1e-6f);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.iterations, 3);
}

TEST(NonNegativeLeastSquaresMinimizer, ReturnsANonNegativeUnconstrainedSolutionUnchanged)
{
    // Three parameters go through the inner solver, six through the decomposition of the stored
    // rows.
    for (int n : {3, 6}) {
        Eigen::VectorXf xTrue = randomVector(n, 40).cwiseAbs().array() + 0.5f;
        const auto system = makeLinearSystem(3 * n, n, xTrue, 41);
        auto unconstrained = createLinearMinimizer(2, 3 * n, n, false, true);
        NonNegativeLeastSquaresMinimizer<float> minimizer(3 * n, n, true);
        addEquations(*unconstrained, system);
        addEquations(minimizer, system);
        std::vector<float> expected(n);
        std::vector<float> x(n);
        // Exact equality holds because both sides solve the same equations in the same way, and
        // clipping at zero leaves positive values untouched.
        EXPECT_EQ(minimizer.minimize(x.data()), unconstrained->minimize(expected.data())) << n;
        EXPECT_EQ(x, expected) << n;
        EXPECT_FLOAT_EQ(minimizer.relativePrecision(), unconstrained->relativePrecision() + 1e-5f) << n;
    }
}

TEST(NonNegativeLeastSquaresMinimizer, KeepsTheClippedSolutionWhenTheActiveSetOneIsWorseByItsErrorNorm)
{
    // Under the sum of absolute residuals the least-squares optimum of the
    // active-set solver is not always better than the clipped unconstrained
    // solution; the minimizer keeps whichever has the smaller error.
    int keptClipped = 0;
    int tookActiveSet = 0;
    for (unsigned seed = 0; seed < 40; ++seed) {
        Eigen::VectorXf xTrue = randomVector(3, 200 + seed);
        // The negative component moves through all three positions as the seed grows.
        xTrue(seed % 3) = -1.0f;
        const auto system = makeLinearSystem(5, 3, xTrue, 300 + seed, 0.3f);
        const Eigen::VectorXd unconstrained = referenceSolution(system);
        // Noise can lift the solution back to non-negative; the minimizer would then take its
        // early return and there would be nothing to choose between.
        if (!hasNegativeComponent(unconstrained))
            continue;
        const Eigen::VectorXd clipped = unconstrained.cwiseMax(0.0);
        const Eigen::VectorXd optimum = bruteForceNonNegative(system).x;
        // The same measure as the minimizer's error under norm 1, in double, so the test can
        // predict which candidate wins.
        const auto l1 = [&](const Eigen::VectorXd& x) {
            return (system.a.cast<double>() * x - system.b.cast<double>()).cwiseAbs().sum();
        };
        // Skip near ties, where float rounding decides.
        if (std::abs(l1(clipped) - l1(optimum)) < 1e-3)
            continue;
        const bool clippedIsBetter = l1(clipped) < l1(optimum);
        const Eigen::VectorXd& expected = clippedIsBetter ? clipped : optimum;
        (clippedIsBetter ? keptClipped : tookActiveSet)++;

        NonNegativeLeastSquaresMinimizer<float> minimizer(5, 3, false);
        // Set before minimizing, as the norm is read when the two candidates are compared. It does
        // not change how either candidate is computed.
        minimizer.setErrorNorm(1);
        addEquations(minimizer, system);
        float x[3];
        minimizer.minimize(x);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(x[j], expected(j), 1e-4) << "seed " << seed << ", parameter " << j;
    }
    // Both outcomes must have come up among the seeds that were not skipped; otherwise the loop
    // would pass while testing one branch only.
    EXPECT_GT(keptClipped, 0);
    EXPECT_GT(tookActiveSet, 0);
}

TEST(NonNegativeLeastSquaresMinimizer, ClipsATinyNegativeComponentToZero)
{
    // Unconstrained solution (1, -1e-6): within -1e-5 of the largest
    // magnitude, so it is accepted and clipped.
    NonNegativeLeastSquaresMinimizer<float> minimizer(2, 2, false);
    // The rows form the identity matrix, so the unconstrained solution equals the two right-hand
    // sides.
    const float e0[] = {1, 0};
    const float e1[] = {0, 1};
    minimizer.addEquation(e0, 1.0f);
    minimizer.addEquation(e1, -1e-6f);
    float x[2];
    minimizer.minimize(x);
    EXPECT_FLOAT_EQ(x[0], 1.0f);
    // Compared exactly, since clipping writes zero itself and not a small value.
    EXPECT_EQ(x[1], 0.0f);
}

TEST(NonNegativeLeastSquaresMinimizer, HoldsAtLeastAsManyEquationsAsParameters)
{
    // Long enough for the largest parameter count below; smaller systems read just its first
    // entries.
    const std::vector<float> row(5, 1.0f);
    // The accepted field is how many equations must go in without an exception; the next one has
    // to be refused.
    struct Case { int equations; int parameters; int accepted; const char* why; };
    const Case cases[] = {
        {2, 3, 3, "store of three rows; the few-parameter inner minimizer has no limit"},
        {2, 5, 2, "the decomposition inner minimizer holds two"},
        {4, 2, 4, "the equation count rules when larger"},
    };
    for (const auto& c : cases) {
        NonNegativeLeastSquaresMinimizer<float> minimizer(c.equations, c.parameters, false);
        for (int i = 0; i < c.accepted; ++i)
            minimizer.addEquation(row.data(), 1.0f);
        // For five parameters the minimizer's own capacity check throws, for the other cases the
        // equation store refuses. Callers must see the same message either way.
        EXPECT_THAT([&] { minimizer.addEquation(row.data(), 1.0f); },
                    ::testing::ThrowsMessage<std::runtime_error>(
                        ::testing::StrEq("Linear minimizer got more equations than specified")))
            << c.why;
    }
}

TEST(NonNegativeLeastSquaresMinimizer, SolvesUnderdeterminedSystemsWithZeroRows)
{
    // x0 + x1 + x2 = 1 and x0 - x1 = -2: the bound x0 ≥ 0 binds.
    NonNegativeLeastSquaresMinimizer<float> minimizer(2, 3, false);
    const float e0[] = {1, 1, 1};
    const float e1[] = {1, -1, 0};
    minimizer.addEquation(e0, 1.0f);
    minimizer.addEquation(e1, -2.0f);
    float x[3];
    // Two equations for three unknowns leave the third stored row empty, so this run relies on
    // minimize filling it with zeros.
    minimizer.minimize(x);
    for (float v : x)
        EXPECT_GE(v, 0.0f);
    // With x0 = 0: x1 = 2 from the second equation would break the first;
    // the least-squares compromise over x1, x2 ≥ 0 is x1 = 1.5, x2 = 0.
    EXPECT_NEAR(x[0], 0.0f, 1e-5);
    // With x0 and x2 at zero the error is (x1 - 1)² + (2 - x1)², least at 1.5, where it is 0.25 +
    // 0.25 = 0.5. Raising x0 or x2 from there only increases it.
    EXPECT_NEAR(x[1], 1.5f, 1e-5);
    EXPECT_NEAR(x[2], 0.0f, 1e-5);
}

TEST(NonNegativeLeastSquaresMinimizer, ReturnsZeroAndTheInnerResultWithoutEquations)
{
    for (int n : {2, 6}) {
        NonNegativeLeastSquaresMinimizer<float> minimizer(4, n, true);
        // Filled with 3 so that the zeros expected below must have been written by the call.
        std::vector<float> x(n, 3.0f);
        // The zero vector passes the acceptance test, so the infinite estimate of the
        // unconstrained solve comes back unchanged.
        EXPECT_EQ(minimizer.minimize(x.data()), std::numeric_limits<float>::infinity()) << n;
        EXPECT_EQ(x, std::vector<float>(n, 0.0f)) << n;
    }
}

TEST(NonNegativeLeastSquaresMinimizer, ResetForgetsEquations)
{
    Eigen::VectorXf xTrue = randomVector(5, 70);
    xTrue(2) = -1.0f;
    const auto system = makeLinearSystem(9, 5, xTrue, 71);
    NonNegativeLeastSquaresMinimizer<float> fresh(9, 5, false);
    addEquations(fresh, system);
    std::vector<float> expected(5);
    fresh.minimize(expected.data());

    // The second solver is filled to its capacity of 9 before the reset, so the reset must also
    // give back the room, or the next nine equations would be refused.
    NonNegativeLeastSquaresMinimizer<float> reused(9, 5, false);
    const auto other = makeLinearSystem(9, 5, randomVector(5, 72), 73);
    addEquations(reused, other);
    reused.reset();
    addEquations(reused, system);
    std::vector<float> x(5);
    reused.minimize(x.data());
    // Compared exactly: an equation surviving the reset would change the result, while equal input
    // must give equal floats.
    EXPECT_EQ(x, expected);
}

} // namespace
