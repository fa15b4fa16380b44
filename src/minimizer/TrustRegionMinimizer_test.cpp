/*
 * Checks the trust-region minimizer at two levels. The TrustRegionSteps tests call the step,
 * update and radius functions directly with small inputs whose results can be worked out by hand.
 * The TrustRegionMinimizer tests run minimize() and judge it by its outputs and by the cost
 * object's history, which lists the evaluated points in order: the start point, then the
 * forward-difference probes if no gradient is supplied, then the trial points. Each test builds
 * its own cost and minimizer, so their order does not matter. The typed suite at the end repeats
 * full Rosenbrock runs in float and double.
 */
#include "minimizer/TrustRegionMinimizer.h"
#include "minimizer/testing/NonlinearTesting.h"
#include "minimizer/detail/TrustRegionSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace KELMIRO::minimizer;
using namespace KELMIRO::minimizer::detail;
using KELMIRO::minimizer::testing::FunctionCost;
using KELMIRO::minimizer::testing::RecordingCallback;
using KELMIRO::minimizer::testing::rosenbrockSquaredResiduals;
using KELMIRO::minimizer::testing::rosenbrockResiduals;

using TrustVectorD = TrustVector<double>;
using Matrix = TrustMatrix<double>;

TrustVectorD vec(std::initializer_list<double> values)
{
    // This constructor sets only the size and leaves the entries uninitialized; the loop below
    // writes each of them.
    TrustVectorD v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double value : values)
        v[i++] = value;
    return v;
}

// The first parameter vector a run hands to its cost function that differs
// from the start point: the first trial point.
std::vector<double> firstTrialPoint(const FunctionCost<double>& cost, const std::vector<double>& start)
{
    // Difference probes also differ from the start and would be found first, so this helper needs
    // a cost function that supplies derivatives or its own gradient.
    for (const auto& point : cost.history)
        if (point != start)
            return point;
    // Callers assert the size before indexing, so a run that never left the start point fails
    // there instead of reading past the end.
    return {};
}

TEST(TrustRegionSteps, SolvesQuadraticsForRealRootsOnly)
{
    struct Case {
        double a, b, c;
        std::optional<std::pair<double, double>> roots;
        const char* why;
    };
    // In the linear row 2x - 4 = 0 has the single solution 2, reported as both roots so that
    // callers can treat the result as an ordered pair.
    const Case cases[] = {
        {1, -3, 2, std::pair(1.0, 2.0), "two roots, smaller first"},
        {1, 3, 2, std::pair(-2.0, -1.0), "negative b"},
        {1, 0, -4, std::pair(-2.0, 2.0), "b = 0"},
        {1, -2, 1, std::pair(1.0, 1.0), "double root"},
        {1, 0, 1, std::nullopt, "negative discriminant"},
        {0, 2, -4, std::pair(2.0, 2.0), "linear"},
        {0, 0, 1, std::nullopt, "no equation"},
    };
    for (const auto& c : cases) {
        const auto roots = realQuadraticRoots(c.a, c.b, c.c);
        // This has to be an ASSERT: the comparisons below dereference both optionals, which is
        // valid only when they agree on holding a value.
        ASSERT_EQ(roots.has_value(), c.roots.has_value()) << c.why;
        if (roots) {
            EXPECT_DOUBLE_EQ(roots->first, c.roots->first) << c.why;
            EXPECT_DOUBLE_EQ(roots->second, c.roots->second) << c.why;
        }
    }
}

TEST(TrustRegionSteps, SteepestDescentEndsOnTheBoundaryWhenTheGradientIsLonger)
{
    TrustVectorD s;
    // The gradient has length 5, so it is scaled by 0.05 / 5 = 0.01, giving (-0.03, -0.04).
    steepestDescentStep(vec({3, 4}), 0.05, s);
    EXPECT_TRUE(s.isApprox(vec({-0.03, -0.04})));
    // Here the gradient is exactly as long as the radius, the limit between cutting and not
    // cutting; both give -g.
    steepestDescentStep(vec({0.03, 0.04}), 0.05, s);
    EXPECT_TRUE(s.isApprox(vec({-0.03, -0.04})));
}

TEST(TrustRegionSteps, DoglegChoosesQuasiNewtonCauchyOrTheSegmentBetween)
{
    const Matrix identity = Matrix::Identity(2, 2);
    DoglegWorkspace<double> workspace(2);
    TrustVectorD s;

    TrustVectorD g = vec({0.1, 0.2});
    // The second argument is the squared gradient length, followed by the Hessian, its inverse and
    // the radius. The full step -g is about 0.22 long, well inside radius 1.
    doglegStep(g, g.dot(g), identity, identity, 1.0, workspace, s);
    EXPECT_TRUE(s.isApprox(-g)) << "the quasi-Newton step fits";

    g = vec({3, 4});
    // The two matrices are deliberately not inverses of each other, which separates the
    // candidates: the quasi-Newton step -2g has length 10 and the Cauchy step -g length 5. Both
    // exceed radius 1, so the result is -g / 5.
    doglegStep(g, g.dot(g), identity, Matrix(2 * identity), 1.0, workspace, s);
    EXPECT_TRUE(s.isApprox(vec({-0.6, -0.8}))) << "the Cauchy step -g reaches the boundary";

    g = vec({1, 1});
    Matrix inverse(2, 2);
    inverse << 3, 0, 0, 1;
    // The Cauchy point has length sqrt(2), inside radius 2, and the quasi-Newton point sqrt(10),
    // outside it, so the step must end between them.
    doglegStep(g, g.dot(g), identity, inverse, 2.0, workspace, s);
    // Cauchy point (-1, -1), quasi-Newton point (-3, -1): the segment leaves
    // the circle of radius 2 at (-1 - 2 tau, -1) with tau = (sqrt(3) - 1) / 2.
    EXPECT_NEAR(s.norm(), 2, 1e-12);
    EXPECT_NEAR(s[0], -std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(s[1], -1, 1e-12);
}

TEST(TrustRegionSteps, UpdatesBothMatricesOnlyForPositiveCurvature)
{
    const Matrix identity = Matrix::Identity(2, 2);
    Matrix inverse = identity, hessian = identity;
    const TrustVectorD s = vec({0.1, -0.2});
    const TrustVectorD y = vec({0.3, -0.1});
    // Here y.s = 0.03 + 0.02 = 0.05 is positive, so the update must go through. The ASSERT keeps
    // the secant checks from running on matrices that were not updated.
    ASSERT_TRUE(updateQuasiNewton(s, y, curvature(s, hessian), identity, inverse, hessian));
    EXPECT_TRUE((hessian * s).isApprox(y)) << "secant condition of B";
    EXPECT_TRUE((inverse * y).isApprox(s)) << "secant condition of H";
    EXPECT_TRUE((inverse * hessian).isApprox(identity)) << "H stays the inverse of B";

    // The first y is perpendicular to s (0.02 - 0.02) and the second gives y.s = -0.03 - 0.02 =
    // -0.05, covering both zero and negative curvature.
    for (const TrustVectorD& flat : {vec({0.2, 0.1}), vec({-0.3, 0.1})}) {
        // Fresh copies for each case, compared exactly afterwards: a refused update must leave
        // both matrices untouched, not merely close.
        Matrix keptInverse = inverse, keptHessian = hessian;
        EXPECT_FALSE(updateQuasiNewton(s, flat, curvature(s, hessian), identity, keptInverse, keptHessian));
        EXPECT_EQ(keptInverse, inverse);
        EXPECT_EQ(keptHessian, hessian);
    }
}

TEST(TrustRegionSteps, AcceptsOnlyTrialPointsThatLowerTheCost)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double ratio, actual;
        bool accepted;
        const char* why;
    };
    // The third row is why the ratio alone cannot decide: a negative actual reduction over a
    // negative predicted one gives a positive ratio of 2, although the cost rose.
    const Case cases[] = {
        {0.5, 1, true, "good prediction"},
        {0.0005, 1e-6, false, "ratio at most 0.001"},
        {2, -1, false, "both reductions negative: a worse point"},
        {nan, nan, false, "NaN cost"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(acceptsStep(c.ratio, c.actual), c.accepted) << c.why;
}

TEST(TrustRegionSteps, AdaptsTheRadiusToTheModelRatio)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double radius, ratio, actual, length, expected;
        const char* why;
    };
    // The largest radius is 1.0 throughout. Doubling 0.8 would give 1.6 and is capped at 1.0,
    // while shrinking takes a quarter of the step length, not of the radius: 0.04 / 4 = 0.01. A
    // ratio of 2 with a negative reduction must shrink rather than grow.
    const Case cases[] = {
        {0.05, 0.8, 1, 0.04, 0.05, "good step inside the region"},
        {0.05, 0.8, 1, 0.05, 0.1, "good step on the boundary doubles"},
        {0.8, 0.8, 1, 0.8, 1.0, "never beyond the largest radius"},
        {0.05, 0.0005, 1e-6, 0.04, 0.01, "poor ratio: a quarter of the step"},
        {0.05, 0.5, 1, 0.05, 0.05, "middling ratio"},
        {0.05, 2, -1, 0.05, 0.0125, "the cost went up"},
        {0.05, nan, nan, 0.05, 0.0125, "the cost is NaN"},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(nextRadius(c.radius, c.ratio, c.actual, c.length, 1.0), c.expected) << c.why;
}

TEST(TrustRegionMinimizer, ZeroIterationsReportTheStartCost)
{
    auto cost = rosenbrockResiduals<double>(false);
    TrustRegionQuasiNewtonMinimizer<double, NormL<2>> minimizer(&cost, 2, 2, nullptr);
    double parameters[2] = {-1.2, 1};
    double finalCost = 0;
    EXPECT_EQ(minimizer.minimize(parameters, &finalCost, nullptr, 1e-8, 0), 0);
    EXPECT_EQ(parameters[0], -1.2);
    EXPECT_EQ(parameters[1], 1);
    // At (-1.2, 1) the residuals have magnitudes 4.4 and 2.2. The cost is their Euclidean length,
    // about 4.92, not the sum of squares 24.2.
    EXPECT_DOUBLE_EQ(finalCost, std::sqrt(4.4 * 4.4 + 2.2 * 2.2));
    // One evaluation at the start point plus one probe for each of the two parameters.
    EXPECT_EQ(cost.history.size(), 3u) << "the cost and the forward-difference gradient are still evaluated";
}

TEST(TrustRegionMinimizer, StopsBeforeTheFirstStepOnAShortGradientOrBelowTheTarget)
{
    FunctionCost<double> cost(1, [](const double* p, double* r) { r[0] = 1e-3 * p[0] + 1; });
    RecordingCallback<double> callback(1);
    TrustRegionQuasiNewtonMinimizer<double, NormL<1>> minimizer(&cost, 1, 1, &callback);
    double parameter = 2;
    EXPECT_EQ(minimizer.minimize(&parameter, nullptr, nullptr, 0.01, 10), 0) << "gradient 1e-3 < 0.01";
    // The callback hears about the start point as iteration 0 even though no step follows. Its
    // cost is 1e-3 * 2 + 1 = 1.002.
    ASSERT_EQ(callback.calls.size(), 1u);
    EXPECT_EQ(callback.calls[0].iteration, 0);
    EXPECT_NEAR(callback.calls[0].cost, 1.002, 1e-12);

    // The tolerance of the next run, 1e-6, lies below the gradient 1e-3, so the gradient test
    // cannot end it; the target 1.5 above the start cost 1.002 must.
    minimizer.targetCost = 1.5;
    EXPECT_EQ(minimizer.minimize(&parameter, nullptr, nullptr, 1e-6, 10), 0) << "start cost below the target";
    EXPECT_EQ(parameter, 2);
}

// With derivatives the L1 gradient is the sum of sign(r) times the rows of
// the Jacobian: zero residuals count 0, a NaN residual +1. The first step is
// -g cut to the initial radius 0.05.
TEST(TrustRegionMinimizer, FirstStepIsTheShortenedNegativeGradient)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double firstResidual;
        std::vector<double> gradient;
    };
    // With residuals (0, 2, -3) the signs 0, +1, -1 give (1, 0) - (0, 1) = (1, -1). With 5 or NaN
    // first, the row (5, 5) is added, giving (6, 4).
    for (const Case& c : {Case{0, {1, -1}}, Case{5, {6, 4}}, Case{nan, {6, 4}}}) {
        FunctionCost<double> cost(
            2,
            [&](const double*, double* r) {
                r[0] = c.firstResidual;
                r[1] = 2;
                r[2] = -3;
            },
            [](const double*, double* j) {
                // Column-major rows (5, 5), (1, 0), (0, 1).
                const double values[6] = {5, 1, 0, 5, 0, 1};
                std::copy(values, values + 6, j);
            });
        TrustRegionQuasiNewtonMinimizer<double, NormL<1>> minimizer(&cost, 2, 3, nullptr);
        const std::vector<double> start{0.5, 0.5};
        std::vector<double> parameters = start;
        // The residuals are constant, so no trial point lowers the cost and the parameters cannot
        // show the step; the history does.
        minimizer.minimize(parameters.data(), nullptr, nullptr, 1e-9, 1);
        const TrustVectorD g = vec({c.gradient[0], c.gradient[1]});
        const TrustVectorD expected = vec({0.5, 0.5}) - 0.05 * g / g.norm();
        const auto trial = firstTrialPoint(cost, start);
        ASSERT_EQ(trial.size(), 2u);
        EXPECT_NEAR(trial[0], expected[0], 1e-12) << c.firstResidual;
        EXPECT_NEAR(trial[1], expected[1], 1e-12) << c.firstResidual;
    }
}

TEST(TrustRegionMinimizer, TakesTheCostFunctionsOwnGradientWhenItHasOne)
{
    // The derivatives give the row (1, 1) while computeGradient reports (0, -2), so the first
    // trial point reveals which source was used.
    struct OwnGradient : FunctionCost<double> {
        OwnGradient()
            : FunctionCost<double>(
                  2, [](const double* p, double* r) { r[0] = p[0] + p[1]; }, [](const double*, double* j) {
                      j[0] = 1;
                      j[1] = 1;
                  })
        {
        }
        bool computeGradient(int norm, double* gradient, const double*, double step) override
        {
            normSeen = norm;
            stepSeen = step;
            gradient[0] = 0;
            gradient[1] = -2;
            return true;
        }
        int normSeen = 0;
        double stepSeen = 0;
    } cost;
    TrustRegionQuasiNewtonMinimizer<double, NormL<2>> minimizer(&cost, 2, 1, nullptr);
    // A value other than the default 1e-5 shows that the setting is passed on, and 0.125 is exact
    // in binary, which allows the exact comparison below.
    minimizer.setStepSize(0.125);
    const std::vector<double> start{1, 1};
    std::vector<double> parameters = start;
    minimizer.minimize(parameters.data(), nullptr, nullptr, 1e-9, 1);
    EXPECT_EQ(cost.normSeen, 2);
    EXPECT_EQ(cost.stepSeen, 0.125);
    EXPECT_EQ(cost.derivativeCalls, 0);
    const auto trial = firstTrialPoint(cost, start);
    ASSERT_EQ(trial.size(), 2u);
    EXPECT_EQ(trial[0], 1);
    // The negative gradient (0, 2) cut to the initial radius 0.05 moves only the second parameter,
    // from 1 to 1.05.
    EXPECT_NEAR(trial[1], 1.05, 1e-15);
}

TEST(TrustRegionMinimizer, DoublesTheDifferenceStepUntilTheParameterChanges)
{
    FunctionCost<float> cost(1, [](const float* p, float* r) { r[0] = p[0]; });
    TrustRegionQuasiNewtonMinimizer<float, NormL<1>> minimizer(&cost, 1, 1, nullptr);
    // Floats near 1e8 are 8 apart, so an increment below 4 is rounded away. Doubling 1e-5 gives
    // about 2.6 after 18 doublings and 5.2 after 19, which rounds to the next float.
    float parameter = 1e8f;
    minimizer.minimize(&parameter, nullptr, nullptr, 0, 0);
    ASSERT_EQ(cost.history.size(), 2u);
    EXPECT_EQ(cost.history[1][0], 1e8f + 8) << "1e-5 doubled past half the spacing of floats at 1e8";

    // A zero step would never grow by doubling.
    minimizer.setStepSize(0);
    // Without clearing, index 1 would still be the probe of the previous run.
    cost.history.clear();
    parameter = 3;
    minimizer.minimize(&parameter, nullptr, nullptr, 0, 0);
    ASSERT_EQ(cost.history.size(), 2u);
    EXPECT_EQ(cost.history[1][0], std::nextafter(3.0f, 4.0f));
}

TEST(TrustRegionMinimizer, StopsAtAZeroCostWithDerivatives)
{
    auto cost = rosenbrockResiduals<double>(true);
    TrustRegionQuasiNewtonMinimizer<double, NormL<2>> minimizer(&cost, 2, 2, nullptr);
    double parameters[2] = {1, 1};
    // The -1 entries cannot be mistaken for a result, so the zeros below prove that the residuals
    // were written despite the immediate stop.
    double finalResiduals[2] = {-1, -1};
    EXPECT_EQ(minimizer.minimize(parameters, nullptr, finalResiduals, 1e-12, 10), 0);
    EXPECT_EQ(cost.derivativeCalls, 0) << "a zero cost has a zero gradient";
    EXPECT_EQ(finalResiduals[0], 0);
    EXPECT_EQ(finalResiduals[1], 0);
}

// Past x = 1.02 the cost is NaN. A trial point there is rejected, the
// radius shrinks and the run still reaches the minimum at 1 instead of
// repeating the same step or poisoning its matrices.
TEST(TrustRegionMinimizer, RecoversFromTrialPointsWithoutACost)
{
    // The constant second residual keeps the norm smooth at the minimum, where the cost is 0.5. An
    // error of 1e-4 in x raises it by about 1e-8, which matches the two tolerances below.
    FunctionCost<double> cost(1, [](const double* p, double* r) {
        r[0] = p[0] > 1.02 ? std::numeric_limits<double>::quiet_NaN() : 1 - p[0];
        r[1] = 0.5;
    });
    TrustRegionQuasiNewtonMinimizer<double, NormL<2>> minimizer(&cost, 1, 2, nullptr);
    minimizer.setTrustRegion(0.3, 1.0);
    double parameter = 0;
    double finalCost = -1;
    minimizer.minimize(&parameter, &finalCost, nullptr, 1e-9, 200);
    EXPECT_NEAR(parameter, 1, 1e-4);
    EXPECT_NEAR(finalCost, 0.5, 1e-8);
}

template <typename T>
class TrustRegionRosenbrock : public ::testing::Test {
};
using FloatTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(TrustRegionRosenbrock, FloatTypes);

// Forward differences limit the accuracy: their truncation error grows
// with the step and, under L2, the Euclidean norm has a kink where all
// residuals vanish. Double runs with differences therefore use a finer step.
TYPED_TEST(TrustRegionRosenbrock, ReachesTheMinimumUnderBothNorms)
{
    using T = TypeParam;
    const bool isFloat = std::is_same_v<T, float>;
    // Floats near 1 are about 1.2e-7 apart, so a step of 1e-8 would not change a float parameter
    // there.
    const T step = isFloat ? T(1e-5) : T(1e-8);
    struct Case {
        int norm;
        bool derivatives;
        T close;
    };
    const Case cases[] = {
        {2, true, isFloat ? T(2e-3) : T(1e-6)},
        {2, false, isFloat ? T(2e-2) : T(1e-5)},
        {1, true, isFloat ? T(2e-3) : T(1e-5)},
        {1, false, isFloat ? T(2e-2) : T(1e-5)},
    };
    for (const auto& c : cases) {
        auto cost = c.norm == 1 ? rosenbrockSquaredResiduals<T>(c.derivatives) : rosenbrockResiduals<T>(c.derivatives);
        // The norm is a template argument, so the two minimizers are unrelated types; the run-time
        // choice goes through the base class and its virtual methods.
        std::unique_ptr<NonlinearMinimizer<T>> minimizer;
        if (c.norm == 1)
            minimizer = std::make_unique<TrustRegionQuasiNewtonMinimizer<T, NormL<1>>>(&cost, 2, 2, nullptr);
        else
            minimizer = std::make_unique<TrustRegionQuasiNewtonMinimizer<T, NormL<2>>>(&cost, 2, 2, nullptr);
        minimizer->setStepSize(step);
        T parameters[2] = {T(-1.2), T(1)};
        T finalCost = -1;
        const int iterations = minimizer->minimize(parameters, &finalCost, nullptr, T(1e-10), 2000);
        EXPECT_NEAR(parameters[0], 1, c.close) << "norm " << c.norm << " derivatives " << c.derivatives;
        // The Rosenbrock valley follows y = x², so near x = 1 an error in x appears doubled in y.
        EXPECT_NEAR(parameters[1], 1, 2 * c.close) << "norm " << c.norm << " derivatives " << c.derivatives;
        // Staying strictly below the limit shows that the run ended by its own stopping tests and
        // was not cut off.
        EXPECT_LT(iterations, 2000);
        // Exact equality is intended: the reported cost must belong to the returned parameters,
        // not to a rejected trial point.
        EXPECT_EQ(finalCost, minimizer->computeCost(parameters, nullptr));
    }
}

} // namespace
