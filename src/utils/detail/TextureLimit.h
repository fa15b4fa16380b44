#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace KELMIRO::utils::detail {

// Why a texture of this extent, whose read takes `bytes`, may not be read
// now; empty where it may. The readers that decode outside FreeImage ask it
// before they allocate.
using TextureLimit = std::function<std::string(std::uint64_t width, std::uint64_t height, std::uint64_t bytes)>;

} // namespace KELMIRO::utils::detail
