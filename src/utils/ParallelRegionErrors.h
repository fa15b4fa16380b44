#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include <omp.h>

#include "utils/ThrowCollectedErrors.h"
#include "vk/base/CrashHandling.h"

namespace KELMIRO::utils {

// The errors of one named OpenMP region: each thread's body runs as the
// crash-safe call of that name; an exception that leaves it is stored in the
// thread's slot and raises the failure flag, which later bodies check to skip
// their work. After the region, throwIfFailed raises the collected texts as
// one error "<name>: <text>, <text>".
class ParallelRegionErrors
{
public:
    explicit ParallelRegionErrors(std::string name)
        : regionName(std::move(name))
        , texts(static_cast<std::size_t>(omp_get_max_threads()))
    {
    }
    // For regions run with a thread count of their own.
    ParallelRegionErrors(std::string name, std::size_t threads)
        : regionName(std::move(name))
        , texts(std::max<std::size_t>(threads, 1))
    {
    }

    bool failed() const { return failedFlag.load(); }

    // Call from inside the region.
    template <class Body> void run(Body&& body)
    {
        if (failed())
            return;
        try {
            vk::CrashHandling::SafeCallImpl<vk::CrashHandling::CrashHandlerConsole>(regionName, body);
        } catch (const std::exception& e) {
            record(e.what());
        } catch (...) {
            record("Unreconized exception type");
        }
    }

    // Call after the region.
    void throwIfFailed() const
    {
        if (failed())
            throwCollectedErrors(texts, regionName);
    }

private:
    void record(const char* text)
    {
        failedFlag.exchange(true);
        const auto slot = static_cast<std::size_t>(omp_get_thread_num());
        // Errors are rare; the lock lets a thread number beyond the slots
        // grow the list safely.
#pragma omp critical(ParallelRegionErrorsRecord)
        {
            if (slot >= texts.size())
                texts.resize(slot + 1);
            texts[slot] = text;
        }
    }

    std::string regionName;
    std::vector<std::string> texts;
    std::atomic<bool> failedFlag{false};
};

} // namespace KELMIRO::utils
