#pragma once

#include <cstdint>
#include <vector>

namespace ymf::detail {

// A run of a file's data; what lies between runs is a hole.
struct Extent
{
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const Extent&) const = default;
};

// The data of the file open at `from` up to `size`, holes left out; the
// whole of it where the file system cannot tell. False where no memory is
// left for the list.
bool dataExtents(int from, std::uint64_t size, std::vector<Extent>& extents) noexcept;

std::uint64_t dataBytes(const std::vector<Extent>& extents) noexcept;

} // namespace ymf::detail
