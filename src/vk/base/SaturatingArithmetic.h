#pragma once

#include <cstdint>
#include <limits>

// Size arithmetic on 64-bit counts that cannot wrap round. A result past
// 2^64 stands for more than any file or disk holds, so where a check only
// compares sizes, the largest value is the answer it needs to see.
namespace vk {

inline constexpr std::uint64_t saturatedMaximum = std::numeric_limits<std::uint64_t>::max();

// a + b, or the largest value where that overflows.
constexpr std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) noexcept
{
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? saturatedMaximum : sum;
}

// a * b, or the largest value where that overflows.
constexpr std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) noexcept
{
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? saturatedMaximum : product;
}

// Whether a * b fits; `product` is set to it where it does. For sizes that
// are refused, not clamped, where they overflow.
[[nodiscard]] constexpr bool multiplyChecked(std::uint64_t a, std::uint64_t b, std::uint64_t& product) noexcept
{
    std::uint64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result))
        return false;
    product = result;
    return true;
}

} // namespace vk
