/*
 * Checks the least-absolute-deviations minimizer and its cost function on small systems. The
 * minimizer tests feed the same equations to a least-squares minimizer where a reference is
 * needed, and compare the sums of absolute residuals or the returned estimates. The remaining
 * cases cover capacity, reset, an empty system and hand-computed residuals and derivatives.
 */
#include "minimizer/GenericLinearMinimizer.h"

#include "minimizer/LinearMinimizerFactory.h"
#include "minimizer/testing/LinearSystemTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using KELMIRO::minimizer::createLinearMinimizer;
using KELMIRO::minimizer::GenericLinearCostFunction;
using KELMIRO::minimizer::GenericLinearMinimizer;
using KELMIRO::minimizer::NormL;
using namespace KELMIRO::minimizer::testing;

// The products are formed in float like the data, but the magnitudes are summed in double, so that
// adding them up contributes little rounding error to the comparisons.
double sumOfAbsoluteResiduals(const LinearSystem& system, const std::vector<float>& x)
{
    const Eigen::VectorXf xv = Eigen::Map<const Eigen::VectorXf>(x.data(), static_cast<Eigen::Index>(x.size()));
    return (system.a * xv - system.b).cwiseAbs().cast<double>().sum();
}

TEST(GenericLinearMinimizer, FitsALineThroughTheMajorityDespiteAnOutlier)
{
    // y = 2·t + 1 at t = 0..9, one point far off: least squares is pulled
    // away, least absolute deviations is not.
    LinearSystem system{RowMatrixF(10, 2), Eigen::VectorXf(10)};
    for (int i = 0; i < 10; ++i) {
        system.a(i, 0) = static_cast<float>(i);
        system.a(i, 1) = 1.0f;
        system.b(i) = 2.0f * static_cast<float>(i) + 1.0f;
    }
    // The point at t = 7 moves from 15 to 55. The true line still meets the other nine points
    // exactly, so its sum of absolute residuals is 40, all from this one point.
    system.b(7) += 40.0f;

    GenericLinearMinimizer<float, NormL<1>> minimizer(10, 2, false, false);
    addEquations(minimizer, system);
    std::vector<float> x(2);
    minimizer.minimize(x.data());
    EXPECT_NEAR(x[0], 2.0f, 0.02f);
    EXPECT_NEAR(x[1], 1.0f, 0.1f);

    // The refined solution must beat the plain least-squares one strictly under the L1 norm, which
    // shows that the second stage really moved away from its start.
    auto leastSquares = createLinearMinimizer(2, 10, 2, false, false);
    addEquations(*leastSquares, system);
    std::vector<float> start(2);
    leastSquares->minimize(start.data());
    EXPECT_LT(sumOfAbsoluteResiduals(system, x), sumOfAbsoluteResiduals(system, start));
}

TEST(GenericLinearMinimizer, KeepsUnknownsNonNegativeAndReturnsTheInnerEstimate)
{
    for (int n : {3, 6}) {
        Eigen::VectorXf xTrue = randomVector(n, 80 + n);
        // A negative true value pulls the first unknown towards the forbidden side, so the
        // constraint has something to do.
        xTrue(0) = -1.0f;
        const auto system = makeLinearSystem(4 * n, n, xTrue, 90 + n, 0.05f);

        GenericLinearMinimizer<float, NormL<1>> minimizer(4 * n, n, true, true);
        auto nonNegative = createLinearMinimizer(2, 4 * n, n, true, true);
        addEquations(minimizer, system);
        addEquations(*nonNegative, system);
        std::vector<float> x(n);
        std::vector<float> start(n);
        const float conditioning = minimizer.minimize(x.data());
        // Compared exactly, not approximately: the estimate has to be passed through from the
        // inner minimizer, and this reference receives the same equations and options.
        EXPECT_EQ(conditioning, nonNegative->minimize(start.data())) << n;
        for (int j = 0; j < n; ++j)
            EXPECT_GE(x[j], 0.0f) << n << " parameters, parameter " << j;
        // Never worse under its own norm than where it started.
        EXPECT_LE(sumOfAbsoluteResiduals(system, x), sumOfAbsoluteResiduals(system, start) * (1.0 + 1e-5)) << n;
        // The relative precision, too, is the inner minimizer's own.
        EXPECT_FLOAT_EQ(minimizer.relativePrecision(), nonNegative->relativePrecision()) << n;
    }
}

TEST(GenericLinearMinimizer, RefusesEquationsBeyondItsCapacity)
{
    // Capacity counts equations, not unknowns: two rows fit although there are three parameters,
    // and the third is refused.
    GenericLinearMinimizer<float, NormL<1>> minimizer(2, 3, false, false);
    const float row[] = {1, 2, 3};
    minimizer.addEquation(row, 1.0f);
    minimizer.addEquation(row, 2.0f);
    EXPECT_THAT([&] { minimizer.addEquation(row, 3.0f); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    ::testing::StrEq("Linear minimizer got more equations than specified")));
    // After a reset both slots must be free again. If either the cost function or the inner
    // minimizer kept its old rows, one of these calls could throw and fail the test.
    minimizer.reset();
    minimizer.addEquation(row, 1.0f);
    minimizer.addEquation(row, 2.0f);
}

TEST(GenericLinearMinimizer, ReturnsZeroAndTheInnerResultWithoutEquations)
{
    for (bool nonNegative : {false, true}) {
        GenericLinearMinimizer<float, NormL<1>> minimizer(5, 3, nonNegative, true);
        // Filled with 4 beforehand, so the zeros expected below can only come from minimize
        // writing them.
        std::vector<float> x(3, 4.0f);
        EXPECT_EQ(minimizer.minimize(x.data()), std::numeric_limits<float>::infinity()) << nonNegative;
        EXPECT_EQ(x, std::vector<float>(3, 0.0f)) << nonNegative;
    }
}

TEST(GenericLinearCostFunction, GivesResidualsAndDerivativesOfSquaredParametersWhenNonNegative)
{
    // Both cases have residual 1: 6 - 3 - 2 for plain parameters and 12 - 9 - 2 for squared ones.
    // Only the derivatives tell them apart, (3, -1) against (12, -6).
    struct Case { bool nonNegative; float residual; float d0; float d1; const char* why; };
    // Equation 3·p0 − 1·p1 = 2 at x = (2, 3).
    const Case cases[] = {
        {false, 3 * 2 - 3 - 2, 3, -1, "plain parameters"},
        {true, 3 * 4 - 9 - 2, 2 * 3 * 2, 2 * -1 * 3, "squared parameters"},
    };
    for (const auto& c : cases) {
        GenericLinearCostFunction<float> cost(1, 2, c.nonNegative);
        const float row[] = {3, -1};
        cost.addEquation(row, 2.0f);
        const float x[] = {2, 3};
        cost.setParameters(x);
        // Even with one equation the function counts as multi-block.
        EXPECT_FALSE(cost.isSingleBlock());
        EXPECT_EQ(cost.getNumBlocks(), 1);
        float residual = 0;
        cost.getAllResiduals(&residual, 1);
        EXPECT_FLOAT_EQ(residual, c.residual) << c.why;
        float jacobian[2];
        cost.getBlockDerivatives(0, jacobian, x, 1e-5f);
        EXPECT_FLOAT_EQ(jacobian[0], c.d0) << c.why;
        EXPECT_FLOAT_EQ(jacobian[1], c.d1) << c.why;
    }
}

} // namespace
