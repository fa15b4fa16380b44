#pragma once

#include <functional>
#include <memory>

// Anything that accepts operations for the node's worker. Each operation is
// queued on behalf of an owner, so that everything an input queued and that
// has not started can be dropped together when that input goes away.
class OperationInputQueue
{
public:
    class operation
    {
    public:
        virtual bool canRun() = 0;
        virtual void run() = 0;
        virtual ~operation() = default;
    };

    // A callable that may run as soon as the worker takes it.
    class independent_operation : public operation
    {
    public:
        explicit independent_operation(std::function<void()> callable);

        bool canRun() override;
        void run() override;

    private:
        std::function<void()> callable;
    };

    virtual ~OperationInputQueue() = default;

    virtual void enqueue(OperationInputQueue* owner, std::shared_ptr<operation> op) = 0;

    // Queues the callable as an independent operation owned by this input.
    void enqueue(std::function<void()> callable);
};
