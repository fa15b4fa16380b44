#pragma once

#include "utils/ProxyProgress.h"
#include "utils/SubProgressListenerProxy.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace KELMIRO::utils {

// Reports how many of a fixed number of steps are done.
struct StepProgress
{
    ProgressListener* listener = nullptr; // may be null; not owned
    std::uint64_t total = 0;
    std::uint64_t done = 0;

    // One more step done (never more than `total`); reports done / total.
    // With no steps at all the work counts as complete and 1 is reported.
    void step();

    // `n` more steps done, clamped to `total` like `step`.
    void advance(std::size_t n);

    // A progress handle for the next `n` steps, [done, done + n] / total of
    // the listener (silent without one); `done` itself is not changed.
    ProxyProgress<SubProgressListenerProxy, Progress> subProgress(std::size_t n, std::wstring prefix = {},
                                                                  std::wstring suffix = {}) const;

private:
    double fraction(std::uint64_t steps) const;
};

} // namespace KELMIRO::utils
