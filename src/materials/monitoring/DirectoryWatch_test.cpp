#include "materials/monitoring/DirectoryWatch.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <fstream>
#include <functional>

namespace Libraries::Monitoring {
namespace {

namespace fs = boost::filesystem;

struct ExpectedReport
{
    std::wstring path;
    int kind;
    std::wstring newPath;
};

class DirectoryWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / fs::unique_path("watch-%%%%-%%%%");
        fs::create_directories(folder / "sub");
        watch = openInotifyWatch(folder, MonitoringClock::system());
        ASSERT_NE(watch, nullptr);
    }
    void TearDown() override
    {
        watch.reset();
        fs::remove_all(folder);
    }

    // Reads until `done` holds for what arrived, or a generous deadline passes.
    FileSystemMonitoringReportList readUntil(const std::function<bool(const FileSystemMonitoringReportList&)>& done)
    {
        FileSystemMonitoringReportList reports;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done(reports) && std::chrono::steady_clock::now() < deadline) {
            pollfd descriptor{watch->descriptor(), POLLIN, 0};
            if (::poll(&descriptor, 1, 100) <= 0)
                continue;
            auto batch = watch->readChangeReports();
            EXPECT_NE(batch, nullptr);
            if (batch)
                reports.insert(reports.end(), batch->begin(), batch->end());
        }
        return reports;
    }

    FileSystemMonitoringReportList readCount(std::size_t count)
    {
        return readUntil([count](const FileSystemMonitoringReportList& r) { return r.size() >= count; });
    }

    static void write(const fs::path& file, const char* text = "x")
    {
        std::ofstream(file.string()) << text;
    }

    static void expectReports(const FileSystemMonitoringReportList& reports, const std::vector<ExpectedReport>& expected)
    {
        ASSERT_GE(reports.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(reports[i]->path, expected[i].path) << i;
            EXPECT_EQ(reports[i]->kind, expected[i].kind) << i;
            EXPECT_EQ(reports[i]->newPath, expected[i].newPath) << i;
            EXPECT_TRUE(reports[i]->owners.empty());
        }
    }

    fs::path folder;
    std::unique_ptr<DirectoryWatch> watch;
};

TEST_F(DirectoryWatchTest, CreatingFileDirectlyReportsItAddedAndTheFolderModified)
{
    std::ofstream(fs::path(folder / "a.ymf").string()).close();
    expectReports(readCount(2), {{vk::widePath(folder / "a.ymf"), Added, L""}, {vk::widePath(folder), Modified, L""}});
}

TEST_F(DirectoryWatchTest, CreatingFileInSubfolderReportsOnlyTheFile)
{
    std::ofstream(fs::path(folder / "sub" / "b.ymf").string()).close();
    // A later change directly in the folder shows that nothing else came between.
    std::ofstream(fs::path(folder / "marker").string()).close();
    expectReports(readCount(3), {{vk::widePath(folder / "sub" / "b.ymf"), Added, L""},
                                 {vk::widePath(folder / "marker"), Added, L""},
                                 {vk::widePath(folder), Modified, L""}});
}

TEST_F(DirectoryWatchTest, RenamingReportsOldAndNewPathThenTheFolder)
{
    write(folder / "a.ymf");
    readCount(3); // added, folder, written
    fs::rename(folder / "a.ymf", folder / "b.ymf");
    expectReports(readCount(2), {{vk::widePath(folder / "a.ymf"), Renamed, vk::widePath(folder / "b.ymf")},
                                 {vk::widePath(folder), Modified, L""}});
}

TEST_F(DirectoryWatchTest, MovesAcrossTheWatchBoundaryAreRemovalsAndAdditions)
{
    const fs::path outside = folder.parent_path() / (folder.filename().string() + "-outside");
    write(outside);
    fs::rename(outside, folder / "in.ymf");
    fs::rename(folder / "sub", outside);
    auto reports = readCount(4);
    expectReports(reports, {{vk::widePath(folder / "in.ymf"), Added, L""},
                            {vk::widePath(folder), Modified, L""},
                            {vk::widePath(folder / "sub"), Removed, L""},
                            {vk::widePath(folder), Modified, L""}});
    fs::remove_all(outside);
}

TEST_F(DirectoryWatchTest, FollowsNewAndRenamedSubfolders)
{
    fs::create_directory(folder / "new");
    readCount(2);
    write(folder / "new" / "c.ymf");
    const auto inNew = readUntil([&](const FileSystemMonitoringReportList& r) {
        return !r.empty() && r.back()->path == vk::widePath(folder / "new" / "c.ymf");
    });
    ASSERT_FALSE(inNew.empty());
    EXPECT_EQ(inNew.front()->path, vk::widePath(folder / "new" / "c.ymf"));
    EXPECT_EQ(inNew.front()->kind, Added);
    fs::rename(folder / "sub", folder / "renamed");
    readCount(2);
    std::ofstream(fs::path(folder / "renamed" / "d.ymf").string()).close();
    expectReports(readCount(1), {{vk::widePath(folder / "renamed" / "d.ymf"), Added, L""}});
}

TEST_F(DirectoryWatchTest, DeletingInSubfolderReportsOnlyTheRemoval)
{
    write(folder / "sub" / "e.ymf");
    readCount(2);
    fs::remove(folder / "sub" / "e.ymf");
    expectReports(readCount(1), {{vk::widePath(folder / "sub" / "e.ymf"), Removed, L""}});
}

TEST(DirectoryWatch, CannotWatchMissingFolder)
{
    EXPECT_EQ(openInotifyWatch(fs::temp_directory_path() / fs::unique_path("missing-%%%%-%%%%"),
                               MonitoringClock::system()),
              nullptr);
}

} // namespace
} // namespace Libraries::Monitoring
