#pragma once

#include <cstddef>

namespace KELMIRO::utils {

// The q-quantile (q clamped to [0, 1]) of n floats taken every `stride` floats
// from `first`: the element a full ascending sort would put at index
// min(trunc(n * q), n - 1). Returns 0 for n = 0. The samples are not modified.
float quantile(float q, const float* first, std::size_t n, std::size_t stride);

} // namespace KELMIRO::utils
