/*
 * Checks the eigenvalue solvers through their results, mostly by measuring how well M v = lambda v
 * holds instead of comparing with stored vectors. Helpers build the inputs and reduce a solution
 * to one relative error. Small matrices with known eigenvalues pin down order, scaling and status
 * codes, while larger ones exercise balancing, the QR iteration and the hemisphere reconstruction.
 */
#include "multiflux/FluxEigenSolvers.h"

#include "multiflux/EngineException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using KELMIRO::multiflux::EngineException;
using KELMIRO::multiflux::Eigensolver;
using KELMIRO::multiflux::FluxMatrix;
using KELMIRO::multiflux::HemisphereEigensolver;

// The first row fixes the column count, so the other rows must be at least as long.
FluxMatrix<double> eigenTestMatrix(const std::vector<std::vector<double>>& rows)
{
    FluxMatrix<double> m(rows.size(), rows.empty() ? 0 : rows[0].size());
    for (std::uint64_t i = 0; i < m.rows(); ++i)
        for (std::uint64_t j = 0; j < m.cols(); ++j)
            m(i, j) = rows[i][j];
    return m;
}

// Largest |M v - lambda v| over the columns, relative to the matrix scale.
double eigenResidual(const FluxMatrix<double>& m, const FluxMatrix<double>& vectors,
                     const std::vector<double>& values)
{
    // Dividing by the largest entry lets one tolerance serve matrices of different magnitude; the
    // matrix needs a non-zero entry.
    double scale = 0.0;
    for (std::uint64_t k = 0; k < m.size(); ++k)
        scale = std::max(scale, std::abs(m[k]));
    double worst = 0.0;
    for (std::uint64_t j = 0; j < m.cols(); ++j)
        for (std::uint64_t i = 0; i < m.rows(); ++i) {
            double mv = 0.0;
            for (std::uint64_t k = 0; k < m.cols(); ++k)
                mv += m(i, k) * vectors(k, j);
            worst = std::max(worst, std::abs(mv - values[j] * vectors(i, j)) / scale);
        }
    return worst;
}

// A layer's transport matrix: isotropic scattering between 2m streams minus
// extinction over the direction cosines, in the two-hemisphere block form.
FluxMatrix<double> transportMatrix(int m, double absorption, double scattering)
{
    const std::uint64_t n = 2 * static_cast<std::uint64_t>(m);
    // Each hemisphere is cut into m equal angular steps, with mu the mean of the two bounding
    // cosines and w the solid angle. The cosine differences telescope, so the weights of one
    // hemisphere add up to 2 pi. For m = 1 the single stream has mu = 0.5 and w = 2 pi.
    std::vector<double> mu(n), w(n);
    for (int k = 0; k < m; ++k) {
        const double top = std::cos(M_PI / 2 * k / m);
        const double bottom = std::cos(M_PI / 2 * (k + 1) / m);
        mu[k] = (top + bottom) / 2;
        mu[m + k] = -mu[k];
        w[k] = w[m + k] = 2 * M_PI * (top - bottom);
    }
    FluxMatrix<double> a(n, n);
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j) {
            // The sign flips for the lower half, and so does mu in the extinction term, which
            // gives the [[A, B], [-B, -A]] form that HemisphereEigensolver relies on.
            const double sign = i < n / 2 ? 1.0 : -1.0;
            a(i, j) = scattering * sign * w[i] / (4 * M_PI * std::abs(mu[j]));
            if (i == j)
                a(i, j) -= (absorption + scattering) / mu[i];
        }
    return a;
}

// An empty text relaxes the message check to the prefix "Eigensolver: Error 7".
struct EigenFailureCase
{
    const char* why;
    FluxMatrix<double> matrix;
    int code;
    std::string text;
};

TEST(FluxEigenSolvers, RefusesMatricesItCannotDiagonalise)
{
    // Balancing isolates the whole zero matrix, so the zero norm is noticed only in back
    // substitution. The rotation fails at en = 1, hence 700 + 1. The last case leaves its text
    // empty because the index depends on where the iteration splits the matrix.
    const std::vector<EigenFailureCase> cases = {
        {"1 x 1 is below the chain's minimum order", eigenTestMatrix({{5}}), 1, "Eigensolver: Error 1"},
        {"a zero matrix has a reduced norm of zero", FluxMatrix<double>(3, 3), 1, "Eigensolver: Error 499"},
        {"rows differ from columns", FluxMatrix<double>(2, 3), 2, "Eigensolver: Matrix not square"},
        {"a rotation has the complex pair +-i", eigenTestMatrix({{0, -1}, {1, 0}}), 1, "Eigensolver: Error 701"},
        {"a complex pair below a real eigenvalue",
         eigenTestMatrix({{1, -2, 0.5}, {2, 1, 0.3}, {0.1, 0.2, 5}}), 1, ""},
    };
    for (const EigenFailureCase& c : cases) {
        try {
            Eigensolver(c.matrix);
            ADD_FAILURE() << c.why << ": no exception";
        } catch (const EngineException& e) {
            EXPECT_EQ(e.Code(), c.code) << c.why;
            // rfind with position 0 can match only at the start, which makes it a prefix test.
            if (!c.text.empty())
                EXPECT_EQ(std::string(e.what()), c.text) << c.why;
            else
                EXPECT_EQ(std::string(e.what()).rfind("Eigensolver: Error 7", 0), 0u) << c.why << ": " << e.what();
        }
    }
}

TEST(FluxEigenSolvers, SymmetricPairHasEigenvectorsScaledToLargestComponentOne)
{
    const std::vector<FluxMatrix<double>> result = Eigensolver(eigenTestMatrix({{2, 1}, {1, 2}}));
    ASSERT_EQ(result.size(), 2u);
    const FluxMatrix<double>& v = result[0];
    const FluxMatrix<double>& lambda = result[1];
    ASSERT_EQ(lambda.rows(), 2u);
    ASSERT_EQ(lambda.cols(), 1u);
    // The order is fixed by the 2 x 2 step: 2 + 0 + 1 goes first, and 2 - 1 / 1 second.
    EXPECT_NEAR(lambda(0, 0), 3.0, 1e-14);
    EXPECT_NEAR(lambda(1, 0), 1.0, 1e-14);
    // (1, 1) for 3 and (1, -1) or (-1, 1) for 1, the largest component exactly 1.
    EXPECT_EQ(std::max(v(0, 0), v(1, 0)), 1.0);
    EXPECT_NEAR(v(0, 0), v(1, 0), 1e-14);
    // The two components tie in size, so either may carry the minus sign after rounding; the
    // checks accept both.
    EXPECT_EQ(std::max(v(0, 1), v(1, 1)), 1.0);
    EXPECT_NEAR(v(0, 1), -v(1, 1), 1e-14);
}

TEST(FluxEigenSolvers, DiagonalMatrixKeepsEigenvaluesInPlaceWithIdentityVectors)
{
    const std::vector<FluxMatrix<double>> result = Eigensolver(eigenTestMatrix({{3, 0}, {0, 1}}));
    // Balancing isolates both positions without an exchange and no QR step runs, so exact
    // comparison works. A component of -0.0 also compares equal to 0.0.
    EXPECT_EQ(result[1](0, 0), 3.0);
    EXPECT_EQ(result[1](1, 0), 1.0);
    EXPECT_EQ(result[0](0, 0), 1.0);
    EXPECT_EQ(result[0](1, 1), 1.0);
    EXPECT_EQ(result[0](0, 1), 0.0);
    EXPECT_EQ(result[0](1, 0), 0.0);
}

TEST(FluxEigenSolvers, GeneralMatricesSatisfyTheEigenEquation)
{
    // Non-symmetric with a real spectrum (similar to diag(1..6) and to the
    // half-size product of a transport matrix), a badly scaled one that
    // exercises balancing, and one with an isolated row and column.
    FluxMatrix<double> similar(6, 6);
    // Upper triangular with 1 to 6 on the diagonal: balancing isolates every eigenvalue, and the
    // check falls on back substitution.
    for (std::uint64_t i = 0; i < 6; ++i)
        for (std::uint64_t j = 0; j < 6; ++j)
            similar(i, j) = (i == j ? i + 1.0 : 0.0) + (j > i ? 0.3 * (i + 2 * j) : 0.0);
    // The (A - B)(A + B) product of HemisphereEigensolver, written out by hand. The += relies on a
    // new FluxMatrix starting at zero.
    const FluxMatrix<double> product = [] {
        const FluxMatrix<double> a = transportMatrix(6, 0.2, 3.0);
        FluxMatrix<double> p(6, 6);
        for (std::uint64_t i = 0; i < 6; ++i)
            for (std::uint64_t j = 0; j < 6; ++j)
                for (std::uint64_t k = 0; k < 6; ++k)
                    p(i, j) += (a(i, k) - a(i, k + 6)) * (a(k, j) + a(k, j + 6));
        return p;
    }();
    // Each mirrored pair of off-diagonal entries multiplies to 1, for example 1e6 and 1e-6, so
    // scaling can bring both close to 1.
    const FluxMatrix<double> badlyScaled =
        eigenTestMatrix({{1, 1e6, 0, 0}, {1e-6, 2, 1e5, 0}, {0, 1e-5, 3, 1e4}, {0, 0, 1e-4, 4}});
    // Row 1 is zero off the diagonal, so balancing moves its eigenvalue 2 to position 2 and must
    // restore the rows afterwards.
    const FluxMatrix<double> isolated = eigenTestMatrix({{4, 1, 2}, {0, 2, 0}, {1, 3, 5}});

    for (const FluxMatrix<double>* m : std::vector<const FluxMatrix<double>*>{&similar, &product, &badlyScaled, &isolated}) {
        const std::vector<FluxMatrix<double>> result = Eigensolver(*m);
        // The order of the eigenvalues does not matter here, as long as value j belongs to column
        // j.
        std::vector<double> values;
        for (std::uint64_t j = 0; j < m->rows(); ++j)
            values.push_back(result[1](j, 0));
        EXPECT_LT(eigenResidual(*m, result[0], values), 1e-12);
        for (std::uint64_t j = 0; j < m->rows(); ++j) {
            double largest = 0.0;
            for (std::uint64_t i = 0; i < m->rows(); ++i)
                largest = std::max(largest, std::abs(result[0](i, j)));
            EXPECT_EQ(largest, 1.0);
        }
    }
}

TEST(FluxEigenSolvers, HemisphereSolverPairsPositiveAndNegativeEigenvalues)
{
    // B = 0, A = [[2, 0.5], [0.5, 2]]: A A has 6.25 and 2.25.
    const FluxMatrix<double> m =
        eigenTestMatrix({{2, 0.5, 0, 0}, {0.5, 2, 0, 0}, {0, 0, -2, -0.5}, {0, 0, -0.5, -2}});
    // The square roots 2.5 and 1.5 come first, then their negatives in the same order.
    const std::vector<FluxMatrix<double>> result = HemisphereEigensolver(m);
    const FluxMatrix<double>& l = result[1];
    ASSERT_EQ(l.rows(), 4u);
    ASSERT_EQ(l.cols(), 4u);
    EXPECT_NEAR(l(0, 0), 2.5, 1e-14);
    EXPECT_NEAR(l(1, 1), 1.5, 1e-14);
    EXPECT_NEAR(l(2, 2), -2.5, 1e-14);
    EXPECT_NEAR(l(3, 3), -1.5, 1e-14);
    EXPECT_EQ(l(0, 1), 0.0);

    const FluxMatrix<double> transport = transportMatrix(5, 0.1, 2.0);
    const std::vector<FluxMatrix<double>> modes = HemisphereEigensolver(transport);
    std::vector<double> values;
    for (std::uint64_t j = 0; j < 10; ++j)
        values.push_back(modes[1](j, j));
    EXPECT_LT(eigenResidual(transport, modes[0], values), 1e-12);
    for (std::uint64_t j = 0; j < 5; ++j) {
        EXPECT_GT(values[j], 0.0);
        // Exact equality holds because the solver writes both values from the same k.
        EXPECT_EQ(values[j + 5], -values[j]);
    }
}

TEST(FluxEigenSolvers, HemisphereSolverTakesUncoupledShortcutOnlyWhenAllOffDiagonalsVanish)
{
    // The small entries lie under the 1e-10 limit. The shortcut returns the input as its second
    // matrix, so they are expected back unchanged, not as zeros.
    FluxMatrix<double> diagonal = eigenTestMatrix({{3, 1e-12, 1e-11, 0}, {0, 2, 0, 0}, {0, 0, -3, 0}, {0, 0, 0, -2}});
    const std::vector<FluxMatrix<double>> shortcut = HemisphereEigensolver(diagonal);
    for (std::uint64_t i = 0; i < 4; ++i)
        for (std::uint64_t j = 0; j < 4; ++j) {
            EXPECT_EQ(shortcut[0](i, j), i == j ? 1.0 : 0.0);
            EXPECT_EQ(shortcut[1](i, j), diagonal(i, j));
        }

    // Only (0, 1) and (0, m) tiny: the rest of the coupling still counts.
    const FluxMatrix<double> coupled = [] {
        FluxMatrix<double> t = transportMatrix(3, 0.5, 2.0);
        // Each change in the top half has its negated partner below, (0, 1) with (3, 4) and (0, 3)
        // with (3, 0), which preserves the block form.
        t(0, 1) = 1e-12;
        t(0, 3) = 1e-12;
        t(3, 4) = -1e-12;
        t(3, 0) = -1e-12;
        return t;
    }();
    const std::vector<FluxMatrix<double>> modes = HemisphereEigensolver(coupled);
    std::vector<double> values;
    for (std::uint64_t j = 0; j < 6; ++j)
        values.push_back(modes[1](j, j));
    EXPECT_LT(eigenResidual(coupled, modes[0], values), 1e-12);
    // The identity has a zero here, so a non-zero entry shows that the shortcut was not taken.
    EXPECT_NE(modes[0](1, 0), 0.0);
}

// Half of order 2 is a 1 x 1 product, which Eigensolver refuses with status 1; the exception
// reaches the caller unchanged.
TEST(FluxEigenSolvers, HemisphereSolverOfOrderTwoReachesTheOneByOneRefusal)
{
    try {
        HemisphereEigensolver(eigenTestMatrix({{-2, 0.5}, {-0.5, 2}}));
        FAIL() << "no exception";
    } catch (const EngineException& e) {
        EXPECT_EQ(e.Code(), 1);
        EXPECT_STREQ(e.what(), "Eigensolver: Error 1");
    }
}

} // namespace
