#include "distribution/QueueingWorkerThread.h"

#include "distribution/OperationQueue.h"
#include "vk/base/CrashHandling.h"

#include <utility>

QueueingWorkerThread::QueueingWorkerThread(std::shared_ptr<OperationQueue> queue)
    : queue(std::move(queue))
{
}

QueueingWorkerThread::~QueueingWorkerThread()
{
    try {
        stop();
    } catch (...) {
        vk::CrashHandling::HandleUncaughtThreadException("QueueingWorkerThread", std::current_exception());
    }
}

void QueueingWorkerThread::start(const ThreadFactory& factory)
{
    if (thread.joinable())
        return;
    stopFlag = false;
    thread = factory([this] { run(); });
}

void QueueingWorkerThread::stop()
{
    stopFlag = true;
    operationQueueDidChange();
    if (thread.joinable())
        thread.join();
}

void QueueingWorkerThread::operationQueueDidChange()
{
    // Taking the mutex orders this wake-up after the worker's last look into
    // the queue, which it makes holding the mutex; so none is lost and the
    // worker can sleep without a deadline.
    {
        std::lock_guard lock(mutex);
    }
    condition.notify_all();
}

void QueueingWorkerThread::run()
{
    while (!stopFlag) {
        std::function<void()> op = queue->dequeueRunnableOperation();
        if (!op) {
            std::unique_lock lock(mutex);
            condition.wait(lock, [&] {
                if (stopFlag)
                    return true;
                op = queue->dequeueRunnableOperation();
                return static_cast<bool>(op);
            });
        }
        if (op)
            op();
    }
}
