#pragma once

// Helpers for the tests of post-processing steps.

#include "postprocessing/PostprocessingException.h"
#include "postprocessing/ProcessingStep.h"
#include "utils/Progress.h"
#include "vk/base/testing/FileSizeLimit.h"
#include "vk/logging/LoggingHandler.h"
#include "ymf/core/testing/YmfTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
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

// In the child of a death test: runs the step with every file the process
// writes limited to `fileSizeLimit` bytes (a full disk). Exits with 0 when
// the step fails and HDF5 then holds no file and shuts down (see
// endChildAfterHdf5ShutDown); the step's message goes to standard error
// after "step failed: ". Exits with 1 when the step succeeds.
inline void executeOnAFullDisk(const KELMIRO::measurement::postprocessing::ProcessingStep& step,
                               std::uint64_t fileSizeLimit)
{
    const ssize_t filesBefore = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
    if (!vk::testing::limitFileSize(fileSizeLimit))
        std::_Exit(10);
    try {
        step.execute(KELMIRO::utils::Progress());
    } catch (const std::exception& error) {
        std::cerr << "step failed: " << error.what() << std::endl;
        ymf::testing::endChildAfterHdf5ShutDown(filesBefore);
    }
    std::_Exit(1);
}

} // namespace Libraries::Devices::Postprocessing::testing
