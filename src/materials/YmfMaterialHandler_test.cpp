/*
 * Exercises the material handler against the real file system: which opens it refuses and with
 * what code and message, how it selects and renames materials, and what it stores as metadata and
 * measurements. Files are prepared by a shared writer helper or by YmfFile itself, then opened
 * through the handler. Where a test checks what reached the disk, the writing handler lives in an
 * inner scope, so it is destroyed before the file is opened again. Most refusals are caught by
 * hand instead of with a throw assertion, because the code or message inside the exception is
 * compared too.
 */
#include "materials/YmfMaterialHandler.h"

#include "basics/FilesystemException.h"
#include "basics/YmfException.h"
#include "metadata/YmfDocument.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/testing/MaterialFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Libraries::Materials::Files {
namespace {

namespace fs = boost::filesystem;
using Basics::Exceptions::FilesystemException;
using Basics::Exceptions::FilesystemExceptionCode;
using Basics::Exceptions::YmfException;
using Basics::Exceptions::YmfExceptionCode;
using testing::svbrdf;
using testing::writeMaterialFile;

class YmfMaterialHandlerTest : public ::testing::Test
{
protected:
    // Only forms the path; nothing is created, so a test has to write the file before it opens it.
    fs::path file(const std::string& name = "material.ymf") const { return folder.path() / name; }
    // Builds the path as the handler's messages show it, in generic form between double quotes, so
    // that whole messages can be compared.
    std::wstring quoted(const fs::path& path) const { return L"\"" + vk::widePath(path.generic_path()) + L"\""; }

    // GoogleTest constructs a new fixture for each test, so the default file name can be reused
    // without tests seeing each other's files.
    vk::testing::TemporaryFolder folder;
};

enum class FileKind {
    Missing,
    Text,
    Versioned,
    // Version 1.9 without the owner's write permission.
    Protected,
};

// One row of the open test: the file to prepare, the two handler flags, and the expected result.
// At most one of the two codes is set in a row, as the two exception types are caught separately.
struct OpenCase
{
    const char* why;
    FileKind kind;
    // Used only for the Versioned kind; the other kinds ignore it, and their rows leave it
    // value-initialised.
    ymf::YmfVersion version;
    bool readOnly;
    bool skipVersionCheck;
    // Both empty when the open succeeds.
    std::optional<FilesystemExceptionCode> filesystemCode;
    std::optional<YmfExceptionCode> ymfCode;
    // Compared whenever a YmfException is caught, so a row whose error carries no version expects
    // an empty text here. Only the VersionNotEditable row fills it.
    std::wstring versionText;
};

// Returns the path for each kind, including Missing, where nothing is written and the path leads
// nowhere.
fs::path prepareFile(const vk::testing::TemporaryFolder& folder, FileKind kind, ymf::YmfVersion version)
{
    const fs::path path = folder.path() / "material.ymf";
    switch (kind) {
    case FileKind::Missing:
        break;
    case FileKind::Text:
        folder.writeFile("material.ymf", "no appearance file");
        break;
    case FileKind::Versioned:
        writeMaterialFile(path, {{"M", {svbrdf()}}}, {}, version);
        break;
    case FileKind::Protected:
        writeMaterialFile(path, {{"M", {svbrdf()}}});
        // Without an add or remove flag, Boost replaces the whole mode, which leaves 0444:
        // readable by everybody, writable by nobody. It must come after the write, which needs the
        // permission.
        fs::permissions(path, fs::owner_read | fs::group_read | fs::others_read);
        break;
    }
    return path;
}

TEST_F(YmfMaterialHandlerTest, OpenChecksPresenceWritePermissionFormatAndVersion)
{
    using FS = FilesystemExceptionCode;
    using Y = YmfExceptionCode;
    using enum FileKind;
    // The version rows show three outcomes for a writable open: 0.5 is refused as a format, 0.9 is
    // refused only while the version check is on, and 1.9 opens. The protected rows differ only in
    // the read-only flag, which decides whether the missing write permission matters.
    const std::vector<OpenCase> cases = {
        {"missing file", Missing, {}, false, false, FS::FileNotFound, {}, {}},
        {"no HDF5 file", Text, {}, false, false, {}, Y::InvalidFile, {}},
        {"no HDF5 file, read-only", Text, {}, true, false, {}, Y::InvalidFile, {}},
        {"version 0.5", Versioned, {0, 5, 0}, false, false, {}, Y::FormatNotSupported, {}},
        {"version 0.9", Versioned, {0, 9, 0}, false, false, {}, Y::VersionNotEditable, L"0.9"},
        {"version 0.9 without check", Versioned, {0, 9, 0}, false, true, {}, {}, {}},
        {"version 1.9", Versioned, {1, 9, 0}, false, false, {}, {}, {}},
        // The permission bits decide, so this holds also for root.
        {"owner-write-protected", Protected, {}, false, false, FS::FileWriteProtected, {}, {}},
        {"owner-write-protected, read-only", Protected, {}, true, false, {}, {}, {}},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.why);
        // A new folder for each row, since prepareFile uses the same file name each time and the
        // Missing row needs that name to be free.
        vk::testing::TemporaryFolder caseFolder;
        const fs::path path = prepareFile(caseFolder, c.kind, c.version);
        try {
            YmfMaterialHandler handler(path, c.readOnly, c.skipVersionCheck);
            // Reaching this line means that the open succeeded, so a row that expects either code
            // has to fail here.
            EXPECT_FALSE(c.filesystemCode || c.ymfCode) << "opened";
            EXPECT_EQ(handler.materialChildCount(), 1u);
        } catch (const FilesystemException& error) {
            // The fatal assertion leaves the test before the next line could dereference an empty
            // optional.
            ASSERT_TRUE(c.filesystemCode) << "unexpected code " << static_cast<int>(error.code());
            EXPECT_EQ(error.code(), *c.filesystemCode);
            EXPECT_EQ(error.path(), path);
        } catch (const YmfException& error) {
            ASSERT_TRUE(c.ymfCode) << "unexpected code " << static_cast<int>(error.code());
            EXPECT_EQ(error.code(), *c.ymfCode);
            EXPECT_EQ(error.version(), c.versionText);
        }
        // The overload with an error code does not throw, which matters for the Missing row: it
        // has no file whose permissions could be changed.
        boost::system::error_code ignored;
        fs::permissions(path, fs::owner_all, ignored);
    }
}

TEST_F(YmfMaterialHandlerTest, AFileAnotherProgramHasOpenIsInUseNotInvalid)
{
    const fs::path path = file("conc.ymf");
    writeMaterialFile(path, {{"M", {svbrdf()}}});
    using FS = FilesystemExceptionCode;
    // The lock stands for what the other program does: LOCK_EX for a writer, which shuts out
    // readers and writers, and LOCK_SH for a reader, which shuts out only an open that wants to
    // write. That is why there is no row for a shared lock with a read-only open.
    struct Case
    {
        const char* why;
        int lock;
        bool readOnly;
        FS code;
    };
    const Case cases[] = {
        {"writing, opened to write", LOCK_EX, false, FS::FileInUse},
        {"writing, opened to read", LOCK_EX, true, FS::FileInUse},
        // The file still opens for reading, so it counts as write protected.
        {"reading, opened to write", LOCK_SH, false, FS::FileWriteProtected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // HDF5 locks its own descriptor of a file it opens with flock. Such a
        // lock belongs to one open of the file, so this one, made as another
        // program makes it, conflicts with HDF5's.
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        // LOCK_NB makes a lock that cannot be had fail at once, so the assertion reports it
        // instead of the test hanging.
        ASSERT_EQ(::flock(descriptor, c.lock | LOCK_NB), 0);
        try {
            YmfMaterialHandler handler(path, c.readOnly, false);
            ADD_FAILURE() << "opened";
        } catch (const FilesystemException& error) {
            EXPECT_EQ(error.code(), c.code);
            if (c.code == FS::FileInUse)
                EXPECT_EQ(error.message(), L"The file " + quoted(path) + L" is in use by another program.");
        } catch (const YmfException& error) {
            ADD_FAILURE() << error.what();
        }
        ::close(descriptor);
        // Closing the only descriptor of that open released its lock. The same open now has to
        // succeed, which shows that the lock alone caused the refusal and that the failed attempt
        // left no lock of its own behind.
        EXPECT_NO_THROW(YmfMaterialHandler(path, c.readOnly, false)) << "once the other program lets go";
    }
}

// A folder's scan takes only regular files, but a name swapped for a FIFO
// after the scan would hold HDF5's open, and the scanning thread, for ever.
// Each open runs in a child that is killed where it waits.
TEST_F(YmfMaterialHandlerTest, WhatIsNotAFileIsNotReadableAtOnceSayingWhatItIs)
{
    vk::testing::makeFifo(file("pipe.ymf").string());
    vk::testing::makeSocket(file("socket.ymf").string());
    fs::create_directory(file("folder.ymf"));
    // The FIFO is listed with both flags because an open for reading and one for writing must both
    // be turned away without waiting.
    const struct
    {
        fs::path path;
        bool readOnly;
        std::wstring what;
    } cases[] = {
        {file("pipe.ymf"), true, L"Is a FIFO."},
        {file("pipe.ymf"), false, L"Is a FIFO."},
        {file("socket.ymf"), true, L"Is a socket."},
        {file("folder.ymf"), true, L"Is a directory."},
        {"/dev/null", true, L"Is a device."},
        {"/dev/zero", false, L"Is a device."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string() + (c.readOnly ? " read-only" : " writable"));
        // A failed assertion in a child process would not count in this one, so the closure turns
        // every expected result into text and the comparison is made here, on the report.
        const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
            try {
                YmfMaterialHandler handler(c.path, c.readOnly, true);
                return std::string("opened");
            } catch (const FilesystemException& error) {
                return std::to_string(static_cast<int>(error.code())) + " " + vk::toUtf8(error.message());
            } catch (const YmfException& error) {
                return std::string("Ymf error ") + error.what();
            }
        });
        EXPECT_EQ(outcome.status, 0) << outcome.report;
        // The expected report is the code as a number, a space and the full message, for example
        // the FileNotReadable number followed by: The file "/dev/null" could not be read. Is a
        // device.
        EXPECT_EQ(outcome.report,
                  std::to_string(static_cast<int>(FilesystemExceptionCode::FileNotReadable)) + " The file "
                      + vk::toUtf8(quoted(c.path)) + " could not be read. " + vk::toUtf8(c.what));
    }
}

TEST_F(YmfMaterialHandlerTest, UnsupportedVersionMessageNamesFileAndShortVersion)
{
    // The third version part is set to 3 to show where it is dropped: the message speaks of 0.9,
    // while getFileVersion below still returns 0.9.3.
    writeMaterialFile(file(), {{"M", {svbrdf()}}}, {}, {0, 9, 3});
    try {
        YmfMaterialHandler handler(file(), false, false);
        FAIL() << "opened";
    } catch (const YmfException& error) {
        EXPECT_EQ(error.message(),
                  L"The Ymf file " + quoted(file())
                      + L" has version 0.9. Editing and other manipulations are only supported for "
                        L"Ymf file versions 1.0 and above.");
    }

    // Skipping the check lets the same file open for writing. It then counts as deprecated but not
    // as unsupported, so the two queries are not interchangeable.
    YmfMaterialHandler handler(file(), false, true);
    EXPECT_TRUE(handler.hasDeprecatedFileVersion());
    EXPECT_FALSE(handler.hasUnsupportedFileVersion());
    EXPECT_EQ(handler.getFileVersion(), (ymf::YmfVersion{0, 9, 3}));
    ASSERT_TRUE(handler.selectFirstMaterial(true));
    // Metadata goes only into files of version 1.0 and above.
    EXPECT_THROW(handler.writeMetaData(std::make_shared<ymf::YmfDocument>("M", "com.vemko.MetaData")), YmfException);
    // The refused write must not leave an empty metadata collection behind either.
    EXPECT_EQ(ymf::findMetaDataCollection(handler.selectedMaterial()), nullptr);
}

TEST_F(YmfMaterialHandlerTest, EmptyFileHasNoMaterials)
{
    // Creates a file without any material; the close ends this access before the handler opens the
    // file.
    ymf::YmfFile(vk::widePath(file()), true, false, false).close();
    YmfMaterialHandler handler(file(), false, false);
    EXPECT_EQ(handler.materialChildCount(), 0u);
    EXPECT_EQ(handler.defaultMaterialName(), "");
    EXPECT_TRUE(handler.listMaterialChildren().empty());
    EXPECT_FALSE(handler.selectFirstMaterial(false));
    // With nothing selected, renaming does not throw but returns an empty name.
    EXPECT_EQ(handler.setMaterialName(L"X"), "");
    try {
        // The flag turns the false result seen above into an exception. As there is no material to
        // name, the message quotes an empty name.
        handler.selectFirstMaterial(true);
        FAIL() << "selected";
    } catch (const YmfException& error) {
        EXPECT_EQ(error.code(), YmfExceptionCode::MaterialNotFound);
        EXPECT_EQ(error.message(), L"Material \"\" not found in file " + quoted(file()) + L".");
    }
}

TEST_F(YmfMaterialHandlerTest, SelectsByNameOrderOrCreationOrder)
{
    // Creation order (b, a, bare) and name order (a, b, bare) differ on purpose, so each check
    // below can tell which of the two was used.
    writeMaterialFile(file(), {{"b", {svbrdf()}}, {"a", {svbrdf(), svbrdf()}}, {"bare", {}}});
    YmfMaterialHandler handler(file(), false, false);
    EXPECT_EQ(handler.listMaterialChildren(), (std::vector<std::string>{"b", "a", "bare"}));
    EXPECT_EQ(handler.defaultMaterialName(), "a");

    // An empty name selects the default material. The writer was given none here, so that is the
    // first by name, "a", and not "b", which was created first.
    EXPECT_TRUE(handler.selectMaterial("", false));
    EXPECT_EQ(handler.selectedMaterial()->getName(), "a");
    // Selecting a material also selects its representation 0. The pointers are compared, so both
    // calls have to return the same node object.
    EXPECT_EQ(handler.selectedRepresentation(), handler.getRepresentation("a", 0));
    EXPECT_TRUE(handler.selectFirstMaterial(false));
    EXPECT_EQ(handler.selectedMaterial()->getName(), "b");

    // Material "a" has two representations, so index 1 is the last valid one; 2, -1 and an unknown
    // material give null, not an exception.
    EXPECT_NE(handler.getRepresentation("a", 1), nullptr);
    EXPECT_EQ(handler.getRepresentation("a", 2), nullptr);
    EXPECT_EQ(handler.getRepresentation("a", -1), nullptr);
    EXPECT_EQ(handler.getRepresentation("none", 0), nullptr);

    // A material without representations stays selected for renaming.
    EXPECT_FALSE(handler.selectMaterial("bare", false));
    ASSERT_NE(handler.selectedMaterial(), nullptr);
    EXPECT_EQ(handler.selectedRepresentation(), nullptr);
    EXPECT_EQ(handler.setMaterialName(L"covered"), "covered");
    try {
        // NoRepresentation, rather than MaterialNotFound, proves that the lookup already finds the
        // material under its new name.
        handler.selectMaterial("covered", true);
        FAIL() << "selected";
    } catch (const YmfException& error) {
        EXPECT_EQ(error.code(), YmfExceptionCode::NoRepresentation);
    }

    try {
        handler.selectMaterial("M", true);
        FAIL() << "selected";
    } catch (const YmfException& error) {
        EXPECT_EQ(error.message(), L"Material \"M\" not found in file " + quoted(file()) + L".");
    }
    EXPECT_EQ(handler.selectedMaterial(), nullptr) << "a failed selection leaves none";
}

TEST_F(YmfMaterialHandlerTest, RenamesTheSelectedMaterial)
{
    // The third argument makes "A" the stored default, which the last rename has to carry along.
    writeMaterialFile(file(), {{"A", {svbrdf()}}, {"B", {svbrdf()}}}, "A");
    {
        YmfMaterialHandler handler(file(), false, false);
        ASSERT_TRUE(handler.selectMaterial("B", true));
        try {
            handler.setMaterialName(L"A");
            FAIL() << "renamed onto a taken name";
        } catch (const YmfException& error) {
            EXPECT_EQ(error.code(), YmfExceptionCode::MaterialNameExists);
            EXPECT_EQ(error.message(), L"The material name \"A\" already exists in the file " + quoted(file()) + L".");
        }
        // The material's own current name is not a clash, although it exists in the file.
        EXPECT_EQ(handler.setMaterialName(L"B"), "B");
        // A slash separates the parts of an HDF5 path and cannot stand in a link name, so it is
        // stored escaped. The returned name is the stored one, not the text passed in.
        EXPECT_EQ(handler.setMaterialName(L"x/y"), ymf::escapeNodeName(L"x/y"));
        EXPECT_NE(handler.setMaterialName(L"x/y").find("<U+002F>"), std::string::npos)
            << handler.setMaterialName(L"x/y");

        // The default material keeps being the default under its new name.
        ASSERT_TRUE(handler.selectMaterial("A", true));
        // The order A, B became A, x/y with the rename above and becomes x/y, Renamed with this
        // one.
        EXPECT_EQ(handler.setMaterialName(L"Renamed"), "Renamed");
    }
    YmfMaterialHandler reopened(file(), true, false);
    // A renamed link is a new link: it moves to the end of the creation order.
    EXPECT_EQ(reopened.listMaterialChildren(), (std::vector<std::string>{ymf::escapeNodeName(L"x/y"), "Renamed"}));
    EXPECT_EQ(readDefaultItemName(*reopened.getFile()->findMaterials(), "none"), "Renamed");
}

TEST_F(YmfMaterialHandlerTest, WritesAndReadsTheMetaDataDocument)
{
    writeMaterialFile(file(), {{"M", {svbrdf()}}});
    {
        YmfMaterialHandler handler(file(), false, false);
        EXPECT_EQ(handler.readMetaData(), nullptr) << "nothing selected";
        ASSERT_TRUE(handler.selectFirstMaterial(true));

        // A document without a root has nothing to store, and writing it must not create a
        // metadata collection.
        const auto rootless = std::make_shared<ymf::YmfDocument>(nullptr, nullptr, false);
        ASSERT_EQ(rootless->getRoot(), nullptr);
        handler.writeMetaData(rootless);
        EXPECT_EQ(ymf::findMetaDataCollection(handler.selectedMaterial()), nullptr);

        // With a material selected, missing metadata reads as a document with an empty root. Null
        // is returned only for the missing selection above, so callers can tell the two apart.
        const auto empty = handler.readMetaData();
        ASSERT_NE(empty, nullptr);
        ASSERT_NE(empty->getRoot(), nullptr);
        EXPECT_EQ(empty->getRoot()->childCount(), 0u);

        auto document = std::make_shared<ymf::YmfDocument>("", "");
        ymf::YmfDocEntry* info = document->getRoot()->addEntry("Info", "com.vemko.MetaData", true, nullptr);
        // The two values get different flags, 3 and 1, so that flags lost or mixed up on the way
        // to the file would show.
        info->setValue(L"Name", ymf::YmfDocValue(std::wstring(L"Grey felt")), 3, false);
        info->setValue(L"Count", ymf::YmfDocValue(std::int32_t{7}), 1, false);
        handler.writeMetaData(document);
    }
    YmfMaterialHandler handler(file(), true, false);
    ASSERT_TRUE(handler.selectFirstMaterial(true));
    const auto document = handler.readMetaData();
    ymf::YmfDocBaseNode* info = document->getRoot()->findChild("Info");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(ymf::docValuesEqual(info->getValue(L"Name"), ymf::YmfDocValue(std::wstring(L"Grey felt"))));
    EXPECT_EQ(info->getValueFlags(L"Name"), 3);
    EXPECT_TRUE(ymf::docValuesEqual(info->getValue(L"Count"), ymf::YmfDocValue(std::int32_t{7})));
    EXPECT_EQ(info->getValueFlags(L"Count"), 1);
}

// Builds a measurement with a single sample. The same geometry object goes to the instrument and
// to the sample, so the two agree.
std::shared_ptr<const vk::measurement::Measurement> spotMeasurement(const std::wstring& name)
{
    using namespace vk::measurement;
    // The first direction has unit length (0.25 + 0.75 = 1) and lies 30 degrees from the z axis,
    // since its z part is the cosine of 30 degrees; the second is the z axis itself.
    auto geometry = BidirectionalSpotGeometry::fromCartesianCoordinates(
        Eigen::Vector3d(-0.5, 0.0, 0.8660254037844386), Eigen::Vector3d(0.0, 0.0, 1.0),
        std::make_shared<geometry::DiscAperture>(6.0), L"45as45");
    auto instrument = std::make_shared<MultiAngleDeviceDescription>(L"Maker", L"MA-T", L"42");
    instrument->emplaceGeometry(geometry);
    auto result = std::make_shared<Measurement>(Measurement::InstrumentPointer(instrument), name);
    const vk::Spectrum spectrum(std::vector<float>{400.0f, 700.0f}, std::vector<float>{0.5f, 0.25f});
    result->addSample(Measurement::SamplePointer(std::make_shared<const ReflectanceSample>(spectrum, geometry)));
    return result;
}

// Counts through a separate YmfFile, so the result comes from the file and not from a handler's
// state. It expects a material named "M" and returns 0 if that material has no measurements node.
std::uint64_t measurementCount(const fs::path& path)
{
    ymf::YmfFile file(vk::widePath(path), false, true, false);
    auto* material = dynamic_cast<ymf::YmfMaterialNode*>(file.getMaterials(false)->getChild("M"));
    auto* measurements = material->findMeasurements();
    return measurements ? measurements->numChildren() : 0;
}

TEST_F(YmfMaterialHandlerTest, AddsMeasurementsToTheSelectedMaterialOnly)
{
    writeMaterialFile(file(), {{"M", {svbrdf()}}});
    {
        YmfMaterialHandler handler(file(), false, false);
        // Nothing is selected yet, so this call is silently ignored: of the three calls in this
        // scope only two count below.
        handler.addMeasurement(spotMeasurement(L"unselected"));
        ASSERT_TRUE(handler.selectFirstMaterial(true));
        handler.addMeasurement(spotMeasurement(L"first"));
        handler.addMeasurement(spotMeasurement(L"second"));
    }
    EXPECT_EQ(measurementCount(file()), 2u);

    // A handler that opened the file read-only cannot write.
    YmfMaterialHandler handler(file(), true, false);
    // Selecting needs no write access, so the exception checked below can come only from adding
    // the measurement.
    ASSERT_TRUE(handler.selectFirstMaterial(true));
    try {
        handler.addMeasurement(spotMeasurement(L"refused"));
        ADD_FAILURE() << "the measurement was reported as added";
    } catch (const YmfException& error) {
        EXPECT_EQ(error.code(), YmfExceptionCode::MeasurementNotAdded);
        EXPECT_EQ(error.message(),
                  L"A measurement for material \"M\" could not be added to the file " + quoted(file()) + L".");
    }
}

TEST_F(YmfMaterialHandlerTest, FileTimeIsTheLastWriteTime)
{
    writeMaterialFile(file(), {{"M", {svbrdf()}}});
    // 1,700,000,000 seconds are 19,675 days and 80,000 seconds, and 80,000 seconds are 22:13:20.
    // The expected text is therefore in UTC, and a conversion to local time would break the test
    // in other zones.
    fs::last_write_time(file(), 1'700'000'000);
    YmfMaterialHandler handler(file(), true, false);
    EXPECT_EQ(boost::posix_time::to_iso_extended_string(handler.getFileTime()), "2023-11-14T22:13:20");
}

} // namespace
} // namespace Libraries::Materials::Files
