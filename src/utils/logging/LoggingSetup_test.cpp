#include "utils/logging/LoggingSetup.h"

#include "utils/logging/testing/LogCapture.h"
#include "vk/base/WholeFileWriting.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <boost/log/core/core.hpp>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(LoggingSetup, SwitchesLoggingCoreOffOnFirstCallOnly)
{
    auto core = boost::log::core::get();
    const bool before = core->get_logging_enabled();

    const auto& first = KELMIRO::utils::loggingSetup();
    EXPECT_FALSE(core->get_logging_enabled());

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
        const auto* left = new vk::NewWholeFile(vk::createNewWholeFile(target));
        return left->path().string();
    });
    ASSERT_EQ(killed.status, 0) << killed.report;
    KELMIRO::testing::LogCapture log(KELMIRO::testing::recordsWithoutChannel());
    vk::writeWholeFile(target, "new");
    EXPECT_EQ(log.text(), "info|Removed \"" + killed.report + "\", left by a write of a whole file that was stopped midway\n");
}

} // namespace
