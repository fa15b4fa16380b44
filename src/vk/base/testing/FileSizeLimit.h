#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace vk::testing {

// Sets RLIMIT_FSIZE to `bytes` (at most the hard limit) and nothing else: a
// write past it raises SIGXFSZ, whose default action ends the process. For a
// program that must handle the signal itself. Async-signal-safe; false when
// the limit cannot be set.
inline bool setFileSizeLimit(std::uint64_t bytes) noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur)
        limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Makes every file the process writes end at `bytes`: with SIGXFSZ ignored, a
// write past the limit fails with EFBIG, as a write to a full disk fails with
// ENOSPC. For a child process (a death test's, or one forked before exec):
// the limit stays with the process. Only async-signal-safe calls, so a child
// forked from a process with threads may use it. False when it cannot be set.
inline bool limitFileSize(std::uint64_t bytes) noexcept
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    if (::sigaction(SIGXFSZ, &ignore, nullptr) != 0)
        return false;
    return setFileSizeLimit(bytes);
}

} // namespace vk::testing
