#include "minimizer/NonlinearMinimizerFactory.h"

#include "minimizer/DownhillSimplexMinimizer.h"
#include "minimizer/LevenbergMarquardtMinimizer.h"
#include "minimizer/TrustRegionMinimizer.h"
#include "minimizer/testing/NonlinearTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using namespace KELMIRO::minimizer;
using KELMIRO::minimizer::testing::BlockFunctionCost;
using KELMIRO::minimizer::testing::FunctionCost;
using KELMIRO::minimizer::testing::rosenbrockResiduals;

enum class Made { LevenbergMarquardt, TrustRegion, DownhillSimplex, Nothing };

template <typename T>
Made whatWasMade(const NonlinearMinimizer<T>* minimizer)
{
    if (!minimizer)
        return Made::Nothing;
    if (dynamic_cast<const NonlinearMinimizerLevenbergMarquardt<T, NormL<1>>*>(minimizer)
        || dynamic_cast<const NonlinearMinimizerLevenbergMarquardt<T, NormL<2>>*>(minimizer))
        return Made::LevenbergMarquardt;
    if (dynamic_cast<const TrustRegionQuasiNewtonMinimizer<T, NormL<1>>*>(minimizer)
        || dynamic_cast<const TrustRegionQuasiNewtonMinimizer<T, NormL<2>>*>(minimizer))
        return Made::TrustRegion;
    if (dynamic_cast<const DownhillSimplex<T>*>(minimizer))
        return Made::DownhillSimplex;
    return Made::Nothing;
}

TEST(NonlinearMinimizerFactory, ChoosesTheMethodByNormKindAndCostFunction)
{
    auto single = [](const float*, float* r) { std::fill(r, r + 100, 1.0f); };
    FunctionCost<float> singleBlock(5, single);
    BlockFunctionCost<float> multiBlock(5, 10, [](const float*, std::int64_t, float* r) { std::fill(r, r + 100, 1.0f); });
    struct Case {
        int norm;
        bool multi;
        int residualsPerBlock;
        int kind;
        Made expected;
        const char* why;
    };
    const Case cases[] = {
        {2, false, 3, 0, Made::TrustRegion, "automatic, single block with fewer residuals than parameters"},
        {2, true, 3, 0, Made::LevenbergMarquardt, "automatic, several blocks"},
        {2, false, 5, 0, Made::LevenbergMarquardt, "automatic, as many residuals as parameters"},
        {1, false, 100, 0, Made::TrustRegion, "automatic, L1"},
        {1, true, 100, 0, Made::TrustRegion, "automatic, L1, several blocks"},
        {1, false, 100, 1, Made::LevenbergMarquardt, "requested"},
        {2, true, 3, 2, Made::TrustRegion, "requested"},
        {1, false, 1, 3, Made::DownhillSimplex, "requested"},
        {3, false, 5, 0, Made::Nothing, "unknown norm"},
        {2, false, 5, 4, Made::Nothing, "unknown kind"},
        {2, false, 5, -1, Made::Nothing, "unknown kind"},
    };
    for (const auto& c : cases) {
        NonlinearCostFunction<float>* cost = c.multi ? static_cast<NonlinearCostFunction<float>*>(&multiBlock) : &singleBlock;
        const auto minimizer = createNonlinearMinimizer(c.norm, cost, 5, c.residualsPerBlock, nullptr, c.kind);
        EXPECT_EQ(whatWasMade(minimizer.get()), c.expected) << c.why;
    }

    // The L1 Levenberg-Marquardt form never uses derivatives.
    auto withDerivatives = rosenbrockResiduals<double>(true);
    const auto l1 = createNonlinearMinimizer(1, &withDerivatives, 2, 2, nullptr, 1);
    double parameters[2] = {-1.2, 1};
    l1->minimize(parameters, nullptr, nullptr, 1e-10, 5);
    EXPECT_EQ(withDerivatives.derivativeCalls, 0);
    const auto l2 = createNonlinearMinimizer(2, &withDerivatives, 2, 2, nullptr, 1);
    l2->minimize(parameters, nullptr, nullptr, 1e-10, 5);
    EXPECT_GT(withDerivatives.derivativeCalls, 0);
}

TEST(NonlinearMinimizerFactory, RefusesCostFunctionsTheMethodCannotTake)
{
    auto anyResiduals = [](const double*, double* r) { std::fill(r, r + 5, 1.0); };
    FunctionCost<double> singleBlock(5, anyResiduals);
    BlockFunctionCost<double> multiBlock(5, 3, [](const double*, std::int64_t, double* r) { r[0] = 1; });
    struct Case {
        NonlinearCostFunction<double>* cost;
        int residualsPerBlock;
        int kind;
        const char* message;
    };
    const Case cases[] = {
        {&singleBlock, 3, 1, "Levenberg Marquardt minimizer requires at least as many residuals as parameters"},
        {&multiBlock, 1, 3, "Downhill simplex minimizer expects a simple cost function with a single residual"},
        {&singleBlock, 2, 3, "Downhill simplex minimizer expects a simple cost function with a single residual"},
    };
    for (const auto& c : cases) {
        try {
            createNonlinearMinimizer(2, c.cost, 5, c.residualsPerBlock, nullptr, c.kind);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_NO_THROW(createNonlinearMinimizer(2, &singleBlock, 5, 5, nullptr, 1));
    EXPECT_NO_THROW(createNonlinearMinimizer(2, &multiBlock, 5, 1, nullptr, 1))
        << "several blocks pass the construction check";
}

TEST(NonlinearMinimizerFactory, StartsEveryMinimizerWithItsDefaults)
{
    FunctionCost<double> cost(2, [](const double* p, double* r) { r[0] = p[0]; });
    FunctionCost<double> square(2, [](const double* p, double* r) {
        r[0] = p[0];
        r[1] = p[1];
    });
    EXPECT_EQ(createNonlinearMinimizer(1, &square, 2, 2, nullptr, 1)->targetCost, 0);
    EXPECT_EQ(createNonlinearMinimizer(1, &square, 2, 2, nullptr, 2)->targetCost, 0);
    EXPECT_EQ(createNonlinearMinimizer(1, &cost, 2, 1, nullptr, 3)->targetCost, 0);

    const auto trustRegion = createNonlinearMinimizer(2, &cost, 2, 1, nullptr, 2);
    const auto& tr = dynamic_cast<const TrustRegionQuasiNewtonMinimizer<double, NormL<2>>&>(*trustRegion);
    EXPECT_EQ(tr.stepSize(), 1e-5);
    EXPECT_EQ(tr.initialTrustRadius(), 0.05);
    EXPECT_EQ(tr.maxTrustRadius(), 1.0);

    const auto simplex = createNonlinearMinimizer(2, &cost, 2, 1, nullptr, 3);
    EXPECT_EQ(dynamic_cast<const DownhillSimplex<double>&>(*simplex).initialSimplexStep(), 0.1);

    const auto lm = createNonlinearMinimizer(2, &square, 2, 2, nullptr, 1);
    const auto& levenbergMarquardt = dynamic_cast<const NonlinearMinimizerLevenbergMarquardt<double, NormL<2>>&>(*lm);
    const auto settings = levenbergMarquardt.solverSettings(0, 1);
    EXPECT_EQ(settings.xtol, std::sqrt(std::numeric_limits<double>::epsilon())) << "no tolerance overrides";
    EXPECT_EQ(settings.gtol, 0);
    const auto& functor = dynamic_cast<const LevenbergMarquardtCostFunctorWithNumericalDiff<double, NormL<2>>&>(
        levenbergMarquardt.costFunctor());
    EXPECT_EQ(functor.relativeStep(), std::sqrt(std::numeric_limits<double>::epsilon())) << "step 0";
}

} // namespace
