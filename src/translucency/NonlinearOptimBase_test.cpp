/*
 * Tests the minimisation on an error with a known minimum, using both the trust-region method and
 * the simplex. The test function counts its evaluations and can return NaN at its start point,
 * which lets the cases cover normal convergence, a zero iteration limit, a NaN start and an
 * exception thrown in the middle of a run. Expected numbers follow from the absolute-value
 * formula, not from recorded output.
 */
#include "translucency/NonlinearOptimBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace KELMIRO::translucency {
namespace {

// |x - 1.5| + |y + 0.5| + 0.25 from the start (0.2, 0.3): minimum 0.25.
class ShiftedAbsError : public NonlinearOptimBase::ErrorFn
{
public:
    int numParameters() override { return 2; }
    void setParameters(const double* parameters) override
    {
        x = parameters[0];
        y = parameters[1];
    }
    // Returns the fixed start and not the current x and y, so earlier evaluations cannot shift
    // where a run begins.
    void getParameters(double* parameters) override
    {
        parameters[0] = 0.2;
        parameters[1] = 0.3;
    }
    double evaluate() override
    {
        ++evaluations;
        // Exact comparison works because the start literals are passed on without arithmetic. Once
        // either parameter moves, the error is finite again.
        if (nanAt && x == 0.2 && y == 0.3) {
            return std::nan("");
        }
        return std::abs(x - 1.5) + std::abs(y + 0.5) + 0.25;
    }

    double x = 0.0;
    double y = 0.0;
    int evaluations = 0;
    bool nanAt = false;
};

TEST(NonlinearOptimBase, DefaultsOfTheSettings)
{
    const NonlinearOptimBase base;
    EXPECT_EQ(base.maxIterations, 1000);
    EXPECT_EQ(base.functionTolerance, 1e-6);
    EXPECT_EQ(base.gradientStep, 1e-6);
    EXPECT_EQ(base.trustRegionStart, 0.01);
    EXPECT_EQ(base.trustRegionMax, 1.0);
    EXPECT_FALSE(base.useSimplex);
    EXPECT_EQ(base.targetCost, 0.0);
}

TEST(NonlinearOptimBase, BothMinimizersFindTheMinimumAndReport)
{
    for (const bool simplex : {false, true}) {
        NonlinearOptimBase base;
        base.useSimplex = simplex;
        base.functionTolerance = 1e-10;
        ShiftedAbsError errorFn;
        // Values far from both start and minimum show that the array is output only.
        double parameters[2] = {99.0, 99.0};
        int calls = 0;
        double lastCost = std::numeric_limits<double>::infinity();
        const auto result = base.minimize(errorFn, parameters, nullptr, [&](int, double cost, const double*) {
            ++calls;
            lastCost = cost;
        });
        // At the start |0.2 - 1.5| = 1.3 and |0.3 + 0.5| = 0.8, which with the offset 0.25 makes
        // 2.35.
        EXPECT_DOUBLE_EQ(result.initialError, 1.3 + 0.8 + 0.25) << simplex;
        EXPECT_NEAR(result.finalError, 0.25, 1e-3) << simplex;
        EXPECT_NEAR(parameters[0], 1.5, 1e-2) << simplex;
        EXPECT_NEAR(parameters[1], -0.5, 1e-2) << simplex;
        EXPECT_GT(result.iterations, 0) << simplex;
        EXPECT_GT(calls, 0) << simplex;
        // The cost passed to the callback has to reflect progress, so the last one must lie below
        // the start error.
        EXPECT_LT(lastCost, result.initialError) << simplex;
    }
}

TEST(NonlinearOptimBase, WithoutIterationsTheStartParametersAreReturned)
{
    NonlinearOptimBase base;
    ShiftedAbsError errorFn;
    double parameters[2] = {99.0, 99.0};
    // The integer before nullptr selects the overload with an explicit limit, so the default of
    // 1000 is not used. The empty braces make an empty callback.
    const auto result = base.minimize(errorFn, parameters, 0, nullptr, {});
    EXPECT_EQ(parameters[0], 0.2);
    EXPECT_EQ(parameters[1], 0.3);
    EXPECT_DOUBLE_EQ(result.initialError, 2.35);
}

TEST(NonlinearOptimBase, NaNErrorsAreInfiniteForTheMinimizer)
{
    ShiftedAbsError errorFn;
    errorFn.nanAt = true;
    WrappingErrorFn wrapper(errorFn, {});
    const double start[2] = {0.2, 0.3};
    double residual = 0.0;
    wrapper.setParameters(start);
    wrapper.evaluate(&residual);
    EXPECT_EQ(residual, std::numeric_limits<double>::infinity());
    // Numerical derivatives at this point must throw. The simplex used below works from error
    // values alone and needs none.
    EXPECT_THROW(wrapper.getBlockDerivatives(0, &residual, start, 1e-6), std::runtime_error);

    // Starting on the NaN still minimises instead of failing the NaN check.
    NonlinearOptimBase base;
    base.useSimplex = true;
    double parameters[2] = {};
    const auto result = base.minimize(errorFn, parameters, nullptr, {});
    // The initial error bypasses the wrapper and stays NaN, although the minimizer sees infinity
    // at the same point.
    EXPECT_TRUE(std::isnan(result.initialError));
    EXPECT_NEAR(result.finalError, 0.25, 1e-2);
}

TEST(NonlinearOptimBase, ErrorFunctionExceptionsPassThrough)
{
    struct Throwing : ShiftedAbsError {
        double evaluate() override
        {
            // The first evaluation is the initial error taken by minimize itself, so the fourth,
            // which throws, happens inside the minimizer.
            if (++evaluations > 3) {
                throw std::runtime_error("simulation failed");
            }
            return 1.0;
        }
    } errorFn;
    NonlinearOptimBase base;
    double parameters[2] = {};
    try {
        base.minimize(errorFn, parameters, nullptr, {});
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "simulation failed");
    }
}

} // namespace
} // namespace KELMIRO::translucency
