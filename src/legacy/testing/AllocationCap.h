#pragma once

#include <cstddef>

namespace KELMIRO::legacy::testing {

// While alive, the test executable's operator new refuses single blocks above
// `bytes` with std::bad_alloc, so a reader that trusts a forged size fails
// visibly instead of taking the machine's memory.
class AllocationCap
{
public:
    explicit AllocationCap(std::size_t bytes);
    ~AllocationCap();

    AllocationCap(const AllocationCap&) = delete;
    AllocationCap& operator=(const AllocationCap&) = delete;

private:
    std::size_t previous_;
};

} // namespace KELMIRO::legacy::testing
