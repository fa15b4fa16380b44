/*
 * Runs a loop body over a range of items on several asynchronous tasks that draw work from one
 * atomic counter, so a task that finishes early simply claims the next chunk. Launching, working
 * and joining all happen within a single call, because the tasks refer to the counter, the body
 * and the name by reference. Failures are collected while joining and rethrown only at the end.
 */
#include "utils/AsyncParallelFor.h"

#include "utils/ThreadingHint.h"
#include "vk/base/CrashHandling.h"
#include "vk/base/SafeThread.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <vector>

namespace KELMIRO::utils {

void asyncParallelFor(int threadCount, std::size_t itemCount, std::size_t chunkSize, int priority,
                      const std::function<void(std::size_t item, int task)>& body, const std::string& name)
{
    const std::size_t chunk = std::max<std::size_t>(chunkSize, 1);
    // Rounds up: 10 items in chunks of 4 give (10 + 3) / 4 = 3. With no items the outer max still
    // yields 1, and that task leaves at its first claim.
    const std::size_t chunks = std::max<std::size_t>(1, (itemCount + chunk - 1) / chunk);
    const std::size_t tasks = std::min(static_cast<std::size_t>(std::max(threadCount, 1)), chunks);

    std::atomic<std::size_t> counter{0};
    std::vector<std::future<void>> futures;
    futures.reserve(tasks);
    std::exception_ptr launchError;
    for (std::size_t t = 0; t < tasks; ++t) {
        const int task = static_cast<int>(t);
        try {
            // The index is captured by value because each task needs its own number after the loop
            // has moved on.
            futures.push_back(std::async(std::launch::async, [&, task] {
                const std::string taskName = name + "#" + std::to_string(task);
                vk::setCurrentThreadName(taskName);
                vk::CrashHandling::SafeCallImpl<vk::CrashHandling::CrashHandlerConsole>(taskName, [&] {
                    setCurrentThreadPriority(priority);
                    for (;;) {
                        // fetch_add returns the old value, so no two tasks get the same range. For
                        // 10 items in chunks of 4 the claims are 0, 4, 8 and 12: the third is cut
                        // to end at 10, and 12 ends its task.
                        const std::size_t start = counter.fetch_add(chunk);
                        if (start >= itemCount)
                            break;
                        const std::size_t stop = std::min(start + chunk, itemCount);
                        for (std::size_t item = start; item < stop; ++item)
                            body(item, task);
                    }
                });
            }));
        } catch (...) {
            // Tasks already running must still be joined before the
            // counter and the body they use go out of scope.
            launchError = std::current_exception();
            break;
        }
    }

    std::exception_ptr first;
    for (auto& future : futures) {
        // Catching inside the loop keeps one failed task from cutting short the wait for the rest.
        try {
            future.get();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    // An exception from a task takes precedence over a failure to launch.
    if (!first)
        first = launchError;
    if (first)
        std::rethrow_exception(first);
}

} // namespace KELMIRO::utils
