/*
 * Forwards operations to a shared OperationQueue and passes its own address as the key by which
 * its destructor and removeOperations() withdraw them.
 */
#include "distribution/ScopedOperationInputQueue.h"

#include "distribution/OperationQueue.h"
#include "vk/base/CrashHandling.h"

#include <utility>

ScopedOperationInputQueue::ScopedOperationInputQueue(std::shared_ptr<OperationQueue> queue)
    : queue(std::move(queue))
{
}

ScopedOperationInputQueue::~ScopedOperationInputQueue()
{
    if (!queue)
        return;
    // An exception that left a destructor would terminate the process, so it goes to the crash
    // handler.
    try {
        queue->removeOperations(this);
    } catch (...) {
        vk::CrashHandling::HandleUncaughtThreadException("ScopedOperationInputQueue", std::current_exception());
    }
}

void ScopedOperationInputQueue::enqueue(OperationInputQueue* owner, std::shared_ptr<operation> op)
{
    queue->enqueue(owner, std::move(op));
}

void ScopedOperationInputQueue::removeOperations()
{
    if (queue)
        queue->removeOperations(this);
}
