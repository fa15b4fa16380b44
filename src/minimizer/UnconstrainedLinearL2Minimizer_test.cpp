/*
 * Exercises the minimizer that stores its equations on random, overfull, empty, rank-deficient and
 * ill-conditioned systems. Answers are compared with reference solutions and condition numbers
 * from the test helpers, or with values known by construction. Where two runs must follow the same
 * path, results are compared exactly rather than within a tolerance. Several cases sit on either
 * side of the choice between the QR triangle and the singular value decomposition, whose outcome
 * shows in the returned conditioning.
 */
#include "minimizer/UnconstrainedLinearL2Minimizer.h"

#include "minimizer/testing/LinearSystemTesting.h"

#include <Eigen/QR>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using KELMIRO::minimizer::UnconstrainedLinearL2Minimizer;
using namespace KELMIRO::minimizer::testing;

TEST(UnconstrainedLinearL2Minimizer, MatchesEigenOnRandomOverdeterminedSystems)
{
    struct Case { int rows; int columns; const char* why; };
    // The shapes are picked by solution path: the six-column rows are meant for the QR triangle,
    // and the step from 15 to 20 columns crosses the change of decomposition at 16.
    const Case cases[] = {
        {12, 5, "Jacobi decomposition"},
        {36, 6, "six unknowns through the QR triangle"},
        {6, 6, "six unknowns, square"},
        {40, 15, "largest Jacobi size"},
        {60, 20, "divide-and-conquer decomposition from 16 parameters"},
    };
    for (const auto& c : cases) {
        const auto system = makeLinearSystem(c.rows, c.columns, randomVector(c.columns, 7), 11);
        UnconstrainedLinearL2Minimizer<float> minimizer(c.rows, c.columns);
        addEquations(minimizer, system);
        // The fill of 99 makes an entry that minimize fails to write miss its reference value.
        std::vector<float> x(c.columns, 99.0f);
        const float conditioning = minimizer.minimize(x.data());

        const Eigen::VectorXd expected = referenceSolution(system);
        for (int j = 0; j < c.columns; ++j)
            EXPECT_NEAR(x[j], expected(j), 1e-4) << c.why << ", parameter " << j;
        // The tolerance scales with the condition number, so it is a relative error of one in a
        // thousand.
        EXPECT_NEAR(conditioning, conditionNumber(system), 1e-3 * conditionNumber(system)) << c.why;
        // No case has fewer rows than columns, so the precision counts the columns.
        EXPECT_FLOAT_EQ(minimizer.relativePrecision(), 2.0f * 1.1920929e-7f * c.columns) << c.why;
    }
}

TEST(UnconstrainedLinearL2Minimizer, RefusesEquationsBeyondItsCapacityAndStaysUsable)
{
    const auto system = makeLinearSystem(3, 5, randomVector(5, 1), 2);
    // The capacity equals the number of rows in the system, so the store is exactly full before
    // the extra equation arrives.
    UnconstrainedLinearL2Minimizer<float> minimizer(3, 5);
    addEquations(minimizer, system);
    std::vector<float> before(5);
    minimizer.minimize(before.data());

    const std::vector<float> extra{1, 2, 3, 4, 5};
    EXPECT_THAT([&] { minimizer.addEquation(extra.data(), 1.0f); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    ::testing::StrEq("Linear minimizer got more equations than specified")));

    std::vector<float> after(5);
    minimizer.minimize(after.data());
    // The comparison is exact, so a refused equation that altered a stored row or the count would
    // show up here.
    EXPECT_EQ(after, before);
    // Three equations of five parameters: precision counts min(n, count).
    EXPECT_FLOAT_EQ(minimizer.relativePrecision(), 2.0f * 1.1920929e-7f * 3);
}

TEST(UnconstrainedLinearL2Minimizer, HasNoSolutionWithoutEquationsOrForAZeroMatrix)
{
    UnconstrainedLinearL2Minimizer<float> minimizer(4, 6);
    std::vector<float> x(6, 5.0f);
    EXPECT_EQ(minimizer.minimize(x.data()), std::numeric_limits<float>::infinity());
    EXPECT_EQ(x, std::vector<float>(6, 0.0f));

    const std::vector<float> zeros(6, 0.0f);
    // The right-hand sides are nonzero and contradict the zero coefficients; the answer must still
    // be all zeros with infinite conditioning.
    minimizer.addEquation(zeros.data(), 3.0f);
    minimizer.addEquation(zeros.data(), -1.0f);
    // The first solve left zeros in x, so it is filled again to show that the second solve writes
    // them itself.
    x.assign(6, 5.0f);
    EXPECT_EQ(minimizer.minimize(x.data()), std::numeric_limits<float>::infinity());
    EXPECT_EQ(x, std::vector<float>(6, 0.0f));
}

TEST(UnconstrainedLinearL2Minimizer, GivesTheMinimumNormSolutionOfARankDeficientSystem)
{
    // Two equations in six unknowns, the second a multiple of the first.
    UnconstrainedLinearL2Minimizer<float> minimizer(2, 6);
    const std::vector<float> row{1, 1, 0, 0, 0, 0};
    const std::vector<float> doubled{2, 2, 0, 0, 0, 0};
    // Both equations say x0 + x1 = 2. The shortest vector on that line is (1, 1), and the four
    // unknowns without coefficients stay at zero.
    minimizer.addEquation(row.data(), 2.0f);
    minimizer.addEquation(doubled.data(), 4.0f);
    std::vector<float> x(6);
    const float conditioning = minimizer.minimize(x.data());
    EXPECT_NEAR(x[0], 1.0f, 1e-5);
    EXPECT_NEAR(x[1], 1.0f, 1e-5);
    for (int j = 2; j < 6; ++j)
        EXPECT_NEAR(x[j], 0.0f, 1e-6);
    // The exact second singular value is zero, so the reported ratio depends on rounding and gets
    // only a lower limit.
    EXPECT_GT(conditioning, 1e5f);
}

TEST(UnconstrainedLinearL2Minimizer, SixUnknownsKeepTheSvdAnswerWhenIllConditionedOrRankDeficient)
{
    // Column 1 is column 0 plus e times noise: e = 0 is rank deficient (the
    // minimum-norm solution splits the shared weight), e = 1e-4 conditioned
    // about as badly as the QR triangle is trusted with.
    struct Case { float e; const char* why; };
    for (const Case c : {Case{0.0f, "rank deficient"}, Case{1e-4f, "ill-conditioned"}}) {
        auto system = makeLinearSystem(36, 6, randomVector(6, 5), 6, 0.0f);
        std::mt19937 generator(8);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        // Overwriting column 1 makes the right-hand side from makeLinearSystem stale, so it is
        // computed again below; the system is then consistent up to rounding, and a good solution
        // leaves almost no residual.
        for (int i = 0; i < 36; ++i)
            system.a(i, 1) = system.a(i, 0) + c.e * uniform(generator);
        system.b = system.a * randomVector(6, 5);
        UnconstrainedLinearL2Minimizer<float> minimizer(36, 6);
        addEquations(minimizer, system);
        std::vector<float> x(6);
        const float conditioning = minimizer.minimize(x.data());

        const Eigen::VectorXd expected = referenceSolution(system);
        const Eigen::VectorXf residual = system.a * Eigen::Map<const Eigen::VectorXf>(x.data(), 6) - system.b;
        // The residual is checked in both cases because near-dependent columns let rounding move
        // weight between x0 and x1 while the fit hardly changes.
        EXPECT_LT(residual.norm(), 1e-3f * system.b.norm()) << c.why;
        if (c.e == 0.0f) {
            // With identical columns the equations fix only the sum x0 + x1, and the shortest
            // solution gives each half of it.
            EXPECT_NEAR(x[0], x[1], 1e-4) << c.why;
            for (int j = 0; j < 6; ++j)
                EXPECT_NEAR(x[j], expected(j), 1e-3) << c.why << ", parameter " << j;
            EXPECT_GT(conditioning, 1e5f) << c.why;
        } else {
            EXPECT_NEAR(conditioning, conditionNumber(system), 0.1 * conditionNumber(system)) << c.why;
        }
    }
}

TEST(UnconstrainedLinearL2Minimizer, WithoutConditioningEstimateSixUnknownsTakeTheSameBranch)
{
    // A = Q · diag(1, 1, 1, 1, 1, 1/c) with orthonormal Q: conditioning c,
    // while ‖R‖_F · ‖R⁻¹‖_F is about 2.2 c. The middle cases sit where only
    // the eigenvalues tell the QR triangle's branch from the SVD's.
    struct Case { float c; bool solvedByQr; const char* why; };
    // The norm product is about √5 · c: roughly 1.1e4 for c = 5e3 and 4.5e4 for c = 2e4. The first
    // of these must still be solved by QR and the second must not.
    const Case cases[] = {
        {10.0f, true, "well-conditioned"},
        {5e3f, true, "bound above the threshold, conditioning below"},
        {2e4f, false, "bound and conditioning above the threshold"},
        {1e5f, false, "ill-conditioned"},
    };
    std::mt19937 generator(21);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    Eigen::MatrixXf random(36, 6);
    for (int i = 0; i < 36; ++i)
        for (int j = 0; j < 6; ++j)
            random(i, j) = uniform(generator);
    // Multiplying by the 36 × 6 identity keeps the first six columns of the full Q, which are
    // orthonormal.
    const Eigen::MatrixXf q
        = Eigen::HouseholderQR<Eigen::MatrixXf>(random).householderQ() * Eigen::MatrixXf::Identity(36, 6);
    for (const auto& c : cases) {
        // Each case starts from a fresh copy of q, so the column divisions do not accumulate.
        LinearSystem system{q, Eigen::VectorXf(36)};
        // The columns stay orthogonal, so the singular values are their lengths: five times 1 and
        // once 1/c.
        system.a.col(5) /= c.c;
        system.b = system.a * randomVector(6, 22);
        UnconstrainedLinearL2Minimizer<float> estimating(36, 6);
        UnconstrainedLinearL2Minimizer<float> plain(36, 6, false);
        addEquations(estimating, system);
        addEquations(plain, system);
        std::vector<float> expected(6), x(6);
        const float conditioning = estimating.minimize(expected.data());
        EXPECT_NEAR(conditioning, c.c, 1e-2 * c.c) << c.why;
        // Dropping the estimate may replace the conditioning by -1 on the QR path only; on the
        // other path both minimizers must return the same number.
        EXPECT_EQ(plain.minimize(x.data()), c.solvedByQr ? -1.0f : conditioning) << c.why;
        // Bit-equal parameters show that the flag does not change which branch solves the system.
        EXPECT_EQ(x, expected) << c.why;
    }
}

TEST(UnconstrainedLinearL2Minimizer, SolvesAgainAfterMoreEquationsAndAfterReset)
{
    const auto system = makeLinearSystem(10, 5, randomVector(5, 3), 4);
    UnconstrainedLinearL2Minimizer<float> fresh(10, 5);
    addEquations(fresh, system);
    std::vector<float> expected(5);
    const float expectedConditioning = fresh.minimize(expected.data());

    UnconstrainedLinearL2Minimizer<float> reused(10, 5);
    // Passing a row's data pointer relies on the coefficients of one row lying next to each other
    // in system.a.
    for (int i = 0; i < 6; ++i)
        reused.addEquation(system.a.row(i).data(), system.b(i));
    std::vector<float> partial(5);
    // This solve in the middle must leave the stored equations intact, or the final result would
    // differ from that of the fresh minimizer.
    reused.minimize(partial.data());
    for (int i = 6; i < 10; ++i)
        reused.addEquation(system.a.row(i).data(), system.b(i));
    std::vector<float> x(5);
    EXPECT_EQ(reused.minimize(x.data()), expectedConditioning);
    EXPECT_EQ(x, expected);

    reused.reset();
    // The capacity is ten and ten equations go in again, so this would throw if reset had not
    // freed the rows.
    addEquations(reused, system);
    EXPECT_EQ(reused.minimize(x.data()), expectedConditioning);
    EXPECT_EQ(x, expected);
}

} // namespace
