/*
 * Keeps pending operations in order of arrival and hands out the first that can run, passing over
 * blocked ones without moving them.
 */
#include "distribution/OperationQueue.h"

#include "distribution/OperationQueueDelegate.h"

OperationQueue::OperationQueue(OperationQueueDelegate* delegate)
    : delegate(delegate)
{
}

void OperationQueue::enqueue(OperationInputQueue* owner, std::shared_ptr<operation> op)
{
    {
        std::lock_guard lock(mutex);
        entries.emplace_back(owner, std::move(op));
    }
    // The mutex is not recursive, so a delegate that calls back into the queue needs it released
    // first.
    notifyDelegate();
}

OperationQueue::RunnableOperation OperationQueue::dequeueRunnableOperation()
{
    std::lock_guard lock(mutex);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // Called with the mutex held, so canRun() must not use this queue.
        if (!it->second->canRun())
            continue;
        std::shared_ptr<operation> taken = std::move(it->second);
        entries.erase(it);
        return RunnableOperation(std::move(taken));
    }
    return {};
}

void OperationQueue::removeOperations(OperationInputQueue* owner)
{
    {
        std::lock_guard lock(mutex);
        std::erase_if(entries, [owner](const Entry& entry) { return entry.first == owner; });
    }
    // Sent even when no entry matched the owner.
    notifyDelegate();
}

void OperationQueue::removeAllOperations()
{
    {
        std::lock_guard lock(mutex);
        entries.clear();
    }
    notifyDelegate();
}

void OperationQueue::notifyDelegate()
{
    if (delegate)
        delegate->operationQueueDidChange();
}
