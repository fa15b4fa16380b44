#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace KELMIRO::utils {

// Scales v to unit length in place. A zero vector stays zero; a NaN length is
// not zero, so the components become NaN rather than being left as they were.
void normalizeVector3(float v[3]);

// Empty spectra of the decoders: both vectors become n zeros.
void makeZeroVectorPair(std::pair<std::vector<float>, std::vector<float>>& pair, std::size_t n);

} // namespace KELMIRO::utils
