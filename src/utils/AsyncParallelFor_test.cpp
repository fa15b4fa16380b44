/*
 * Checks the parallel loop from the outside: each item is visited exactly once, task indices stay
 * within the expected bound, and an exception from the body reaches the caller. The bodies run
 * concurrently, so they record into atomics or under a mutex, and the results are read after the
 * call has joined its tasks.
 */
#include "utils/AsyncParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace KELMIRO::utils {
namespace {

TEST(AsyncParallelFor, VisitsEveryItemOnceWithAtMostOneTaskPerChunk)
{
    struct Case
    {
        int threads;
        std::size_t items;
        std::size_t chunk;
        std::size_t expectedTasks;
    };
    const Case cases[] = {
        {8, 100, 1, 8}, // more items than threads
        {8, 3, 1, 3}, // fewer items than threads
        {4, 10, 4, 3}, // ceil(10 / 4) chunks
        {2, 0, 1, 1}, // no items still starts one task
        {0, 5, 1, 1}, // a thread count below 1 runs one task
    };
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> visits(c.items);
        std::mutex mutex;
        std::set<int> tasks;
        asyncParallelFor(
            c.threads, c.items, c.chunk, 0,
            [&](std::size_t item, int task) {
                ++visits[item];
                // The set is shared by all tasks and needs the lock; the visit counts are atomic
                // and do not.
                std::lock_guard lock(mutex);
                tasks.insert(task);
            },
            "Test");
        for (std::size_t i = 0; i < c.items; ++i)
            EXPECT_EQ(visits[i].load(), 1) << c.threads << " threads, item " << i;
        // Without items the body never runs, the set stays empty and begin() must not be
        // dereferenced.
        if (c.items > 0) {
            // Only an upper bound holds, since a quick task may drain the counter before another
            // claims anything.
            EXPECT_LE(tasks.size(), c.expectedTasks);
            EXPECT_GE(*tasks.begin(), 0);
            EXPECT_LT(*tasks.rbegin(), static_cast<int>(c.expectedTasks));
        }
    }
}

TEST(AsyncParallelFor, RethrowsATaskExceptionAfterTheOtherItemsRan)
{
    std::atomic<int> done{0};
    try {
        asyncParallelFor(
            4, 50, 1, 0,
            [&](std::size_t item, int) {
                // With a chunk size of 1 the throwing task loses this item alone, which leaves 50
                // - 1 = 49 completed.
                if (item == 7)
                    throw std::runtime_error("item 7 failed");
                ++done;
            },
            "Test");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 7 failed");
    }
    // The failing task stops; the others drain the counter.
    EXPECT_EQ(done.load(), 49);
}

} // namespace
} // namespace KELMIRO::utils
