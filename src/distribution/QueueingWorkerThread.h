#pragma once

#include "distribution/OperationQueueDelegate.h"
#include "vk/base/SafeThread.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class OperationQueue;

// Runs the operations of one OperationQueue on one thread, one at a time, in
// the order they were queued. An operation that throws ends the run loop; the
// exception leaves the thread body, where the thread's crash handler reports it.
class QueueingWorkerThread : public OperationQueueDelegate
{
public:
    // Takes the run loop and returns a started thread running it.
    using ThreadFactory = std::function<vk::SafeThread(std::function<void()>)>;

    explicit QueueingWorkerThread(std::shared_ptr<OperationQueue> queue);
    ~QueueingWorkerThread();

    QueueingWorkerThread(const QueueingWorkerThread&) = delete;
    QueueingWorkerThread& operator=(const QueueingWorkerThread&) = delete;

    // Does nothing while a thread is held (running, or ended and not yet joined).
    void start(const ThreadFactory& factory);

    // Asks the loop to end, wakes it and joins it. Not to be called from the worker.
    void stop();

    void operationQueueDidChange() override;

private:
    void run();

    // Waits for a change of the queue, spinning briefly before sleeping.
    void waitForChange();

    std::atomic<bool> stopFlag{false};
    // Raised by every change of the queue, lowered by the worker before it
    // looks into the queue.
    std::atomic<bool> changed{false};
    // The worker sleeps on the condition (or is about to); only then does a
    // change need the mutex and a notification.
    std::atomic<bool> sleeping{false};
    vk::SafeThread thread;
    std::shared_ptr<OperationQueue> queue;
    std::mutex mutex;
    std::condition_variable condition;
};
