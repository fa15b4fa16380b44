/*
 * Runs queued controllers on one worker thread, which sleeps until there is work or a stop. One
 * mutex guards the queue, the running controller and the stop flag, but is released during
 * execution so that other threads can queue or interrupt. Destruction ends the loop for good,
 * while stopAllControllers leaves it ready for more.
 */
#include "vk/backgroundtasks/ControlThread.h"

namespace vk::backgroundtasks {

ControlThread::ControlThread(std::string name)
    : worker(std::move(name), [this] { work(); })
{
}

ControlThread::~ControlThread()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
        for (const ControllerPtr& controller : waiting)
            controller->shutdown();
        waiting.clear();
        // The lock keeps running from being reset between the test and the call.
        if (running)
            running->interrupt();
    }
    wakeUp.notify_all();
    worker.join();
}

void ControlThread::enqueueController(ControllerPtr controller)
{
    if (!controller)
        return;
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        waiting.push_back(std::move(controller));
    }
    wakeUp.notify_one();
}

void ControlThread::stopAllControllers()
{
    std::lock_guard lock(mutex);
    for (const ControllerPtr& controller : waiting)
        controller->shutdown();
    waiting.clear();
    if (running)
        running->interrupt();
}

void ControlThread::work()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wakeUp.wait(lock, [this] { return stopping || !waiting.empty(); });
        if (stopping)
            return;
        // Stays reachable through running so that other threads can interrupt it.
        running = std::move(waiting.front());
        waiting.pop_front();
        ControllerPtr current = running;
        lock.unlock();
        current->execute();
        // The last reference may be the queue's: release it outside the lock,
        // as a controller's destructor may reach back to its owner.
        lock.lock();
        running.reset();
        lock.unlock();
        current.reset();
        lock.lock();
    }
}

} // namespace vk::backgroundtasks
