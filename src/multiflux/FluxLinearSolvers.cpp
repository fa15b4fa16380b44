/*
 * Solves dense linear systems by Gauss-Jordan elimination. SolveFluxSystem copies the system and
 * right-hand side into working arrays, runs one of two thin wrappers and copies the solution back,
 * so its inputs stay unchanged. Both wrappers share one elimination and differ only in the pivot
 * threshold.
 */
#include "multiflux/FluxLinearSolvers.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace KELMIRO::multiflux {

namespace flux_elimination {

int eliminate(double* matrix, double* rhs, int n, double threshold)
{
    const auto at = [matrix, n](int r, int c) -> double& {
        return matrix[static_cast<std::size_t>(r) * n + c];
    };
    for (int c = 0; c < n; ++c) {
        double pivot = at(c, c);
        int pivotRow = c;
        for (int r = c + 1; r < n; ++r) {
            if (std::abs(pivot) < std::abs(at(r, c))) {
                pivot = at(r, c);
                pivotRow = r;
            }
        }
        // Tested before the interchange, so a failing column is left as the earlier steps made it.
        // The limit is absolute, not relative to the size of the elements.
        if (std::abs(pivot) < threshold)
            return 1;
        // Columns left of c are not read again, so the swap skips them; the finished matrix is not
        // an identity matrix.
        if (pivotRow != c) {
            for (int k = c; k < n; ++k)
                std::swap(at(c, k), at(pivotRow, k));
            std::swap(rhs[c], rhs[pivotRow]);
        }
        const double inverse = 1.0 / pivot;
        for (int k = c + 1; k < n; ++k)
            at(c, k) *= inverse;
        rhs[c] *= inverse;
        // Rows above c are cleared too, which makes back substitution unnecessary.
        for (int j = 0; j < n; ++j) {
            if (j == c)
                continue;
            const double f = at(j, c);
            for (int k = c + 1; k < n; ++k)
                at(j, k) -= at(c, k) * f;
            rhs[j] -= f * rhs[c];
        }
    }
    return 0;
}

} // namespace flux_elimination

int simeqsolver(double* matrix, double* rhs, int n)
{
    return flux_elimination::eliminate(matrix, rhs, n, 1e-32);
}

int simq_ZEK(double* matrix, double* rhs, int n)
{
    return flux_elimination::eliminate(matrix, rhs, n, 1e-128);
}

FluxMatrix<double> SolveFluxSystem(const FluxMatrix<double>& system, const FluxMatrix<double>& rhs,
                                   FluxElimination elimination)
{
    const std::size_t n = system.rows();
    std::vector<double> matrix(n * n);
    // Access by (r, c) yields the row-major order the eliminations expect, however FluxMatrix
    // stores its elements.
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
            matrix[r * n + c] = system(r, c);
    std::vector<double> values(n);
    for (std::size_t r = 0; r < n; ++r)
        values[r] = rhs(r, 0);

    const bool useZek = elimination == FluxElimination::simq_ZEK;
    const int status = useZek ? simq_ZEK(matrix.data(), values.data(), static_cast<int>(n))
                              : simeqsolver(matrix.data(), values.data(), static_cast<int>(n));
    FluxMatrix<double> solution(n, 1);
    if (status != 0) {
        std::printf("%s", useZek ? "*****Singular matrix in simq_ZEK*****\n" : "*****Singular matrix in simeqsolver*****\n");
        solution.Fill(std::numeric_limits<double>::quiet_NaN());
        return solution;
    }
    for (std::size_t r = 0; r < n; ++r)
        solution(r, 0) = values[r];
    return solution;
}

} // namespace KELMIRO::multiflux
