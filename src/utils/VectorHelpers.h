#pragma once

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace KELMIRO::utils {

using Vec3 = std::array<float, 3>;

// The mirror direction 2 (n.d) n - d of d about n. n is used as given: the
// Phong lobes pass the shading normal unnormalised on purpose.
Vec3 reflect(const Vec3& d, const Vec3& n);

// s · v.
inline Vec3 scaled(float s, const Vec3& v)
{
    return {s * v[0], s * v[1], s * v[2]};
}

// Scales v to unit length in place. A zero vector stays zero; a NaN length is
// not zero, so the components become NaN rather than being left as they were.
void normalizeVector3(float v[3]);

// Empty spectra of the decoders: both vectors become n zeros.
void makeZeroVectorPair(std::pair<std::vector<float>, std::vector<float>>& pair, std::size_t n);

} // namespace KELMIRO::utils
