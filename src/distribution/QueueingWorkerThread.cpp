#include "distribution/QueueingWorkerThread.h"

#include "distribution/OperationQueue.h"
#include "vk/base/CrashHandling.h"

#include <chrono>
#include <thread>
#include <utility>

namespace {

// The wake-up from operationQueueDidChange is given without the mutex, so one
// that falls between a failed take and the wait is lost; this bounds the delay.
constexpr std::chrono::nanoseconds idleWait{10'000'000};

std::chrono::steady_clock::time_point deadlineAfter(std::chrono::nanoseconds delay)
{
    const auto now = std::chrono::steady_clock::now();
    if (now > std::chrono::steady_clock::time_point::max() - delay)
        return std::chrono::steady_clock::time_point::max();
    return now + delay;
}

} // namespace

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
    condition.notify_all();
}

void QueueingWorkerThread::run()
{
    while (!stopFlag) {
        std::function<void()> op = queue->dequeueRunnableOperation();
        if (!op) {
            std::unique_lock lock(mutex);
            condition.wait_until(lock, deadlineAfter(idleWait), [&] {
                if (stopFlag)
                    return true;
                op = queue->dequeueRunnableOperation();
                return static_cast<bool>(op);
            });
        }
        if (op)
            op();
        else
            std::this_thread::yield();
    }
}
