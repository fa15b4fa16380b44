#pragma once

// Told after operations were added to or removed from an OperationQueue (not
// when the worker takes one). Held as a non-owning pointer, never deleted
// through this interface.
class OperationQueueDelegate
{
public:
    virtual void operationQueueDidChange() = 0;

protected:
    ~OperationQueueDelegate() = default;
};
