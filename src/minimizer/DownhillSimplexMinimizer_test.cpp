/*
 * Tests the simplex minimizer on two levels. The objective that adapts a cost function to the
 * solver is called directly with chosen points, which makes the target shift, the NaN check and
 * the callback timing exact. The minimizer is then run on functions with known minima, where the
 * evaluations recorded by the cost function helper reveal the start simplex and the count. That
 * helper keeps state, so each test builds its own.
 */
#include "minimizer/DownhillSimplexMinimizer.h"
#include "minimizer/DownhillSimplexObjective.h"
#include "minimizer/testing/NonlinearTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using namespace KELMIRO::minimizer;
using KELMIRO::minimizer::downhill_impl::SolverObjectiveFunction;
using KELMIRO::minimizer::testing::FunctionCost;
using KELMIRO::minimizer::testing::RecordingCallback;
using KELMIRO::minimizer::testing::rosenbrockValue;

// A single residual equal to the first parameter.
template <typename T>
FunctionCost<T> identityCost(int numParameters)
{
    // The residual keeps its sign, so negative first parameters show that the objective works on
    // the absolute value.
    return FunctionCost<T>(numParameters, [](const T* p, T* r) { r[0] = p[0]; });
}

TEST(DownhillSimplexObjective, SqueezesCostsBelowTheTargetIntoTheToleranceBand)
{
    auto cost = identityCost<double>(2);
    SolverObjectiveFunction<double> objective(cost, 2, nullptr);
    objective.setTarget(2, 0.01);
    const double below[2] = {-1.5, 0};
    const double above[2] = {3, 0};
    // With target 2 and tolerance 0.01, costs from 0 to 2 land between -0.01 and 0 and so differ
    // by no more than the tolerance. Costs above the target are only shifted: 3 - 2 = 1.
    EXPECT_DOUBLE_EQ(objective.calc(below), -0.0025) << "(1.5 - 2) * 0.01 / 2";
    EXPECT_DOUBLE_EQ(objective.calc(above), 1);

    // The cost 1.5 now lies above the target, giving 1.5 - 0.001 = 1.499.
    objective.setTarget(0.001, 0.01);
    EXPECT_DOUBLE_EQ(objective.calc(below), 1.499) << "a target below the tolerance only shifts";
}

TEST(DownhillSimplexObjective, HandsTheSolverFiniteValuesOrRejectsNaN)
{
    FunctionCost<float> cost(2, [](const float* p, float* r) { r[0] = p[0] > 0 ? std::numeric_limits<float>::infinity() : std::nanf(""); });
    SolverObjectiveFunction<float> objective(cost, 2, nullptr);
    EXPECT_EQ(objective.getDims(), 2);
    const double positive[2] = {1, 0};
    // The largest finite double, although the cost function is float: the objective returns
    // double, and this value still ranks the point as worst.
    EXPECT_EQ(objective.calc(positive), 1.7976931348623157e308);
    const double negative[2] = {-1, 0};
    try {
        objective.calc(negative);
        ADD_FAILURE() << "NaN accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error in given cost function: Residual value is NaN");
    }
}

TEST(DownhillSimplexObjective, ReportsTheBestPointEverySecondEvaluation)
{
    auto cost = identityCost<double>(2);
    RecordingCallback<double> callback(2);
    SolverObjectiveFunction<double> objective(cost, 2, &callback);
    // The costs are 3, 2, 4, 1 and 0.5. The 2nd evaluation reports its own point as best, so the
    // best is updated before the report. The 4th does the same with cost 1. The 5th improves the
    // best to 0.5 but falls on an odd count and reports nothing.
    const double points[5][2] = {{3, 1}, {-2, 2}, {4, 3}, {1, 4}, {-0.5, 5}};
    for (const auto& point : points)
        objective.calc(point);
    EXPECT_EQ(objective.evaluationCount(), 5);
    ASSERT_EQ(callback.calls.size(), 2u) << "within the 2nd and the 4th evaluation";
    EXPECT_EQ(callback.calls[0].iteration, 0);
    EXPECT_EQ(callback.calls[0].cost, 2);
    EXPECT_EQ(callback.calls[0].parameters, (std::vector<double>{-2, 2}));
    EXPECT_EQ(callback.calls[1].iteration, 1);
    EXPECT_EQ(callback.calls[1].cost, 1);
    EXPECT_EQ(callback.calls[1].parameters, (std::vector<double>{1, 4}));
}

TEST(DownhillSimplexMinimizer, TakesTheInitialStepFromTheLargestRadius)
{
    auto cost = identityCost<double>(2);
    DownhillSimplex<double> minimizer(&cost, 2, 1, nullptr);
    EXPECT_EQ(minimizer.initialSimplexStep(), 0.1);
    // Only the second argument counts, even when it is the smaller one as here.
    minimizer.setTrustRegion(0.5, 0.05);
    EXPECT_EQ(minimizer.initialSimplexStep(), 0.05);
    minimizer.setTrustRegion(0.3, 0.7);
    EXPECT_EQ(minimizer.initialSimplexStep(), 0.7);
}

// The solver needs two dimensions: a single parameter gets a fixed second
// coordinate and twice the initial step.
TEST(DownhillSimplexMinimizer, MinimizesASingleParameterInTwoDimensions)
{
    FunctionCost<double> cost(1, [](const double* p, double* r) { r[0] = (p[0] - 0.3) * (p[0] - 0.3) + 1; });
    DownhillSimplex<double> minimizer(&cost, 1, 1, nullptr);
    double parameter = 1;
    double finalCost = 0;
    double finalResidual = 0;
    const int result = minimizer.minimize(&parameter, &finalCost, &finalResidual, 1e-12, 500);
    // The cost grows with the square of the distance to 0.3, so a parameter error of 1e-5 changes
    // it by just 1e-10; the two tolerances belong together.
    EXPECT_NEAR(parameter, 0.3, 1e-5);
    EXPECT_NEAR(finalCost, 1, 1e-10);
    EXPECT_EQ(finalResidual, finalCost);
    EXPECT_EQ(result, (cost.evaluations - 1) / 2) << "solver evaluations / 2; the last one is the final cost";

    std::vector<double> firstVertices;
    // A simplex in two dimensions has three vertices, which are the first three evaluations.
    // Comparing their spread leaves open which vertex moves and where the simplex is centred; the
    // default step of 0.1, doubled, gives 0.2.
    for (std::size_t i = 0; i < 3; ++i)
        firstVertices.push_back(cost.history[i][0]);
    const auto [low, high] = std::minmax_element(firstVertices.begin(), firstVertices.end());
    EXPECT_NEAR(*high - *low, 0.2, 1e-12) << "the first coordinate moves with step 0.2";
}

TEST(DownhillSimplexMinimizer, NoIterationsLeaveTheParametersAndReportTheirCost)
{
    FunctionCost<double> cost(2, [](const double* p, double* r) { r[0] = p[0] * p[0] + p[1] * p[1] + 1; });
    DownhillSimplex<double> minimizer(&cost, 2, 1, nullptr);
    // Zero and negative counts both return before a solver exists. The expected cost is the value
    // at the start point, 1 + 4 + 1 = 6.
    for (const int iterations : {0, -3}) {
        double parameters[2] = {1, 2};
        double finalCost = 0;
        EXPECT_EQ(minimizer.minimize(parameters, &finalCost, nullptr, 1e-12, iterations), 0);
        EXPECT_EQ(parameters[0], 1);
        EXPECT_EQ(parameters[1], 2);
        EXPECT_EQ(finalCost, 6);
    }
}

TEST(DownhillSimplexMinimizer, ReachesTheMinimumOfRosenbrock)
{
    auto cost = rosenbrockValue<double>();
    DownhillSimplex<double> minimizer(&cost, 2, 1, nullptr);
    double parameters[2] = {-1.2, 1};
    double finalCost = -1;
    minimizer.minimize(parameters, &finalCost, nullptr, 1e-15, 5000);
    // The minimum is 0 at (1, 1), at the bottom of a curved valley along y = x^2. There an error d
    // in x comes with about 2 d in y, so the second tolerance is twice the first.
    EXPECT_NEAR(parameters[0], 1, 1e-4);
    EXPECT_NEAR(parameters[1], 1, 2e-4);
    EXPECT_LT(finalCost, 1e-8);

    auto floatCost = rosenbrockValue<float>();
    DownhillSimplex<float> floatMinimizer(&floatCost, 2, 1, nullptr);
    float floatParameters[2] = {-1.2f, 1};
    floatMinimizer.minimize(floatParameters, nullptr, nullptr, 1e-10f, 5000);
    // Float resolves about 1e-7 near 1, and close to the minimum the cost barely changes with the
    // parameters, so the bounds are 100 times wider than for double.
    EXPECT_NEAR(floatParameters[0], 1, 1e-2);
    EXPECT_NEAR(floatParameters[1], 1, 2e-2);
}

TEST(DownhillSimplexMinimizer, RejectsNaNResiduals)
{
    FunctionCost<double> cost(2, [](const double* p, double* r) { r[0] = p[0] > 5 ? std::nan("") : -p[0]; });
    DownhillSimplex<double> minimizer(&cost, 2, 1, nullptr);
    const double fine[2] = {2, 0};
    double residual = 0;
    // At (2, 0) the residual is -2: the cost is its absolute value, the output keeps the sign, and
    // with one residual the normalized cost is the same.
    EXPECT_EQ(minimizer.computeCost(fine, &residual), 2);
    EXPECT_EQ(residual, -2);
    EXPECT_EQ(minimizer.computeNormalizedCost(fine, nullptr), 2);

    const double bad[2] = {6, 0};
    EXPECT_THROW(minimizer.computeCost(bad, nullptr), std::runtime_error);
    // The NaN region starts above 5, so with the default step of 0.1 the whole start simplex lies
    // inside it and the run fails before any result is copied back.
    double parameters[2] = {6, 0};
    EXPECT_THROW(minimizer.minimize(parameters, nullptr, nullptr, 1e-6, 100), std::runtime_error);
    EXPECT_EQ(parameters[0], 6) << "parameters untouched by a failed run";
}

} // namespace
