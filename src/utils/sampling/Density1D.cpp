/*
 * Turns bin values into a normalised cumulative table and inverts it to draw positions. build must
 * run before a density has any mass; sampleContinuous and densityAt then read the same func, count
 * and invFuncInt, so both give the same density for a bin.
 */
#include "utils/sampling/Density1D.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace KELMIRO::utils {

template <int Capacity>
void Density1D<Capacity>::build(const float* values, int n)
{
    if (n < 0 || n > Capacity)
        throw std::runtime_error("Static data assumption violated (Density1D)");
    count = n;
    std::copy_n(values, n, func.begin());
    cdf[0] = 0.0f;
    for (int i = 0; i < n; ++i)
        cdf[i + 1] = cdf[i] + func[i] / static_cast<float>(n);
    funcInt = cdf[n];
    // Written as a negated comparison so that NaN, which compares false, also takes this branch.
    if (!(funcInt > std::numeric_limits<float>::epsilon())) {
        count = 1;
        func[0] = 0.0f;
        cdf[0] = 0.0f;
        funcInt = 0.0f;
        invFuncInt = 0.0f;
        return;
    }
    invFuncInt = 1.0f / funcInt;
    for (int i = 1; i < n; ++i)
        cdf[i] *= invFuncInt;
    // Set exactly, because the rounded sum times its rounded inverse may miss 1.
    cdf[n] = 1.0f;
}

template <int Capacity>
float Density1D<Capacity>::sampleContinuous(float u, float* density) const
{
    int bin = 0;
    if (u <= cdf[0] || count == 0) {
        bin = 0;
    } else if (u >= cdf[count - 1]) {
        bin = count - 1;
    } else {
        int lo = 0;
        int hi = count - 1;
        // Keeps cdf[lo] <= u < cdf[hi]. For values 1, 1, 2 the table is 0, 0.25, 0.5, 1: u = 0.4
        // ends in bin 1 with offset 0.6, at position 1.6 / 3.
        while (lo + 1 < hi) {
            const int mid = (lo + hi) / 2;
            if (u < cdf[mid])
                hi = mid;
            else
                lo = mid;
        }
        bin = lo;
    }
    if (density)
        *density = func[bin] * invFuncInt;
    // A bin of zero width (a zero value, or a degenerate density) is only
    // reached at its left edge; its offset is 0, not 0/0.
    const float width = cdf[bin + 1] - cdf[bin];
    const float offset = width > 0.0f ? (u - cdf[bin]) / width : 0.0f;
    return (static_cast<float>(bin) + offset) / static_cast<float>(count);
}

template <int Capacity>
float Density1D<Capacity>::densityAt(float q) const
{
    const float clamped = std::clamp(q, 0.0f, 1.0f);
    // q = 1 gives the index count, one past the last bin, hence the limit.
    const int bin = std::min(static_cast<int>(std::floor(static_cast<float>(count) * clamped)), count - 1);
    return func[bin] * invFuncInt;
}

// The member definitions are visible only here, so another capacity needs a line here and one in
// the header.
template struct Density1D<8>;
template struct Density1D<128>;

} // namespace KELMIRO::utils
