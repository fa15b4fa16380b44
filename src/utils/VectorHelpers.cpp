#include "utils/VectorHelpers.h"

#include <cmath>

namespace KELMIRO::utils {

void normalizeVector3(float v[3])
{
    // Single precision throughout: callers compare results bit for bit with
    // data that was normalised the same way.
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length != 0.0f) {
        const float inverse = 1.0f / length;
        v[0] *= inverse;
        v[1] *= inverse;
        v[2] *= inverse;
    }
}

Vec3 reflect(const Vec3& d, const Vec3& n)
{
    const float twice = 2.0f * (n[0] * d[0] + n[1] * d[1] + n[2] * d[2]);
    return {twice * n[0] - d[0], twice * n[1] - d[1], twice * n[2] - d[2]};
}

void makeZeroVectorPair(std::pair<std::vector<float>, std::vector<float>>& pair, std::size_t n)
{
    pair.first.assign(n, 0.0f);
    pair.second.assign(n, 0.0f);
}

} // namespace KELMIRO::utils
