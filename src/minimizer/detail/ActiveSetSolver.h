#pragma once

#include <cstdint>
#include <vector>

namespace KELMIRO::minimizer::detail {

// Lawson-Hanson active-set solver of min ‖A·x − b‖² subject to x ≥ 0, with
// single exchanges and a Householder factorisation of the passive columns
// that is updated column by column.
struct ActiveSetResult
{
    std::vector<float> x;
    bool success = false;
    int iterations = 0;
};

// A is rows × columns, row-major, with rows ≥ columns. maxIterations ≤ 0
// means no limit. The solver ends successfully when no active gradient
// component exceeds the tolerance.
ActiveSetResult solveNonNegativeLeastSquares(const float* a, std::int64_t rows, int columns, const float* b,
                                             int maxIterations, float tolerance);

} // namespace KELMIRO::minimizer::detail
