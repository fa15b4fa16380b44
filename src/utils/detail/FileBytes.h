#pragma once

#include "vk/base/PositionedFileReader.h"
#include "vk/base/SaturatingArithmetic.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Positioned reads and saturating size arithmetic shared by the header
// readers of DeclaredImage.cpp and TiffDeclaredImage.cpp.
namespace KELMIRO::utils::detail {

// Size arithmetic saturates: a product past 2^64 needs a file larger than
// any, which is what the checks need to see.
using vk::saturatingAdd;
using vk::saturatingMultiply;

inline std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) noexcept
{
    return a / b + (a % b != 0);
}

// Bytes of a row of `width` pixels of `bits` bits, padded to `alignment` bytes.
inline std::uint64_t rowBytes(std::uint64_t width, std::uint64_t bits, std::uint64_t alignment) noexcept
{
    return saturatingMultiply(ceilDiv(ceilDiv(saturatingMultiply(width, bits), 8), alignment), alignment);
}

using FileBytes = vk::PositionedFileReader;

} // namespace KELMIRO::utils::detail
