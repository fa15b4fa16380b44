#pragma once

#include <cstdint>
#include <utility>

// The bytes the images of this process hold in memory, copies on a tmpfs
// among them, within the bounds of one file and of all of them.
namespace ymf::detail {

// Counts `size` among the bytes the images hold in memory, where they stay
// within the bound of all of them.
bool chargeMemory(std::uint64_t size) noexcept;

// As chargeMemory, for a file copied into memory: only one within the bound
// of one file.
bool reserveMemory(std::uint64_t size) noexcept;

// Whether a file of `size` bytes would be copied into memory now.
bool fitsInMemory(std::uint64_t size) noexcept;

// Takes `size` off the bytes counted.
void releaseMemory(std::uint64_t size) noexcept;

// Memory that a copy on a tmpfs holds, counted until it is let go.
class MemoryCharge
{
public:
    MemoryCharge() noexcept = default;
    explicit MemoryCharge(std::uint64_t bytes) noexcept : bytes(bytes) {}
    MemoryCharge(MemoryCharge&& other) noexcept : bytes(std::exchange(other.bytes, 0)) {}
    MemoryCharge& operator=(MemoryCharge&& other) noexcept
    {
        letGo();
        bytes = std::exchange(other.bytes, 0);
        return *this;
    }
    ~MemoryCharge() { letGo(); }

    // Hands the count to the caller, who takes it off with releaseMemory.
    std::uint64_t release() noexcept { return std::exchange(bytes, 0); }

private:
    void letGo() noexcept { releaseMemory(std::exchange(bytes, 0)); }

    std::uint64_t bytes = 0;
};

} // namespace ymf::detail
