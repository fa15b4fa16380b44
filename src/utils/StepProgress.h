#pragma once

#include <cstdint>

namespace KELMIRO::utils {

class ProgressListener;

// Reports how many of a fixed number of steps are done.
struct StepProgress
{
    ProgressListener* listener = nullptr; // may be null; not owned
    std::uint64_t total = 0;
    std::uint64_t done = 0;

    // One more step done (never more than `total`); reports done / total.
    // With no steps at all the work counts as complete and 1 is reported.
    void step();
};

} // namespace KELMIRO::utils
