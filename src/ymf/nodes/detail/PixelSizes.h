#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ymf::detail {

// Resources report an unknown pixel size as the default, here -1 in 32 bits.
inline constexpr std::uint32_t unknownPixels = static_cast<std::uint32_t>(-1);

// Pixel sizes are stored as signed 32-bit values; larger ones saturate.
inline std::int32_t asInt32(std::uint32_t pixels)
{
    return static_cast<std::int32_t>(std::min<std::uint32_t>(pixels, std::numeric_limits<std::int32_t>::max()));
}

} // namespace ymf::detail
