#include "node/NodeMain.h"

#include "node/ConsoleOutput.h"
#include "node/Log4CPlusConsole.h"
#include "node/ProcessingNodeApplication.h"
#include "node/testing/NodeTestSupport.h"
#include "vk/base/RegularFileOpening.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

// The process cannot join a job thread that ignores the stop, so it ends
// around it; the console (standard error here, which the death test reads)
// still gets the warning that names the job.
TEST(NodeMainDeathTest, OverdueStopWarnsOfTheUnfinishedJobAndEndsTheProcessAsAStopDoes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            NodeTesting::ProgramArguments arguments;
            ProcessingNodeApplication app(arguments.argc, arguments.argv);
            ConsoleOutput output(STDERR_FILENO);
            const StreamBufferReplacement consoleStream(std::cout, output);
            auto* console = new Log4CPlusConsole(&app);
            exitWhenTheStopIsOverdue(app, *console, output);
            emit app.stopOverdue("0e7b3c1a-5d2f-4e8a-9b6c-7d1f2a3b4c5d",
                                 {{"/out/scan.ymf", "/out/.scan.ymf.3f2a.kept", 1u << 20, 80u << 20, {}}});
            std::abort();
        },
        testing::ExitedWithCode(0),
        "WARN - .* Stopping \\.\\.\\. Job 0e7b3c1a-5d2f-4e8a-9b6c-7d1f2a3b4c5d did not stop in time and is left "
        "unfinished; the node exits\\. \"/out/scan\\.ymf\" is left incomplete, part old, part new content; its "
        "whole new content is kept in \"/out/\\.scan\\.ymf\\.3f2a\\.kept\"\n");
}

// The main thread is held in the stop while the copy runs: the line comes at
// once from the stop's own thread.
TEST(NodeMain, SaysAtOnceWhichCopyInPlaceTheStopWaitsFor)
{
    NodeTesting::ProgramArguments arguments;
    ProcessingNodeApplication app(arguments.argc, arguments.argv);
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const vk::FileDescriptor reader(ends[0]);
    const vk::FileDescriptor writer(ends[1]);
    // What the flush below put there, and never a wait for more.
    ASSERT_EQ(::fcntl(reader.get(), F_SETFL, O_NONBLOCK), 0);
    std::string text;
    {
        ConsoleOutput output(writer.get());
        auto* console = new Log4CPlusConsole(&app);
        sayWhatTheStopWaitsFor(app, *console, output);
        std::thread([&app] { emit app.stopFinishesCopy("/out/scan.ymf", vk::InPlaceCopyProgress::Stage::copying); }).join();
        output.flush(ConsoleOutput::Settings().flushLimit);
        char buffer[4096];
        for (ssize_t got; (got = ::read(reader.get(), buffer, sizeof buffer)) > 0 && text.find('\n') == std::string::npos;)
            text.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_THAT(text, testing::HasSubstr(" Stopping ... the copy over \"/out/scan.ymf\" is being finished: "
                                         "cut midway, it would leave the file part old, part new\n"));
}

} // namespace
