#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace KELMIRO::utils::detail {

// The two pixels a bilinear sample blends along one axis and the weight of
// the second. Shared by single samples and the resampling tables so both give
// the same bits.
template <class Real>
struct BilinearNeighbours
{
    std::int32_t i0;
    std::int32_t i1;
    Real f;
};

// Clamping beyond the edge drops the fraction so the edge pixel comes back
// unblended; wrapping takes the indices modulo the size.
template <class Real>
BilinearNeighbours<Real> bilinearNeighbours(Real position, std::int32_t size, bool wrap) noexcept
{
    BilinearNeighbours<Real> n;
    n.i0 = static_cast<std::int32_t>(std::floor(position));
    n.f = position - static_cast<Real>(n.i0);
    if (wrap) {
        n.i0 %= size;
        if (n.i0 < 0)
            n.i0 += size;
        n.i1 = (n.i0 + 1) % size;
    } else if (n.i0 < 0) {
        n.i0 = n.i1 = 0;
        n.f = 0;
    } else if (n.i0 >= size) {
        n.i0 = n.i1 = size - 1;
        n.f = 0;
    } else {
        n.i1 = std::min(n.i0 + 1, size - 1);
    }
    return n;
}

} // namespace KELMIRO::utils::detail
