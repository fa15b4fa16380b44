/*
 * Checks that destroying an input withdraws just its own entries from a shared queue, that
 * ownership follows the owner argument and not the object called, and that an input keeps its
 * queue alive. The tests destroy an input, run what is left on the calling thread and compare the
 * log.
 */
#include "distribution/ScopedOperationInputQueue.h"

#include "distribution/OperationQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Ends at the first empty callable, so the tests need no worker thread.
void runAll(OperationQueue& queue)
{
    while (auto next = queue.dequeueRunnableOperation())
        next();
}

TEST(ScopedOperationInputQueue, DestroyingItDropsItsPendingOperationsAndKeepsOthersInOrder)
{
    auto queue = std::make_shared<OperationQueue>(nullptr);
    Log log;
    auto kept = std::make_unique<ScopedOperationInputQueue>(queue);
    auto discarded = std::make_unique<ScopedOperationInputQueue>(queue);
    discarded->enqueue([&] { log.push_back("x1"); });
    kept->enqueue([&] { log.push_back("y1"); });
    discarded->enqueue([&] { log.push_back("x2"); });
    kept->enqueue([&] { log.push_back("y2"); });

    discarded.reset();
    runAll(*queue);
    EXPECT_EQ(log, (Log{"y1", "y2"}));
}

TEST(ScopedOperationInputQueue, PassesTheOwnerThroughUnchangedAndKeepsTheQueueAlive)
{
    std::weak_ptr<OperationQueue> watch;
    Log log;
    {
        // The local shared_ptr dies with the lambda, which leaves the input as the sole owner.
        auto input = std::make_unique<ScopedOperationInputQueue>([&] {
            auto queue = std::make_shared<OperationQueue>(nullptr);
            watch = queue;
            return queue;
        }());
        ASSERT_FALSE(watch.expired()) << "the input shares ownership of the queue";

        ScopedOperationInputQueue other(watch.lock());
        input->enqueue(&other, std::make_shared<OperationInputQueue::independent_operation>(
                                   [&] { log.push_back("owned by other"); }));
        input->enqueue([&] { log.push_back("owned by input"); });

        // Destroying the input drops only what it owns; the other owner's entry stays.
        input.reset();
        auto queue = watch.lock();
        // The input is gone by now, so it is other that still holds the queue.
        ASSERT_TRUE(queue);
        runAll(*queue);
        EXPECT_EQ(log, (Log{"owned by other"}));
    }
    EXPECT_TRUE(watch.expired()) << "the last input releases the queue";
}

} // namespace
