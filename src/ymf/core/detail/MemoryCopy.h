#pragma once

#include "ymf/core/detail/CopyPieces.h"

#include <cstdint>

namespace ymf::detail {

// Copies the first `size` bytes of `from` into `memory`, which holds them,
// as copy number `attempt`.
CopyResult copyIntoMemory(int from, std::uint64_t size, unsigned attempt, char* memory) noexcept;

} // namespace ymf::detail
