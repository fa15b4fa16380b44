/*
 * Checks the normal-equation solver for one to four parameters against reference solutions and
 * against small systems worked out by hand. The cases cover the three ways minimize can end: the
 * regular solve, the minimum-norm fallback and the refusal that returns infinity with zeroed
 * parameters. Some tests build the class directly and others go through createLinearMinimizer. The
 * last test checks that reset clears the sums but not the condition flag.
 */
#include "minimizer/UnconstrainedLinearL2MinimizerFewParameters.h"

#include "minimizer/LinearMinimizerFactory.h"
#include "minimizer/testing/LinearSystemTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using KELMIRO::minimizer::createLinearMinimizer;
using KELMIRO::minimizer::UnconstrainedLinearL2MinimizerFewParameters;
using namespace KELMIRO::minimizer::testing;

constexpr float infinity = std::numeric_limits<float>::infinity();

TEST(UnconstrainedLinearL2MinimizerFewParameters, MatchesEigenOnRandomOverdeterminedSystems)
{
    for (int n = 1; n <= 4; ++n) {
        const auto system = makeLinearSystem(50, n, randomVector(n, 20 + n), 30 + n);
        // The equation count given at creation does not limit these kinds.
        auto minimizer = createLinearMinimizer(2, 0, n, false, true);
        addEquations(*minimizer, system);
        std::vector<float> x(n);
        const float conditioning = minimizer->minimize(x.data());

        const Eigen::VectorXd expected = referenceSolution(system);
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(x[j], expected(j), 1e-5) << n << " parameters, parameter " << j;
        // A single parameter reports a fixed 1, so there is no computed conditioning to compare
        // with.
        const double expectedConditioning = n == 1 ? 1.0 : conditionNumber(system);
        EXPECT_NEAR(conditioning, expectedConditioning, 1e-4 * expectedConditioning) << n << " parameters";
        // Fifty equations exceed n, so the equation count behind the precision is capped at n;
        // 1.1920929e-7 is the float epsilon.
        EXPECT_FLOAT_EQ(minimizer->relativePrecision(), 2.0f * 1.1920929e-7f * n) << n << " parameters";
    }
}

// Both solvers get the same equations and differ only in the flag, so the -1 can come from nothing
// else.
TEST(UnconstrainedLinearL2MinimizerFewParameters, ReportsConditionOnlyWhenAskedExceptForOneParameter)
{
    const std::vector<float> rows[] = {{2, 0}, {0, 1}, {1, 1}};
    const float rhs[] = {2, 3, 4};

    UnconstrainedLinearL2MinimizerFewParameters<float, 2> silent(false);
    UnconstrainedLinearL2MinimizerFewParameters<float, 2> estimating(true);
    for (int i = 0; i < 3; ++i) {
        silent.addEquation(rows[i].data(), rhs[i]);
        estimating.addEquation(rows[i].data(), rhs[i]);
    }
    std::vector<float> x(2);
    // The largest column sum of AᵀA is 6, so the scaled determinant is 9 / 36 = 0.25, far above
    // the threshold, and the solve takes the inverse branch that returns -1.
    EXPECT_EQ(silent.minimize(x.data()), -1.0f);
    // AᵀA = [[5, 1], [1, 2]]; x solves AᵀA·x = Aᵀb = (8, 7).
    EXPECT_NEAR(x[0], 9.0f / 9.0f, 1e-6);
    EXPECT_NEAR(x[1], 27.0f / 9.0f, 1e-6);
    // The eigenvalues of [[5, 1], [1, 2]] have sum 7 and product 9, hence (7 ± √13) / 2; the
    // conditioning is the root of their ratio, about 1.77.
    const double lambdaMax = (7.0 + std::sqrt(13.0)) / 2.0;
    const double lambdaMin = (7.0 - std::sqrt(13.0)) / 2.0;
    EXPECT_NEAR(estimating.minimize(x.data()), std::sqrt(lambdaMax / lambdaMin), 1e-5);

    for (bool estimate : {false, true}) {
        UnconstrainedLinearL2MinimizerFewParameters<float, 1> one(estimate);
        const float a = 2.0f;
        // The sums are 4 + 4 = 8 and 6 + 10 = 16, so x is 2, midway between the separate answers
        // 1.5 and 2.5.
        one.addEquation(&a, 3.0f);
        one.addEquation(&a, 5.0f);
        EXPECT_EQ(one.minimize(x.data()), 1.0f);
        EXPECT_FLOAT_EQ(x[0], 2.0f);
    }
}

TEST(UnconstrainedLinearL2MinimizerFewParameters, FallsBackToTheMinimumNormSolutionWhenRankDeficient)
{
    struct Case { std::vector<std::vector<float>> rows; std::vector<float> rhs; float x0; float x1; bool unitResult; const char* why; };
    // The minimum-norm solution is a multiple of the repeated row: 5 · (3, 4) / 25 = (0.6, 0.8)
    // and 3 · (1, 2) / 5 = (0.6, 1.2).
    const Case cases[] = {
        {{{3, 4}}, {5}, 0.6f, 0.8f, true, "one equation: k = 1, sqrt(σ1/σ1) = 1"},
        {{{1, 2}, {1, 2}}, {3, 3}, 0.6f, 1.2f, false, "two identical equations: determinant below τ"},
    };
    for (const auto& c : cases) {
        // The flag is off, yet a conditioning is expected, because the fallback branch reports one
        // regardless of it.
        UnconstrainedLinearL2MinimizerFewParameters<float, 2> minimizer(false);
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            minimizer.addEquation(c.rows[i].data(), c.rhs[i]);
        std::vector<float> x(2);
        const float conditioning = minimizer.minimize(x.data());
        EXPECT_NEAR(x[0], c.x0, 1e-6) << c.why;
        EXPECT_NEAR(x[1], c.x1, 1e-6) << c.why;
        if (c.unitResult) {
            EXPECT_FLOAT_EQ(conditioning, 1.0f) << c.why;
        } else {
            // The second singular value is zero up to rounding, so only a lower limit can be
            // tested, not a number.
            EXPECT_GT(conditioning, 1e3f) << c.why;
        }
    }
}

TEST(UnconstrainedLinearL2MinimizerFewParameters, HasNoSolutionForAZeroOrNonFiniteNormalMatrix)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { int n; std::vector<float> row; const char* why; };
    const Case cases[] = {
        {1, {}, "one parameter, no equations"},
        {3, {}, "three parameters, no equations"},
        {1, {0.0f}, "one parameter, zero equation"},
        {4, {0, 0, 0, 0}, "four parameters, zero equation"},
        {1, {infinity}, "one parameter, infinite coefficient"},
        {2, {1.0f, nan}, "two parameters, NaN coefficient"},
    };
    for (const auto& c : cases) {
        auto minimizer = createLinearMinimizer(2, 10, c.n, false, true);
        // An empty row stands for adding no equation at all, which leaves the sums at zero.
        if (!c.row.empty())
            minimizer->addEquation(c.row.data(), 1.0f);
        // The fill of 7 shows that minimize itself writes the zeros when it finds no solution.
        std::vector<float> x(c.n, 7.0f);
        EXPECT_EQ(minimizer->minimize(x.data()), infinity) << c.why;
        EXPECT_EQ(x, std::vector<float>(c.n, 0.0f)) << c.why;
    }
}

TEST(UnconstrainedLinearL2MinimizerFewParameters, ResetForgetsEquationsAndKeepsTheConditionFlag)
{
    const auto system = makeLinearSystem(9, 3, randomVector(3, 5), 6);
    UnconstrainedLinearL2MinimizerFewParameters<float, 3> fresh(true);
    addEquations(fresh, system);
    std::vector<float> expected(3);
    const float expectedConditioning = fresh.minimize(expected.data());
    // A positive value is needed here, or the comparison after the reset could not tell a kept
    // flag from a lost one, which would give -1.
    ASSERT_GT(expectedConditioning, 0.0f);

    UnconstrainedLinearL2MinimizerFewParameters<float, 3> reused(true);
    const std::vector<float> junk{5, -3, 8};
    reused.addEquation(junk.data(), 100.0f);
    reused.reset();
    // The precision is proportional to the equation count, so zero shows that the count was
    // cleared too.
    EXPECT_EQ(reused.relativePrecision(), 0.0f);
    addEquations(reused, system);
    std::vector<float> x(3);
    // Exact equality is justified because the same additions run in the same order from zeroed
    // sums.
    EXPECT_EQ(reused.minimize(x.data()), expectedConditioning);
    EXPECT_EQ(x, expected);
}

} // namespace
