/*
 * Checks how the tree picks directories to watch, stamps reports with owners and waits for
 * changes. The directories are real, because a node opens its watch only on an existing one, but
 * the watches are fakes that the fixture's factory records by path. A typical test registers
 * owners with updatePaths, hands a report to the recorded watch and collects it through
 * waitForChangeReports. The tree owns the watches, so a recorded pointer may be used only while
 * that watch is open.
 */
#include "materials/monitoring/MonitoringTree.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <thread>

namespace Libraries::Monitoring {
namespace {

namespace fs = boost::filesystem;

// Reports what the test hands it; its descriptor is readable while some wait.
class FakeWatch final : public DirectoryWatch
{
public:
    // Non-blocking, so a read with nothing delivered fails its expectation instead of hanging the
    // test.
    FakeWatch() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~FakeWatch() override { ::close(fd); }

    void deliver(const std::wstring& path, int kind, const std::wstring& newPath = {})
    {
        waiting.push_back(std::make_shared<FileSystemMonitoringReport>(path, kind, MonitoringClock::system()->now()));
        waiting.back()->newPath = newPath;
        // The report is queued before the descriptor turns readable, so a waiter on another thread
        // finds it on waking.
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }

    int descriptor() const override { return fd; }
    bool hasWaitingChanges() const override { return false; }
    std::optional<std::chrono::steady_clock::time_point> heldChangesDue() const override { return std::nullopt; }
    // One read takes the eventfd's counter back to zero, so deliveries made since the last read
    // come as one batch: two of them leave a count of 2 and two reports, and a single call hands
    // over both.
    FileSystemMonitoringReportListPtr readChangeReports() override
    {
        std::uint64_t count = 0;
        EXPECT_EQ(::read(fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
        auto reports = std::make_shared<FileSystemMonitoringReportList>(std::move(waiting));
        waiting.clear();
        return reports;
    }

private:
    int fd;
    FileSystemMonitoringReportList waiting;
};

class MonitoringTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(folder / "sub");
        tree = std::make_unique<MonitoringTree>(
            [this](const fs::path& path) {
                auto watch = std::make_unique<FakeWatch>();
                // Opening the same path again replaces the entry, so the map holds the latest
                // watch.
                open[vk::widePath(path)] = watch.get();
                return watch;
            },
            MonitoringClock::system(), std::chrono::milliseconds(1));
    }
    void TearDown() override { tree.reset(); }

    // Lists watched directories parents first, without the root. A node counts only if it is both
    // selected and has its watch open.
    std::vector<std::wstring> monitoredPaths() const
    {
        std::vector<std::wstring> paths;
        std::function<void(const MonitoringTreeNodePtr&)> walk = [&](const MonitoringTreeNodePtr& node) {
            for (const auto& child : node->children) {
                if (child->monitored && child->isWatchOpen())
                    paths.push_back(vk::widePath(child->path));
                walk(child);
            }
        };
        walk(tree->rootNode());
        return paths;
    }

    // A single wait may end with nothing, so it is repeated, for at most 200 × 100 ms = 20 s.
    FileSystemMonitoringReportListPtr waitForReports()
    {
        for (int attempt = 0; attempt < 200; ++attempt)
            if (auto reports = tree->waitForChangeReports(100))
                return reports;
        return nullptr;
    }

    const vk::testing::TemporaryFolder temporary;
    fs::path folder = temporary.path();
    std::map<std::wstring, FakeWatch*> open;
    std::unique_ptr<MonitoringTree> tree;
    // Only the addresses of these two serve, as owner identities; the values play no part.
    const int first = 1;
    const int second = 2;
};

TEST_F(MonitoringTreeTest, SubfolderOfWatchedFolderIsCoveredAndReportedToBothOwners)
{
    tree->updatePaths({folder, folder / "sub"}, &first, false);
    tree->updatePaths({folder / "sub"}, &second, true);
    EXPECT_EQ(monitoredPaths(), std::vector<std::wstring>{vk::widePath(folder)});

    // The first owner is registered at both levels and the second at "sub" only; the owners of the
    // item's ancestors are merged into one set.
    open.at(vk::widePath(folder))->deliver(vk::widePath(folder / "sub" / "a.ymf"), Added);
    open.at(vk::widePath(folder))->deliver(vk::widePath(folder.parent_path() / "elsewhere"), Added);
    auto reports = waitForReports();
    ASSERT_NE(reports, nullptr);
    ASSERT_EQ(reports->size(), 1u); // the item outside every registered folder has no owner
    EXPECT_EQ(reports->front()->owners, (std::set<const void*>{&first, &second}));
}

TEST_F(MonitoringTreeTest, RenameIntoAnotherOwnersFolderIsReportedToBothOwners)
{
    tree->updatePaths({folder}, &first, false);
    tree->updatePaths({folder / "sub"}, &second, false);

    // Saved beside the second owner's folder, then moved onto one of its files.
    open.at(vk::widePath(folder))->deliver(vk::widePath(folder / "new.ymf"), Renamed, vk::widePath(folder / "sub" / "a.ymf"));
    auto reports = waitForReports();
    ASSERT_NE(reports, nullptr);
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_EQ(reports->front()->owners, (std::set<const void*>{&first, &second}));
}

TEST_F(MonitoringTreeTest, SixtyFiveSiblingsAreWatchedThroughTheirParent)
{
    std::vector<fs::path> siblings;
    // One more than the limit of 64 watches, which forces the siblings to be combined under "sub",
    // though nobody registered that directory.
    for (int i = 0; i < 65; ++i) {
        siblings.push_back(folder / "sub" / ("m" + std::to_string(i)));
        fs::create_directory(siblings.back());
    }
    tree->updatePaths(siblings, &first, false);
    EXPECT_EQ(monitoredPaths(), std::vector<std::wstring>{vk::widePath(folder / "sub")});

    // The shared watch reports the item, yet its owner is found at the node of "m64", below the
    // watched directory.
    open.at(vk::widePath(folder / "sub"))->deliver(vk::widePath(siblings[64] / "x.ymf"), Modified);
    auto reports = waitForReports();
    ASSERT_NE(reports, nullptr);
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_EQ(reports->front()->owners, std::set<const void*>{&first});

    // With 64 left the limit is met again, so each sibling gets its own watch in place of the
    // parent's.
    siblings.pop_back();
    tree->updatePaths(siblings, &first, false);
    EXPECT_EQ(monitoredPaths().size(), 64u);
}

TEST_F(MonitoringTreeTest, PathsDifferingInCaseShareOneNode)
{
    tree->updatePaths({folder / "Sub", folder / "sub"}, &first, false);
    const auto& top = tree->rootNode()->children;
    ASSERT_EQ(top.size(), 1u);
    MonitoringTreeNodePtr node = top.front();
    // Follows the single chain down to the last component; a second node for the other spelling
    // would show as two children on the way.
    while (!node->children.empty()) {
        EXPECT_EQ(node->children.size(), 1u);
        node = node->children.front();
    }
    EXPECT_EQ(node->owners, std::set<const void*>{&first});
}

TEST_F(MonitoringTreeTest, EmptyReplaceWithdrawsOwnerAndPrunesTheTree)
{
    tree->updatePaths({folder / "sub"}, &first, false);
    tree->updatePaths({folder}, &second, false);
    // An empty list without addOnly withdraws the owner everywhere. The node of the folder stays
    // as an ancestor of "sub", which takes over the watch.
    tree->updatePaths({}, &second, false);
    EXPECT_EQ(monitoredPaths(), std::vector<std::wstring>{vk::widePath(folder / "sub")});
    tree->updatePaths({}, &first, false);
    EXPECT_TRUE(tree->rootNode()->children.empty());
    EXPECT_EQ(tree->waitForChangeReports(0), nullptr);
}

TEST_F(MonitoringTreeTest, VanishedFolderStopsBeingWaitedOn)
{
    tree->updatePaths({folder / "sub"}, &first, false);
    ASSERT_EQ(monitoredPaths().size(), 1u);
    // The directory must be gone before the report is read, since a watch is closed only once its
    // directory no longer exists.
    fs::remove_all(folder / "sub");
    open.at(vk::widePath(folder / "sub"))->deliver(vk::widePath(folder / "sub"), Removed);
    ASSERT_NE(waitForReports(), nullptr);
    EXPECT_TRUE(monitoredPaths().empty());
}

// Another part of the process may handle a signal (a lease's break, say)
// that lands on the monitor's thread; its wait goes on for the rest of its
// time and still sees what comes in later.
TEST_F(MonitoringTreeTest, ASignalHandledElsewhereDoesNotEndTheWait)
{
    struct sigaction handled {};
    // The handler does nothing, but without one the default action of SIGUSR2 would end the
    // process.
    handled.sa_handler = [](int) {};
    // Even with SA_RESTART, calls such as poll return EINTR after a handler has run, so the wait
    // has to be resumed by its caller.
    handled.sa_flags = SA_RESTART;
    sigemptyset(&handled.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR2, &handled, &before), 0);
    tree->updatePaths({folder / "sub"}, &first, false);
    // Looked up before the other thread starts, so that thread never touches the map.
    FakeWatch* watch = open.at(vk::widePath(folder / "sub"));
    const pthread_t waiter = ::pthread_self();
    std::atomic<bool> done{false};
    const auto began = std::chrono::steady_clock::now();
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::pthread_kill(waiter, SIGUSR2);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!done)
            watch->deliver(vk::widePath(folder / "sub" / "file"), Added);
    });
    const FileSystemMonitoringReportListPtr reports = tree->waitForChangeReports(5000);
    const auto waited = std::chrono::steady_clock::now() - began;
    done = true;
    // Joined before the old signal action returns, so the signal cannot arrive without the
    // handler, and the locals the thread refers to are still alive.
    other.join();
    ::sigaction(SIGUSR2, &before, nullptr);
    // The signal comes after about 100 ms and the report no sooner than 300 ms, so a wait cut
    // short by the signal would fall below 250 ms.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    ASSERT_NE(reports, nullptr);
    ASSERT_EQ(reports->size(), 1u);
}

} // namespace
} // namespace Libraries::Monitoring
