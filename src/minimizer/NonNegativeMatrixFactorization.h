#pragma once

#include <vector>

namespace KELMIRO {

// Receives the fraction of the work done and the caller's context pointer.
using NmfProgressCallback = void (*)(double fraction, void* context);

// Called after every iteration with the iteration number and the current
// factors.
using NmfIterationCallback = void (*)(int iteration, const float* W, const float* H, int n, int m, int k);

// Approximates the non-negative n × m matrix V by W·H (W n × k, H k × m, both
// non-negative) by multiplicative updates, optionally weighting each entry of
// V. All matrices are row-major and owned by the caller.
//
// W and H hold positive starting values on entry and the factors on return,
// every column of W summing to 1. A is an n × m work matrix that holds W·H on
// return. weights (n × m) may be null; V is only read.
//
// The error is checked every 100 iterations (t = 0, 100, ...); the run stops
// at a check after iteration minIterations when the error rose or fell by
// less than 0.001, or after maxIterations iterations (0: no limit). Progress
// goes to `progress` (may be null) at the start, every 20 iterations and
// at the end; the histories (may be null) receive the elapsed iteration time
// in seconds and the error at the start and at every check. Returns the last
// error computed.
float nonNegativeMatrixFactorization(const float* V, const float* weights, int n, int m, float* W, float* H, int k,
                                     float* A, int minIterations, int maxIterations, NmfProgressCallback progress,
                                     void* context, NmfIterationCallback onIteration,
                                     std::vector<double>* timeHistory, std::vector<double>* errorHistory);

} // namespace KELMIRO
