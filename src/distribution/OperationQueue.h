#pragma once

#include "distribution/OperationInputQueue.h"

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

class OperationQueueDelegate;

// The pending operations of all inputs of a node, oldest first. The mutex
// guards the entries only: operations run and the delegate is told outside it.
class OperationQueue : public OperationInputQueue
{
public:
    // The delegate may be null; it must outlive the queue's last change.
    explicit OperationQueue(OperationQueueDelegate* delegate);

    // A taken operation: keeps it alive and runs it when called; false when
    // nothing could be taken.
    class RunnableOperation
    {
    public:
        RunnableOperation() = default;
        explicit RunnableOperation(std::shared_ptr<operation> taken) : taken(std::move(taken)) {}

        explicit operator bool() const noexcept { return taken != nullptr; }
        void operator()() const { taken->run(); }

    private:
        std::shared_ptr<operation> taken;
    };

    using OperationInputQueue::enqueue;
    void enqueue(OperationInputQueue* owner, std::shared_ptr<operation> op) override;

    // Takes the oldest operation that can run.
    RunnableOperation dequeueRunnableOperation();

    // Drops every pending operation of the owner; the others keep their order.
    void removeOperations(OperationInputQueue* owner);

    // Drops every pending operation, whatever its owner.
    void removeAllOperations();

private:
    using Entry = std::pair<OperationInputQueue*, std::shared_ptr<operation>>;

    void notifyDelegate();

    std::mutex mutex;
    // A deque rather than a list: queuing a call allocates no node.
    std::deque<Entry> entries;
    OperationQueueDelegate* delegate;
};
