/*
 * Counts the calls to the check and the execution of a processing step, then hands control to
 * callbacks that a test may set; a callback that throws makes the step fail. The counters belong
 * to one object: a clone takes over the callbacks but counts from zero, so work done on a clone
 * doesn't show in the original's counters.
 */
#pragma once

// A step for the tests of the job runners: it records what the run asks of
// it and does what the test tells it to.

#include "postprocessing/ProcessingStep.h"
#include "utils/Progress.h"
#include "vk/base/LocalizableString.h"
#include "vk/logging/LoggingHandler.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace Libraries::Devices::Postprocessing::testing {

class ProbeStep : public KELMIRO::measurement::postprocessing::ProcessingStep
{
public:
    explicit ProbeStep(std::wstring displayName, std::uint64_t weight = 1)
        : displayName(std::move(displayName)), weight(weight)
    {
    }

    vk::LocalizableString name() const override { return vk::LocalizableString(displayName); }
    std::uint64_t progressWeight() const override { return weight; }

    void execute(const KELMIRO::utils::Progress& progress) const override
    {
        // Counted before the callback runs, so an execution that throws is counted too.
        ++executions;
        if (onExecute)
            onExecute(progress);
    }

    void checkPreconditions() const override
    {
        ++checks;
        if (onCheck)
            onCheck();
    }

    void logParameters(vk::logging::LoggingHandler& handler) const override { handler.log(L"probe " + displayName); }

    std::shared_ptr<ProcessingStep> clone() const override
    {
        // Atomic counters can't be copied, so the clone is built anew and given the callbacks.
        auto copy = std::make_shared<ProbeStep>(displayName, weight);
        copy->onCheck = onCheck;
        copy->onExecute = onExecute;
        return copy;
    }

    std::wstring displayName;
    std::uint64_t weight;
    std::function<void()> onCheck;
    std::function<void(const KELMIRO::utils::Progress&)> onExecute;
    // Mutable because the const methods above count in them.
    mutable std::atomic<int> checks{0};
    mutable std::atomic<int> executions{0};
};

} // namespace Libraries::Devices::Postprocessing::testing
