/*
 * Checks what minimizers may rely on in a cost function: how the single-block and multi-block base
 * classes route residual requests, what the defaults do when there are no derivatives, and how
 * residuals turn into costs. The cost functions are lambdas wrapped in test helpers, one of which
 * counts its evaluations. The last test goes through the factory and compares the costs of several
 * minimizer kinds with hand-computed norms.
 */
#include "minimizer/CostFunction.h"
#include "minimizer/NonlinearMinimizerFactory.h"
#include "minimizer/testing/NonlinearTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

using namespace KELMIRO::minimizer;
using KELMIRO::minimizer::testing::BlockFunctionCost;
using KELMIRO::minimizer::testing::FunctionCost;

TEST(CostFunction, SimpleCostFunctionIsOneBlockWhateverTheArguments)
{
    // The lambda ignores its parameters, so the residuals are defined here without a setParameters
    // call first.
    FunctionCost<float> cost(1, [](const float*, float* r) {
        r[0] = 1;
        r[1] = 2;
    });
    EXPECT_TRUE(cost.isSingleBlock());
    EXPECT_EQ(cost.getNumBlocks(), 1);

    std::vector<float> residuals(2, 0);
    // Neither block 7 nor the block length 5 below fits this function; both calls must still end
    // in evaluate() and write its two values, hence the count of 2.
    cost.getBlockResiduals(7, residuals.data());
    EXPECT_EQ(residuals, (std::vector<float>{1, 2}));
    residuals.assign(2, 0);
    cost.getAllResiduals(residuals.data(), 5);
    EXPECT_EQ(residuals, (std::vector<float>{1, 2}));
    EXPECT_EQ(cost.evaluations, 2);
}

TEST(CostFunction, MultiBlockCostFunctionLaysBlocksOutContiguously)
{
    // Each value encodes its place: with blocks of 3, entry 2 * 3 + 1 = 7 holds 21 and the last
    // entry, 11, holds 32.
    BlockFunctionCost<float> cost(1, 4, [](const float*, std::int64_t block, float* r) {
        for (int l = 0; l < 3; ++l)
            r[l] = static_cast<float>(10 * block + l);
    });
    EXPECT_FALSE(cost.isSingleBlock());
    std::vector<float> residuals(12, -1);
    cost.getAllResiduals(residuals.data(), 3);
    EXPECT_EQ(std::vector<float>(residuals.begin() + 6, residuals.begin() + 9), (std::vector<float>{20, 21, 22}));
    EXPECT_EQ(residuals[11], 32);

    // With no blocks the copy loop runs zero times; -1 is a value no block writes, so a stray
    // write would show.
    cost.blocks = 0;
    residuals.assign(12, -1);
    cost.getAllResiduals(residuals.data(), 3);
    EXPECT_EQ(residuals, std::vector<float>(12, -1)) << "no blocks, nothing written";
}

TEST(CostFunction, DerivativesAreOptional)
{
    FunctionCost<double> cost(2, [](const double*, double* r) { r[0] = 0; });
    EXPECT_FALSE(cost.hasDerivatives());

    // Called through the interface, as a minimizer would. A result of false tells the caller to
    // assemble the gradient itself, so the 7s must survive.
    NonlinearCostFunction<double>& plain = cost;
    std::vector<double> gradient{7, 7};
    const double parameters[2] = {0, 0};
    EXPECT_FALSE(plain.computeGradient(2, gradient.data(), parameters, 1e-5));
    EXPECT_EQ(gradient, (std::vector<double>{7, 7})) << "nothing written";

    // FunctionCost overrides getBlockDerivatives; the interface default is
    // what a cost function without derivatives keeps.
    struct NoDerivatives : SimpleNonlinearCostFunction<double> {
        void setParameters(const double*) override {}
        void evaluate(double* r) const override { r[0] = 0; }
    } none;
    double jacobian[2];
    try {
        none.getBlockDerivatives(0, jacobian, parameters, 1e-5);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Derivatives not implemented for this cost function");
    }
}

// Costs are the plain L1 sum and the Euclidean norm (not its square); the
// normalized forms are the mean and the root mean square.
TEST(CostFunction, MinimizersReportTheNormsOfTheResiduals)
{
    struct Case {
        int norm;
        int kind;
        std::vector<double> residuals;
        double cost;
        double normalized;
    };
    // For 3, 4 the Euclidean norm is sqrt(9 + 16) = 5; for 3, -4 the absolute values sum to 7 with
    // mean 3.5. The rows of kind 3 have a single residual, for which all four measures equal its
    // absolute value, 2.
    const Case cases[] = {
        {2, 1, {3, 4}, 5, 5 / std::sqrt(2.0)},
        {2, 2, {3, 4}, 5, 5 / std::sqrt(2.0)},
        {1, 1, {3, -4}, 7, 3.5},
        {1, 2, {3, -4}, 7, 3.5},
        {1, 3, {-2}, 2, 2},
        {2, 3, {-2}, 2, 2},
    };
    for (const auto& c : cases) {
        const auto size = static_cast<int>(c.residuals.size());
        // The minimizer works on a raw pointer to this object, so it is declared first and
        // destroyed last in each pass.
        FunctionCost<double> cost(1, [&](const double*, double* r) { std::copy(c.residuals.begin(), c.residuals.end(), r); });
        auto minimizer = createNonlinearMinimizer<double>(c.norm, &cost, 1, size, nullptr, c.kind);
        // ASSERT rather than EXPECT, because the lines below dereference the pointer.
        ASSERT_TRUE(minimizer);
        const double parameter = 0;
        std::vector<double> residuals(c.residuals.size());
        EXPECT_DOUBLE_EQ(minimizer->computeCost(&parameter, residuals.data()), c.cost) << c.norm << "/" << c.kind;
        EXPECT_EQ(residuals, c.residuals);
        EXPECT_DOUBLE_EQ(minimizer->computeNormalizedCost(&parameter, nullptr), c.normalized) << c.norm << "/" << c.kind;
    }
}

} // namespace
