#pragma once

#include "multiflux/FluxMatrix.h"

#include <vector>

namespace KELMIRO::multiflux {

// All eigenvalues and eigenvectors of a real square matrix with a real
// spectrum: [V (n x n), lambda (n x 1)], column j of V the eigenvector of
// lambda(j, 0), scaled so that its largest component is exactly 1. The
// eigenvalues stay where balancing or the QR iteration isolated them.
// Throws EngineException code 2 for a non-square matrix and code 1
// ("Eigensolver: Error <status>") for every non-zero status of
// EigenRoutine, a complex eigenvalue pair included.
std::vector<FluxMatrix<double>> Eigensolver(const FluxMatrix<double>& m);

// The routine chain behind Eigensolver (balancing, elimination to Hessenberg
// form, shifted double-step QR, back substitution, back transformation and
// normalisation). h and v are n x n row-major arrays; h is overwritten, v
// receives the eigenvectors as columns, lambda the n eigenvalues, counts
// the QR iteration count of each eigenvalue.
//
// Status: 0 success; 1 n < 2; 400 + e the QR iteration did not isolate
// eigenvalue e within 30 iterations; 499 the reduced matrix has norm zero;
// 700 + e eigenvalues e - 1 and e form a complex pair.
int EigenRoutine(int n, double* h, double* v, double* lambda, int* counts);

// Diagonalises the 2m x 2m coupling matrix [[A, B], [-B, -A]] of two
// hemispheres through the half-size product (A - B)(A + B): [X, L], column j
// of X the eigenvector of L(j, j); the eigenvalues come as +k_0 .. +k_(m-1)
// followed by -k_0 .. -k_(m-1). A matrix whose off-diagonal elements are all
// within 1e-10 of zero is already diagonal: [identity, copy of M].
std::vector<FluxMatrix<double>> HemisphereEigensolver(const FluxMatrix<double>& m);

} // namespace KELMIRO::multiflux
