#pragma once

// Helpers for the tests of post-processing steps.

#include "postprocessing/PostprocessingException.h"
#include "postprocessing/ProcessingStep.h"
#include "utils/Progress.h"
#include "vk/logging/LoggingHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Libraries::Devices::Postprocessing::testing {

// Keeps the lines a step logs through the job's logging handler.
class RecordingLoggingHandler : public vk::logging::LoggingHandler
{
public:
    void log(const std::wstring& text) override { lines.push_back(text); }

    std::vector<std::wstring> lines;
};

// Keeps what a step reports through its progress.
class RecordingProgressListener : public KELMIRO::utils::ProgressListener
{
public:
    bool isCanceled() const override { return false; }
    void setProgress(double fraction) override { fractions.push_back(fraction); }
    void setActionText(const std::wstring& text) override { actionTexts.push_back(text); }
    void log(const std::wstring& text) override { lines.push_back(text); }

    std::vector<double> fractions;
    std::vector<std::wstring> actionTexts;
    std::vector<std::wstring> lines;
};

// Both the precondition check and the execution of `step` fail with "step
// could not be started", the step's name and `details`.
inline void expectRefusedToStart(const KELMIRO::measurement::postprocessing::ProcessingStep& step,
                                 const std::wstring& details)
{
    const auto check = [&](const char* operation, auto&& call) {
        try {
            call();
            ADD_FAILURE() << operation << ": no exception";
        } catch (const PostprocessingException& error) {
            EXPECT_EQ(error.code(), PostprocessingExceptionCode::StepNotStarted) << operation;
            EXPECT_EQ(error.subjectName(), step.name().untranslated()) << operation;
            EXPECT_EQ(error.details(), details) << operation;
            EXPECT_EQ(error.message(), L"The postprocessing step could not be started (" + details + L")")
                << operation;
        }
    };
    check("checkPreconditions", [&] { step.checkPreconditions(); });
    check("execute", [&] { step.execute(KELMIRO::utils::Progress()); });
}

} // namespace Libraries::Devices::Postprocessing::testing
