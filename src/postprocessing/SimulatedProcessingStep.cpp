/*
 * Plays a processing step by waiting: execute() compares a timer with the duration, reports the
 * share that has passed, sleeps and asks for cancellation again. When the time is up it calls the
 * virtual simulateFailure(), where a derived class can throw, and only then reports full progress.
 * Cancellation returns before that call, so it does not turn into a failure.
 */
#include "postprocessing/SimulatedProcessingStep.h"

#include "utils/Progress.h"
#include "utils/Timer.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/Values.h"

#include <boost/format.hpp>

#include <chrono>
#include <cstdint>
#include <locale>
#include <thread>

namespace Libraries::Devices::Postprocessing {
namespace {

constexpr const char* simulatedStepContext = "Libraries::Devices::Postprocessing::SimulatedProcessingStep";

} // namespace

vk::LocalizableString SimulatedProcessingStep::name() const
{
    return vk::LocalizableString(displayName);
}

std::uint64_t SimulatedProcessingStep::progressWeight() const
{
    // NaN weighs 1 like any short wait; a duration beyond the integer range
    // saturates instead of converting out of range.
    if (!(duration > 1.0))
        return 1;
    // The bound is 2 to the power of 64, the first value that no longer fits and one that a double
    // holds exactly. UINT64_MAX is one less and would be rounded up to it as a double.
    if (duration >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(duration);
}

void SimulatedProcessingStep::execute(const KELMIRO::utils::Progress& progress) const
{
    KELMIRO::utils::Timer timer;
    vk::LocalizableString action("Simulate execution of step \"%1%\" for %2% seconds", simulatedStepContext);
    action % name() % duration;
    progress.setActionText(action);

    bool canceled = progress.isCanceled();
    while (!canceled) {
        const double elapsed = timer.elapsedSeconds();
        // Written so that a NaN duration ends the wait instead of never ending.
        if (!(elapsed <= duration))
            break;
        // A zero duration would report 0/0.
        progress.setProgress(duration > 0.0 ? elapsed / duration : 0.0);
        // The time is looked at only between pauses, so the wait can overrun by one of them: 0.35
        // seconds end at the look after about 0.4.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        canceled = progress.isCanceled();
    }
    if (canceled) {
        progress.log(L"step was canceled");
        return;
    }
    simulateFailure();
    progress.setProgress(1.0);
    progress.log(L"step finished");
}

void SimulatedProcessingStep::checkPreconditions() const {}

void SimulatedProcessingStep::logParameters(vk::logging::LoggingHandler& handler) const
{
    handler.log((boost::wformat(L"simulate execution of step \"%s\" for %f seconds", std::locale::classic())
                 % name().untranslated() % duration)
                    .str());
}

std::vector<vk::LocalizableString> SimulatedProcessingStep::describeSettings() const
{
    return {vk::LocalizableString("Wait", simulatedStepContext)};
}

// Copies as this class; a derived class needs its own override, or its clone would lose the
// derived type.
std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> SimulatedProcessingStep::clone() const
{
    return std::make_shared<SimulatedProcessingStep>(*this);
}

void SimulatedProcessingStep::simulateFailure() const {}

void SimulatedProcessingStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const ProcessingStep&>(*this));
    vk::serialization::write(archiver, displayName);
    vk::serialization::write(archiver, duration);
}

// Must read in the order archive() writes: base class, name, duration.
void SimulatedProcessingStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    vk::serialization::read(unarchiver, static_cast<ProcessingStep&>(*this));
    vk::serialization::read(unarchiver, displayName);
    vk::serialization::read(unarchiver, duration);
}

} // namespace Libraries::Devices::Postprocessing
