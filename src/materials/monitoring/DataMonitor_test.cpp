#include "materials/monitoring/DataMonitor.h"

#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "materials/monitoring/testing/QueueLoss.h"
#include "utils/logging/testing/LogCapture.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <algorithm>
#include <functional>
#include <set>

namespace Libraries::Monitoring {
namespace {

namespace fs = boost::filesystem;

// Time stands still until the test moves it, so reports are held (and
// coalesce) however slowly the machine runs.
class ManualClock final : public MonitoringClock
{
public:
    boost::posix_time::ptime now() const override
    {
        std::lock_guard lock(mutex);
        return current;
    }
    void sleepFor(std::chrono::milliseconds) const override { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
    void advance()
    {
        std::lock_guard lock(mutex);
        current += boost::posix_time::seconds(1);
    }

private:
    mutable std::mutex mutex;
    boost::posix_time::ptime current{boost::posix_time::time_from_string("2026-01-01 00:00:00")};
};

// Tells the test which changes the monitor has read.
class RecordingWatch final : public DirectoryWatch
{
public:
    RecordingWatch(std::unique_ptr<DirectoryWatch> inner, std::function<void(const std::wstring&)> record)
        : inner(std::move(inner)), record(std::move(record))
    {
    }
    int descriptor() const override { return inner->descriptor(); }
    bool hasWaitingChanges() const override { return inner->hasWaitingChanges(); }
    std::optional<std::chrono::steady_clock::time_point> heldChangesDue() const override
    {
        return inner->heldChangesDue();
    }
    FileSystemMonitoringReportListPtr readChangeReports() override
    {
        auto reports = inner->readChangeReports();
        if (reports)
            for (const auto& report : *reports)
                record(report->path);
        return reports;
    }

private:
    std::unique_ptr<DirectoryWatch> inner;
    std::function<void(const std::wstring&)> record;
};

struct Seen
{
    std::wstring path;
    int kind;
    std::wstring newPath;
    std::set<const void*> owners;

    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& report, std::ostream* out)
{
    *out << vk::toUtf8(report.path) << " kind " << report.kind << " new " << vk::toUtf8(report.newPath)
         << " owners " << report.owners.size();
}

class DataMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(folder / "sub");
        fs::create_directories(probeFolder());
    }
    void TearDown() override { monitor.reset(); }

    void start(DirectoryWatchFactory openWatch = {})
    {
        DataMonitor::Settings settings;
        settings.clock = clock;
        DirectoryWatchFactory inner = openWatch ? std::move(openWatch) : inotifyWatchFactory(clock);
        settings.openWatch = [this, inner](const fs::path& path) -> std::unique_ptr<DirectoryWatch> {
            auto watch = inner(path);
            if (!watch)
                return nullptr;
            return std::make_unique<RecordingWatch>(std::move(watch), [this](const std::wstring& read) {
                std::lock_guard lock(mutex);
                readPaths.insert(read);
            });
        };
        settings.periods.failurePause = std::chrono::milliseconds(10);
        monitor = std::make_unique<DataMonitor>(settings);
        monitor->fileOrDirectoryChanged.connect([this](const FileSystemMonitoringReportPtr& report) {
            std::lock_guard lock(mutex);
            seen.push_back({report->path, report->kind, report->newPath, report->owners});
        });
    }

    void request(const void* owner, std::vector<fs::path> paths,
                 MonitoringRequestMode mode = MonitoringRequestMode::Replace)
    {
        auto list = std::make_shared<MonitoredPathList>();
        for (const fs::path& path : paths)
            list->push_back(std::make_shared<fs::path>(path));
        monitor->requestMonitoring(list, owner, mode);
    }

    fs::path probeFolder() const { return folder / "sub" / "probe"; }

    // Files in the probe folder mark the end of what a step changed. The
    // watches share one inotify instance, which takes in nothing new while
    // any watch still holds changes it took in, whichever folder they are
    // of. So once a second marker, made after the first was read, has been
    // read as well, every watch has read what came before the first. The
    // clock stands still until then, then moves until the second marker's
    // report is out, and every earlier report with it.
    bool probe()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto happened = [&](const auto& condition, std::chrono::steady_clock::time_point until) {
            while (std::chrono::steady_clock::now() < until) {
                {
                    std::lock_guard lock(mutex);
                    if (condition())
                        return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return false;
        };
        // Until a request has been applied nothing is watched, so a marker
        // is made again until it is read.
        const auto markRead = [&](const fs::path& marker) {
            bool read = false;
            while (!read && std::chrono::steady_clock::now() < deadline) {
                std::ofstream(marker.string()).close();
                read = happened([&] { return readPaths.count(vk::widePath(marker)) != 0; },
                                std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
                if (!read)
                    fs::remove(marker);
            }
            return read;
        };
        const fs::path first = probeFolder() / ("p" + std::to_string(++probes));
        const fs::path last = probeFolder() / ("p" + std::to_string(++probes));
        return markRead(first) && markRead(last)
               && happened(
                   [&] {
                       clock->advance();
                       return std::any_of(seen.begin(), seen.end(), [&](const Seen& report) {
                           return report.path == vk::widePath(last);
                       });
                   },
                   deadline);
    }

    // Requests are applied in queue order, so once the probe owner's is seen
    // to work, every earlier request has been applied.
    bool applied()
    {
        request(&probeOwner, {probeFolder()}, MonitoringRequestMode::Add);
        return probe();
    }

    // What was emitted for the folder outside the probe folder since the last call.
    std::vector<Seen> take()
    {
        std::lock_guard lock(mutex);
        std::vector<Seen> result;
        for (const Seen& report : seen) {
            const fs::path path = vk::utf8BoostPath(report.path);
            if (path != probeFolder() && path.parent_path() != probeFolder())
                result.push_back(report);
        }
        seen.clear();
        return result;
    }

    static void write(const fs::path& file) { std::ofstream(file.string(), std::ios::app) << "x"; }

    const vk::testing::TemporaryFolder temporary;
    fs::path folder = temporary.path();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::mutex mutex;
    std::vector<Seen> seen;
    std::set<std::wstring> readPaths;
    int probes = 0;
    std::unique_ptr<DataMonitor> monitor;
    const int first = 1;
    const int second = 2;
    const int probeOwner = 3;
};

TEST_F(DataMonitorTest, ReportsChangesCoalescedAndNamingEveryOwner)
{
    start();
    request(&first, {folder});
    request(&second, {folder, folder / "missing", folder});
    ASSERT_TRUE(applied());
    take();
    const std::set<const void*> both{&first, &second};

    std::ofstream(fs::path(folder / "a.ymf").string()).close();
    ASSERT_TRUE(probe());
    EXPECT_EQ(take(), (std::vector<Seen>{{vk::widePath(folder / "a.ymf"), Added, L"", both},
                                         {vk::widePath(folder), Modified, L"", both}}));

    std::ofstream(fs::path(folder / "sub" / "b.ymf").string()).close();
    ASSERT_TRUE(probe());
    EXPECT_EQ(take(), (std::vector<Seen>{{vk::widePath(folder / "sub" / "b.ymf"), Added, L"", both}}));

    fs::rename(folder / "a.ymf", folder / "c.ymf");
    ASSERT_TRUE(probe());
    EXPECT_EQ(take(), (std::vector<Seen>{{vk::widePath(folder / "a.ymf"), Renamed, vk::widePath(folder / "c.ymf"), both},
                                         {vk::widePath(folder), Modified, L"", both}}));

    // A name renamed away twice within the hold went to two places.
    fs::rename(folder / "c.ymf", folder / "e.ymf");
    std::ofstream(fs::path(folder / "c.ymf").string()).close();
    fs::rename(folder / "c.ymf", folder / "f.ymf");
    ASSERT_TRUE(probe());
    EXPECT_EQ(take(), (std::vector<Seen>{{vk::widePath(folder / "c.ymf"), Renamed, vk::widePath(folder / "e.ymf"), both},
                                         {vk::widePath(folder), Modified, L"", both},
                                         {vk::widePath(folder / "c.ymf"), Added, L"", both},
                                         {vk::widePath(folder / "c.ymf"), Renamed, vk::widePath(folder / "f.ymf"), both}}));

    // Twice to the same place, made anew between: the second rename is not
    // merged into the first past the creation.
    fs::rename(folder / "f.ymf", folder / "g.ymf");
    std::ofstream(fs::path(folder / "f.ymf").string()).close();
    fs::rename(folder / "f.ymf", folder / "g.ymf");
    ASSERT_TRUE(probe());
    EXPECT_EQ(take(), (std::vector<Seen>{{vk::widePath(folder / "f.ymf"), Renamed, vk::widePath(folder / "g.ymf"), both},
                                         {vk::widePath(folder), Modified, L"", both},
                                         {vk::widePath(folder / "f.ymf"), Added, L"", both},
                                         {vk::widePath(folder / "f.ymf"), Renamed, vk::widePath(folder / "g.ymf"), both}}));

    write(folder / "sub" / "d.ymf");
    write(folder / "sub" / "d.ymf");
    ASSERT_TRUE(probe());
    EXPECT_EQ(take(), (std::vector<Seen>{{vk::widePath(folder / "sub" / "d.ymf"), Added, L"", both}}));

    write(folder / "sub" / "d.ymf");
    fs::remove(folder / "sub" / "d.ymf");
    ASSERT_TRUE(probe());
    EXPECT_EQ(take(), (std::vector<Seen>{{vk::widePath(folder / "sub" / "d.ymf"), Removed, L"", both}}));
}

TEST_F(DataMonitorTest, WithdrawnOwnerAndSuppressedChangesAreNotReported)
{
    start();
    request(&first, {folder / "sub"});
    request(&second, {folder / "sub"});
    request(&first, {});
    monitor->suppressChange(folder / "SUB" / "s.ymf", Added, nullptr, true, 3600000);
    ASSERT_TRUE(applied());
    take();

    std::ofstream(fs::path(folder / "sub" / "s.ymf").string()).close();
    write(folder / "sub" / "t.ymf");
    ASSERT_TRUE(probe());
    // The suppression was used up by the first report it changed.
    EXPECT_EQ(take(), (std::vector<Seen>{{vk::widePath(folder / "sub"), Modified, L"", {&second}},
                                         {vk::widePath(folder / "sub" / "t.ymf"), Added, L"", {&second}}}));
    fs::remove(folder / "sub" / "s.ymf");
    std::ofstream(fs::path(folder / "sub" / "s.ymf").string()).close();
    ASSERT_TRUE(probe());
    EXPECT_EQ(take(), (std::vector<Seen>{{vk::widePath(folder / "sub" / "s.ymf"), Removed, L"", {&second}},
                                         {vk::widePath(folder / "sub"), Modified, L"", {&second}},
                                         {vk::widePath(folder / "sub" / "s.ymf"), Added, L"", {&second}}}));
}

TEST_F(DataMonitorTest, RequestWhoseApplicationThrowsIsRetried)
{
    std::atomic<int> failures{0};
    start([&](const fs::path& path) -> std::unique_ptr<DirectoryWatch> {
        if (failures < 2) {
            ++failures;
            throw std::runtime_error("no watch");
        }
        return openInotifyWatch(path, clock);
    });
    request(&first, {folder});
    ASSERT_TRUE(probe());
    EXPECT_EQ(failures, 2);
}

// A queue is lost in a burst of changes, whose report of the folder is still
// held when the reports of the lost changes come; the report that stays must
// tell of them, or the folder's owners would not look at it again.
TEST_F(DataMonitorTest, ReportOfLostChangesStillSaysSoWhenItIsCoalesced)
{
    const auto queueLoss = std::make_shared<testing::QueueLoss>();
    start(inotifyWatchFactory(clock, testing::QueueLoss::calls(queueLoss)));
    request(&first, {folder});
    ASSERT_TRUE(applied());
    take();
    const auto marked = std::make_shared<std::set<std::wstring>>();
    const boost::signals2::scoped_connection marking =
        monitor->fileOrDirectoryChanged.connect([this, marked](const FileSystemMonitoringReportPtr& report) {
            std::lock_guard lock(mutex);
            if (report->changesLost)
                marked->insert(report->path);
        });

    std::ofstream((folder / "a.ymf").string()).close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto read = [&] {
        std::lock_guard lock(mutex);
        return readPaths.count(vk::widePath(folder / "a.ymf")) != 0;
    };
    while (!read() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(read());
    queueLoss->overflowAtNextRead();
    std::ofstream((folder / "b.ymf").string()).close();
    ASSERT_TRUE(probe());
    std::lock_guard lock(mutex);
    EXPECT_TRUE(marked->count(vk::widePath(folder)));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const Seen& report) {
        return report.path == vk::widePath(folder / "a.ymf") && report.kind == Added;
    }));
}

// The browser on folders and files named beyond ASCII, or not in UTF-8 at all.
class DataMonitorInAnyLocale : public DataMonitorTest
{
protected:
    static std::wstring wide(const fs::path& path) { return vk::widePath(path); }
};

TEST_F(DataMonitorInAnyLocale, ReportsEveryKindOfChangeToNamedFilesInNamedFolders)
{
    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    start();
    for (const auto& name : vk::testing::namesBeyondAscii) {
        SCOPED_TRACE(name.bytes);
        const fs::path named = folder / name.bytes;
        const fs::path file = named / (name.bytes + " x.ymf");
        const fs::path renamed = named / ("renamed " + name.bytes + ".ymf");
        fs::create_directories(named);
        request(&first, {named});
        ASSERT_TRUE(applied());
        take();
        const std::set<const void*> owner{&first};

        std::ofstream(file.string()).close();
        ASSERT_TRUE(probe());
        EXPECT_EQ(take(), (std::vector<Seen>{{wide(file), Added, L"", owner}, {wide(named), Modified, L"", owner}}));

        write(file);
        ASSERT_TRUE(probe());
        EXPECT_EQ(take(), (std::vector<Seen>{{wide(file), Modified, L"", owner}}));

        // Saved through an ASCII temporary file renamed into place.
        write(named / "save.tmp");
        fs::rename(named / "save.tmp", file);
        ASSERT_TRUE(probe());
        EXPECT_EQ(take(), (std::vector<Seen>{{wide(named / "save.tmp"), Added, L"", owner},
                                             {wide(named), Modified, L"", owner},
                                             {wide(named / "save.tmp"), Renamed, wide(file), owner}}));

        fs::rename(file, renamed);
        ASSERT_TRUE(probe());
        EXPECT_EQ(take(), (std::vector<Seen>{{wide(file), Renamed, wide(renamed), owner},
                                             {wide(named), Modified, L"", owner}}));

        fs::remove(renamed);
        ASSERT_TRUE(probe());
        EXPECT_EQ(take(),
                  (std::vector<Seen>{{wide(renamed), Removed, L"", owner}, {wide(named), Modified, L"", owner}}));
    }
}

// Such a name has no wide form: its change is refused by name, and the
// changes that came with it are reported.
TEST_F(DataMonitorInAnyLocale, NameThatIsNotUtf8IsRefusedAndTheRestOfItsBatchIsReported)
{
    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    start();
    request(&first, {folder});
    ASSERT_TRUE(applied());
    take();
    const std::set<const void*> owner{&first};
    const fs::path bad = folder / (vk::testing::nameNotUtf8.bytes + ".ymf");

    std::ofstream(bad.string()).close();
    std::ofstream((folder / "good.ymf").string()).close();
    ASSERT_TRUE(probe());
    EXPECT_EQ(take(), (std::vector<Seen>{{wide(folder), Modified, L"", owner},
                                         {wide(folder / "good.ymf"), Added, L"", owner}}));
    EXPECT_NE(log.text().find("File name is not valid UTF-8: \"" + folder.string() + "/" + vk::testing::nameNotUtf8Shown
                              + ".ymf\""),
              std::string::npos)
        << log.text();

    // Renamed out of such a name the file appears; renamed into one it goes.
    fs::rename(bad, folder / "fixed.ymf");
    ASSERT_TRUE(probe());
    EXPECT_EQ(take(), (std::vector<Seen>{{wide(folder / "fixed.ymf"), Added, L"", owner},
                                         {wide(folder), Modified, L"", owner}}));
    fs::rename(folder / "good.ymf", bad);
    ASSERT_TRUE(probe());
    EXPECT_EQ(take(), (std::vector<Seen>{{wide(folder / "good.ymf"), Removed, L"", owner},
                                         {wide(folder), Modified, L"", owner}}));
}

} // namespace
} // namespace Libraries::Monitoring
