#pragma once

#include "distribution/OperationInputQueue.h"

#include <memory>

class OperationQueue;

// An input of an OperationQueue owned by whoever feeds it. Destroying it drops
// the operations it queued that have not started, so they never run.
class ScopedOperationInputQueue : public OperationInputQueue
{
public:
    explicit ScopedOperationInputQueue(std::shared_ptr<OperationQueue> queue);
    ~ScopedOperationInputQueue() override;

    ScopedOperationInputQueue(const ScopedOperationInputQueue&) = delete;
    ScopedOperationInputQueue& operator=(const ScopedOperationInputQueue&) = delete;

    using OperationInputQueue::enqueue;
    void enqueue(OperationInputQueue* owner, std::shared_ptr<operation> op) override;

    // Drops the operations queued through this input that have not started;
    // the node does so when it resets its connections.
    void removeOperations();

private:
    std::shared_ptr<OperationQueue> queue;
};
