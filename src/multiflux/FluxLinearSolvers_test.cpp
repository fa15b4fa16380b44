/*
 * Runs both eliminations on raw row-major arrays and then SolveFluxSystem on matrices. The tests
 * fix the solutions, the two pivot thresholds, the choice among equal pivots, the state after an
 * early stop, and the printed line with its NaN column for a singular system.
 */
#include "multiflux/FluxLinearSolvers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using KELMIRO::multiflux::FluxElimination;
using KELMIRO::multiflux::FluxMatrix;
using KELMIRO::multiflux::simeqsolver;
using KELMIRO::multiflux::simq_ZEK;
using KELMIRO::multiflux::SolveFluxSystem;

// One system with the status expected from each routine; solution stays empty where both report a
// singular matrix.
struct EliminationCase
{
    const char* why;
    std::vector<double> matrix; // row-major
    std::vector<double> rhs;
    int simeqStatus;
    int zekStatus;
    std::vector<double> solution; // of the routines that succeed
};

TEST(FluxLinearSolvers, EliminationsSolveOrStopAtTheirPivotThreshold)
{
    // The expected values can be checked by hand: in the last case 1 + 4 + 9 = 14, 4 + 10 + 18 =
    // 32 and 7 + 16 + 30 = 53.
    const std::vector<EliminationCase> cases = {
        {"one unknown", {2}, {4}, 0, 0, {2}},
        {"first column pivots on the lower row", {0, 1, 1, 0}, {3, 5}, 0, 0, {5, 3}},
        {"a 1e-100 pivot is singular only for the 1e-32 threshold", {1e-100, 0, 0, 1}, {1e-100, 7}, 1, 0, {1, 7}},
        {"a zero column is singular for both", {0, 1, 0, 1}, {1, 2}, 1, 1, {}},
        {"three unknowns with interchanges", {1, 2, 3, 4, 5, 6, 7, 8, 10}, {14, 32, 53}, 0, 0, {1, 2, 3}},
    };
    for (const EliminationCase& c : cases) {
        for (const bool zek : {false, true}) {
            // Each routine needs fresh copies, because elimination overwrites both arrays.
            std::vector<double> matrix = c.matrix;
            std::vector<double> rhs = c.rhs;
            const int n = static_cast<int>(rhs.size());
            const int status = zek ? simq_ZEK(matrix.data(), rhs.data(), n) : simeqsolver(matrix.data(), rhs.data(), n);
            EXPECT_EQ(status, zek ? c.zekStatus : c.simeqStatus) << c.why << (zek ? " (simq_ZEK)" : " (simeqsolver)");
            // After a failure rhs holds no solution to compare.
            if (status != 0)
                continue;
            for (int k = 0; k < n; ++k)
                EXPECT_NEAR(rhs[k], c.solution[k], 1e-12) << c.why;
        }
    }
}

TEST(FluxLinearSolvers, SingularFirstColumnStopsBeforeChangingAnything)
{
    std::vector<double> matrix = {0, 2, 0, 3};
    std::vector<double> rhs = {1, 2};
    // Column 0 offers no pivot, so the routine returns before it swaps or scales a row.
    EXPECT_EQ(simeqsolver(matrix.data(), rhs.data(), 2), 1);
    EXPECT_EQ(matrix, (std::vector<double>{0, 2, 0, 3}));
    EXPECT_EQ(rhs, (std::vector<double>{1, 2}));
}

TEST(FluxLinearSolvers, EqualPivotCandidatesKeepTheUpperRow)
{
    // Rows (-1, 2) and (1, 3): the upper row stays the pivot, so its scaled
    // remainder -2 is left in place of the lower row's 3.
    std::vector<double> matrix = {-1, 2, 1, 3};
    std::vector<double> rhs = {3, 7};
    ASSERT_EQ(simeqsolver(matrix.data(), rhs.data(), 2), 0);
    // Dividing the upper row by -1 gives -2 and right-hand side -3. The lower row becomes 5 and
    // 10, so the second unknown is 2 and the first is -3 + 2 * 2 = 1.
    EXPECT_EQ(matrix[1], -2.0);
    EXPECT_NEAR(rhs[0], 1.0, 1e-15);
    EXPECT_NEAR(rhs[1], 2.0, 1e-15);
}

TEST(FluxLinearSolvers, SolveProtocolPrintsItsLineAndYieldsNaNForASingularSystem)
{
    // Elements not set stay zero, so the first column is zero and fails both thresholds.
    FluxMatrix<double> singular(2, 2);
    singular(0, 1) = 1.0;
    singular(1, 1) = 2.0;
    FluxMatrix<double> rhs(2, 1);
    rhs(0, 0) = 1.0;

    for (const auto& [elimination, line] :
         {std::pair{FluxElimination::simeqsolver, "*****Singular matrix in simeqsolver*****\n"},
          std::pair{FluxElimination::simq_ZEK, "*****Singular matrix in simq_ZEK*****\n"}}) {
        testing::internal::CaptureStdout();
        const FluxMatrix<double> x = SolveFluxSystem(singular, rhs, elimination);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
        ASSERT_EQ(x.rows(), 2u);
        EXPECT_TRUE(std::isnan(x(0, 0)));
        EXPECT_TRUE(std::isnan(x(1, 0)));
    }

    // Column-major system in, solution column out, nothing printed.
    FluxMatrix<double> swap(2, 2);
    // The rows read x1 = 3 and x0 = 5. The pivots are 1, so no rounding occurs and the results
    // compare exactly.
    swap(0, 1) = 1.0;
    swap(1, 0) = 1.0;
    rhs(0, 0) = 3.0;
    rhs(1, 0) = 5.0;
    testing::internal::CaptureStdout();
    const FluxMatrix<double> x = SolveFluxSystem(swap, rhs, FluxElimination::simeqsolver);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(x(0, 0), 5.0);
    EXPECT_EQ(x(1, 0), 3.0);
}

} // namespace
