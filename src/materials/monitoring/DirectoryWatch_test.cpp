#include "materials/monitoring/DirectoryWatch.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

#include "materials/monitoring/MonitoringTree.h"
#include "materials/monitoring/testing/QueueLoss.h"
#include "materials/monitoring/testing/SplitReads.h"
#include "utils/logging/testing/LogCapture.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Libraries::Monitoring {
namespace {

namespace fs = boost::filesystem;

// Longer than a first half of a move waits for its other half.
constexpr std::chrono::milliseconds moveHalfWaitPassed{700};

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
        fs::create_directories(folder / "sub");
        watch = openInotifyWatch(folder, MonitoringClock::system());
        ASSERT_NE(watch, nullptr);
    }
    void TearDown() override { watch.reset(); }

    // Reads until `done` holds for what arrived, or a generous deadline passes.
    FileSystemMonitoringReportList readUntil(const std::function<bool(const FileSystemMonitoringReportList&)>& done)
    {
        FileSystemMonitoringReportList reports;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done(reports) && std::chrono::steady_clock::now() < deadline) {
            pollfd descriptor{watch->descriptor(), POLLIN, 0};
            if (::poll(&descriptor, 1, 100) <= 0 && !watch->hasWaitingChanges())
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

    const vk::testing::TemporaryFolder temporary;
    fs::path folder = temporary.path();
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

// Inotify hands a folder that comes back the watch descriptor it had; the
// move that took it out must not release it.
TEST_F(DirectoryWatchTest, FolderMovedOutAndBackOrReplacedBeforeTheReadStaysWatched)
{
    const fs::path outside = folder.parent_path() / (folder.filename().string() + "-outside");
    struct Case
    {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"moved out and back", [&] { fs::rename(outside, folder / "sub"); }},
        {"replaced by a new folder", [&] { fs::create_directory(folder / "sub"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::rename(folder / "sub", outside);
        c.change();
        expectReports(readCount(4), {{vk::widePath(folder / "sub"), Removed, L""},
                                     {vk::widePath(folder), Modified, L""},
                                     {vk::widePath(folder / "sub"), Added, L""},
                                     {vk::widePath(folder), Modified, L""}});
        std::ofstream((folder / "sub" / "new.ymf").string()).close();
        // A change directly in the folder ends the wait.
        std::ofstream((folder / "marker").string()).close();
        const auto reports = readUntil([&](const FileSystemMonitoringReportList& r) {
            return std::any_of(r.begin(), r.end(), [&](const auto& report) {
                return report->path == vk::widePath(folder / "marker");
            });
        });
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const auto& report) {
            return report->path == vk::widePath(folder / "sub" / "new.ymf") && report->kind == Added;
        }));
        fs::remove(folder / "marker");
        fs::remove_all(outside);
        readCount(2);
    }
}

// The two halves of a rename in different batches: the reader was quicker
// than the renaming program, or the first half was the last read a batch
// takes (one event a read, after 63 others).
TEST_F(DirectoryWatchTest, RenameWhoseHalvesComeInDifferentBatchesIsOneRename)
{
    struct Case
    {
        const char* where;
        std::function<void(testing::SplitReads&)> split;
        int eventsBefore;
    };
    const Case cases[] = {
        {"at a batch end", [](testing::SplitReads& split) { split.endBatchAfterMoveFrom(); }, 0},
        {"at the cap on reads of a batch", [](testing::SplitReads& split) { split.oneEventPerRead(); }, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const fs::path lib = folder / c.where;
        fs::create_directories(lib / "fill");
        write(lib / "a.ymf");
        const auto split = std::make_shared<testing::SplitReads>();
        c.split(*split);
        watch = inotifyWatchFactory(MonitoringClock::system(), testing::SplitReads::calls(split))(lib);
        ASSERT_NE(watch, nullptr);
        for (int i = 0; i < c.eventsBefore; ++i)
            std::ofstream((lib / "fill" / std::to_string(i)).string()).close();
        fs::rename(lib / "a.ymf", lib / "b.ymf");

        const std::wstring a = vk::widePath(lib / "a.ymf");
        const std::wstring b = vk::widePath(lib / "b.ymf");
        const auto reports = readUntil([&](const FileSystemMonitoringReportList& r) {
            return std::any_of(r.begin(), r.end(), [&](const auto& report) {
                return report->path == b || report->newPath == b;
            });
        });
        FileSystemMonitoringReportList renames;
        std::copy_if(reports.begin(), reports.end(), std::back_inserter(renames),
                     [&](const auto& report) { return report->path == a || report->path == b; });
        EXPECT_EQ(renames.size(), 1u);
        expectReports(renames, {{a, Renamed, b}});
    }
}

// A batch that gave another watch of the instance reports ended after the
// first half of a move: the other half stays queued while that watch holds
// its reports, however long they wait to be read.
TEST_F(DirectoryWatchTest, FirstHalfOfAMoveOutwaitsTheReportsOfAnotherWatch)
{
    const fs::path x = folder / "x";
    const fs::path y = folder / "y";
    fs::create_directories(x);
    fs::create_directories(y);
    write(x / "a.ymf");
    const auto split = std::make_shared<testing::SplitReads>();
    split->endBatchAfterMoveFrom();
    const DirectoryWatchFactory factory = inotifyWatchFactory(MonitoringClock::system(), testing::SplitReads::calls(split));
    const auto watchX = factory(x);
    const auto watchY = factory(y);
    ASSERT_NE(watchX, nullptr);
    ASSERT_NE(watchY, nullptr);

    std::ofstream((y / "new.ymf").string()).close();
    fs::rename(x / "a.ymf", x / "b.ymf");
    FileSystemMonitoringReportList reportsOfX;
    const auto readX = [&] {
        const auto batch = watchX->readChangeReports();
        ASSERT_NE(batch, nullptr);
        reportsOfX.insert(reportsOfX.end(), batch->begin(), batch->end());
    };
    readX(); // takes in Y's changes, then the batch ends after the first half
    ASSERT_TRUE(watchY->hasWaitingChanges());
    std::this_thread::sleep_for(moveHalfWaitPassed);
    // Y's reports come first: X has nothing to read until they are.
    EXPECT_FALSE(watchX->hasWaitingChanges());
    readX();
    ASSERT_NE(watchY->readChangeReports(), nullptr);
    readX();

    expectReports(reportsOfX, {{vk::widePath(x / "a.ymf"), Renamed, vk::widePath(x / "b.ymf")},
                               {vk::widePath(x), Modified, L""}});
    EXPECT_EQ(reportsOfX.size(), 2u);
}

// Two watches of one factory, the second on a sibling or on a sub-folder of
// the first: the move is one rename, and each folder the item left or
// entered directly is reported changed by its own watch.
TEST_F(DirectoryWatchTest, MoveBetweenTwoWatchesIsOneRenameAndChangesBothFolders)
{
    struct Case
    {
        const char* what;
        fs::path first;
        fs::path second;
        fs::path from;
        fs::path to;
        std::vector<ExpectedReport> ofFirst;
        std::vector<ExpectedReport> ofSecond;
    };
    const fs::path sibling = folder / "sibling";
    const fs::path nested = folder / "nested";
    const Case cases[] = {
        {"between sibling folders", sibling / "a", sibling / "b", sibling / "a" / "x.ymf", sibling / "b" / "x.ymf",
         {{vk::widePath(sibling / "a"), Modified, L""}},
         {{vk::widePath(sibling / "a" / "x.ymf"), Renamed, vk::widePath(sibling / "b" / "x.ymf")},
          {vk::widePath(sibling / "b"), Modified, L""}}},
        {"out of a watched sub-folder", nested, nested / "s", nested / "s" / "x.ymf", nested / "x.ymf",
         {{vk::widePath(nested / "s" / "x.ymf"), Renamed, vk::widePath(nested / "x.ymf")},
          {vk::widePath(nested), Modified, L""}},
         {{vk::widePath(nested / "s"), Modified, L""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(c.first);
        fs::create_directories(c.second);
        write(c.from);
        const DirectoryWatchFactory factory = inotifyWatchFactory(MonitoringClock::system());
        const auto first = factory(c.first);
        const auto second = factory(c.second);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);

        fs::rename(c.from, c.to);
        FileSystemMonitoringReportList ofFirst;
        FileSystemMonitoringReportList ofSecond;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ofFirst.size() + ofSecond.size() < c.ofFirst.size() + c.ofSecond.size()
               && std::chrono::steady_clock::now() < deadline) {
            pollfd descriptor{first->descriptor(), POLLIN, 0};
            ::poll(&descriptor, 1, 100);
            for (auto [watch, reports] : {std::pair{first.get(), &ofFirst}, std::pair{second.get(), &ofSecond}}) {
                const auto batch = watch->readChangeReports();
                ASSERT_NE(batch, nullptr);
                reports->insert(reports->end(), batch->begin(), batch->end());
            }
        }
        expectReports(ofFirst, c.ofFirst);
        expectReports(ofSecond, c.ofSecond);
        EXPECT_EQ(ofFirst.size(), c.ofFirst.size());
        EXPECT_EQ(ofSecond.size(), c.ofSecond.size());
    }
}

TEST(DirectoryWatch, CannotWatchMissingFolder)
{
    const vk::testing::TemporaryFolder folder;
    EXPECT_EQ(openInotifyWatch(folder.path() / "missing", MonitoringClock::system()), nullptr);
}

// The system's limits, met by a library of many folders or a burst of many
// files, seen through the monitoring tree as the monitor sees them.
class InotifyLimitsTest : public ::testing::Test
{
protected:
    struct Change
    {
        std::wstring path;
        int kind;
        std::set<const void*> owners;
        std::wstring newPath = {};
        auto operator<=>(const Change&) const = default;
    };

    // What the tree reported until `expected` all came or a deadline passed.
    static std::set<Change> collect(MonitoringTree& tree, const std::set<Change>& expected)
    {
        std::set<Change> seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::includes(seen.begin(), seen.end(), expected.begin(), expected.end())
               && std::chrono::steady_clock::now() < deadline)
            if (auto reports = tree.waitForChangeReports(100))
                for (const auto& report : *reports)
                    seen.insert({report->path, report->kind, report->owners, report->newPath});
        return seen;
    }

    static void expectAmong(const std::set<Change>& seen, const std::set<Change>& expected)
    {
        for (const Change& change : expected)
            EXPECT_TRUE(seen.count(change)) << fs::path(change.path).string() << " kind " << change.kind;
    }

    static std::size_t occurrences(const std::string& text, const std::string& part)
    {
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++count;
        return count;
    }

    const vk::testing::TemporaryFolder temporary;
    fs::path folder = temporary.path();
    std::shared_ptr<const MonitoringClock> clock = MonitoringClock::system();
    const int first = 1;
    const int second = 2;
};

// Each of two sibling folders has a watch of its own; they share the instance.
TEST_F(InotifyLimitsTest, FileMovedBetweenTwoWatchedFoldersIsOneRename)
{
    const fs::path a = folder / "a";
    const fs::path b = folder / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    std::ofstream((a / "x.ymf").string()) << "x";
    MonitoringTree tree(inotifyWatchFactory(clock), clock, std::chrono::milliseconds(1));
    tree.updatePaths({a, b}, &first, false);
    ASSERT_EQ(tree.getNumberOfMonitoredNodes(), 2);

    fs::rename(a / "x.ymf", b / "x.ymf");
    const std::set<Change> expected{
        {vk::widePath(a / "x.ymf"), Renamed, {&first}, vk::widePath(b / "x.ymf")},
        {vk::widePath(b), Modified, {&first}},
        {vk::widePath(a), Modified, {&first}},
    };
    const std::set<Change> seen = collect(tree, expected);
    expectAmong(seen, expected);
    EXPECT_FALSE(seen.count({vk::widePath(a / "x.ymf"), Removed, {&first}}));
    EXPECT_FALSE(seen.count({vk::widePath(b / "x.ymf"), Added, {&first}}));
}

// The folder's own watch sees it go; where it went is known when another
// watch sees it come, and that watch goes on watching it. A watch follows
// its path: a new folder put there before the watch read the move is watched.
TEST_F(InotifyLimitsTest, WatchedFolderMovedAwayOrDeletedIsReportedRemovedOrRenamedToWhereItWent)
{
    struct Case
    {
        const char* what;
        // Empty: deleted.
        std::string destination;
        bool intoAnotherWatch;
        bool replaced;
    };
    const Case cases[] = {
        {"moved to a trash folder outside", "trash/a", false, false},
        {"moved into another watched folder", "b/a", true, false},
        {"moved away and replaced by a new folder", "trash/a", false, true},
        {"deleted", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = folder / c.what;
        const fs::path a = root / "a";
        const fs::path b = root / "b";
        const fs::path destination = root / c.destination;
        fs::create_directories(a / "deep");
        fs::create_directories(b);
        fs::create_directories(root / "trash");
        MonitoringTree tree(inotifyWatchFactory(clock), clock, std::chrono::milliseconds(1));
        tree.updatePaths({a, b}, &first, false);

        if (c.destination.empty())
            fs::remove_all(a);
        else
            fs::rename(a, destination);
        if (c.replaced)
            fs::create_directory(a);
        const Change gone = c.intoAnotherWatch
            ? Change{vk::widePath(a), Renamed, {&first}, vk::widePath(destination)}
            : Change{vk::widePath(a), Removed, {&first}};
        expectAmong(collect(tree, {gone}), {gone});
        const fs::path watchedNow = c.intoAnotherWatch ? destination / "deep" : c.replaced ? a : fs::path();
        if (!watchedNow.empty()) {
            std::ofstream((watchedNow / "new.ymf").string()).close();
            const std::set<Change> followed{{vk::widePath(watchedNow / "new.ymf"), Added, {&first}}};
            expectAmong(collect(tree, followed), followed);
        }
    }
}

// Empty when not even the listing has a descriptor left.
std::optional<std::size_t> openDescriptorCount()
{
    std::size_t count = 0;
    boost::system::error_code error;
    for (fs::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end; entry.increment(error))
        ++count;
    if (error)
        return std::nullopt;
    return count;
}

// A descriptor per folder would leave most of a large library unwatched under
// the process's limit of open files. The limit is set in a process of its own.
TEST_F(InotifyLimitsTest, ManyFoldersAreWatchedWithinALowLimitOfOpenFiles)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<fs::path> folders;
    for (int i = 0; i < 50; ++i) {
        folders.push_back(folder / ("f" + std::to_string(i)));
        fs::create_directory(folders.back());
    }
    const auto check = [&]() -> int {
        // Made before the limit: widening a path reads locale files.
        std::set<Change> expected;
        for (const fs::path& watched : folders)
            expected.insert({vk::widePath(watched), Modified, {&first}});
        const std::size_t before = openDescriptorCount().value_or(0);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = before + 16;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 3;
        MonitoringTree tree(inotifyWatchFactory(clock), clock, std::chrono::milliseconds(1));
        tree.updatePaths(folders, &first, false);
        const std::optional<std::size_t> watching = openDescriptorCount();
        for (const fs::path& watched : folders)
            std::ofstream((watched / "new.ymf").string()).close();
        const std::set<Change> seen = collect(tree, expected);
        int result = 0;
        for (const Change& change : expected)
            if (!seen.count(change)) {
                std::cerr << "no change reported for " << std::string(change.path.begin(), change.path.end()) << "\n";
                result = 1;
            }
        if (!watching || *watching > before + 2) {
            std::cerr << "watching took " << (watching ? std::to_string(*watching - before) : "every")
                      << " descriptor\n";
            result = 1;
        }
        return result;
    };
    // The process ends without the fixture's clean-up.
    const auto run = [&] {
        const int result = check();
        fs::remove_all(folder);
        return result;
    };
    EXPECT_EXIT(std::exit(run()), ::testing::ExitedWithCode(0), "");
}

// Without privileges a test cannot shrink the system's event queue, so the
// read loses what was queued and hands over the overflow record instead.
TEST_F(InotifyLimitsTest, LostChangesAreLoggedOnceAndEveryWatchedFolderIsReportedChanged)
{
    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b" / "deep");
    const auto queueLoss = std::make_shared<testing::QueueLoss>();
    MonitoringTree tree(inotifyWatchFactory(clock, testing::QueueLoss::calls(queueLoss)), clock,
                        std::chrono::milliseconds(1));
    tree.updatePaths({folder / "a"}, &first, false);
    tree.updatePaths({folder / "b"}, &second, false);

    queueLoss->overflowAtNextRead();
    std::ofstream((folder / "a" / "new.ymf").string()).close();
    fs::create_directory(folder / "b" / "added");
    std::set<Change> expected{
        {vk::widePath(folder / "a"), Modified, {&first}},
        {vk::widePath(folder / "b"), Modified, {&second}},
        {vk::widePath(folder / "b" / "deep"), Modified, {&second}},
        {vk::widePath(folder / "b" / "added"), Modified, {&second}},
    };
    expectAmong(collect(tree, expected), expected);
    // The folder whose creation was lost is watched like the others.
    std::ofstream((folder / "b" / "added" / "new.ymf").string()).close();
    expected = {{vk::widePath(folder / "b" / "added" / "new.ymf"), Added, {&second}}};
    expectAmong(collect(tree, expected), expected);
    EXPECT_EQ(occurrences(log.text(), "changes of watched folders were lost"), 1u) << log.text();
}

// The reports of lost changes say so, or their owners would take them for
// an ordinary change of the folder. A folder that went while changes were
// lost is reported too: its owners may hold files that went with it.
TEST_F(InotifyLimitsTest, ReportsOfLostChangesSaySoAndReachTheOwnersOfAFolderThatWent)
{
    fs::create_directories(folder / "b" / "deep");
    const auto queueLoss = std::make_shared<testing::QueueLoss>();
    MonitoringTree tree(inotifyWatchFactory(clock, testing::QueueLoss::calls(queueLoss)), clock,
                        std::chrono::milliseconds(1));
    tree.updatePaths({folder / "b"}, &first, false);
    tree.updatePaths({folder / "b" / "deep"}, &second, false);

    queueLoss->overflowAtNextRead();
    fs::remove_all(folder / "b" / "deep");
    const std::set<Change> expected{
        {vk::widePath(folder / "b"), Modified, {&first}},
        {vk::widePath(folder / "b" / "deep"), Modified, {&first, &second}},
    };
    std::set<Change> marked;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::includes(marked.begin(), marked.end(), expected.begin(), expected.end())
           && std::chrono::steady_clock::now() < deadline)
        if (auto reports = tree.waitForChangeReports(100))
            for (const auto& report : *reports)
                if (report->changesLost)
                    marked.insert({report->path, report->kind, report->owners});
    expectAmong(marked, expected);
}

// A full watch table cannot be made without privileges either: the calls fail
// as the system does.
TEST_F(InotifyLimitsTest, FolderThatCannotBeWatchedIsNamedOnceAndTheRestStaysWatched)
{
    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    const fs::path library = folder / "library";
    const fs::path full = library / "full";
    const fs::path refused = folder / "refused";
    const fs::path unopened = folder / "unopened";
    const fs::path denied = folder / "denied";
    for (const fs::path& made : {library / "kept", full, refused, unopened, denied, folder / "later"})
        fs::create_directories(made);
    bool instancesLeft = true;
    InotifyCalls calls = InotifyCalls::system();
    calls.init = [&instancesLeft, init = calls.init](int flags) {
        if (instancesLeft)
            return init(flags);
        errno = EMFILE;
        return -1;
    };
    calls.addWatch = [&, addWatch = calls.addWatch](int instance, const char* path, std::uint32_t mask) {
        if (path == full.string() || path == refused.string()) {
            errno = ENOSPC;
            return -1;
        }
        if (path == denied.string()) {
            errno = EACCES;
            return -1;
        }
        return addWatch(instance, path, mask);
    };
    MonitoringTree tree(inotifyWatchFactory(clock, calls), clock, std::chrono::milliseconds(1));
    instancesLeft = false;
    tree.updatePaths({unopened}, &second, false);
    instancesLeft = true;
    // Each later change of the tree tries the missing watches again.
    tree.updatePaths({library, refused}, &first, false);
    tree.updatePaths({denied}, &first, true);
    tree.updatePaths({folder / "later"}, &second, true);

    std::ofstream((library / "kept" / "new.ymf").string()).close();
    std::ofstream((library / "new.ymf").string()).close();
    std::ofstream((unopened / "new.ymf").string()).close();
    const std::set<Change> expected{
        {vk::widePath(library / "kept" / "new.ymf"), Added, {&first}},
        {vk::widePath(library), Modified, {&first}},
        {vk::widePath(unopened), Modified, {&second}},
    };
    expectAmong(collect(tree, expected), expected);

    const std::string text = log.text();
    const std::string watchLimit = "the limit of inotify watches is reached (fs.inotify.max_user_watches)";
    for (const auto& [named, reason] : std::vector<std::pair<fs::path, std::string>>{
             {full, watchLimit},
             {refused, watchLimit},
             {unopened, "the limit of inotify instances (fs.inotify.max_user_instances) or of open files is reached"},
             // An error of the folder itself, not a limit, is named for that folder.
             {denied, std::generic_category().message(EACCES)},
         })
        EXPECT_EQ(occurrences(text, "Folder \"" + named.string() + "\" cannot be watched for changes: " + reason), 1u)
            << text;
}


// Past a limit every further folder fails alike: one warning tells of the
// limit until a watch succeeds again or another error comes. A folder whose
// own error was named is forgotten once it has gone, so what is remembered
// does not outgrow the watched tree.
TEST_F(InotifyLimitsTest, FoldersPastALimitAreWarnedOfOnceWhileTheLimitLasts)
{
    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    const fs::path crowd = folder / "crowd";
    for (int i = 0; i < 40; ++i)
        fs::create_directories(crowd / ("s" + std::to_string(i)));
    bool atLimit = true;
    InotifyCalls calls = InotifyCalls::system();
    calls.addWatch = [&, addWatch = calls.addWatch](int instance, const char* path, std::uint32_t mask) {
        const fs::path watched(path);
        if (watched.filename() == "odd") {
            errno = EACCES;
            return -1;
        }
        if (atLimit && watched.parent_path() == crowd) {
            errno = ENOSPC;
            return -1;
        }
        return addWatch(instance, path, mask);
    };
    MonitoringTree tree(inotifyWatchFactory(clock, calls), clock, std::chrono::milliseconds(1));
    const auto warnings = [&] {
        return occurrences(log.text(), "cannot be watched for changes: the limit of inotify watches is reached");
    };
    const auto deniedWarnings = [&] {
        return occurrences(log.text(), "Folder \"" + (crowd / "odd").string() + "\" cannot be watched for changes");
    };
    // Each step makes a folder in the crowd and waits until it is reported.
    const auto make = [&](const std::string& name) {
        fs::create_directory(crowd / name);
        const std::set<Change> expected{{vk::widePath(crowd / name), Added, {&first}}};
        expectAmong(collect(tree, expected), expected);
    };

    tree.updatePaths({crowd}, &first, false);
    EXPECT_EQ(warnings(), 1u) << log.text();
    make("more");
    EXPECT_EQ(warnings(), 1u) << "the limit still lasts\n" << log.text();
    atLimit = false;
    make("free");
    atLimit = true;
    make("again");
    EXPECT_EQ(warnings(), 2u) << "a watch succeeded in between\n" << log.text();
    make("odd");
    make("after");
    EXPECT_EQ(warnings(), 3u) << "another error came in between\n" << log.text();
    EXPECT_EQ(deniedWarnings(), 1u) << log.text();
    fs::remove(crowd / "odd");
    make("odd");
    EXPECT_EQ(deniedWarnings(), 2u) << "a folder made anew is named anew\n" << log.text();
}

// Steady writers in two folders must not keep a third folder's changes
// waiting: the read seam hands every read a fresh batch for the first two, as
// their writers would, and the third's change only in the first batch.
TEST_F(InotifyLimitsTest, SteadyWritersInTwoFoldersDoNotStarveAThird)
{
    const std::vector<fs::path> folders{folder / "a", folder / "b", folder / "c"};
    for (const fs::path& made : folders)
        fs::create_directories(made);
    std::map<std::string, int> watchOf;
    bool thirdChanged = true;
    bool batchGiven = false;
    const auto append = [](std::vector<char>& events, int wd, const std::string& name) {
        inotify_event event{};
        event.wd = wd;
        event.mask = IN_MODIFY;
        event.len = static_cast<std::uint32_t>(name.size() + 1);
        const char* bytes = reinterpret_cast<const char*>(&event);
        events.insert(events.end(), bytes, bytes + sizeof event);
        events.insert(events.end(), name.c_str(), name.c_str() + name.size() + 1);
    };
    InotifyCalls calls = InotifyCalls::system();
    calls.addWatch = [&watchOf, addWatch = calls.addWatch](int instance, const char* path, std::uint32_t mask) {
        const int wd = addWatch(instance, path, mask);
        watchOf[path] = wd;
        return wd;
    };
    // One batch per wake-up; the real descriptor is drained so that it
    // signals no more than the first change made below.
    calls.read = [&, read = calls.read](int instance, void* buffer, std::size_t size) -> ssize_t {
        if (batchGiven) {
            batchGiven = false;
            while (read(instance, buffer, size) > 0) {
            }
            errno = EAGAIN;
            return -1;
        }
        batchGiven = true;
        std::vector<char> events;
        append(events, watchOf.at(folders[0].string()), "steady.ymf");
        append(events, watchOf.at(folders[1].string()), "steady.ymf");
        if (std::exchange(thirdChanged, false))
            append(events, watchOf.at(folders[2].string()), "new.ymf");
        EXPECT_LE(events.size(), size);
        std::memcpy(buffer, events.data(), events.size());
        return static_cast<ssize_t>(events.size());
    };
    MonitoringTree tree(inotifyWatchFactory(clock, calls), clock, std::chrono::milliseconds(1));
    tree.updatePaths(folders, &first, false);
    std::ofstream((folders[0] / "steady.ymf").string()) << "x";

    const std::wstring third = vk::widePath(folders[2] / "new.ymf");
    bool thirdReported = false;
    for (int wait = 0; wait < 12 && !thirdReported; ++wait)
        if (auto reports = tree.waitForChangeReports(1000))
            thirdReported = std::any_of(reports->begin(), reports->end(),
                                        [&](const auto& report) { return report->path == third; });
    EXPECT_TRUE(thirdReported) << "the third folder's change was not reported within 12 waits";
}


// A selection that failed half-way can leave a watch open that is no longer
// selected. It shares the instance, so its changes must still be read, or
// the other watches would take in nothing new.
TEST_F(InotifyLimitsTest, WatchLeftOpenByAFailedSelectionDoesNotHoldUpTheOthers)
{
    const fs::path unopened = folder / "a";
    const fs::path left = folder / "b";
    const fs::path other = folder / "d";
    fs::create_directories(left / "c");
    fs::create_directories(other);
    bool refuse = false;
    const DirectoryWatchFactory inotify = inotifyWatchFactory(clock);
    MonitoringTree tree(
        [&](const fs::path& path) {
            if (refuse && path == unopened)
                throw std::runtime_error("no watch");
            return inotify(path);
        },
        clock, std::chrono::milliseconds(1));
    const int third = 3;
    // Selected before it exists, so it is opened first at the next change.
    tree.updatePaths({unopened}, &third, false);
    tree.updatePaths({left}, &first, false);
    tree.updatePaths({left / "c", other}, &second, false);
    fs::create_directory(unopened);
    refuse = true;
    // The folder that covered "c" is no longer selected, but is not closed.
    EXPECT_THROW(tree.updatePaths({}, &first, false), std::runtime_error);

    std::ofstream((left / "x.ymf").string()).close();
    tree.waitForChangeReports(1000);
    std::ofstream((other / "y.ymf").string()).close();
    const std::set<Change> expected{{vk::widePath(other / "y.ymf"), Added, {&second}}};
    expectAmong(collect(tree, expected), expected);
}

} // namespace
} // namespace Libraries::Monitoring
