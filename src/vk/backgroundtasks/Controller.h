#pragma once

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <memory>

namespace vk::backgroundtasks {

// A background task run once on a ControlThread. The work goes into run(),
// which polls isInterrupted() between items and returns early when it is set.
class Controller
{
public:
    using LifecycleSignal = boost::signals2::signal<void(Controller&)>;

    Controller();
    virtual ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Emits startedSignal, runs run() (an exception is logged, not passed
    // on), then emits finishedSignal. Owners connect before queueing.
    virtual void execute();
    // Safe from any thread, also from the controller itself.
    virtual void interrupt();
    // Interrupts and keeps the controller from starting when it still waits.
    virtual void shutdown();
    virtual bool isWaitingToExecute() const;
    virtual bool isInterrupted() const;

    virtual void run() = 0;
    // Called after run() on the control thread; nothing to do by default.
    virtual void finish() { }

    LifecycleSignal startedSignal;
    LifecycleSignal finishedSignal;

private:
    std::atomic<bool> interrupted{false};
    std::atomic<bool> waiting{true};
};

using ControllerPtr = std::shared_ptr<Controller>;

} // namespace vk::backgroundtasks
