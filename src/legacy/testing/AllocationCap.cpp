/*
 * Replaces global operator new and delete with malloc and free behind one process-wide size limit.
 * AllocationCap objects swap the limit in and restore the previous one, so nested caps must end in
 * reverse order.
 */
#include "legacy/testing/AllocationCap.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

std::atomic<std::size_t> allocationCap{std::numeric_limits<std::size_t>::max()};

} // namespace

namespace KELMIRO::legacy::testing {

AllocationCap::AllocationCap(std::size_t bytes) : previous_(allocationCap.exchange(bytes)) {}

AllocationCap::~AllocationCap()
{
    allocationCap.store(previous_);
}

} // namespace KELMIRO::legacy::testing

// The standard library's array and nothrow forms call these.
void* operator new(std::size_t size)
{
    if (size > allocationCap.load(std::memory_order_relaxed))
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory here.
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
