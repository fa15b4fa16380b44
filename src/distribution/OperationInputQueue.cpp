/*
 * Wraps a plain callable in an operation that can always run and passes it to the derived queue
 * with this input as owner.
 */
#include "distribution/OperationInputQueue.h"

#include <utility>

OperationInputQueue::independent_operation::independent_operation(std::function<void()> callable)
    : callable(std::move(callable))
{
}

bool OperationInputQueue::independent_operation::canRun()
{
    return true;
}

void OperationInputQueue::independent_operation::run()
{
    callable();
}

void OperationInputQueue::enqueue(std::function<void()> callable)
{
    enqueue(this, std::make_shared<independent_operation>(std::move(callable)));
}
