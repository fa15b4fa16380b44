/*
 * Checks the callable overload of enqueue through an input that stores each owner and operation
 * instead of running anything.
 */
#include "distribution/OperationInputQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class RecordingInput : public OperationInputQueue
{
public:
    using OperationInputQueue::enqueue;
    // This override hides the inherited overloads of the same name, so the using declaration above
    // is needed to call enqueue with a callable.
    void enqueue(OperationInputQueue* owner, std::shared_ptr<operation> op) override
    {
        owners.push_back(owner);
        operations.push_back(std::move(op));
    }

    std::vector<OperationInputQueue*> owners;
    std::vector<std::shared_ptr<operation>> operations;
};

TEST(OperationInputQueue, PlainEnqueueQueuesAnIndependentOperationOwnedByTheInput)
{
    RecordingInput input;
    int calls = 0;
    input.enqueue([&] { ++calls; });

    ASSERT_EQ(input.operations.size(), 1u);
    EXPECT_EQ(input.owners[0], &input);
    auto& op = *input.operations[0];
    EXPECT_NE(dynamic_cast<OperationInputQueue::independent_operation*>(&op), nullptr);
    EXPECT_TRUE(op.canRun());
    EXPECT_EQ(calls, 0) << "queueing must not run the callable";
    op.run();
    // A second run shows that the callable is kept, not used up.
    op.run();
    EXPECT_EQ(calls, 2);
}

} // namespace
