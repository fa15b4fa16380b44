#include "distribution/QueueingWorkerThread.h"

#include "distribution/CpuRelax.h"
#include "distribution/OperationQueue.h"
#include "vk/base/CrashHandling.h"

#include <chrono>
#include <thread>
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
    // Both flags are sequentially consistent: the worker stores `sleeping`
    // before it loads `changed`, we store `changed` before we load
    // `sleeping`, so either it sees the change or we see it sleeping.
    changed.store(true);
    if (!sleeping.load())
        return;
    // Taking the mutex orders this wake-up after the worker's check of
    // `changed`, which it makes holding the mutex; so none is lost and the
    // worker can sleep without a deadline.
    {
        std::lock_guard lock(mutex);
    }
    condition.notify_all();
}

void QueueingWorkerThread::waitForChange()
{
    // A master's calls come in bursts: the next one usually arrives within a
    // network round trip of the last answer. Spinning that long saves the
    // sleep and the wake-up of a condition variable for each of them; an idle
    // worker spins once after its last operation, then sleeps.
    //
    // The caller that an operation answered is often woken on this core: the
    // kernel puts the wakee of a socket's synchronous wake-up beside its
    // waker. So the spin yields first and then every few microseconds,
    // letting that caller (or whatever else waits for this core) run instead
    // of waiting for the end of the spin.
    constexpr auto spinTime = std::chrono::microseconds(100);
    constexpr auto yieldInterval = std::chrono::microseconds(10);
    auto now = std::chrono::steady_clock::now();
    const auto spinEnd = now + spinTime;
    auto nextYield = now;
    for (unsigned round = 0; !changed.load(std::memory_order_acquire) && !stopFlag; ++round) {
        if ((round & 63) == 0) {
            now = std::chrono::steady_clock::now();
            if (now >= spinEnd)
                break;
            if (now >= nextYield) {
                std::this_thread::yield();
                nextYield = std::chrono::steady_clock::now() + yieldInterval;
                continue;
            }
        }
        cpuRelax();
    }
    if (changed.load(std::memory_order_acquire) || stopFlag)
        return;
    std::unique_lock lock(mutex);
    sleeping.store(true);
    condition.wait(lock, [&] { return stopFlag || changed.load(); });
    sleeping.store(false);
}

void QueueingWorkerThread::run()
{
    while (!stopFlag) {
        changed.store(false);
        if (const auto op = queue->dequeueRunnableOperation())
            op();
        else
            waitForChange();
    }
}
