#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace KELMIRO::utils {

// Runs body(item, task) for every item in [0, itemCount) on
// min(threadCount, ceil(itemCount / chunkSize)) asynchronous tasks (at least
// one) that take chunks of chunkSize items from a shared counter. Each task
// runs at `priority` (setCurrentThreadPriority) inside a crash-safe region
// named name + "#" + task index. All tasks are waited for in task order; the
// first exception in that order is rethrown once every task has ended.
void asyncParallelFor(int threadCount, std::size_t itemCount, std::size_t chunkSize, int priority,
                      const std::function<void(std::size_t item, int task)>& body, const std::string& name);

} // namespace KELMIRO::utils
