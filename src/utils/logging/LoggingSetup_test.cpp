/*
 * Checks the process-wide logging set-up and two messages that whole-file writes send through it.
 * The first test works on the Boost.Log core directly; the other two prepare leftovers of earlier
 * writes in a temporary folder, start a LogCapture, write the target and compare the whole
 * captured text. The capture has to exist before the write, since it only holds records made while
 * it lives.
 */
#include "utils/logging/LoggingSetup.h"

#include "utils/logging/testing/LogCapture.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <boost/log/core/core.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(LoggingSetup, SwitchesLoggingCoreOffOnFirstCallOnly)
{
    auto core = boost::log::core::get();
    // The core is shared by the whole test process, so its state is put back at the end of the
    // test.
    const bool before = core->get_logging_enabled();

    const auto& first = KELMIRO::utils::loggingSetup();
    EXPECT_FALSE(core->get_logging_enabled());

    // Switched on by hand, so that a second call which ran the set-up again would show as a core
    // that is off.
    core->set_logging_enabled(true);
    const auto& second = KELMIRO::utils::loggingSetup();
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(core->get_logging_enabled()) << "a later call must not switch the core off again";

    core->set_logging_enabled(before);
}

TEST(LoggingSetup, LogsTheTemporaryFilesOfStoppedWritesThatAWriteRemoves)
{
    const vk::testing::TemporaryFolder folder;
    const std::filesystem::path target = std::filesystem::path(folder.path().native()) / "data.cxf";
    // A write whose process ends before its new file is in place.
    const vk::testing::ChildOutcome killed = vk::testing::runInChildProcess([&] {
        // Allocated and never deleted, so the destructor does not run in the child and the
        // temporary file stays behind. The path returned here comes back as killed.report, which
        // the expected message quotes.
        const auto* left = new vk::NewWholeFile(vk::createNewWholeFile(target));
        return left->path().string();
    });
    ASSERT_EQ(killed.status, 0) << killed.report;
    KELMIRO::testing::LogCapture log(KELMIRO::testing::recordsWithoutChannel());
    vk::writeWholeFile(target, "new");
    EXPECT_EQ(log.text(), "info|Removed \"" + killed.report + "\", left by a write of a whole file that was stopped midway\n");
}

TEST(LoggingSetup, LogsTheKeptCopiesAWriteThatCompletesLeaves)
{
    const vk::testing::TemporaryFolder folder;
    const std::filesystem::path root(folder.path().native());
    const std::filesystem::path target = root / "data.cxf";
    std::ofstream(target) << "old";
    // A kept copy under the target's first kept name (its first new file's,
    // ".<name>.<identity>.0.tmp", ending in "kept") that no note records, as
    // an earlier version of the writer left them.
    std::string first;
    {
        const vk::NewWholeFile probe = vk::createNewWholeFile(target);
        // Only the path outlives the block; the probe itself is destroyed before the kept copy is
        // made and the target written.
        first = probe.path().string();
    }
    // Cuts the three letters "tmp" off the name and puts "kept" in their place, so a name ending
    // in ".0.tmp" becomes one ending in ".0.kept".
    const std::filesystem::path kept = first.substr(0, first.size() - 3) + "kept";
    // The unnamed stream closes at the end of the statement, so the content is in the file before
    // the write below looks at it.
    std::ofstream(kept) << "whole new content";
    (void)KELMIRO::utils::loggingSetup();
    KELMIRO::testing::LogCapture log(KELMIRO::testing::recordsWithoutChannel());
    vk::writeWholeFile(target, "new");
    EXPECT_EQ(log.text(), "warning|Left \"" + kept.string()
                              + "\", the whole new content an earlier write kept of a file of that name: what it was "
                                "kept for cannot be read (an earlier version kept it, or the user's aside folder "
                                "could not be had); remove it once its content is not needed\n");
    // The write only reports the kept copy and must not delete it.
    EXPECT_TRUE(std::filesystem::exists(kept));
}

} // namespace
