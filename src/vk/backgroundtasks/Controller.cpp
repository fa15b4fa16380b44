/*
 * Runs a controller between its two signals and keeps its state in two atomic flags, which other
 * threads may use meanwhile.
 */
#include "vk/backgroundtasks/Controller.h"

#include "vk/base/CrashHandling.h"

namespace vk::backgroundtasks {

Controller::Controller() = default;

Controller::~Controller() = default;

void Controller::execute()
{
    waiting = false;
    startedSignal(*this);
    try {
        run();
        // Skipped when run() throws; finishedSignal is still emitted after the handler.
        finish();
    } catch (...) {
        CrashHandling::GetDefaultCrashHandler()("background controller", std::current_exception());
    }
    finishedSignal(*this);
}

void Controller::interrupt()
{
    interrupted = true;
}

void Controller::shutdown()
{
    interrupt();
}

bool Controller::isWaitingToExecute() const
{
    return waiting;
}

bool Controller::isInterrupted() const
{
    return interrupted;
}

} // namespace vk::backgroundtasks
