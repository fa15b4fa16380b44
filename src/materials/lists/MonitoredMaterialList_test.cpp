/*
 * Runs a list with a working data monitor and reload control against files in a temporary folder,
 * and compares its entries with what was done to the files. Reports and reload states arrive on
 * other threads and are collected under the fixture's mutex, while the list's own handlers run
 * when a test pumps Qt's events. The usual path is to list files, call sync() so that the folders
 * are being watched, change the disk, pump until the expected entries show, and call settle()
 * before the final comparison. A replaceable clock, lost queue records and split reads let tests
 * shape what the monitor sees.
 */
#include "materials/lists/MonitoredMaterialList.h"

#include "materials/MaterialDescriptor.h"
#include "materials/YmfMaterialHandler.h"
#include "materials/lists/testing/ListTesting.h"
#include "materials/testing/ChangeOnNextOpen.h"
#include "materials/monitoring/testing/QueueLoss.h"
#include "materials/monitoring/testing/SplitReads.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/nodes/testing/MaterialFiles.h"

#include <QCoreApplication>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace Libraries::Materials::MaterialLists {
namespace {

namespace fs = boost::filesystem;
using namespace Descriptor;

// The monitor's time, which a test moves ahead to stand for a pause it does
// not wait out.
class SkippingClock final : public Monitoring::MonitoringClock
{
public:
    // Real time plus the sum of the skips so far: after skips of 1000 and 5000 ms it runs 6
    // seconds ahead and goes on running.
    boost::posix_time::ptime now() const override
    {
        return MonitoringClock::now() + boost::posix_time::milliseconds(skipped.load());
    }
    void skip(std::chrono::milliseconds pause) { skipped += pause.count(); }

private:
    // Atomic, because the test's thread adds to it while the monitor may be reading the time on
    // its own.
    std::atomic<long long> skipped{0};
};

using Monitoring::testing::QueueLoss;
using Monitoring::testing::SplitReads;

std::shared_ptr<Monitoring::DataMonitor> monitorOn(std::shared_ptr<const Monitoring::MonitoringClock> clock,
                                                   const std::shared_ptr<QueueLoss>& queueLoss,
                                                   const std::shared_ptr<SplitReads>& splitReads)
{
    Monitoring::DataMonitor::Settings settings;
    // The factory takes the clock before it is moved into the settings below; the other way round
    // it would get a null pointer. Both then share one clock, so a skip applies to them alike.
    settings.openWatch =
        Monitoring::inotifyWatchFactory(clock, SplitReads::calls(splitReads, QueueLoss::calls(queueLoss)));
    settings.clock = std::move(clock);
    return std::make_shared<Monitoring::DataMonitor>(std::move(settings));
}

class MonitoredMaterialListTest : public ::testing::Test
{
protected:
    // Creates a.ymf with two materials and f/c.ymf with one, then starts recording reports and
    // reload states.
    void SetUp() override
    {
        listtesting::application();
        fs::create_directories(folder / "f");
        testing::writeMaterialFile(folder / "a.ymf", {{"m", {testing::svbrdf()}}, {"n", {testing::svbrdf()}}});
        testing::writeMaterialFile(folder / "f" / "c.ymf", {{"m", {testing::svbrdf()}}});
        // Called on the monitor's side while the test reads the same vectors, hence the lock here
        // and in each reader.
        monitor->fileOrDirectoryChanged.connect([this](const Monitoring::FileSystemMonitoringReportPtr& report) {
            std::lock_guard lock(mutex);
            reports.push_back(report);
        });
        control.reloadStatusSignal.connect([this](const Control::ReloadStatusPtr& status) {
            std::lock_guard lock(mutex);
            statuses.push_back(status->state);
        });
    }
    void TearDown() override
    {
        // The list goes first because it withdraws its folders from the monitor and shares
        // ownership of it. Resetting the other pointer then gives up the fixture's share as well.
        list.reset();
        monitor.reset();
    }

    // Processes the list's queued work until `done` holds or a generous deadline passes.
    bool pumpUntil(const std::function<bool()>& done)
    {
        // The list's queued handlers run in this thread, and therefore just while events are
        // processed here. The condition is called again on each round, about every 5 ms, so it may
        // have side effects, as the one in sync() does. It must be called without holding the
        // mutex, which the recording slots need. A condition that does not come true gives false
        // after 30 seconds and not a hanging test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Returns once every request queued so far has been applied: a request
    // queued now is seen working.
    bool sync()
    {
        // A new folder for each call (sync1, sync2 and so on), so a report from an earlier probe
        // cannot be mistaken for this one.
        const fs::path probe = folder / ("sync" + std::to_string(++syncs));
        fs::create_directory(probe);
        auto paths = std::make_shared<Monitoring::MonitoredPathList>();
        paths->push_back(std::make_shared<fs::path>(probe));
        // Added, not replaced, so folders a test has registered for the same owner remain watched.
        monitor->requestMonitoring(paths, &probeOwner, Monitoring::MonitoringRequestMode::Add);
        int attempt = 0;
        return pumpUntil([&] {
            // A file created before the watch exists is not reported, so each round creates
            // another one (m1, m2 and so on) until one is seen. The pause leaves the monitor time
            // to report it, and the mutex is taken after the pause so that it can.
            const fs::path marker = probe / ("m" + std::to_string(++attempt));
            std::ofstream(marker.string()).close();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard lock(mutex);
            for (const auto& report : reports)
                if (vk::utf8BoostPath(report->path).parent_path() == probe)
                    return true;
            return false;
        });
    }

    std::set<const void*> ownersOfLastReportFor(const fs::path& path)
    {
        std::lock_guard lock(mutex);
        // Searched from the newest report back, because the owners of a path can change during a
        // test. An empty set means that no report for the path has come yet.
        for (auto it = reports.rbegin(); it != reports.rend(); ++it)
            if (vk::utf8BoostPath((*it)->path) == path)
                return (*it)->owners;
        return {};
    }

    int finishedReloads()
    {
        std::lock_guard lock(mutex);
        // A reload that runs through reports the states 0, 1 and 3, as the first test expects, so
        // counting 3 counts the ones that have ended.
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), 3));
    }

    // Handles every report of changes made so far and every reload they started.
    bool settle()
    {
        // Once the probe has been reported, the changes made before it have been too; their
        // handlers may still be waiting in the event queue.
        if (!sync())
            return false;
        // Runs those handlers first, since they are what requests the reloads waited for next.
        QCoreApplication::processEvents();
        const bool idle = pumpUntil([&] {
            std::lock_guard lock(mutex);
            // As many ends as beginnings means no reload is under way. It also holds with none at
            // all, 0 and 0, so a change without a reload does not wait for the deadline.
            return std::count(statuses.begin(), statuses.end(), 0) == std::count(statuses.begin(), statuses.end(), 3);
        });
        // The result of a reload is delivered queued as well, so the list shows it after one more
        // round of events.
        QCoreApplication::processEvents();
        return idle;
    }

    std::vector<std::wstring> names() const
    {
        std::vector<std::wstring> result;
        for (const auto& entry : list->getMaterialList().getEntries())
            result.push_back(entry->descriptor->name);
        return result;
    }

    // Whether the list holds one entry, a catalog of `materials` materials.
    bool listsOneCatalogOf(int materials) const
    {
        // False for an empty list, for two or more entries and for an entry that is not a catalog.
        // Waiting for it thus also waits for surplus entries to go.
        const auto& entries = list->getMaterialList().getEntries();
        const auto* catalog = entries.size() == 1
            ? dynamic_cast<const MaterialCatalogDescriptor*>(entries.front()->descriptor.get())
            : nullptr;
        return catalog && catalog->materialCount == materials;
    }

    const FileOrigin& originAt(std::size_t index) const
    {
        // A wrong index or an origin that is not a file throws and fails the test, so callers
        // check the number of entries first where it can be wrong.
        return dynamic_cast<const FileOrigin&>(*list->getMaterialList().getEntries().at(index)->descriptor->origin);
    }

    // The first member and so the last one destroyed: the folder outlasts the monitor and the list
    // that work on it.
    const vk::testing::TemporaryFolder temporary;
    fs::path folder = temporary.path();
    // Declared before the monitor and the control, whose threads use them until joined.
    std::mutex mutex;
    std::vector<Monitoring::FileSystemMonitoringReportPtr> reports;
    std::vector<int> statuses;
    // These three must stand before the monitor, whose initializer passes them on. The tests keep
    // them to steer the running monitor.
    const std::shared_ptr<SkippingClock> clock = std::make_shared<SkippingClock>();
    const std::shared_ptr<QueueLoss> queueLoss = std::make_shared<QueueLoss>();
    const std::shared_ptr<SplitReads> splitReads = std::make_shared<SplitReads>();
    std::shared_ptr<Monitoring::DataMonitor> monitor = monitorOn(clock, queueLoss, splitReads);
    Control::MonitoringControl control;
    // Built with sorting on, which is why the expected names are in sorted order and not in the
    // order of listing.
    std::unique_ptr<MonitoredMaterialList> list = std::make_unique<MonitoredMaterialList>(control, true, monitor);
    int syncs = 0;
    // Its address alone matters, as the identity of a second client of the monitor; the value is
    // not read.
    const int probeOwner = 0;
};

TEST_F(MonitoredMaterialListTest, FollowsRenamesAndModificationsOnDisk)
{
    const MaterialDescriptorPtr catalog =
        listtesting::describe<MaterialCatalogDescriptor>(L"a", std::make_shared<YmfCatalogFileOrigin>(folder / "a.ymf"));
    const MaterialDescriptorPtr single =
        listtesting::describe<SingleMaterialDescriptor>(L"m", std::make_shared<YmfFileMaterialOrigin>(folder / "f" / "c.ymf", "m"));
    // Passed as m, a and expected as a, m, which shows the sorting before anything is changed on
    // disk.
    list->setMaterials(std::make_shared<MaterialDescriptorList>(MaterialDescriptorList{single, catalog}), true, false);
    ASSERT_EQ(names(), (std::vector<std::wstring>{L"a", L"m"}));
    // Without this the rename could happen before the folder is watched and would then go
    // unreported.
    ASSERT_TRUE(sync());

    int renames = 0;
    int reloads = 0;
    QObject::connect(list.get(), &MonitoredMaterialList::materialsRenamed, [&] { ++renames; });
    QObject::connect(list.get(), &MonitoredMaterialList::materialsReloaded, [&] { ++reloads; });

    fs::rename(folder / "a.ymf", folder / "b.ymf");
    ASSERT_TRUE(pumpUntil([&] { return renames == 1; }));
    // A catalog is named after its file, so its entry changes from "a" to "b".
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"b", L"m"}));
    EXPECT_EQ(originAt(0).path, folder / "b.ymf");

    fs::rename(folder / "f", folder / "g");
    ASSERT_TRUE(pumpUntil([&] { return renames == 2; }));
    // The second entry's name belongs to the material inside the file. Renaming the folder changes
    // its path and leaves the name "m".
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"b", L"m"}));
    EXPECT_EQ(originAt(1).path, folder / "g" / "c.ymf");
    // The folder rename made the list register its folders anew; this waits until that request is
    // in effect.
    ASSERT_TRUE(sync());

    std::ofstream((folder / "b.ymf").string(), std::ios::app) << "y";
    ASSERT_TRUE(pumpUntil([&] { return reloads == 1; }));
    ASSERT_TRUE(sync());
    QCoreApplication::processEvents();
    {
        std::lock_guard lock(mutex);
        // One reload in the whole test so far: the two renames changed entries without reading a
        // file again, and the one append was not reloaded twice.
        EXPECT_EQ(statuses, (std::vector<int>{0, 1, 3}));
    }
    EXPECT_EQ(reloads, 1);

    int removals = 0;
    QObject::connect(list.get(), &MonitoredMaterialList::materialsRemoved, [&] { ++removals; });
    fs::remove(folder / "b.ymf");
    ASSERT_TRUE(pumpUntil([&] { return removals == 1; }));
    EXPECT_EQ(names(), std::vector<std::wstring>{L"m"});
}

// The listed catalog holds two materials; each program saves a version with three.
TEST_F(MonitoredMaterialListTest, ListedFileSavedTheWayProgramsSaveKeepsItsEntryWithTheNewContent)
{
    // Three materials against the listed two, so the count alone tells whether the entry shows the
    // old or the new content.
    const auto writeNew = [](const fs::path& path) {
        testing::writeMaterialFile(
            path, {{"m", {testing::svbrdf()}}, {"n", {testing::svbrdf()}}, {"o", {testing::svbrdf()}}});
    };
    struct SaveCase
    {
        const char* how;
        // Another client watches the case's whole folder, so a move from a
        // sibling folder arrives as a rename rather than an addition.
        bool siblingWatched;
        std::function<void(const fs::path& file, const fs::path& sibling)> save;
    };
    const std::vector<SaveCase> cases = {
        {"new file renamed onto it", false,
         [&](const fs::path& file, const fs::path&) {
             // The temporary file lies in the watched folder and is reported too, but it must not
             // appear in the list.
             writeNew(file.parent_path() / ".lib.ymf.tmp");
             fs::rename(file.parent_path() / ".lib.ymf.tmp", file);
         }},
        {"new file moved onto it from an unwatched folder", false,
         [&](const fs::path& file, const fs::path& sibling) {
             writeNew(sibling / "new.ymf");
             fs::rename(sibling / "new.ymf", file);
         }},
        {"new file moved onto it from a folder another client watches", true,
         [&](const fs::path& file, const fs::path& sibling) {
             writeNew(sibling / "new.ymf");
             fs::rename(sibling / "new.ymf", file);
         }},
        {"old file renamed to .bak, new one renamed into place, backup deleted", false,
         [&](const fs::path& file, const fs::path&) {
             writeNew(file.parent_path() / "lib.tmp");
             // The entry may follow the file to lib.bak in between and has to be back at lib.ymf
             // once the new file is in place, although the backup is then deleted.
             fs::rename(file, file.parent_path() / "lib.bak");
             fs::rename(file.parent_path() / "lib.tmp", file);
             fs::remove(file.parent_path() / "lib.bak");
         }},
        {"old file renamed to .bak, new one written in its place, backup deleted", false,
         [&](const fs::path& file, const fs::path&) {
             fs::rename(file, file.parent_path() / "lib.ymf.bak");
             writeNew(file);
             fs::remove(file.parent_path() / "lib.ymf.bak");
         }},
        {"old file deleted, new one written in its place", false,
         [&](const fs::path& file, const fs::path&) {
             // The deletion and the new file can be reported separately. By the time the removal
             // is handled the file may exist again, and then the entry has to stay.
             fs::remove(file);
             writeNew(file);
         }},
    };

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const SaveCase& c = cases[i];
        SCOPED_TRACE(c.how);
        // A folder of its own for each case keeps late reports about an earlier one away from the
        // current entry.
        const fs::path root = folder / ("case" + std::to_string(i));
        const fs::path file = root / "lib" / "lib.ymf";
        fs::create_directories(root / "lib");
        fs::create_directories(root / "sibling");
        testing::writeMaterialFile(file, {{"m", {testing::svbrdf()}}, {"n", {testing::svbrdf()}}});
        // Clears first, so the entry and the folder of the case before are dropped.
        list->setMaterials(std::make_shared<MaterialDescriptorList>(MaterialDescriptorList{
                               Files::YmfMaterialHandler(file, true, true).createCatalogDescriptor()}),
                           true, false);
        if (c.siblingWatched) {
            auto paths = std::make_shared<Monitoring::MonitoredPathList>();
            // Registers the parent of both lib and sibling for the other client, so both ends of
            // the move are seen.
            paths->push_back(std::make_shared<fs::path>(root));
            monitor->requestMonitoring(paths, &probeOwner, Monitoring::MonitoringRequestMode::Add);
        }
        ASSERT_TRUE(sync());

        c.save(file, root / "sibling");
        const auto showsNewContent = [&] { return listsOneCatalogOf(3); };
        EXPECT_TRUE(pumpUntil(showsNewContent));
        // The new content may show before the last reports are in, such as that of a deleted
        // backup. The condition is therefore checked again after they have been handled.
        ASSERT_TRUE(settle());
        EXPECT_TRUE(showsNewContent());
        EXPECT_EQ(names(), std::vector<std::wstring>{L"lib"});
        // The expectations above do not end the test when they fail, and reading the origin in an
        // empty list would throw.
        if (names().size() == 1)
            EXPECT_EQ(originAt(0).path, file);
    }
}

TEST_F(MonitoredMaterialListTest, ListedFileRewrittenSlowlyInPlaceKeepsItsEntryUntilItIsComplete)
{
    const fs::path file = folder / "a.ymf";
    list->setMaterials(std::make_shared<MaterialDescriptorList>(MaterialDescriptorList{
                           Files::YmfMaterialHandler(file, true, true).createCatalogDescriptor()}),
                       true, false);
    ASSERT_TRUE(sync());
    int reloads = 0;
    QObject::connect(list.get(), &MonitoredMaterialList::materialsReloaded, [&] { ++reloads; });

    fs::create_directories(folder / "scratch");
    testing::writeMaterialFile(folder / "scratch" / "new.ymf",
                               {{"m", {testing::svbrdf()}}, {"n", {testing::svbrdf()}}, {"o", {testing::svbrdf()}}});
    std::ifstream source((folder / "scratch" / "new.ymf").string(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>()};
    // Rounded down, with the rest written later: 101 bytes are written as 50 and then 51.
    const std::size_t half = bytes.size() / 2;

    // Truncates the listed file itself, so a reload in the meantime finds an incomplete catalog at
    // the right path. The flush makes the first half visible to it.
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(half));
    out.flush();
    // The half-written file has been read at least once.
    ASSERT_TRUE(pumpUntil([&] { return finishedReloads() >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(names(), std::vector<std::wstring>{L"a"});
    // The reload ended without a readable file and handed back the previous descriptor. The list
    // drops such pairs and sends no signal when none is left.
    EXPECT_EQ(reloads, 0);

    out.write(bytes.data() + half, static_cast<std::streamsize>(bytes.size() - half));
    out.close();
    // At least one and not exactly one, since writing the rest and closing the file may lead to
    // more than one reload.
    ASSERT_TRUE(pumpUntil([&] { return reloads >= 1; }));
    ASSERT_TRUE(settle());
    // Has to end the test on failure, because the next lines take the first entry.
    ASSERT_EQ(names(), std::vector<std::wstring>{L"a"});
    const auto* catalog =
        dynamic_cast<const MaterialCatalogDescriptor*>(list->getMaterialList().getEntries().front()->descriptor.get());
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->materialCount, 3);
}

// A program saves a listed catalog in place: it cuts the file just as the
// entry's reload has opened it, and writes the new content once the reload
// has read the cut file. The entry stays and shows the new content. A file
// that quietly holds no material any more, or is gone, leaves the list.
TEST_F(MonitoredMaterialListTest, ListedFileSavedInPlaceWhileItsReloadReadsItStaysListed)
{
    fs::create_directories(folder / "scratch");
    testing::writeMaterialFile(folder / "scratch" / "three.ymf",
                               {{"m", {testing::svbrdf()}}, {"n", {testing::svbrdf()}}, {"o", {testing::svbrdf()}}});
    const std::string threeMaterials = testing::fileBytes(folder / "scratch" / "three.ymf");
    testing::writeMaterialFile(folder / "scratch" / "none.ymf", {});
    const std::string noMaterial = testing::fileBytes(folder / "scratch" / "none.ymf");

    // `change` sets off the reload, `duringTheReload` strikes when a file is next opened, and
    // `afterTheReload` completes the save. The last two may be empty, and the loop then leaves
    // that step out.
    struct SaveCase
    {
        const char* why;
        std::function<void(const fs::path&)> change;
        std::function<void(const fs::path&)> duringTheReload;
        std::function<void(const fs::path&)> afterTheReload;
        bool staysListed;
    };
    // Rewrites the file with no bytes, the state in which a program has truncated it and not yet
    // written.
    const auto cut = [](const fs::path& file) { testing::rewriteInPlace(file, {}); };
    const std::vector<SaveCase> cases = {
        {"saved in place while its reload reads it",
         [](const fs::path& file) { std::ofstream(file.string(), std::ios::app) << "y"; }, cut,
         [&](const fs::path& file) { testing::rewriteInPlace(file, threeMaterials); }, true},
        {"saved in place without material",
         [&](const fs::path& file) { testing::rewriteInPlace(file, noMaterial); }, {}, {}, false},
        {"removed", [](const fs::path& file) { fs::remove(file); }, {}, {}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const SaveCase& c = cases[i];
        SCOPED_TRACE(c.why);
        const fs::path file = folder / ("case" + std::to_string(i)) / "lib.ymf";
        fs::create_directories(file.parent_path());
        testing::writeMaterialFile(file, {{"m", {testing::svbrdf()}}, {"n", {testing::svbrdf()}}});
        list->setMaterials(std::make_shared<MaterialDescriptorList>(MaterialDescriptorList{
                               Files::YmfMaterialHandler(file, true, true).createCatalogDescriptor()}),
                           true, false);
        ASSERT_TRUE(sync());

        // Armed before the change, so that the open it waits for is the one made by the reload. It
        // lives until the end of the round.
        std::optional<testing::ChangeOnNextOpen> saveDuringTheReload;
        if (c.duringTheReload)
            saveDuringTheReload.emplace(c.duringTheReload);
        // The recorded states add up over the cases, so the end of this case's reload shows as a
        // higher count than before.
        const int reloadsBefore = finishedReloads();
        c.change(file);
        if (c.afterTheReload) {
            ASSERT_TRUE(pumpUntil([&] { return finishedReloads() > reloadsBefore; }));
            c.afterTheReload(file);
        }
        const auto showsNewContent = [&] { return listsOneCatalogOf(3); };
        if (c.staysListed) {
            // Also stops when the entry has vanished. The checks below then fail at once and not
            // after the full deadline.
            EXPECT_TRUE(pumpUntil([&] { return showsNewContent() || names().empty(); }));
            ASSERT_TRUE(settle());
            // Makes sure that the file really was cut while being opened; otherwise the case could
            // pass without having tested it.
            EXPECT_TRUE(saveDuringTheReload->ran());
            EXPECT_TRUE(showsNewContent());
            EXPECT_EQ(names(), std::vector<std::wstring>{L"lib"});
        } else {
            // An unreadable file keeps its entry, but one that reads well and holds no material
            // loses it, just as a removed one does.
            EXPECT_TRUE(pumpUntil([&] { return names().empty(); }));
            ASSERT_TRUE(settle());
            EXPECT_TRUE(names().empty());
        }
    }
}

TEST_F(MonitoredMaterialListTest, EntriesAreLookedAtAfreshAfterTheMonitorLostChanges)
{
    const fs::path catalogFile = folder / "a.ymf";
    const MaterialDescriptorPtr single = listtesting::describe<SingleMaterialDescriptor>(
        L"m", std::make_shared<YmfFileMaterialOrigin>(folder / "f" / "c.ymf", "m"));
    list->setMaterials(std::make_shared<MaterialDescriptorList>(MaterialDescriptorList{
                           Files::YmfMaterialHandler(catalogFile, true, true).createCatalogDescriptor(), single}),
                       true, false);
    ASSERT_EQ(names(), (std::vector<std::wstring>{L"a", L"m"}));
    ASSERT_TRUE(sync());
    int removals = 0;
    QObject::connect(list.get(), &MonitoredMaterialList::materialsRemoved, [&] { ++removals; });

    // Between begin and end, both the removal of c.ymf and the rewriting of the catalog are to be
    // lost, so the list can learn of them just by looking at the files afresh.
    queueLoss->begin();
    fs::remove(folder / "f" / "c.ymf");
    testing::writeMaterialFile(catalogFile,
                               {{"m", {testing::svbrdf()}}, {"n", {testing::svbrdf()}}, {"o", {testing::svbrdf()}}});
    queueLoss->end();
    // The probe's change brings the overflow record.
    ASSERT_TRUE(sync());
    // Asks for a single entry and thereby covers both changes: the catalog shows three materials
    // and the entry of c.ymf is gone.
    const auto showsNewContent = [&] { return listsOneCatalogOf(3); };
    EXPECT_TRUE(pumpUntil(showsNewContent)) << names().size() << " entries";
    ASSERT_TRUE(settle());
    EXPECT_TRUE(showsNewContent());
    // The list watches two folders, and both may be named as having lost changes. The missing file
    // must still be announced as removed once.
    EXPECT_EQ(removals, 1);
}

TEST_F(MonitoredMaterialListTest, ClearWithdrawsEveryFolder)
{
    list->setMaterials(std::make_shared<MaterialDescriptorList>(MaterialDescriptorList{
                           listtesting::single(L"a", (folder / "a.ymf").string())}),
                       false, false);
    ASSERT_TRUE(sync());
    std::ofstream((folder / "before").string()).close();
    ASSERT_TRUE(sync());
    // Checked first, so that the list's absence from the owners below is known to come from
    // clearing.
    EXPECT_TRUE(ownersOfLastReportFor(folder / "before").count(list.get()));

    list->clear();
    EXPECT_TRUE(list->getMaterialList().getEntries().empty());
    ASSERT_TRUE(sync());
    // Another client now watches the same folder. With nobody watching, no report would come, and
    // a list that is no longer an owner could not be told from a report that has not arrived.
    auto paths = std::make_shared<Monitoring::MonitoredPathList>();
    paths->push_back(std::make_shared<fs::path>(folder));
    monitor->requestMonitoring(paths, &probeOwner, Monitoring::MonitoringRequestMode::Add);
    ASSERT_TRUE(sync());
    std::ofstream((folder / "after").string()).close();
    // An empty set of owners stands for no report yet, so this waits until the new file has been
    // reported.
    ASSERT_TRUE(pumpUntil([&] { return !ownersOfLastReportFor(folder / "after").empty(); }));
    EXPECT_EQ(ownersOfLastReportFor(folder / "after"), std::set<const void*>{&probeOwner});
}

TEST_F(MonitoredMaterialListTest, AppliesRenamesAndDeletionsTheApplicationAnnounces)
{
    const fs::path file = folder / "a.ymf";
    const MaterialDescriptorPtr layered = listtesting::describe<MultiLayeredMaterialDescriptor>(
        L"layered", std::make_shared<YmfMultiLayeredFileOrigin>(file, "node"));
    // The upper-case spelling checks that paths are compared ignoring case: this counts as the
    // same node of the same file as the layered material.
    const MaterialDescriptorPtr sameNode = listtesting::describe<SingleMaterialDescriptor>(
        L"single", std::make_shared<YmfFileMaterialOrigin>(folder / "A.YMF", "node"));
    // Same file, different node, so the rename must pass it by.
    const MaterialDescriptorPtr otherNode = listtesting::describe<SingleMaterialDescriptor>(
        L"other", std::make_shared<YmfFileMaterialOrigin>(file, "other"));
    list->setMaterials(std::make_shared<MaterialDescriptorList>(MaterialDescriptorList{layered, sameNode, otherNode}),
                       false, false);
    std::vector<std::size_t> renamedCounts, removedCounts;
    QObject::connect(list.get(), &MonitoredMaterialList::materialsRenamed,
                     [&](const MaterialDescriptorListPtr& previous, const MaterialDescriptorListPtr&) {
                         renamedCounts.push_back(previous->size());
                     });
    QObject::connect(list.get(), &MonitoredMaterialList::materialsRemoved,
                     [&](const MaterialDescriptorListPtr& removed) { removedCounts.push_back(removed->size()); });

    // The slot is private but can be called by name through Qt's meta object. Connected directly
    // it runs before the call returns, so the checks may follow without pumping events.
    ASSERT_TRUE(QMetaObject::invokeMethod(list.get(), "onMaterialRenamedUI", Qt::DirectConnection,
                                          Q_ARG(Libraries::Materials::Descriptor::MaterialDescriptorPtr, layered),
                                          Q_ARG(std::wstring, L"renamed"), Q_ARG(ymf::YmfNodeName, "newNode")));
    // The layered material and its single counterpart are renamed together and announced in one
    // signal.
    EXPECT_EQ(renamedCounts, std::vector<std::size_t>{2});
    // Sorted: the multi-layered material first, then the singles by name.
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"renamed", L"other", L"renamed"}));
    const auto& entries = list->getMaterialList().getEntries();
    EXPECT_EQ(dynamic_cast<const YmfMultiLayeredFileOrigin&>(*entries[0]->descriptor->origin).materialName, "newNode");
    EXPECT_EQ(dynamic_cast<const YmfFileMaterialOrigin&>(*entries[2]->descriptor->origin).materialName, "newNode");

    // A report for other owners changes nothing, even for a listed file.
    auto report = std::make_shared<Monitoring::FileSystemMonitoringReport>(vk::widePath(file), Monitoring::Removed,
                                                                           boost::posix_time::ptime());
    // The file named is that of two listed entries, so without the owner check this removal would
    // concern them.
    report->owners = {&probeOwner};
    ASSERT_TRUE(QMetaObject::invokeMethod(list.get(), "onFileOrDirectoryChangedUI", Qt::DirectConnection,
                                          Q_ARG(Libraries::Monitoring::FileSystemMonitoringReportPtr, report)));
    EXPECT_EQ(names().size(), 3u);

    // The first of the two is not listed. The signal carries what was taken from the list, hence
    // the count of 1 below.
    const auto deleted = std::make_shared<MaterialDescriptorList>(
        MaterialDescriptorList{listtesting::single(L"not listed", (folder / "x.ymf").string()), otherNode});
    ASSERT_TRUE(QMetaObject::invokeMethod(list.get(), "onMaterialsDeletedUI", Qt::DirectConnection,
                                          Q_ARG(Libraries::Materials::Descriptor::MaterialDescriptorListPtr, deleted)));
    EXPECT_EQ(removedCounts, std::vector<std::size_t>{1});
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"renamed", L"renamed"}));
}

// Listed files and folders moved on disk, each listed entry checked after.
class MonitoredMaterialListMoves : public MonitoredMaterialListTest
{
protected:
    // Writes a catalog of two materials at each path and lists them in place of the former
    // entries. The folders must exist already.
    void listFiles(const std::vector<fs::path>& files)
    {
        auto descriptors = std::make_shared<MaterialDescriptorList>();
        for (const fs::path& file : files) {
            testing::writeMaterialFile(file, {{"m", {testing::svbrdf()}}, {"n", {testing::svbrdf()}}});
            descriptors->push_back(Files::YmfMaterialHandler(file, true, true).createCatalogDescriptor());
        }
        list->setMaterials(descriptors, true, false);
    }

    // Each listed file with its entry's name, by path.
    std::vector<std::pair<fs::path, std::wstring>> listed() const
    {
        std::vector<std::pair<fs::path, std::wstring>> result;
        for (const auto& entry : list->getMaterialList().getEntries()) {
            const auto* file = dynamic_cast<const FileOrigin*>(entry->descriptor->origin.get());
            result.emplace_back(file ? file->path : fs::path(), entry->descriptor->name);
        }
        // Sorted by path, so that tests can compare without depending on the order in which the
        // list shows its entries.
        std::sort(result.begin(), result.end());
        return result;
    }

    bool lists(const fs::path& path) const
    {
        const auto entries = listed();
        return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == path; });
    }
};

// The halves of the rename come in different batches of the monitor's reads.
TEST_F(MonitoredMaterialListMoves, ListedFileRenamedWhileItsEventsAreSplitKeepsItsEntryUnderTheNewName)
{
    struct Case
    {
        const char* where;
        std::function<void()> split;
        int eventsBefore;
    };
    // The first case's one event per read stays for the second.
    const std::vector<Case> cases = {
        {"at the cap on reads of a batch", [&] { splitReads->oneEventPerRead(); }, 63},
        {"at a batch end", [&] { splitReads->endBatchAfterMoveFrom(); }, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.where);
        const fs::path lib = folder / ("split" + std::to_string(i));
        fs::create_directories(lib);
        listFiles({lib / "a.ymf"});
        ASSERT_TRUE(sync());
        c.split();

        // Held, so that the batch starts with these events.
        splitReads->hold();
        // The first case creates 63 files, fill0 to fill62, ahead of the rename; the second
        // creates none, so the rename comes first.
        for (int event = 0; event < c.eventsBefore; ++event)
            std::ofstream((lib / ("fill" + std::to_string(event))).string()).close();
        fs::rename(lib / "a.ymf", lib / "renamed.ymf");
        // Released after the rename, when both of its halves are waiting to be read.
        splitReads->release();
        // Stops as well if the entry was lost, which is how a rename mistaken for a removal would
        // show.
        EXPECT_TRUE(pumpUntil([&] { return lists(lib / "renamed.ymf") || listed().empty(); }));
        ASSERT_TRUE(settle());
        // Path and name must both have changed: an entry dropped and not followed would leave the
        // list empty.
        EXPECT_EQ(listed(), (std::vector<std::pair<fs::path, std::wstring>>{{lib / "renamed.ymf", L"renamed"}}));
    }
}

// The entry follows the file into the other folder, and is followed there:
// a folder another list watches is watched for this list too.
TEST_F(MonitoredMaterialListMoves, FileMovedIntoAnotherWatchedFolderIsRenamedIntoItAndFollowedThere)
{
    struct Case
    {
        const char* into;
        const char* destination;
    };
    const Case cases[] = {
        {"another listed folder", "b"},
        {"a folder only another client watches", "c"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.into);
        const fs::path root = folder / ("move" + std::to_string(i));
        for (const char* made : {"a", "b", "c"})
            fs::create_directories(root / made);
        listFiles({root / "a" / "x.ymf", root / "b" / "y.ymf"});
        auto others = std::make_shared<Monitoring::MonitoredPathList>();
        // Registered for the other client alone. The list has no entry there, so it does not own
        // reports from this folder before the move.
        others->push_back(std::make_shared<fs::path>(root / "c"));
        monitor->requestMonitoring(others, &probeOwner, Monitoring::MonitoringRequestMode::Add);
        ASSERT_TRUE(sync());

        const fs::path moved = root / c.destination / "x.ymf";
        fs::rename(root / "a" / "x.ymf", moved);
        // Waits just for the old path to go, which following and losing the file have in common;
        // the comparison after settling tells them apart.
        EXPECT_TRUE(pumpUntil([&] { return !lists(root / "a" / "x.ymf"); }));
        ASSERT_TRUE(settle());
        std::vector<std::pair<fs::path, std::wstring>> expected{{moved, L"x"}, {root / "b" / "y.ymf", L"y"}};
        // The place of the moved file depends on the case: b/x.ymf sorts before b/y.ymf, c/x.ymf
        // after it.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed(), expected);

        // Rewriting the file at its new place checks that the list registered that folder for
        // itself. A report addressed to the other client alone would be ignored.
        testing::writeMaterialFile(moved,
                                   {{"m", {testing::svbrdf()}}, {"n", {testing::svbrdf()}}, {"o", {testing::svbrdf()}}});
        EXPECT_TRUE(pumpUntil([&] {
            for (const auto& entry : list->getMaterialList().getEntries()) {
                const auto* catalog = dynamic_cast<const MaterialCatalogDescriptor*>(entry->descriptor.get());
                // The other listed file holds two materials, so a count of three can come from the
                // moved one alone.
                if (catalog && catalog->materialCount == 3)
                    return true;
            }
            return false;
        })) << "the moved file's new content was not shown";
        ASSERT_TRUE(settle());
    }
}

// A folder that holds listed files is moved away, or into another listed
// folder; either way its entries no longer name paths that are gone.
TEST_F(MonitoredMaterialListMoves, ListedFolderMovedAwayLeavesTheListOrIsFollowedIntoTheFolderItWentTo)
{
    struct Case
    {
        const char* where;
        const char* destination;
        bool followed;
    };
    // The list watches the folders a and b. Neither trash nor the root above them is registered,
    // so a move into trash has no watched destination to be followed to.
    const Case cases[] = {
        {"to a trash folder", "trash/a", false},
        {"into another listed folder", "b/a", true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.where);
        const fs::path root = folder / ("folder" + std::to_string(i));
        for (const char* made : {"a", "b", "trash"})
            fs::create_directories(root / made);
        listFiles({root / "a" / "x.ymf", root / "b" / "y.ymf"});
        ASSERT_TRUE(sync());

        fs::rename(root / "a", root / c.destination);
        EXPECT_TRUE(pumpUntil([&] { return !lists(root / "a" / "x.ymf"); }));
        ASSERT_TRUE(settle());
        // The file that did not move is expected in both cases. The moved one is added at its
        // place inside the folder, b/a/x.ymf, still named "x".
        std::vector<std::pair<fs::path, std::wstring>> expected{{root / "b" / "y.ymf", L"y"}};
        if (c.followed)
            expected.emplace_back(root / c.destination / "x.ymf", L"x");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed(), expected);
    }
}

// The test helpers write files under ASCII names; the names under test are
// given by renaming, which takes bytes whatever the locale.
class MonitoredMaterialListInAnyLocale : public MonitoredMaterialListTest
{
};

TEST_F(MonitoredMaterialListInAnyLocale, NamedFileIsListedAndFollowedOnDisk)
{
    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    int renames = 0;
    int reloads = 0;
    int removals = 0;
    QObject::connect(list.get(), &MonitoredMaterialList::materialsRenamed, [&] { ++renames; });
    QObject::connect(list.get(), &MonitoredMaterialList::materialsReloaded, [&] { ++reloads; });
    QObject::connect(list.get(), &MonitoredMaterialList::materialsRemoved, [&] { ++removals; });
    // The name is used for the folder as well as for the file, so both the registered path and the
    // reported one contain it.
    for (const auto& name : vk::testing::namesBeyondAscii) {
        SCOPED_TRACE(name.bytes);
        const fs::path named = folder / name.bytes;
        const fs::path file = named / (name.bytes + " x.ymf");
        const fs::path renamed = named / ("renamed " + name.bytes + ".ymf");
        fs::create_directories(named);
        // Copied from the file the fixture wrote under a plain name, so it holds two materials and
        // can be listed as a catalog.
        fs::copy_file(folder / "a.ymf", file);
        list->setMaterials(std::make_shared<MaterialDescriptorList>(MaterialDescriptorList{
                               Files::YmfMaterialHandler(file, true, true).createCatalogDescriptor()}),
                           true, false);
        // Checks the way from the bytes of the file name to the wide display name, before a rename
        // has to do the same.
        ASSERT_EQ(names(), std::vector<std::wstring>{name.wide + L" x"});
        ASSERT_TRUE(sync());

        fs::rename(file, renamed);
        ASSERT_TRUE(pumpUntil([&] { return renames == 1; }));
        // The new name was derived from the path in the monitor's report, so the characters have
        // survived that way too.
        EXPECT_EQ(names(), std::vector<std::wstring>{L"renamed " + name.wide});
        EXPECT_EQ(originAt(0).path, renamed);

        std::ofstream(renamed.string(), std::ios::app) << "y";
        ASSERT_TRUE(pumpUntil([&] { return reloads == 1; }));

        fs::remove(renamed);
        ASSERT_TRUE(pumpUntil([&] { return removals == 1; }));
        EXPECT_TRUE(names().empty());
        // Reports that are still on their way must be handled before the counters are reset, or
        // they would count for the next name.
        ASSERT_TRUE(settle());
        renames = reloads = removals = 0;
    }
}

// A file that an entry followed through a rename, and a new one written
// later at the path it was listed under: a program that saves slowly through
// a backup, or a user who keeps the old version under another name. The
// pause between the steps is skipped on the monitor's clock rather than
// waited out; what matters is that each step has been reported and handled
// before the next one comes.
class MonitoredMaterialListSlowSave : public MonitoredMaterialListTest
{
protected:
    // Each listed file with its entry's name and material count, by path.
    std::vector<std::tuple<fs::path, std::wstring, int>> listed() const
    {
        std::vector<std::tuple<fs::path, std::wstring, int>> result;
        for (const auto& entry : list->getMaterialList().getEntries()) {
            const auto* catalog = dynamic_cast<const MaterialCatalogDescriptor*>(entry->descriptor.get());
            const auto* file = dynamic_cast<const FileOrigin*>(entry->descriptor->origin.get());
            result.emplace_back(file ? file->path : fs::path(), entry->descriptor->name,
                                catalog ? catalog->materialCount : -1);
        }
        std::sort(result.begin(), result.end());
        return result;
    }

    bool lists(const fs::path& path) const
    {
        for (const auto& [listedPath, name, count] : listed())
            if (listedPath == path)
                return true;
        return false;
    }
};

TEST_F(MonitoredMaterialListSlowSave, RenamedFileStaysListedWhileItExistsAndTheListedPathShowsTheNewFile)
{
    // `renamedEntryName` is the name expected for the renamed file's own entry. It is not used
    // when that file is deleted.
    struct SaveCase
    {
        std::chrono::milliseconds pause;
        const char* renamedTo;
        bool renamedFileDeleted;
        std::wstring renamedEntryName;
    };
    // Each way of saving is run with two pauses. The display name drops the last extension:
    // "b.ymf.bak" is shown as "b.ymf" and "b copy.ymf" as "b copy".
    const std::vector<SaveCase> cases = {
        {std::chrono::milliseconds(1000), "b.ymf.bak", true, L""},
        {std::chrono::milliseconds(5000), "b.ymf.bak", true, L""},
        {std::chrono::milliseconds(1000), "b.ymf.bak", false, L"b.ymf"},
        {std::chrono::milliseconds(5000), "b.ymf.bak", false, L"b.ymf"},
        {std::chrono::milliseconds(1000), "b copy.ymf", false, L"b copy"},
        {std::chrono::milliseconds(5000), "b copy.ymf", false, L"b copy"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const SaveCase& c = cases[i];
        SCOPED_TRACE(std::to_string(c.pause.count()) + " ms, " + c.renamedTo +
                     (c.renamedFileDeleted ? " deleted" : " kept"));
        const fs::path lib = folder / ("save" + std::to_string(i));
        const fs::path file = lib / "b.ymf";
        const fs::path renamed = lib / c.renamedTo;
        fs::create_directories(lib);
        testing::writeMaterialFile(file, {{"m", {testing::svbrdf()}}, {"n", {testing::svbrdf()}}});
        list->setMaterials(std::make_shared<MaterialDescriptorList>(MaterialDescriptorList{
                               Files::YmfMaterialHandler(file, true, true).createCatalogDescriptor()}),
                           true, false);
        ASSERT_TRUE(sync());

        fs::rename(file, renamed);
        // Moves the monitor's clock on by the pause, so the rename is old by that clock when the
        // new file is written.
        clock->skip(c.pause);
        // Until a file comes back the entry follows its rename.
        ASSERT_TRUE(pumpUntil([&] { return lists(renamed); }));
        EXPECT_EQ(listed().size(), 1u);
        testing::writeMaterialFile(
            file, {{"m", {testing::svbrdf()}}, {"n", {testing::svbrdf()}}, {"o", {testing::svbrdf()}}});
        // The entry is back at its listed path. Deleting the backup after this point also checks
        // that the entry kept for it goes with it.
        ASSERT_TRUE(pumpUntil([&] { return lists(file); }));
        if (c.renamedFileDeleted)
            fs::remove(renamed);
        // A file that was never listed stays unlisted.
        testing::writeMaterialFile(lib / "other.ymf", {{"m", {testing::svbrdf()}}});

        // The listed path shows the new file's three materials. A renamed file that still exists
        // has an entry beside it, with the two materials of the old version.
        std::vector<std::tuple<fs::path, std::wstring, int>> expected = {{file, L"b", 3}};
        if (!c.renamedFileDeleted)
            expected.emplace_back(renamed, c.renamedEntryName, 2);
        std::sort(expected.begin(), expected.end());
        // Looks for the new content alone, since the renamed file's entry may still be coming or
        // going; settling and the full comparison below cover that.
        const auto showsNewContent = [&] {
            for (const auto& [path, name, count] : listed())
                if (path == file && count == 3)
                    return true;
            return false;
        };
        EXPECT_TRUE(pumpUntil(showsNewContent));
        ASSERT_TRUE(settle());
        EXPECT_EQ(listed(), expected);
    }
}

} // namespace
} // namespace Libraries::Materials::MaterialLists
