#pragma once

#include "vk/image/Image.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace KELMIRO::decode {

// One factorisation block: value(i, j) is the dot product of row i of the
// first matrix with row j of the second, both `componentCount` long and
// stored row-major. The Ymf readers keep floats with the angular matrix
// first; the legacy files keep halves, and which side is angular depends on
// the file kind.
template <class T>
struct FactorizedBtfDataT
{
    using value_type = T;

    std::uint64_t firstRows = 0;
    std::uint64_t secondRows = 0;
    std::uint64_t componentCount = 0;
    std::vector<T> first;
    std::vector<T> second;

    const T* firstRow(std::uint64_t row) const noexcept { return first.data() + row * componentCount; }
    const T* secondRow(std::uint64_t row) const noexcept { return second.data() + row * componentCount; }

    // The smaller of componentCount and `requested`, both rounded down to a
    // multiple of 4, as the GPU paths pack components in fours. Throws
    // std::runtime_error "Less than 4 components not allowed" when that is 0.
    std::uint64_t usableComponentCount(std::uint64_t requested) const
    {
        const std::uint64_t usable = std::min(componentCount / 4 * 4, requested / 4 * 4);
        if (usable == 0)
            throw std::runtime_error("Less than 4 components not allowed");
        return usable;
    }
};

using FactorizedBtfData = FactorizedBtfDataT<vk::half>;
using FactorizedBtfDataFloat = FactorizedBtfDataT<float>;

} // namespace KELMIRO::decode
