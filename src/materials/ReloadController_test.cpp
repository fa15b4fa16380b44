#include "materials/ReloadController.h"

#include "basics/Exception.h"
#include "basics/FilesystemException.h"
#include "materials/FolderScan.h"
#include "materials/MaterialDescriptor.h"
#include "materials/YmfMaterialHandler.h"
#include "materials/testing/ChangeOnNextOpen.h"
#include "materials/testing/DescriptorFixtures.h"
#include "materials/testing/ManualControlClock.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/Utf8.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfReadError.h"
#include "ymf/core/testing/LeaseBreaks.h"
#include "ymf/core/testing/ReadSeams.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/testing/MaterialFiles.h"

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Libraries::Materials::Control {
namespace {

namespace fs = boost::filesystem;
using namespace Descriptor;
using namespace std::chrono_literals;
using testing::svbrdf;
using testing::writeMaterialFile;

struct ReloadBatch
{
    const void* requester;
    MaterialDescriptorListPtr previous;
    MaterialDescriptorListPtr reloaded;
};

class ReloadControllerTest : public ::testing::Test
{
protected:
    ReloadControllerTest()
    {
        resultSignal.connect(
            [this](const void* requester, MaterialDescriptorListPtr previous, MaterialDescriptorListPtr reloaded) {
                batches.push_back({requester, std::move(previous), std::move(reloaded)});
            });
        statusSignal.connect([this](ReloadStatusPtr status) {
            statuses.push_back(*status);
            statusAction(*running, *status);
        });
    }

    MaterialDescriptorPtr single(const std::string& fileName, const std::string& material = "m")
    {
        const fs::path path = folder.path() / fileName;
        if (!fs::exists(path))
            writeMaterialFile(path, {{material, {svbrdf()}}});
        auto descriptor = std::make_shared<SingleMaterialDescriptor>();
        descriptor->origin = std::make_shared<YmfFileMaterialOrigin>(path, material);
        return descriptor;
    }

    // Runs the controller on this thread, as its control thread would.
    void reload(const MaterialDescriptorListPtr& list, bool asCatalog)
    {
        ReloadController controller(this, list, asCatalog, resultSignal, statusSignal, clock);
        running = &controller;
        controller.execute();
        running = nullptr;
    }

    std::function<void(ReloadController&, const ReloadStatus&)> statusAction = [](auto&, auto&) {};
    ReloadController* running = nullptr;
    vk::testing::TemporaryFolder folder;
    std::shared_ptr<testing::ManualControlClock> clock = std::make_shared<testing::ManualControlClock>();
    MaterialsReloadedSignal resultSignal;
    ReloadStatusSignal statusSignal;
    std::vector<ReloadBatch> batches;
    std::vector<ReloadStatus> statuses;
};

TEST_F(ReloadControllerTest, DeletedFileGivesAnEmptyEntryInTheOneBatch)
{
    auto list = std::make_shared<MaterialDescriptorList>(
        MaterialDescriptorList{single("one.ymf"), single("gone.ymf"), single("two.ymf")});
    fs::remove(folder.path() / "gone.ymf");
    (*list)[0]->syncParameters = std::make_shared<MaterialSyncParameters>(MaterialSyncParameters{"/sync", 5});
    reload(list, false);

    ASSERT_EQ(batches.size(), 1u);
    const ReloadBatch& batch = batches.front();
    EXPECT_EQ(batch.requester, this);
    EXPECT_EQ(*batch.previous, *list);
    ASSERT_EQ(batch.reloaded->size(), 3u);
    const MaterialDescriptorPtr& first = (*batch.reloaded)[0];
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, (*list)[0]);
    EXPECT_TRUE(first->isEqual((*list)[0].get()));
    EXPECT_EQ(first->name, L"m");
    ASSERT_NE(first->syncParameters, nullptr);
    EXPECT_NE(first->syncParameters, (*list)[0]->syncParameters);
    EXPECT_EQ(first->syncParameters->value, 5u);
    EXPECT_EQ((*batch.reloaded)[1], nullptr);
    ASSERT_NE((*batch.reloaded)[2], nullptr);
    EXPECT_TRUE((*batch.reloaded)[2]->isEqual((*list)[2].get()));

    ASSERT_EQ(statuses.size(), 3u);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_EQ(statuses[i].state, 1);
        EXPECT_EQ(statuses[i].index, static_cast<std::int32_t>(i));
        EXPECT_EQ(statuses[i].count, 3);
    }
    EXPECT_EQ(statuses[1].path, vk::widePath(folder.path() / "gone.ymf"));
}

TEST_F(ReloadControllerTest, FileThatIsThereButUnreadableHandsBackTheOldDescriptor)
{
    // Cut in the middle, as a reader sees a file that a program is still writing.
    const MaterialDescriptorPtr halfWritten = single("half.ymf");
    halfWritten->syncParameters = std::make_shared<MaterialSyncParameters>(MaterialSyncParameters{"/sync", 5});
    const auto syncParameters = halfWritten->syncParameters;
    fs::resize_file(folder.path() / "half.ymf", fs::file_size(folder.path() / "half.ymf") / 2);
    single("other.ymf", "m");
    const MaterialDescriptorPtr materialGone = single("other.ymf", "gone");
    reload(std::make_shared<MaterialDescriptorList>(MaterialDescriptorList{halfWritten, materialGone}), false);

    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches.front().reloaded->size(), 2u);
    EXPECT_EQ((*batches.front().reloaded)[0], halfWritten);
    EXPECT_EQ(halfWritten->syncParameters, syncParameters);
    EXPECT_EQ((*batches.front().reloaded)[1], nullptr);
}

// A program saves the file in place (cuts it, then writes it anew) while the
// reload reads it: what that read found is no answer, and the save's own
// change report brings the reload that reads the new content. A file that is
// gone, or quietly holds no such material, is answered as before.
TEST_F(ReloadControllerTest, FileChangedWhileReadHandsBackTheOldDescriptorUntilAQuietRead)
{
    writeMaterialFile(folder.path() / "saved.ymf", {{"x", {svbrdf()}}, {"m", {svbrdf()}}, {"y", {svbrdf()}}});
    const std::string saved = testing::fileBytes(folder.path() / "saved.ymf");
    writeMaterialFile(folder.path() / "none.ymf", {});
    const std::string noMaterial = testing::fileBytes(folder.path() / "none.ymf");

    using Change = std::function<void(const fs::path&)>;
    struct ChangeCase
    {
        const char* why;
        Change before;
        Change duringTheRead;
        bool oldHandedBack;
    };
    const std::vector<ChangeCase> cases = {
        {"rewritten in place with other content", {},
         [&](const fs::path& path) { testing::rewriteInPlace(path, saved); }, true},
        {"cut, with the new content still to come", {},
         [](const fs::path& path) { testing::rewriteInPlace(path, {}); }, true},
        {"removed", {}, [](const fs::path& path) { fs::remove(path); }, false},
        {"holding no material, quiet", [&](const fs::path& path) { testing::rewriteInPlace(path, noMaterial); }, {},
         false},
        {"gone before the read", [](const fs::path& path) { fs::remove(path); }, {}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ChangeCase& c = cases[i];
        SCOPED_TRACE(c.why);
        const fs::path path = folder.path() / ("case" + std::to_string(i) + ".ymf");
        const MaterialDescriptorPtr old = single(path.filename().string());
        if (c.before)
            c.before(path);
        batches.clear();
        {
            std::optional<testing::ChangeOnNextOpen> change;
            if (c.duringTheRead)
                change.emplace(c.duringTheRead);
            reload(std::make_shared<MaterialDescriptorList>(1, old), false);
            if (change) {
                EXPECT_TRUE(change->ran());
            }
        }
        ASSERT_EQ(batches.size(), 1u);
        ASSERT_EQ(batches.front().reloaded->size(), 1u);
        const MaterialDescriptorPtr& first = batches.front().reloaded->front();
        if (!c.oldHandedBack) {
            EXPECT_EQ(first.get(), nullptr);
            continue;
        }
        EXPECT_EQ(first.get(), old.get());

        // The save completes; its report reloads the entry.
        testing::rewriteInPlace(path, saved);
        batches.clear();
        reload(std::make_shared<MaterialDescriptorList>(1, old), false);
        ASSERT_EQ(batches.size(), 1u);
        const auto* fresh = dynamic_cast<const SingleMaterialDescriptor*>(batches.front().reloaded->front().get());
        ASSERT_NE(fresh, nullptr);
        EXPECT_NE(fresh, old.get());
        EXPECT_TRUE(fresh->inCatalog);
    }
}

// In the child of a death test: reads a material of a file that another
// program cuts to its first kilobyte once the reader has the material
// collection, then shuts HDF5 down as at exit; 22 when an object of a file
// is left open.
[[noreturn]] void readFileCutUnderTheReader(const fs::path& path)
{
    const ssize_t filesBefore = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
    const ssize_t objectsBefore = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    const std::string bytes = testing::fileBytes(path);
    try {
        Files::YmfMaterialHandler handler(path, true, true);
        testing::rewriteInPlace(path, bytes.substr(0, 1024));
        handler.createDescriptorForMaterial("m");
    } catch (...) {
    }
    if (H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) != objectsBefore)
        std::_Exit(22);
    ymf::testing::endChildAfterHdf5ShutDown(filesBefore);
}

// HDF5 would decode what the cut file no longer holds as metadata, lose
// memory on it, and report at exit that it cannot shut down.
TEST_F(ReloadControllerTest, ReadOfAFileCutUnderTheReaderLeavesNothingOfHdf5Behind)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    single("cut.ymf");
    EXPECT_EXIT(readFileCutUnderTheReader(folder.path() / "cut.ymf"), ::testing::ExitedWithCode(0),
                ::testing::Not(::testing::HasSubstr("HDF5: infinite loop closing library")));
}

// Exit codes of the child that reads a file changed under the reader.
enum ChangedReadOutcome { materialRead = 0, namedError = 3, otherMaterial = 4, unnamedError = 5 };

// How the reader holds the file it reads: a copy in memory, or the file
// itself under a lease, as a file past the memory bound.
enum class Holding { copyInMemory, lease };

// In the child of a death test: reads material "m" of a file whose material
// collection holds its links in dense storage, while `change` changes the
// file at the first read of the walk of a group's links; then shuts HDF5
// down as at exit. Exits with a ChangedReadOutcome, 22 when an object of a
// file is left open, or 25 when a file to be leased was copied.
[[noreturn]] void readWhileTheLinksAreWalked(const fs::path& path, const std::function<void()>& change,
                                             Holding holding)
{
    const ssize_t filesBefore = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
    const ssize_t objectsBefore = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    int outcome = unnamedError;
    {
        std::optional<ymf::testing::PastTheMemoryBound> leased;
        if (holding == Holding::lease)
            leased.emplace();
        std::atomic<int> copies{0};
        const ymf::testing::DuringEveryImageCopy counting([&] { ++copies; });
        ymf::testing::AtReadOfTheNextLinkWalk seam([&] {
            if (holding == Holding::lease && copies != 0)
                std::_Exit(25);
            change();
        });
        try {
            Files::YmfMaterialHandler handler(path, true, true);
            const MaterialDescriptorPtr read = handler.createDescriptorForMaterial("m");
            outcome = read && read->name == L"m" ? materialRead : otherMaterial;
        } catch (const Basics::Exceptions::Exception& e) {
            outcome = e.message().find(vk::widePath(path)) != std::wstring::npos ? namedError : unnamedError;
        } catch (...) {
        }
        if (!seam.ran())
            std::_Exit(23);
    }
    if (H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) != objectsBefore)
        std::_Exit(22);
    if (H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE) != filesBefore || H5close() < 0)
        std::_Exit(21);
    std::_Exit(outcome);
}

// Thirteen materials, "m" the last: more links than a group keeps compact.
std::vector<testing::MaterialSpec> denseMaterials()
{
    std::vector<testing::MaterialSpec> many;
    for (int i = 0; i < 12; ++i)
        many.push_back({"n" + std::to_string(i), {svbrdf()}});
    many.push_back({"m", {svbrdf()}});
    return many;
}

// HDF5 must never decode bytes that change under it, nor meet a read that
// fails in the middle of its walk: its error path there frees what it never
// allocated. The reader reads the file as it was, whatever happens to it.
TEST_F(ReloadControllerTest, AFileChangedWhileItsLinksAreWalkedIsReadAsItWas)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<testing::MaterialSpec> many = denseMaterials();
    const fs::path path = folder.path() / "listed.ymf";
    writeMaterialFile(path, many);
    const std::string listed = testing::fileBytes(path);
    writeMaterialFile(folder.path() / "other.ymf", {{"other", {svbrdf()}}});
    const std::string other = testing::fileBytes(folder.path() / "other.ymf");

    struct Case
    {
        const char* why;
        std::function<void()> change;
        std::vector<int> outcomes;
    };
    const std::vector<Case> cases = {
        {"touched only", [&] { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }, {materialRead}},
        {"cut and rewritten in place with another material", [&] { testing::rewriteInPlace(path, other); },
         {materialRead, otherMaterial, namedError}},
        {"removed and replaced by a rename",
         [&] {
             fs::remove(path);
             fs::rename(folder.path() / "other.ymf", path);
         },
         {materialRead}},
    };
    std::vector<Holding> holdings = {Holding::copyInMemory};
    if (ymf::testing::leasesGranted(folder.path().string()))
        holdings.push_back(Holding::lease);
    for (const Holding holding : holdings) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.why) + (holding == Holding::lease ? ", leased" : ", copied"));
            testing::rewriteInPlace(path, listed);
            if (!fs::exists(folder.path() / "other.ymf"))
                writeMaterialFile(folder.path() / "other.ymf", {{"other", {svbrdf()}}});
            // The lease keeps the file as it was until its copy is taken.
            const std::vector<int> outcomes =
                holding == Holding::lease ? std::vector<int>{materialRead} : c.outcomes;
            const auto exitsWithAnExpectedOutcome = [&](int status) {
                if (!WIFEXITED(status))
                    return false;
                for (const int outcome : outcomes)
                    if (WEXITSTATUS(status) == outcome)
                        return true;
                return false;
            };
            EXPECT_EXIT(readWhileTheLinksAreWalked(path, c.change, holding), exitsWithAnExpectedOutcome,
                        ::testing::Not(::testing::HasSubstr("HDF5: infinite loop closing library")));
        }
    }
}

// The reload of a material of a dense file, with every read of the file
// failing in turn: the read fails with an error that names the file (the
// list keeps the entry as it was), or reads the material untouched; it never
// crashes, and a failed read never makes the material look absent. A file
// read where it lies whose lease lapsed before its copy is reported as
// changed while it was read.
TEST_F(ReloadControllerTest, EveryFailedReadOfADenseFileIsNamedAndCrashesNothing)
{
    const std::vector<testing::MaterialSpec> many = denseMaterials();
    const fs::path path = folder.path() / "dense.ymf";
    writeMaterialFile(path, many);
    const auto read = [&] {
        Files::YmfMaterialHandler handler(path, true, true);
        const MaterialDescriptorPtr descriptor = handler.createDescriptorForMaterial("m");
        if (!descriptor || descriptor->name != L"m")
            throw std::runtime_error("the material was not found");
        return true;
    };
    // A catalog's reload reads the list of its materials and the first one.
    const auto readCatalog = [&] {
        Files::YmfMaterialHandler handler(path, true, true);
        const auto* catalog = dynamic_cast<const MaterialCatalogDescriptor*>(handler.createCatalogDescriptor().get());
        if (!catalog || catalog->materialCount != 13)
            throw std::runtime_error("the catalog lost a material");
        return true;
    };
    for (const bool lasting : {false, true}) {
        for (const std::string& fault : ymf::testing::failEveryDriverReadInTurn(path.string(), read, EIO, lasting))
            ADD_FAILURE() << (lasting ? "every read from one on: " : "one read: ") << fault;
        for (const std::string& fault :
             ymf::testing::failEveryDriverReadInTurn(path.string(), readCatalog, EIO, lasting))
            ADD_FAILURE() << (lasting ? "catalog, every read from one on: " : "catalog, one read: ") << fault;
    }

    for (const unsigned failing : {1u, 12u, 40u}) {
        SCOPED_TRACE("lease lapsed at read " + std::to_string(failing));
        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
            const ymf::testing::FailingDriverRead lapsed(failing, ESTALE, true);
            try {
                read();
            } catch (const Basics::Exceptions::FilesystemException& e) {
                if (e.code() == Basics::Exceptions::FilesystemExceptionCode::FileChangedWhileRead)
                    return vk::toUtf8(e.message());
            }
            return std::string("not reported as changed");
        });
        EXPECT_EQ(outcome.report, "The file \"" + path.string() + "\" changed while it was read.");
    }
}

// Reads of a material and of a catalog of a dense file that check what they
// read, and that let through only a report that the file changed while it
// was read: any other outcome is rethrown without the file's name.
struct ReadsOfADenseFile
{
    explicit ReadsOfADenseFile(const fs::path& path) : path(path)
    {
        writeMaterialFile(path, denseMaterials());
        // Their pixels are read for the thumbnails only: of the material read
        // and of the first one, which stands for the catalog.
        testing::writeDefaultPreview(path, "m", 128);
        testing::writeDefaultPreview(path, "n0", 128);
    }

    static bool hasDefaultThumbnail(const MaterialDescriptor& descriptor)
    {
        const auto found = descriptor.thumbnails.find(Thumbnails::EThumbnailTypeBase::Default);
        return found != descriptor.thumbnails.end() && found->second && !found->second->empty();
    }

    bool reportedAsAChange(const std::function<bool()>& read) const
    {
        try {
            return read();
        } catch (const Basics::Exceptions::FilesystemException& e) {
            if (e.code() == Basics::Exceptions::FilesystemExceptionCode::FileChangedWhileRead)
                throw std::runtime_error(changed());
            throw std::runtime_error("reported otherwise: " + vk::toUtf8(e.message()));
        } catch (const ymf::YmfReadError& e) {
            if (e.changedWhileRead())
                throw std::runtime_error(changed());
            throw std::runtime_error("reported otherwise: " + std::string(e.what()));
        } catch (const std::exception& e) {
            throw std::runtime_error("reported otherwise: " + std::string(e.what()));
        }
    }
    std::string changed() const { return "The file \"" + path.string() + "\" changed while it was read"; }

    bool material() const
    {
        return reportedAsAChange([&] {
            Files::YmfMaterialHandler handler(path, true, true);
            const MaterialDescriptorPtr descriptor = handler.createDescriptorForMaterial("m");
            const auto* single = dynamic_cast<const SingleMaterialDescriptor*>(descriptor.get());
            const auto* origin = single ? dynamic_cast<const YmfFileMaterialOrigin*>(single->origin.get()) : nullptr;
            if (!single || single->name != L"m" || single->representations.size() != 1 || !origin
                || !(origin->fileVersion == ymf::YmfVersion{1, 9, 0}) || !hasDefaultThumbnail(*single))
                throw std::runtime_error("the material was not read whole");
            return true;
        });
    }
    bool catalog() const
    {
        return reportedAsAChange([&] {
            Files::YmfMaterialHandler handler(path, true, true);
            const MaterialDescriptorPtr descriptor = handler.createCatalogDescriptor();
            const auto* catalog = dynamic_cast<const MaterialCatalogDescriptor*>(descriptor.get());
            const auto* origin
                = catalog ? dynamic_cast<const YmfCatalogFileOrigin*>(catalog->origin.get()) : nullptr;
            if (!catalog || catalog->materialCount != 13 || !origin
                || !(origin->fileVersion == ymf::YmfVersion{1, 9, 0}) || !hasDefaultThumbnail(*catalog))
                throw std::runtime_error("the catalog was not read whole");
            return true;
        });
    }

    fs::path path;
};

// The reload of a material and of a catalog of a dense file whose reads fail
// from each one in turn, as after a lease that lapsed: the reload reads what
// the file held, or says that the file changed while it was read; a part that
// the failure made unreadable never reads as absent, nor as a broken file.
TEST_F(ReloadControllerTest, EveryFailedReadAfterALapsedLeaseIsReportedAsAChange)
{
    const ReadsOfADenseFile reads(folder.path() / "dense.ymf");
    const std::string name = reads.path.string();
    for (const std::string& fault :
         ymf::testing::failEveryDriverReadInTurn(name, [&] { return reads.material(); }, ESTALE, true))
        ADD_FAILURE() << "material: " << fault;
    for (const std::string& fault :
         ymf::testing::failEveryDriverReadInTurn(name, [&] { return reads.catalog(); }, ESTALE, true))
        ADD_FAILURE() << "catalog: " << fault;
}

// The same reloads of a file leased without room for its copy, with another
// program's write breaking the lease at each read in turn.
TEST_F(ReloadControllerTest, EveryBreakOfALeaseWithoutRoomForACopyIsReportedAsAChange)
{
    if (!ymf::testing::leasesGranted(folder.path().string()))
        GTEST_SKIP() << "the kernel grants no leases here";
    const ReadsOfADenseFile reads(folder.path() / "dense.ymf");
    const std::string name = reads.path.string();
    for (const std::string& fault :
         ymf::testing::breakTheLeaseAtEveryDriverReadInTurn(name, [&] { return reads.material(); }))
        ADD_FAILURE() << "material: " << fault;
    for (const std::string& fault :
         ymf::testing::breakTheLeaseAtEveryDriverReadInTurn(name, [&] { return reads.catalog(); }))
        ADD_FAILURE() << "catalog: " << fault;
}

// A file saved again and again, faster than it can be copied whole, is not
// read: the reader says which file and why, and the entry stays as it was
// until the report of a save brings a reload that finds the file quiet.
TEST_F(ReloadControllerTest, AFileThatNeverHoldsStillKeepsItsEntryAndIsNamed)
{
    const MaterialDescriptorPtr old = single("busy.ymf");
    const fs::path path = folder.path() / "busy.ymf";
    {
        const ymf::testing::DuringEveryImageCopy touching([&] { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); });
        try {
            Files::YmfMaterialHandler handler(path, true, true);
            ADD_FAILURE() << "the file was read";
        } catch (const Basics::Exceptions::FilesystemException& e) {
            EXPECT_EQ(e.code(), Basics::Exceptions::FilesystemExceptionCode::FileChangedWhileRead);
            EXPECT_EQ(e.message(), L"The file \"" + vk::widePath(path) + L"\" changed while it was read.");
        }
        reload(std::make_shared<MaterialDescriptorList>(1, old), false);
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches.front().reloaded->front(), old);
    }
    batches.clear();
    reload(std::make_shared<MaterialDescriptorList>(1, old), false);
    ASSERT_EQ(batches.size(), 1u);
    const MaterialDescriptorPtr& fresh = batches.front().reloaded->front();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->name, L"m");
}

// In the child of a death test: reloads the file for `duration` while another
// thread saves it in place over and over, each save cut first and written
// in small pieces, with pauses of 0 to 30 ms between saves and of 250 ms
// after every eighth; then shuts HDF5 down as at exit. 22 when an object of a
// file is left open, 24 when no reload read a material.
[[noreturn]] void reloadWhileSavedInPlace(const fs::path& path, const std::vector<std::string>& contents,
                                          std::chrono::milliseconds duration, Holding holding)
{
    const ssize_t filesBefore = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
    const ssize_t objectsBefore = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    std::optional<ymf::testing::PastTheMemoryBound> leased;
    if (holding == Holding::lease)
        leased.emplace();
    std::atomic<bool> stop{false};
    std::thread saver([&] {
        for (std::size_t save = 0; !stop; ++save) {
            const std::string& bytes = contents[save % contents.size()];
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            for (std::size_t at = 0; fd >= 0 && at < bytes.size(); at += 4096)
                if (::write(fd, bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at)) < 0)
                    break;
            if (fd >= 0)
                ::close(fd);
            // Every eighth save leaves a quiet moment in which a reload can
            // copy the file whole, however slow the machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(save % 8 == 7 ? 250 : save % 8 * 5));
        }
    });
    int read = 0;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        try {
            Files::YmfMaterialHandler handler(path, true, true);
            if (handler.createDescriptorForMaterial("m"))
                ++read;
        } catch (...) {
        }
    }
    stop = true;
    saver.join();
    if (H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) != objectsBefore)
        std::_Exit(22);
    if (read == 0)
        std::_Exit(24);
    ymf::testing::endChildAfterHdf5ShutDown(filesBefore);
}

// Reads that met a file cut or rewritten under them used to leave HDF5 with
// memory it could not release, so that it reported at exit that it could not
// shut down.
TEST_F(ReloadControllerTest, ReloadsDuringSavesInPlaceLeaveHdf5ToShutDownAtExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path path = folder.path() / "saved.ymf";
    writeMaterialFile(path, {{"x", {svbrdf()}}, {"m", {svbrdf()}}});
    const std::string first = testing::fileBytes(path);
    writeMaterialFile(path, {{"m", {svbrdf()}}, {"y", {svbrdf()}}, {"z", {svbrdf()}}});
    const std::string second = testing::fileBytes(path);
    std::vector<Holding> holdings = {Holding::copyInMemory};
    if (ymf::testing::leasesGranted(folder.path().string()))
        holdings.push_back(Holding::lease);
    for (const Holding holding : holdings) {
        SCOPED_TRACE(holding == Holding::lease ? "leased" : "copied");
        EXPECT_EXIT(reloadWhileSavedInPlace(path, {first, second}, 3s, holding), ::testing::ExitedWithCode(0),
                    ::testing::Not(::testing::HasSubstr("HDF5: infinite loop closing library")));
    }
}

TEST_F(ReloadControllerTest, InterruptAfterTheFirstOfFiveSendsOnePair)
{
    auto list = std::make_shared<MaterialDescriptorList>();
    for (int i = 0; i < 5; ++i)
        list->push_back(single("f" + std::to_string(i) + ".ymf"));
    statusAction = [](ReloadController& controller, const ReloadStatus&) { controller.interrupt(); };
    reload(list, false);
    EXPECT_EQ(statuses.size(), 1u);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches.front().previous->size(), 1u);
    EXPECT_EQ(batches.front().previous->front(), list->front());
    ASSERT_EQ(batches.front().reloaded->size(), 1u);
    EXPECT_NE(batches.front().reloaded->front(), nullptr);
}

TEST_F(ReloadControllerTest, SlowItemsGoOutOneBatchEachAndAnEmptyListSendsNothing)
{
    auto list = std::make_shared<MaterialDescriptorList>(
        MaterialDescriptorList{single("a.ymf"), single("b.ymf"), single("c.ymf")});
    statusAction = [this](ReloadController&, const ReloadStatus&) { clock->advance(600ms); };
    reload(list, false);
    ASSERT_EQ(batches.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(batches[i].previous->size(), 1u);
        EXPECT_EQ(batches[i].previous->front(), (*list)[i]);
        EXPECT_EQ(batches[i].reloaded->size(), 1u);
    }

    batches.clear();
    statuses.clear();
    reload(std::make_shared<MaterialDescriptorList>(), false);
    EXPECT_TRUE(batches.empty());
    EXPECT_TRUE(statuses.empty());
}

TEST_F(ReloadControllerTest, ReloadedKindFollowsTheFile)
{
    writeMaterialFile(folder.path() / "grown.ymf", {{"m", {svbrdf()}}, {"n", {svbrdf()}}});
    writeMaterialFile(folder.path() / "shrunk.ymf", {{"only", {svbrdf()}}});
    auto shrunk = std::make_shared<MaterialCatalogDescriptor>();
    shrunk->origin = std::make_shared<YmfCatalogFileOrigin>(folder.path() / "shrunk.ymf");
    writeMaterialFile(folder.path() / "layers.ymf",
                      {{"A", {testing::layered()}}, {"B", {svbrdf()}}, {"C", {svbrdf()}}});
    Files::YmfMaterialHandler(folder.path() / "layers.ymf", false, true).rebuildMaterialLookups();
    auto layers = std::make_shared<MaterialCatalogDescriptor>();
    layers->origin = std::make_shared<YmfCatalogFileOrigin>(folder.path() / "layers.ymf");
    fs::create_directories(folder.path() / "wood");
    auto wood = std::make_shared<FileSystemFolderDescriptor>();
    wood->origin = std::make_shared<FolderOrigin>(folder.path() / "wood");

    struct KindCase
    {
        const char* why;
        MaterialDescriptorPtr old;
        bool asCatalog;
        std::int32_t expected;
    };
    const std::vector<KindCase> cases = {
        {"single in a file that gained a material", single("grown.ymf"), false, Single},
        {"the same, converted", single("grown.ymf"), true, MaterialCatalog},
        {"catalog of one material", shrunk, false, Single},
        {"catalog over layers of all its other materials", layers, false, MultiLayered},
        {"folder", wood, false, FileSystemFolder},
    };
    for (const KindCase& c : cases) {
        batches.clear();
        reload(std::make_shared<MaterialDescriptorList>(1, c.old), c.asCatalog);
        ASSERT_EQ(batches.size(), 1u) << c.why;
        const MaterialDescriptorPtr& fresh = batches.front().reloaded->front();
        ASSERT_NE(fresh, nullptr) << c.why;
        EXPECT_EQ(fresh->descriptorType, c.expected) << c.why;
    }
}

} // namespace
} // namespace Libraries::Materials::Control
