/*
 * Runs navigations on a real control thread against material files written to a temporary folder,
 * and compares the recorded signals with what each file should give. A recorder collects the
 * signals under a mutex, and the test thread looks at them after the end status has arrived.
 * Batching follows the fixture's clock, which a test moves forward itself, so the number of
 * batches does not depend on how fast the machine is.
 */
#include "materials/NavigationController.h"

#include "basics/YmfException.h"
#include "materials/MaterialDescriptor.h"
#include "materials/testing/ManualControlClock.h"
#include "utils/ErrorMessage.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/nodes/testing/MaterialFiles.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace Libraries::Materials::Control {
namespace {

namespace fs = boost::filesystem;
using namespace Descriptor;
using namespace std::chrono_literals;
using testing::svbrdf;
using testing::writeMaterialFile;

struct LoadedBatch
{
    NavigationRequestPtr request;
    MaterialDescriptorListPtr materials;
    bool continued;
};

// Records what a navigation control sends until its run ends (state 3).
class NavigationRecorder
{
public:
    // The slots run on the control thread and hold a bare pointer to the recorder, so it must stay
    // alive until the run has sent its last signal. Connect it before calling navigate(), or the
    // first status may be missed.
    explicit NavigationRecorder(NavigationControl& control)
    {
        control.materialsLoadedSignal.connect(
            [this](NavigationRequestPtr request, MaterialDescriptorListPtr materials, bool continued) {
                std::lock_guard lock(mutex);
                batches.push_back({std::move(request), std::move(materials), continued});
            });
        control.navigationStatusSignal.connect([this](NavigationStatusPtr status) {
            std::lock_guard lock(mutex);
            statuses.push_back(*status);
            // Called on the control thread with the mutex held: the callback must not lock the
            // mutex again. Set it before navigate(), as the assignment itself is not guarded.
            if (onStatus)
                onStatus(*status);
            // A promise can be fulfilled only once, so a recorder serves a single run; a second
            // end status would make set_value() throw.
            if (status->state == 3)
                ended.set_value();
        });
        control.errorSignal.connect([this](ErrorMessagePtr message) {
            std::lock_guard lock(mutex);
            errors.push_back(std::move(message));
        });
    }

    // Can be called once per recorder, because a second get_future() throws. The result is false
    // if no end status comes within 30 seconds.
    bool waitForEnd() { return ended.get_future().wait_for(30s) == std::future_status::ready; }

    std::mutex mutex;
    std::function<void(const NavigationStatus&)> onStatus;
    std::vector<LoadedBatch> batches;
    std::vector<NavigationStatus> statuses;
    std::vector<ErrorMessagePtr> errors;

private:
    std::promise<void> ended;
};

class NavigationControllerTest : public ::testing::Test
{
protected:
    // Builds a kind 0 request, whose target needs only a file origin; the material stays null
    // because listing does not use it.
    NavigationRequestPtr listRequest(const fs::path& path, bool quiet = false)
    {
        auto target = std::make_shared<MaterialCatalogDescriptor>();
        target->origin = std::make_shared<YmfCatalogFileOrigin>(path);
        auto request = std::make_shared<NavigationRequest>(0, target, nullptr);
        request->quiet = quiet;
        return request;
    }

    vk::testing::TemporaryFolder folder;
    // Shared with the control under test, so advancing it here moves the controller's batch timer.
    std::shared_ptr<testing::ManualControlClock> clock = std::make_shared<testing::ManualControlClock>();
};

TEST_F(NavigationControllerTest, CatalogOfThreeSendsStatusesAndOneFirstBatch)
{
    const fs::path path = folder.path() / "three.ymf";
    writeMaterialFile(path, {{"c", {svbrdf()}}, {"a", {svbrdf()}}, {"b", {svbrdf()}}});
    NavigationControl control(clock);
    NavigationRecorder recorder(control);
    const NavigationRequestPtr request = listRequest(path);
    control.navigate(request);
    ASSERT_TRUE(recorder.waitForEnd());

    std::lock_guard lock(recorder.mutex);
    // One status for the start, one for each of the three materials and one for the end.
    ASSERT_EQ(recorder.statuses.size(), 5u);
    EXPECT_EQ(recorder.statuses.front().state, 0);
    EXPECT_EQ(recorder.statuses.back().state, 3);
    for (std::int32_t i = 0; i < 3; ++i) {
        // Entry 0 is the start status, so material i is found at i + 1.
        const NavigationStatus& item = recorder.statuses[static_cast<std::size_t>(i) + 1];
        EXPECT_EQ(item.state, 1);
        EXPECT_EQ(item.index, i);
        EXPECT_EQ(item.count, 3);
        EXPECT_EQ(item.path, vk::widePath(path));
    }
    // The clock is not moved in this test, so no batch period runs out and all three materials
    // leave together at the end of the run.
    ASSERT_EQ(recorder.batches.size(), 1u);
    EXPECT_EQ(recorder.batches.front().request, request);
    EXPECT_FALSE(recorder.batches.front().continued);
    ASSERT_EQ(recorder.batches.front().materials->size(), 3u);
    EXPECT_EQ(recorder.batches.front().materials->front()->name, L"c") << "creation order";
    EXPECT_TRUE(recorder.errors.empty());
}

class NavigationControllerInAnyLocale : public NavigationControllerTest
{
};

TEST_F(NavigationControllerInAnyLocale, CatalogOfAnyNameIsListedUnderItsPath)
{
    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    for (const auto& name : vk::testing::namesBeyondAscii) {
        SCOPED_TRACE(name.bytes);
        // Written under an ASCII name and renamed: the names are bytes in any locale.
        writeMaterialFile(folder.path() / "scratch.ymf", {{"c", {svbrdf()}}, {"a", {svbrdf()}}});
        const fs::path path = folder.path() / (name.bytes + ".ymf");
        fs::rename(folder.path() / "scratch.ymf", path);
        // Made anew for each name, since a recorder can wait for only one end.
        NavigationControl control(clock);
        NavigationRecorder recorder(control);
        control.navigate(listRequest(path));
        ASSERT_TRUE(recorder.waitForEnd());

        std::lock_guard lock(recorder.mutex);
        EXPECT_TRUE(recorder.errors.empty());
        ASSERT_EQ(recorder.statuses.size(), 4u);
        // The expected path is put together from the wide spelling in the name table, so a wrong
        // conversion of the file name's bytes would show up here.
        EXPECT_EQ(recorder.statuses[1].path, vk::widePath(folder.path()) + L"/" + name.wide + L".ymf");
        ASSERT_EQ(recorder.batches.size(), 1u);
        EXPECT_EQ(recorder.batches.front().materials->size(), 2u);
    }
}

TEST_F(NavigationControllerTest, SlowCatalogContinuesAfterItsFirstBatch)
{
    const fs::path path = folder.path() / "three.ymf";
    writeMaterialFile(path, {{"c", {svbrdf()}}, {"a", {svbrdf()}}, {"b", {svbrdf()}}});
    NavigationControl control(clock);
    NavigationRecorder recorder(control);
    // Each material status moves the clock by 600 ms before that material is read. The controller
    // then finds its 500 ms period over as soon as the result is added, sends it alone and
    // restarts the timer.
    recorder.onStatus = [this](const NavigationStatus& status) {
        if (status.state == 1)
            clock->advance(600ms);
    };
    control.navigate(listRequest(path));
    ASSERT_TRUE(recorder.waitForEnd());

    std::lock_guard lock(recorder.mutex);
    // Three batches of one material each; the final flush finds nothing left and adds no empty
    // fourth batch.
    ASSERT_EQ(recorder.batches.size(), 3u);
    EXPECT_FALSE(recorder.batches[0].continued);
    EXPECT_TRUE(recorder.batches[1].continued);
    EXPECT_TRUE(recorder.batches[2].continued);
}

TEST_F(NavigationControllerTest, UnsupportedVersionReportsOneFormatErrorUnlessQuiet)
{
    const fs::path path = folder.path() / "old.ymf";
    // The last argument gives the file a version that the handler reports as unsupported.
    writeMaterialFile(path, {{"a", {svbrdf()}}, {"b", {svbrdf()}}}, {}, {0, 5, 0});
    for (const bool quiet : {false, true}) {
        NavigationControl control(clock);
        NavigationRecorder recorder(control);
        control.navigate(listRequest(path, quiet));
        ASSERT_TRUE(recorder.waitForEnd());

        std::lock_guard lock(recorder.mutex);
        // The version is checked before the names are listed, so neither a material status nor a
        // descriptor gets out, though the file holds two materials.
        EXPECT_TRUE(recorder.batches.empty());
        EXPECT_EQ(recorder.statuses.size(), 2u) << "start and end only";
        if (quiet) {
            EXPECT_TRUE(recorder.errors.empty());
            continue;
        }
        ASSERT_EQ(recorder.errors.size(), 1u);
        try {
            // The message carries the exception as a pointer, so it has to be thrown again to
            // check its type and contents.
            std::rethrow_exception(recorder.errors.front()->exception);
        } catch (const Basics::Exceptions::YmfException& error) {
            EXPECT_EQ(error.code(), Basics::Exceptions::YmfExceptionCode::FormatNotSupported);
            EXPECT_EQ(error.file(), path);
        } catch (...) {
            ADD_FAILURE() << "not a YmfException";
        }
    }
}

TEST_F(NavigationControllerTest, RereadingAMaterialOfAnotherFileDoesNothing)
{
    writeMaterialFile(folder.path() / "a.ymf", {{"m", {svbrdf()}}, {"n", {svbrdf()}}});
    writeMaterialFile(folder.path() / "b.ymf", {{"m", {svbrdf()}}});
    auto material = std::make_shared<SingleMaterialDescriptor>();
    // The target is a.ymf in both rounds. An origin in b.ymf is another file and gives no batch,
    // while "A.ymf" differs only in case and gives one. No file is written under that spelling;
    // the read works because the controller opens the target's path.
    for (const auto& [file, expectedBatches] : {std::pair{"b.ymf", 0u}, std::pair{"A.ymf", 1u}}) {
        material->origin = std::make_shared<YmfFileMaterialOrigin>(folder.path() / file, "n");
        NavigationControl control(clock);
        NavigationRecorder recorder(control);
        // Kind 1 takes the file from the target and the name "n" from the material's origin;
        // listRequest() is used here only to build the target.
        control.navigate(
            std::make_shared<NavigationRequest>(1, listRequest(folder.path() / "a.ymf")->target, material));
        ASSERT_TRUE(recorder.waitForEnd());
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.batches.size(), expectedBatches) << file;
        // Holds for b.ymf too, because a mismatch ends the run quietly instead of being reported.
        EXPECT_TRUE(recorder.errors.empty()) << file;
    }
}

} // namespace
} // namespace Libraries::Materials::Control
