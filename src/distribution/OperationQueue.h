#pragma once

#include "distribution/OperationInputQueue.h"

#include <functional>
#include <list>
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

    using OperationInputQueue::enqueue;
    void enqueue(OperationInputQueue* owner, std::shared_ptr<operation> op) override;

    // Takes the oldest operation that can run; the returned callable keeps it
    // alive and runs it. Empty when nothing can run.
    std::function<void()> dequeueRunnableOperation();

    // Drops every pending operation of the owner; the others keep their order.
    void removeOperations(OperationInputQueue* owner);

    // Drops every pending operation, whatever its owner.
    void removeAllOperations();

private:
    using Entry = std::pair<OperationInputQueue*, std::shared_ptr<operation>>;

    void notifyDelegate();

    std::mutex mutex;
    std::list<Entry> entries;
    OperationQueueDelegate* delegate;
};
