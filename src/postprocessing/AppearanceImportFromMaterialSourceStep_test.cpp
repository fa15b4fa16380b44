/*
 * Checks the import step from its texts down to the files it leaves on disk. NamedSource serves
 * the tests of logging and described settings, which need no importer. ImportingSource hands out a
 * PlainImporter for the tests that execute the step, and its arguments choose between no importer,
 * a failing import and a successful one. Most of the file tests first store a material "Old" at
 * the target path and let the import bring a material "M". Which of the two is found afterwards
 * tells whether the file was replaced or kept.
 */
#include "postprocessing/AppearanceImportFromMaterialSourceStep.h"

#include "utils/logging/testing/LogCapture.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"

#include "postprocessing/EmptyMaterialSourceForUnarchiving.h"
#include "postprocessing/testing/StepTesting.h"

#include "import/MaterialImporter.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestFileSystem.h"
#include "vk/filewriting/testing/WriterSeams.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace Libraries::Devices::Postprocessing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A source with a name and freely set values that makes no importer. It is enough for tests that
// do not execute the step.
class NamedSource : public KELMIRO::import::MaterialSource
{
public:
    explicit NamedSource(std::wstring name)
        : MaterialSource(std::move(name))
    {
    }
    bool accepts(const KELMIRO::import::ImporterSettings&) const override { return true; }
    std::shared_ptr<KELMIRO::import::MaterialImporter> createImporter() override { return nullptr; }
};

// Returns the plain texts and checks on the way that they carry the step's own context. The test
// of representation types reads its entries directly instead.
std::vector<std::wstring> untranslatedTexts(const std::vector<vk::LocalizableString>& texts)
{
    std::vector<std::wstring> result;
    for (const auto& text : texts) {
        EXPECT_EQ(text.context(), "Libraries::Devices::Postprocessing::AppearanceImportFromMaterialSourceStep");
        result.push_back(text.untranslated());
    }
    return result;
}

TEST(AppearanceImportFromMaterialSourceStepTest, StartsWithAnEmptyPlaceholderSource)
{
    AppearanceImportFromMaterialSourceStep step;
    auto* placeholder = dynamic_cast<EmptyMaterialSourceForUnarchiving*>(step.source.get());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->name(), L"");
    EXPECT_TRUE(placeholder->values().empty());
    // The placeholder refuses even its own settings, so it cannot be taken for a source that fits
    // something.
    EXPECT_FALSE(placeholder->accepts(*placeholder));
    EXPECT_EQ(placeholder->createImporter(), nullptr);
    EXPECT_EQ(step.progressWeight(), 30u);
    EXPECT_EQ(step.name().untranslated(), L"Appearance Import");
}

TEST(AppearanceImportFromMaterialSourceStepTest, LogsTheImportAndTheNamesOfTheSettings)
{
    auto source = std::make_shared<NamedSource>(L"Velvet");
    AppearanceImportFromMaterialSourceStep step;
    step.ymfFilePath = "/out/v.ymf";
    step.source = std::shared_ptr<KELMIRO::import::MaterialSource>(source);

    // The first recording is made before a value is set, so it must hold the import line alone. A
    // second handler keeps the later lines apart.
    testing::RecordingLoggingHandler bare;
    step.logParameters(bare);
    EXPECT_THAT(bare.lines,
                ElementsAre(L"Appearance Import: import appearance for material \"Velvet\" and write to "
                            L"Ymf file \"/out/v.ymf\""));

    source->setValue("IOR", 1.5f);
    // A false value is still a setting, so its name is expected in the log, although
    // describeSettings would leave it out.
    source->setValue("ClearCoat", false);
    source->setValue("Gr\xFC\xDF", std::int32_t(1));
    testing::RecordingLoggingHandler withSettings;
    step.logParameters(withSettings);
    ASSERT_EQ(withSettings.lines.size(), 2u);
    EXPECT_EQ(withSettings.lines[1], L"Appearance Import: using settings ClearCoat, Gr\u00FC\u00DF, IOR");
}

// Each case fills a fresh source and lists the texts expected from it, in order. An empty list
// means that nothing is described.
TEST(AppearanceImportFromMaterialSourceStepTest, DescribesOnlySettingsOfTheirOwnKind)
{
    struct Case
    {
        const char* why;
        std::function<void(NamedSource&)> fill;
        std::vector<std::wstring> entries;
    };
    const Case cases[] = {
        {"no settings", [](NamedSource&) {}, {}},
        {"all of them",
         [](NamedSource& s) {
             s.setValue("ClearCoat", true);
             s.setValue("EncodeRGB", true);
             s.setValue("IOR", 1.5f);
             s.setValue("TranslucentThickness", std::vector<float>{0.5f, 1.25f});
         },
         {L"Clear Coat", L"sRGB", L"IOR: 1.5", L"Thickness value(s): 0.5 mm; 1.25 mm"}},
        {"false flags and an integer IOR",
         [](NamedSource& s) {
             // Three values are set and none is described: the flags are false, and the IOR is an
             // integer where the step asks for a float.
             s.setValue("ClearCoat", false);
             s.setValue("EncodeRGB", false);
             s.setValue("IOR", std::int32_t(2));
         },
         {}},
        {"an empty thickness list",
         [](NamedSource& s) { s.setValue("TranslucentThickness", std::vector<float>{}); },
         {L"Thickness value(s): "}},
    };
    for (const Case& c : cases) {
        // A new source for each case keeps the values of one case out of the next.
        auto source = std::make_shared<NamedSource>(L"s");
        c.fill(*source);
        AppearanceImportFromMaterialSourceStep step;
        step.source = std::shared_ptr<KELMIRO::import::MaterialSource>(source);
        EXPECT_EQ(untranslatedTexts(step.describeSettings()), c.entries) << c.why;
    }
}

// The representation comes first although another setting is present, and its text can differ from
// the stored name, as with "Layered (Deprecated)".
TEST(AppearanceImportFromMaterialSourceStepTest, NamesTheRepresentationTypeFirst)
{
    struct Case
    {
        std::wstring representation;
        // Without a value the setting is left out of the source altogether, which must read the
        // same as false.
        std::optional<bool> spatial;
        std::wstring text;
    };
    // The two SVBRDF cases differ only in the spatial flag. The last case shows that an empty
    // representation still takes up an entry, with empty text.
    const Case cases[] = {
        {L"VudUrira2", std::nullopt, L"CPA2"},
        {L"SVBRDF", std::nullopt, L"BRDF"},
        {L"SVBRDF", true, L"SVBRDF"},
        {L"Volumetric", false, L"Volumetric"},
        {L"Layered", std::nullopt, L"Layered (Deprecated)"},
        {L"", std::nullopt, L""},
    };
    for (const Case& c : cases) {
        auto source = std::make_shared<NamedSource>(L"s");
        source->setValue("Representation", c.representation);
        // Gives a second entry to compare with, so the position of the representation is tested
        // and not just its text.
        source->setValue("ClearCoat", true);
        if (c.spatial)
            source->setValue("SpatialFitExperimental", *c.spatial);
        AppearanceImportFromMaterialSourceStep step;
        step.source = std::shared_ptr<KELMIRO::import::MaterialSource>(source);
        const auto entries = step.describeSettings();
        // Stops the test here when the count is wrong, since the lines below index both entries.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].untranslated(), c.text);
        EXPECT_EQ(entries[1].untranslated(), L"Clear Coat");
    }
}

// Writes `bulk` floats that deflate cannot shrink much as its representation;
// the import fails in collectResources when told.
class PlainImporter : public KELMIRO::import::MaterialImporter
{
public:
    PlainImporter(const std::wstring& name, bool collects, std::size_t bulk)
        : MaterialImporter(name)
        , collects(collects)
        , bulk(bulk)
    {
    }
    bool fillMetaData(ymf::YmfDocEntry&, KELMIRO::import::MetaDataImportCallback&) override { return true; }
    // The one place where this importer can be told to fail. The other two overrides report
    // success.
    bool collectResources(ymf::YmfMaterialNode&, KELMIRO::utils::ProgressListener*) override { return collects; }
    bool writeRepresentation(ymf::YmfMaterialNode& material, KELMIRO::utils::ProgressListener*) override
    {
        // Without bulk the material gets no dataset, yet the import counts as successful.
        if (bulk == 0)
            return true;
        std::vector<float> values(bulk);
        // The fixed start gives the same values in each run. The unsigned arithmetic below wraps
        // around by definition, so overflow does no harm.
        std::uint32_t state = 7;
        for (float& value : values) {
            state = state * 1664525u + 1013904223u;
            // The shift leaves 24 bits, and a float holds whole numbers of that size exactly, so
            // no two different states after the shift fall together.
            value = static_cast<float>(state >> 8);
        }
        const hsize_t count = values.size();
        material.writeDataset("Bulk", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &count);
        return true;
    }

private:
    bool collects;
    std::size_t bulk;
};

// The optional has three meanings: no value makes no importer, false makes one whose import fails,
// and true makes one that succeeds.
class ImportingSource : public NamedSource
{
public:
    ImportingSource(std::wstring name, std::optional<bool> collects, std::size_t bulk = 0)
        : NamedSource(std::move(name))
        , collects(collects)
        , bulk(bulk)
    {
    }
    std::shared_ptr<KELMIRO::import::MaterialImporter> createImporter() override
    {
        if (!collects)
            return nullptr;
        // The importer takes the source's name, so a source called "M" leads to the material "M"
        // that the tests look up.
        return std::make_shared<PlainImporter>(name(), *collects, bulk);
    }

private:
    std::optional<bool> collects;
    std::size_t bulk;
};

// The order of a directory iterator is not specified. The callers expect one name at most, so they
// do not depend on it.
std::vector<std::string> namesIn(const boost::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Runs the step over an existing file in three ways and checks both the exception and the file
// left behind.
TEST(AppearanceImportFromMaterialSourceStepTest, ReplacesTheFileOrFailsWithTheImportersReasonAndKeepsIt)
{
    struct Case
    {
        const char* why;
        std::optional<bool> collects;
        // No value means that execute has to return normally.
        std::optional<PostprocessingExceptionCode> code;
        std::wstring details;
        bool replaced;
    };
    const Case cases[] = {
        {"no importer", std::nullopt, PostprocessingExceptionCode::StepNotStarted, L"failed to create importer", false},
        {"the import fails", false, PostprocessingExceptionCode::StepExitedWithError, L"import failed", false},
        {"the import succeeds", true, std::nullopt, L"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        vk::testing::TemporaryFolder folder;
        const auto path = folder.path() / "out.ymf";
        {
            // The old file is written and closed before the step runs, so there is content at the
            // path that could be lost.
            ymf::YmfFile old(vk::widePath(path), true, false, false);
            ASSERT_TRUE(old.isOpen());
            ASSERT_NE(old.getMaterials(true), nullptr);
            old.getMaterials(true)->createChild("Old", "com.vemko.Material", false);
            old.close();
        }
        AppearanceImportFromMaterialSourceStep step;
        step.ymfFilePath = path;
        step.source
            = std::shared_ptr<KELMIRO::import::MaterialSource>(std::make_shared<ImportingSource>(L"M", c.collects));
        try {
            step.execute(KELMIRO::utils::Progress());
            // Reached only when execute returned, so this fails for a case that expects an
            // exception.
            EXPECT_FALSE(c.code) << "no exception";
        } catch (const PostprocessingException& error) {
            ASSERT_TRUE(c.code) << "unexpected exception";
            EXPECT_EQ(error.code(), *c.code);
            EXPECT_EQ(error.subjectName(), L"Appearance Import");
            // The details are compared whole: when the file itself is in order, no reason follows
            // "import failed".
            EXPECT_EQ(error.details(), c.details);
        }
        // Replaced whole or not at all, and nothing left beside it.
        EXPECT_THAT(namesIn(folder.path()), ElementsAre("out.ymf"));
        ymf::YmfFile written(vk::widePath(path), false, true, false);
        ASSERT_TRUE(written.isOpen());
        // A replaced file has lost "Old" and gained "M"; a kept one has "Old" and no "M". Both
        // lines are needed to rule out a mixture of the two.
        EXPECT_EQ(written.getMaterial("Old") == nullptr, c.replaced);
        EXPECT_EQ(written.getMaterial("M") != nullptr, c.replaced);
    }
}

TEST(AppearanceImportFromMaterialSourceStepTest, AFileThatCannotBeCreatedIsNamedWithTheSystemsReason)
{
    vk::testing::TemporaryFolder folder;
    // An ordinary file, used below as if it were a folder.
    const auto plain = folder.writeFile("plain");
    const auto locked = folder.makeFolder("locked");
    {
        // Has to be written before the folder loses its write permission.
        ymf::YmfFile old(vk::widePath(locked / "out.ymf"), true, false, false);
        old.getMaterials(true)->createChild("Old", "com.vemko.Material", false);
        old.close();
    }
    // Read and search permission stay, so the folder can still be listed and the kept file opened
    // at the end. Only adding or removing entries is refused.
    boost::filesystem::permissions(locked, boost::filesystem::owner_read | boost::filesystem::owner_exe);
    // So the folder can be removed, also when the test ends early.
    struct Unlock
    {
        boost::filesystem::path folder;
        ~Unlock()
        {
            // The overload with an error code does not throw for a failed change, which matters in
            // a destructor. The guard is declared after the temporary folder and so runs before
            // that folder is removed.
            boost::system::error_code ignored;
            boost::filesystem::permissions(folder, boost::filesystem::owner_all, ignored);
        }
    } unlock{locked};
    struct Case
    {
        const char* why;
        boost::filesystem::path path;
        std::wstring reason;
    };
    // Last: it needs a user whom the permission bits bind.
    const Case cases[] = {
        {"a folder that is a file", plain / "out.ymf", L"Not a directory"},
        {"a missing folder", folder.path() / "missing" / "out.ymf", L"No such file or directory"},
        {"over a file in a read-only folder", locked / "out.ymf", L"Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Root writes into a read-only folder; the checks of the kept file
        // below still run.
        if (c.path.parent_path() == locked && ::geteuid() == 0)
            continue;
        AppearanceImportFromMaterialSourceStep step;
        step.ymfFilePath = c.path;
        // This importer would succeed, so a failure can come only from the file.
        step.source = std::shared_ptr<KELMIRO::import::MaterialSource>(std::make_shared<ImportingSource>(L"M", true));
        try {
            step.execute(KELMIRO::utils::Progress());
            ADD_FAILURE() << "no exception";
        } catch (const PostprocessingException& error) {
            EXPECT_EQ(error.code(), PostprocessingExceptionCode::StepExitedWithError);
            // The system's reason sits inside the step's message: importer failure first, then the
            // file's full path, then the reason.
            EXPECT_EQ(error.message(),
                      L"The postprocessing step exited with error code 0 (import failed: The Ymf file \""
                          + vk::widePath(c.path.generic_path()) + L"\" could not be created. " + c.reason + L".)");
        }
    }
    // Checked outside the loop, so it also covers a run as root, where the read-only case is
    // skipped. It shows the old file alone, with no leftover beside it.
    EXPECT_THAT(namesIn(locked), ElementsAre("out.ymf"));
    ymf::YmfFile kept(vk::widePath(locked / "out.ymf"), false, true, false);
    EXPECT_NE(kept.getMaterial("Old"), nullptr);
}

// Gives the folder the immutable flag, or takes it away, as chattr does.
bool makeImmutable(const boost::filesystem::path& folder, bool immutable)
{
    // The flags belong to the folder itself, so it is opened as a directory and only for reading.
    // The ioctl calls need no write access to its entries.
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    // The present flags are read first, so that writing them back changes the immutable bit and
    // leaves the others as they were.
    bool done = descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    if (descriptor >= 0)
        ::close(descriptor);
    // False when opening, reading or writing the flags failed. A failed step skips those after it,
    // but the descriptor is still closed.
    return done;
}

// The file's folder takes no new files, so its new content is made aside,
// and no place aside has room: the step says where the writer looked.
TEST(AppearanceImportFromMaterialSourceStepTest, AnImportRefusedForWantOfRoomAsideSaysWhereTheWriterLooked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "an immutable folder needs root";
    // A file system of its own, 16 << 20 bytes or 16 MiB in size, can be filled without touching
    // the machine's real disks.
    vk::testing::TestFileSystem disk(vk::testing::FileSystemKind::ext4, 16 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    // The disk's path is a std::filesystem path while the step takes a Boost one; the native
    // string carries it across.
    const boost::filesystem::path folder = (disk.path() / "folder").native();
    const boost::filesystem::path path = folder / "out.ymf";
    boost::filesystem::create_directory(folder);
    {
        ymf::YmfFile old(vk::widePath(path), true, false, false);
        old.getMaterials(true)->createChild("Old", "com.vemko.Material", false);
        old.close();
    }
    // Lies on the same small disk, so filling that disk takes the room away here too.
    const std::filesystem::path shared = disk.path() / "shared";
    std::filesystem::create_directory(shared);
    // Comes after the old file and both folders exist, as they need room themselves. The argument
    // is 1 << 20 bytes, or 1 MiB.
    disk.fillLeaving(1 << 20);
    // From here on the folder accepts no new entries, so the old file must already be in it.
    ASSERT_TRUE(makeImmutable(folder, true));
    // Undoes both changes when the test ends, also on an early return. It is destroyed before the
    // disk, so the flag is cleared while the file system is still there.
    struct Undo
    {
        boost::filesystem::path folder;
        ~Undo()
        {
            makeImmutable(folder, false);
            vk::setAsideFolderForTesting({});
        }
    } undo{folder};
    // Set only once the guard exists, so the setting does not outlast this test.
    vk::setAsideFolderForTesting(shared);

    AppearanceImportFromMaterialSourceStep step;
    step.ymfFilePath = path;
    step.source = std::shared_ptr<KELMIRO::import::MaterialSource>(std::make_shared<ImportingSource>(L"M", true));
    try {
        step.execute(KELMIRO::utils::Progress());
        ADD_FAILURE() << "no exception";
    } catch (const PostprocessingException& error) {
        // The writer looks in a subfolder named after the effective user. The test runs only as
        // root, whose id is 0, so the name is "kelmiro-0".
        const std::wstring place = vk::widePath(shared / ("kelmiro-" + std::to_string(::geteuid())));
        EXPECT_THAT(error.message(),
                    ::testing::HasSubstr(L"(import failed: The file \"" + vk::widePath(path)
                                         + L"\" could not be written. No space left on device. No folder for its new "
                                           L"content aside had room to spare"));
        // Checked apart from the text above, so whatever stands between the two pieces is left
        // open.
        EXPECT_THAT(error.message(), ::testing::HasSubstr(L"looked in \"" + place + L"\".)"));
    }
    // The refused import leaves the folder with the old file as its one entry, and that file still
    // holds its material.
    EXPECT_THAT(namesIn(folder), ElementsAre("out.ymf"));
    ymf::YmfFile kept(vk::widePath(path), false, true, false);
    EXPECT_NE(kept.getMaterial("Old"), nullptr);
}

TEST(AppearanceImportFromMaterialSourceStepTest, OnAFullDiskFailsNamingTheFileAndLeavesWhatWasThere)
{
    // In the fast style the child process is forked at the statement and works in the folder made
    // here. The threadsafe style would run the test again from its start in a new process.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The first round must leave no file at all, the second must leave the old one as it was.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an old file" : "into a new file");
        vk::testing::TemporaryFolder folder;
        const auto path = folder.path() / "out.ymf";
        if (existing) {
            ymf::YmfFile old(vk::widePath(path), true, false, false);
            old.getMaterials(true)->createChild("Old", "com.vemko.Material", false);
            old.close();
        }
        AppearanceImportFromMaterialSourceStep step;
        step.ymfFilePath = path;
        // 1 << 20 floats of 4 bytes make 4 MiB, well above the 1 << 20 passed to
        // executeOnAFullDisk below. The values compress badly, so the write stays large enough to
        // fail.
        step.source = std::shared_ptr<KELMIRO::import::MaterialSource>(
            std::make_shared<ImportingSource>(L"M", true, std::size_t{1} << 20));
        // The child has to exit with code 0 and print this message, so the failure must arrive as
        // a reported error and not as a crash. The pattern is a regular expression, hence the
        // escaped full stop after "written".
        EXPECT_EXIT(testing::executeOnAFullDisk(step, std::uint64_t{1} << 20), ::testing::ExitedWithCode(0),
                    "step failed: The file \"" + path.generic_string() + "\" could not be written\\. File too large");
        if (!existing) {
            // Not even a partly written file may remain.
            EXPECT_THAT(namesIn(folder.path()), IsEmpty());
            continue;
        }
        EXPECT_THAT(namesIn(folder.path()), ElementsAre("out.ymf"));
        ymf::YmfFile kept(vk::widePath(path), false, true, false);
        ASSERT_TRUE(kept.isOpen());
        EXPECT_NE(kept.getMaterial("Old"), nullptr);
        // The failed import must not have added its material to the old file.
        EXPECT_EQ(kept.getMaterial("M"), nullptr);
    }
}

TEST(AppearanceImportFromMaterialSourceStepTest, CloneSharesTheSource)
{
    AppearanceImportFromMaterialSourceStep step;
    step.ymfFilePath = "/out/x.ymf";
    // A field of the base step, set to show that the clone carries over more than this class's own
    // members.
    step.readableFiles["/in"] = 1;
    const auto clone = step.clone();
    const auto& copy = dynamic_cast<const AppearanceImportFromMaterialSourceStep&>(*clone);
    // The pointers are compared, not the contents: a deep copy of the source would fail here.
    EXPECT_EQ(copy.source.get(), step.source.get());
    EXPECT_EQ(copy.ymfFilePath, step.ymfFilePath);
    EXPECT_EQ(copy.readableFiles, step.readableFiles);
    EXPECT_THAT(copy.writableDirectories, IsEmpty());
}

// Runs the whole step, log line and import, with a folder and a file whose names go beyond ASCII.
// Each name gets its own temporary folder, so the out.ymf of one round cannot stand in for that of
// the next.
TEST(AppearanceImportFromMaterialSourceStepInAnyLocale, ImportsIntoFilesNamedBeyondAsciiInSuchFolders)
{
    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    for (const vk::testing::Name& name : vk::testing::namesBeyondAscii) {
        SCOPED_TRACE(name.bytes);
        vk::testing::TemporaryFolder folder;
        boost::filesystem::create_directories(folder.path() / name.bytes);
        // Built as wide text and used twice: converted to the step's path, and unchanged as the
        // text expected in the log.
        const std::wstring file = vk::widePath(folder.path()) + L"/" + name.wide + L"/" + name.wide + L".ymf";
        AppearanceImportFromMaterialSourceStep step;
        step.ymfFilePath = vk::utf8BoostPath(file);
        step.source = std::shared_ptr<KELMIRO::import::MaterialSource>(std::make_shared<ImportingSource>(L"M", true));
        testing::RecordingLoggingHandler handler;
        step.logParameters(handler);
        // Guards the index below, which would read past the end if nothing had been logged.
        ASSERT_FALSE(handler.lines.empty());
        EXPECT_EQ(handler.lines[0], L"Appearance Import: import appearance for material \"M\" and write to Ymf file \""
                                        + file + L"\"");

        step.execute(KELMIRO::utils::Progress());
        // Read under an ASCII name: the step is under test, not the file's own code.
        boost::filesystem::rename(folder.path() / name.bytes / (name.bytes + ".ymf"), folder.path() / "out.ymf");
        ymf::YmfFile written(vk::widePath(folder.path() / "out.ymf"), false, true, false);
        ASSERT_TRUE(written.isOpen());
        // Finding "M" under the new name shows that the step wrote to the intended path, as the
        // rename would have thrown otherwise.
        EXPECT_NE(written.getMaterial("M"), nullptr);
    }
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
