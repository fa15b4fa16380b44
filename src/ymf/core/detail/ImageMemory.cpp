/*
 * Keeps one process-wide count of the bytes that images hold in memory, in atomics without a lock.
 * Each successful charge must be matched by one releaseMemory of the same size.
 */
#include "ymf/core/detail/ImageMemory.h"

#include "ymf/core/detail/StableFileImage.h"

#include <atomic>

namespace ymf::detail {

namespace {

std::atomic<std::uint64_t> heldInMemory{0};
std::atomic<std::uint64_t> limitPerFile{StableFileImage::MemoryLimits().perFile};
std::atomic<std::uint64_t> limitInAll{StableFileImage::MemoryLimits().inAll};

} // namespace

bool chargeMemory(std::uint64_t size) noexcept
{
    const std::uint64_t inAll = limitInAll.load();
    std::uint64_t held = heldInMemory.load();
    do {
        // Testing `held` first keeps the subtraction from wrapping when the limit was lowered
        // below what is held. With a limit of 100 and 70 held, 30 passes and 31 does not.
        if (held > inAll || size > inAll - held)
            return false;
    } while (!heldInMemory.compare_exchange_weak(held, held + size));
    return true;
}

bool reserveMemory(std::uint64_t size) noexcept
{
    return size <= limitPerFile.load() && chargeMemory(size);
}

bool fitsInMemory(std::uint64_t size) noexcept
{
    return size <= limitPerFile.load() && heldInMemory.load() + size <= limitInAll.load();
}

void releaseMemory(std::uint64_t size) noexcept
{
    heldInMemory -= size;
}

std::uint64_t StableFileImage::bytesInMemory() noexcept
{
    return heldInMemory.load();
}

void StableFileImage::setMemoryLimitsForTesting(MemoryLimits limits) noexcept
{
    limitPerFile = limits.perFile;
    limitInAll = limits.inAll;
}

} // namespace ymf::detail
