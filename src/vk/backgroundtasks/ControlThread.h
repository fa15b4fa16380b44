#pragma once

#include "vk/backgroundtasks/Controller.h"
#include "vk/base/SafeThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace vk::backgroundtasks {

// One named worker that runs queued controllers one after the other, in the
// order they were queued. Its owner's destructor stops and joins it.
class ControlThread
{
public:
    explicit ControlThread(std::string name);
    // Interrupts the running controller, drops the waiting ones and joins.
    ~ControlThread();
    ControlThread(const ControlThread&) = delete;
    ControlThread& operator=(const ControlThread&) = delete;

    void enqueueController(ControllerPtr controller);
    // Interrupts the running controller and drops the waiting ones; a
    // dropped controller is never executed, so emits none of its signals.
    void stopAllControllers();

private:
    void work();

    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<ControllerPtr> waiting;
    ControllerPtr running;
    bool stopping = false;
    SafeThread worker;
};

} // namespace vk::backgroundtasks
