/*
 * Tests which operation the queue takes next, when it lets go of operations and when it tells its
 * delegate. Operations append their label to a log as they run, so the log shows the order, while
 * weak pointers show which operations are still alive and a delegate counts the changes. Each test
 * works on one thread, so the results do not depend on timing.
 */
#include "distribution/OperationQueue.h"

#include "distribution/OperationQueueDelegate.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

class LabelledOperation : public OperationInputQueue::operation
{
public:
    LabelledOperation(std::string label, Log& log, bool runnable = true)
        : label(std::move(label)), log(log), runnable(runnable)
    {
    }
    bool canRun() override { return runnable; }
    void run() override { log.push_back(label); }

    std::string label;
    // Held by reference, so the log must outlive the operation.
    Log& log;
    // Can be changed while the operation is queued, because canRun() is asked again at each
    // dequeue.
    bool runnable;
};

// Serves only as an owner address; whatever is queued on it directly is discarded.
class NullInput : public OperationInputQueue
{
public:
    using OperationInputQueue::enqueue;
    void enqueue(OperationInputQueue*, std::shared_ptr<operation>) override {}
};

class CountingDelegate : public OperationQueueDelegate
{
public:
    void operationQueueDidChange() override
    {
        ++changes;
        // Calling an empty std::function throws, so this check lets tests that only count leave
        // onChange unset.
        if (onChange)
            onChange();
    }
    int changes = 0;
    std::function<void()> onChange;
};

TEST(OperationQueue, DequeueOnEmptyQueueReturnsNothingAndChangesNothing)
{
    CountingDelegate delegate;
    OperationQueue queue(&delegate);
    EXPECT_FALSE(queue.dequeueRunnableOperation());
    // An attempt that takes nothing sends no notice.
    EXPECT_EQ(delegate.changes, 0);

    int calls = 0;
    queue.enqueue([&] { ++calls; });
    auto next = queue.dequeueRunnableOperation();
    ASSERT_TRUE(next);
    next();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(queue.dequeueRunnableOperation());
}

TEST(OperationQueue, TakesTheOldestRunnableOperationAndKeepsItAliveUntilRun)
{
    Log log;
    OperationQueue queue(nullptr);
    NullInput owner;
    // Stays at the front for most of the test, so each dequeue has to pass over it. The test keeps
    // its own pointer to unblock it later.
    auto blocked = std::make_shared<LabelledOperation>("blocked", log, false);
    queue.enqueue(&owner, blocked);
    queue.enqueue(&owner, std::make_shared<LabelledOperation>("first", log));
    queue.enqueue(&owner, std::make_shared<LabelledOperation>("second", log));

    auto next = queue.dequeueRunnableOperation();
    ASSERT_TRUE(next);
    next();
    EXPECT_EQ(log, (Log{"first"}));

    auto second = std::make_shared<LabelledOperation>("later", log);
    std::weak_ptr<LabelledOperation> watch = second;
    // The move leaves the test without a reference, so the weak pointer tells whether the queue or
    // a taken operation still owns it.
    queue.enqueue(&owner, std::move(second));
    next = queue.dequeueRunnableOperation();
    ASSERT_TRUE(next);
    next();
    EXPECT_EQ(log.back(), "second");

    // Only the blocked one and "later" remain; the taken callable alone owns "later".
    next = queue.dequeueRunnableOperation();
    ASSERT_TRUE(next);
    EXPECT_FALSE(watch.expired());
    next();
    EXPECT_EQ(log.back(), "later");
    // Running does not release the operation; replacing the RunnableOperation does.
    next = {};
    EXPECT_TRUE(watch.expired());

    EXPECT_FALSE(queue.dequeueRunnableOperation()) << "an operation that cannot run stays queued";
    // No new enqueue is needed: the next dequeue simply finds that it can run now.
    blocked->runnable = true;
    next = queue.dequeueRunnableOperation();
    ASSERT_TRUE(next);
    next();
    EXPECT_EQ(log, (Log{"first", "second", "later", "blocked"}));
}

TEST(OperationQueue, RemovalDropsAndDestroysExactlyTheChosenEntriesKeepingTheOthersInOrder)
{
    struct Case
    {
        const char* name;
        std::function<void(OperationQueue&, OperationInputQueue* a, OperationInputQueue* b)> remove;
        Log remaining;
    };
    // Never owns an entry, so removing by it must leave all five in place.
    NullInput stranger;
    const std::vector<Case> cases = {
        {"owner a", [](OperationQueue& q, auto* a, auto*) { q.removeOperations(a); }, {"b1", "b2", "b3"}},
        {"owner b", [](OperationQueue& q, auto*, auto* b) { q.removeOperations(b); }, {"a1", "a2"}},
        {"an owner without entries", [&](OperationQueue& q, auto*, auto*) { q.removeOperations(&stranger); },
         {"a1", "b1", "a2", "b2", "b3"}},
        {"everything", [](OperationQueue& q, auto*, auto*) { q.removeAllOperations(); }, {}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingDelegate delegate;
        OperationQueue queue(&delegate);
        NullInput a, b;
        Log log;
        std::vector<std::weak_ptr<LabelledOperation>> watches;
        // The two owners are interleaved, so removing one has to take entries from between those
        // of the other.
        for (auto [owner, label] : {std::pair<NullInput*, const char*>{&a, "a1"}, {&b, "b1"}, {&a, "a2"},
                                    {&b, "b2"}, {&b, "b3"}}) {
            auto op = std::make_shared<LabelledOperation>(label, log);
            watches.push_back(op);
            queue.enqueue(owner, std::move(op));
        }
        // One notice for each of the five enqueues.
        ASSERT_EQ(delegate.changes, 5);

        c.remove(queue, &a, &b);
        // One notice per removal call, however many entries go: 5 + 1 = 6, even for the owner
        // without entries.
        EXPECT_EQ(delegate.changes, 6);
        // Only the queue still owns the operations here. Removing owner a, for example, lets two
        // of the five expire and leaves three alive.
        std::size_t alive = 0;
        for (const auto& watch : watches)
            alive += watch.expired() ? 0 : 1;
        EXPECT_EQ(alive, c.remaining.size()) << "removed operations are destroyed at once";

        // Running what is left logs the labels in queue order, ready to compare with the expected
        // list.
        while (auto next = queue.dequeueRunnableOperation())
            next();
        EXPECT_EQ(log, c.remaining);
        EXPECT_EQ(delegate.changes, 6) << "taking an operation is not a change";
    }
}

TEST(OperationQueue, TellsTheDelegateAfterTheChangeWithoutHoldingTheQueue)
{
    CountingDelegate delegate;
    OperationQueue queue(&delegate);
    bool sawEntry = false;
    // Taking from inside the notification would deadlock if the queue were still locked.
    delegate.onChange = [&] {
        // Taking sends no notice of its own, so this callback does not call itself again.
        if (auto next = queue.dequeueRunnableOperation()) {
            sawEntry = true;
            next();
        }
    };
    int calls = 0;
    // The callable runs inside this call, from the delegate's notice, so both results can be
    // checked right after it.
    queue.enqueue([&] { ++calls; });
    EXPECT_TRUE(sawEntry);
    EXPECT_EQ(calls, 1);
}

// Pending operations are released with the queue but not run, hence the empty log.
TEST(OperationQueue, DestroyingTheQueueDestroysItsPendingOperations)
{
    Log log;
    NullInput owner;
    auto op = std::make_shared<LabelledOperation>("pending", log);
    std::weak_ptr<LabelledOperation> watch = op;
    {
        OperationQueue queue(nullptr);
        queue.enqueue(&owner, std::move(op));
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(log.empty());
}

} // namespace
