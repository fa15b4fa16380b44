/*
 * Drives the model through real controls and compares what it emits with an ordered log of
 * strings. Results arrive as queued calls, so the tests have to run the event loop through
 * pumpUntil before they look at the log. Slots invoked directly and signals of the model's own
 * lists take effect at once and need no pumping. The fixture's level object is the current level
 * from SetUp on.
 */
#include "materials/lists/NavigationViewModel.h"

#include "materials/MaterialDescriptor.h"
#include "materials/lists/testing/ListTesting.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace Libraries::Materials::Navigation {
namespace {

using namespace Descriptor;
using Control::NavigationRequest;
using MaterialLists::listtesting::describe;
using MaterialLists::listtesting::single;

// Makes a new descriptor on each call, so two calls with one path give different pointers to equal
// catalogs. The tests rely on this difference.
MaterialDescriptorPtr catalogAt(const std::string& path)
{
    return describe<MaterialCatalogDescriptor>(L"catalog", std::make_shared<YmfCatalogFileOrigin>(path));
}

MaterialDescriptorListPtr listOf(MaterialDescriptorList descriptors)
{
    return std::make_shared<MaterialDescriptorList>(std::move(descriptors));
}

class NavigationViewModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Event processing in pumpUntil needs the application object.
        MaterialLists::listtesting::application();
        model.setCurrentLevel(level);
        QObject::connect(&model, &NavigationViewModel::levelChanged,
                         [this](bool top) { events.push_back(top ? "level top" : "level"); });
        QObject::connect(&model, &NavigationViewModel::navigationStatusChanged,
                         [this](const Control::NavigationStatusPtr& status) {
                             events.push_back("status " + std::to_string(status->state));
                         });
        QObject::connect(&model.getSecondaryList(), &MaterialLists::MaterialList::selectMaterialsRequested,
                         [this](const std::vector<int>& rows, bool clear) {
                             events.push_back("select " + std::to_string(rows.size()) + (clear ? " clear" : ""));
                         });
    }

    // Processes events before each check, so a condition that already holds still gets one round
    // of the loop. Gives up with false after 30 seconds, which turns a lost delivery into a failed
    // test instead of a hang.
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Delivers a batch as the navigation controller does, then waits until
    // the model has handled it (a status sent after it arrives after it).
    void load(const MaterialDescriptorPtr& target, std::int32_t kind, MaterialDescriptorListPtr materials,
              bool continued)
    {
        // The request is made here, but its target pointer is the caller's, and that pointer
        // decides whether the model accepts the batch.
        navigationControl.emitMaterialsLoaded(std::make_shared<NavigationRequest>(kind, target, nullptr),
                                              std::move(materials), continued);
        // Both emissions happen on this thread and are queued for the same object, so Qt runs them
        // in this order. Once the status is logged, the batch has been handled, even if it was
        // dropped without any event.
        navigationControl.emitNavigationStatus(std::make_shared<Control::NavigationStatus>());
        ASSERT_TRUE(pumpUntil([&] { return !events.empty() && events.back() == "status 0"; }));
        // Removes the marker, leaving just the events the batch caused.
        events.pop_back();
    }

    std::size_t listed() { return model.getMonitoredList().getMaterialList().getEntries().size(); }

    // A monitor of the fixture's own, so that the tests do not share the process-wide instance.
    std::shared_ptr<Monitoring::DataMonitor> monitor = std::make_shared<Monitoring::DataMonitor>();
    Control::NavigationControl navigationControl;
    Control::MonitoringControl monitoringControl;
    // Declared after the controls and the monitor it is built from, so it is destroyed before
    // them.
    NavigationViewModel model{navigationControl, monitoringControl, monitor};
    const MaterialDescriptorPtr level = catalogAt("/materials/Cat.ymf");
    std::vector<std::string> events;
};

TEST_F(NavigationViewModelTest, FirstBatchOfAListingStartsTheLevelAfreshLaterBatchesAppend)
{
    model.getMonitoredList().setMaterials(listOf({single(L"old")}), false, false);

    // Equal path but another descriptor object: the model compares pointers, so the batch is
    // dropped and the one old entry stays.
    load(catalogAt("/materials/Cat.ymf"), 0, listOf({single(L"x")}), false);
    EXPECT_TRUE(events.empty()); // another level's results, even for the same file
    EXPECT_EQ(listed(), 1u);

    load(level, 0, listOf({single(L"a"), single(L"b")}), false);
    // The selection is cleared before the level is announced. The count is 2 and not 3 because the
    // old entry was cleared first.
    EXPECT_EQ(events, (std::vector<std::string>{"select 0 clear", "level"}));
    EXPECT_EQ(listed(), 2u);

    events.clear();
    load(level, 0, listOf({single(L"c")}), true);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(listed(), 3u);

    // An empty first batch still clears, taking the count from 3 to 0.
    load(level, 0, listOf({}), false);
    EXPECT_EQ(listed(), 0u);
}

TEST_F(NavigationViewModelTest, MaterialAddedToTheShownFileIsReadQuietly)
{
    const auto other = describe<SingleMaterialDescriptor>(
        L"n", std::make_shared<YmfFileMaterialOrigin>(boost::filesystem::path("/materials/other.ymf"), "n"));
    // The slot is private, so it is called by name through the meta-object; Q_ARG spells the type
    // in full to match the slot's declaration. This file is not the one shown, so the slot returns
    // without navigating.
    ASSERT_TRUE(QMetaObject::invokeMethod(&model, "onMaterialAddedToCatalogUI", Qt::DirectConnection,
                                          Q_ARG(Libraries::Materials::Descriptor::MaterialDescriptorPtr, other)));
    int errors = 0;
    navigationControl.errorSignal.connect([&](const Control::ErrorMessagePtr&) { ++errors; });

    // The path differs from the level's in case alone, which still counts as the same file.
    const auto added = describe<SingleMaterialDescriptor>(
        L"m", std::make_shared<YmfFileMaterialOrigin>(boost::filesystem::path("/MATERIALS/cat.ymf"), "m"));
    ASSERT_TRUE(QMetaObject::invokeMethod(&model, "onMaterialAddedToCatalogUI", Qt::DirectConnection,
                                          Q_ARG(Libraries::Materials::Descriptor::MaterialDescriptorPtr, added)));
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"status 0", "status 3"}));
    EXPECT_EQ(errors, 0); // the file does not exist, but the request is quiet
}

TEST_F(NavigationViewModelTest, RenameOfTheShownLevelFollowsIt)
{
    // The second pair matches the level but has no new descriptor, so the level stays and nothing
    // is emitted.
    emit model.getMonitoredList().materialsRenamed(listOf({single(L"a"), catalogAt("/materials/cat.ymf")}),
                                                   listOf({single(L"b"), nullptr}));
    EXPECT_EQ(model.getCurrentLevel(), level);
    EXPECT_TRUE(events.empty());

    const MaterialDescriptorPtr renamed = catalogAt("/materials/new.ymf");
    // An equal descriptor is enough here, unlike for loaded batches: isEqual decides, not the
    // pointer.
    emit model.getMonitoredList().materialsRenamed(listOf({catalogAt("/materials/cat.ymf")}), listOf({renamed}));
    EXPECT_EQ(model.getCurrentLevel(), renamed);
    EXPECT_EQ(events, std::vector<std::string>{"level"});
}

} // namespace
} // namespace Libraries::Materials::Navigation
