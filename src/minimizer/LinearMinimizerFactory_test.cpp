/*
 * Checks which solver the factory builds for each kind of request and when it builds none. The
 * choice is tested by the dynamic type of the returned object, not by its results. A second test
 * feeds the same system to two solvers of one kind, row by row and in bulk, and demands identical
 * outcomes, refusals included. The last tests cover the two ways a request fails: a null pointer
 * and std::bad_alloc.
 */
#include "minimizer/LinearMinimizerFactory.h"

#include "minimizer/GenericLinearMinimizer.h"
#include "minimizer/NonNegativeLeastSquaresMinimizer.h"
#include "minimizer/UnconstrainedLinearL2Minimizer.h"
#include "minimizer/UnconstrainedLinearL2MinimizerFewParameters.h"
#include "minimizer/testing/LinearSystemTesting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <typeindex>
#include <vector>

namespace {

using namespace KELMIRO::minimizer;

TEST(LinearMinimizerFactory, PicksTheKindByNormConstraintAndParameterCount)
{
    // type_index wraps a type_info in a copyable, comparable value, so the expected type can sit
    // in a table.
    struct Case { int norm; bool nonNegative; int parameters; std::type_index expected; const char* why; };
    const Case cases[] = {
        {1, false, 3, typeid(GenericLinearMinimizer<float, NormL<1>>), "L1"},
        {1, true, 7, typeid(GenericLinearMinimizer<float, NormL<1>>), "non-negative L1"},
        {2, true, 2, typeid(NonNegativeLeastSquaresMinimizer<float>), "non-negative, few parameters"},
        {2, true, 9, typeid(NonNegativeLeastSquaresMinimizer<float>), "non-negative, many parameters"},
        {2, false, 1, typeid(UnconstrainedLinearL2MinimizerFewParameters<float, 1>), "one parameter"},
        {2, false, 2, typeid(UnconstrainedLinearL2MinimizerFewParameters<float, 2>), "two parameters"},
        {2, false, 3, typeid(UnconstrainedLinearL2MinimizerFewParameters<float, 3>), "three parameters"},
        {2, false, 4, typeid(UnconstrainedLinearL2MinimizerFewParameters<float, 4>), "four parameters"},
        {2, false, 5, typeid(UnconstrainedLinearL2Minimizer<float>), "five parameters"},
    };
    for (const auto& c : cases) {
        const auto minimizer = createLinearMinimizer(c.norm, 20, c.parameters, c.nonNegative, false);
        ASSERT_NE(minimizer, nullptr) << c.why;
        // typeid gives the dynamic type here because the interface has virtual functions; on the
        // smart pointer itself it would name just the pointer's type.
        const auto& object = *minimizer;
        EXPECT_EQ(std::type_index(typeid(object)), c.expected) << c.why;
    }
}

TEST(LinearMinimizerFactory, EquationsAddedInOneCallAreThoseAddedOneByOne)
{
    // Twelve equations for room for ten: kinds that keep their equations
    // refuse the last two, after keeping those that fit.
    struct Case { int norm; bool nonNegative; int parameters; const char* why; };
    const Case cases[] = {
        {1, false, 3, "L1"},
        {2, true, 2, "non-negative, few parameters"},
        {2, true, 6, "non-negative, six parameters"},
        {2, false, 3, "three parameters"},
        {2, false, 6, "six parameters"},
    };
    for (const auto& c : cases) {
        const auto system = KELMIRO::minimizer::testing::makeLinearSystem(
            12, c.parameters, KELMIRO::minimizer::testing::randomVector(c.parameters, 4), 9);
        const auto single = createLinearMinimizer(c.norm, 10, c.parameters, c.nonNegative, true);
        // The condition estimate is switched on so that the two return values can be compared too,
        // not just the solutions.
        const auto bulk = createLinearMinimizer(c.norm, 10, c.parameters, c.nonNegative, true);
        int refused = 0;
        for (Eigen::Index i = 0; i < system.a.rows(); ++i) {
            try {
                // Both ways of adding read the matrix memory directly, so its rows must lie one
                // after the other.
                single->addEquation(system.a.row(i).data(), system.b(i));
            } catch (const std::runtime_error&) {
                ++refused;
            }
        }
        bool bulkRefused = false;
        try {
            bulk->addEquations(system.a.data(), system.b.data(), 12);
        } catch (const std::runtime_error&) {
            bulkRefused = true;
        }
        // The single calls count their refusals while the bulk call can throw just once, so the
        // test compares whether there was any refusal.
        EXPECT_EQ(bulkRefused, refused > 0) << c.why;
        std::vector<float> expected(c.parameters), x(c.parameters);
        // Exact comparison is meant: the same equations in the same order must give the same
        // floats. Both vectors are filled by this line, before they are compared below.
        EXPECT_EQ(bulk->minimize(x.data()), single->minimize(expected.data())) << c.why;
        EXPECT_EQ(x, expected) << c.why;
    }
}

TEST(LinearMinimizerFactory, ReturnsNullForAnUnknownNorm)
{
    for (int norm : {0, 3, -1})
        EXPECT_EQ(createLinearMinimizer(norm, 10, 3, false, false), nullptr) << norm;
}

TEST(LinearMinimizerFactory, RefusesStoresWhoseSizeOverflows)
{
    // About 4.6e18 rows, which fits the type by itself. Times 3, the smallest parameter count used
    // below, it is about 1.4e19 and passes the signed 64-bit limit of about 9.2e18.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 2;
    EXPECT_THROW(createLinearMinimizer(2, huge, 5, false, false), std::bad_alloc);
    // With three parameters the inner solver ignores the equation count, so the refusal has to
    // come from the solver's own equation store.
    EXPECT_THROW(createLinearMinimizer(2, huge, 3, true, false), std::bad_alloc);
    EXPECT_THROW(createLinearMinimizer(1, huge, 8, false, false), std::bad_alloc);
}

} // namespace
