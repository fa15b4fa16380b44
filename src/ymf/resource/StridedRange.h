#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

namespace ymf::resource {

// Pixels of interleaved float channels: the first pixel's values at `data`,
// the next one `stride` floats further on. A null pointer stands for a
// range the caller does not want. Evaluators write into a StridedRange and
// read from a ConstStridedRange; the first converts to the second.
template <class T>
struct BasicStridedRange
{
    T* data = nullptr;
    std::size_t stride = 0;

    constexpr BasicStridedRange() noexcept = default;
    constexpr BasicStridedRange(T* data, std::size_t stride) noexcept : data(data), stride(stride) {}
    template <class U>
        requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
    constexpr BasicStridedRange(const BasicStridedRange<U>& other) noexcept : data(other.data), stride(other.stride)
    {
    }

    // The range's stride, after checking that a pixel of it holds
    // `requiredChannels` values; throws std::runtime_error otherwise.
    static std::size_t checkStride(const BasicStridedRange& range, std::uint64_t requiredChannels)
    {
        if (range.stride < requiredChannels)
            throw std::runtime_error("Stride of given range is too small");
        return range.stride;
    }
};

using StridedRange = BasicStridedRange<float>;
using ConstStridedRange = BasicStridedRange<const float>;

} // namespace ymf::resource
