#pragma once

#include "multiflux/FluxMatrix.h"

namespace KELMIRO::multiflux {

// Gauss-Jordan elimination with partial pivoting on a row-major n x n
// matrix (overwritten); rhs receives the solution. Returns 0, or 1 as soon
// as a pivot's magnitude is below 1e-32; the arrays then stay as far as
// they were reduced.
int simeqsolver(double* matrix, double* rhs, int n);

// The same elimination with the pivot threshold 1e-128, for the larger
// systems whose exponentially scaled rows legitimately hold tiny pivots.
int simq_ZEK(double* matrix, double* rhs, int n);

enum class FluxElimination { simeqsolver, simq_ZEK };

// Solves system * x = rhs (n x n, n x 1) with the chosen elimination. A
// singular system prints its line on standard output and yields a column
// of NaN, so that no meaningless number reaches a caller.
FluxMatrix<double> SolveFluxSystem(const FluxMatrix<double>& system, const FluxMatrix<double>& rhs,
                                   FluxElimination elimination);

} // namespace KELMIRO::multiflux
