#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace vk::testing {

// The address space the process maps now, in bytes.
inline std::uint64_t mappedAddressSpace()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Lets the process's address space grow by `allowance` bytes beyond what it
// maps now, no more, so that a reader trusting a forged size fails inside a
// death test's child instead of taking the machine's memory. False when the
// limit cannot be set.
inline bool capAddressSpaceGrowth(std::uint64_t allowance)
{
    const rlim_t cap = mappedAddressSpace() + allowance;
    const rlimit limit{cap, cap};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace vk::testing
