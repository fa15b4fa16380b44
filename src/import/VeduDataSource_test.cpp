/*
 * Exercises the data source on real folders and files in a temporary directory, from a bare import
 * up to a written YMF file that h5dump reads back. Most tests write small TIFFs, call import, then
 * look at the sources, the count and the captured log lines. Several change the process-wide
 * current directory to test relative input, so the fixture records it at the start and restores it
 * at the end. The end-to-end test needs h5dump on the path and is skipped without it.
 */
#include "import/VeduDataSource.h"

#include "import/ImporterRegistration.h"
#include "import/MaterialImporter.h"
#include "import/testing/ImporterLogCapture.h"
#include "import/QuotedPath.h"
#include "utils/FreeImageWriting.h"
#include "utils/Progress.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace KELMIRO::import {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A small grey 8-bit RGB TIFF through the project's writer.
void writeTiff(const boost::filesystem::path& path, unsigned char grey)
{
    // The parent folders are created on the way, so tests can name a child folder that does not
    // exist yet.
    boost::filesystem::create_directories(path.parent_path());
    // 4 x 4 pixels with 3 channels make 48 bytes; one value in all of them gives a uniform grey.
    const std::vector<unsigned char> pixels(4 * 4 * 3, grey);
    // A failed ASSERT in a helper leaves only the helper: the test is marked failed but its body
    // runs on.
    ASSERT_TRUE(utils::writeFreeImage8(vk::widePath(path), pixels.data(), 4, 4, 1, 3));
}

// Returns what h5dump prints, with its error output mixed in, so a failed lookup shows up in the
// text of the failing expectation.
std::string dump(const std::string& arguments, const boost::filesystem::path& path)
{
    // The single quotes keep a path with spaces one shell argument.
    const std::string command = "h5dump " + arguments + " '" + path.string() + "' 2>&1";
    // The deleter closes the pipe on every way out; it is not called when popen returned null, and
    // the result is then an empty string.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[512];
    // A line longer than 511 characters arrives in several pieces, which appending joins again.
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
        output += buffer;
    return output;
}

// Fetches the importer by its registered name rather than constructing it, so the registration
// itself is tested. Returns null when no entry has that name.
std::unique_ptr<Importer> registeredDataSource()
{
    registerImporters();
    for (ImporterEntry& entry : builtInImporters())
        if (entry.name == "QZ_Group_Konzernprozess")
            return entry.factory();
    return nullptr;
}

// Members are initialised in the order they are declared, not in that of the initialiser list:
// temporary must stay ahead of root, and root ahead of paint, as each is built from the one
// before.
class VeduDataSourceTest : public ::testing::Test
{
protected:
    VeduDataSourceTest()
        : root(temporary.path())
        , paint(root / "paint")
    {
        boost::filesystem::create_directories(paint);
    }
    // The body runs before the members are destroyed, so the process has left the temporary folder
    // by the time its object goes away. The error-code overload keeps the destructor from
    // throwing.
    ~VeduDataSourceTest() override
    {
        boost::system::error_code ignored;
        boost::filesystem::current_path(previous, ignored);
    }

    const vk::testing::TemporaryFolder temporary;
    boost::filesystem::path root;
    boost::filesystem::path paint;
    // Recorded while the fixture is built, before a test body can change the current directory.
    boost::filesystem::path previous = boost::filesystem::current_path();
    VEDU_DataSource source;
};

TEST_F(VeduDataSourceTest, FlagsAndCodes)
{
    EXPECT_EQ(source.name(), L"QZ_Group_Konzernprozess");
    EXPECT_TRUE(source.takesDirectory());
    EXPECT_TRUE(source.adaptsInput());
    EXPECT_EQ(source.fileExtension(), L"");
    // The list has 201 codes; nine of them contain "-" and are entered a second time with "_",
    // which makes 210.
    EXPECT_EQ(source.materialCodes().size(), 210u);
    EXPECT_EQ(source.materialCodes().at(L"AL-"), L"Alu");
    EXPECT_EQ(source.materialCodes().at(L"AL_"), L"Alu");
}

TEST_F(VeduDataSourceTest, FileOrMissingPathIsNoDirectory)
{
    std::ofstream((paint / "a_d.tif").native()) << "x";
    // Both inputs are relative, so the messages expected below also show that the path was made
    // absolute first.
    boost::filesystem::current_path(root);
    for (const char* input : {"paint/a_d.tif", "missing"}) {
        testing::ImporterLogCapture capture;
        // A value import would not write itself, which shows that a refusal leaves the count
        // alone.
        std::uint64_t count = 7;
        EXPECT_TRUE(source.import(input, &count).empty()) << input;
        EXPECT_EQ(count, 7u) << input;
        EXPECT_THAT(capture.lines(), Contains("error|Path " + quotedPath(root / input) + " is not a valid directory"))
            << input;
    }
}

TEST_F(VeduDataSourceTest, RelativeDirectoryIsKeptAbsoluteAndRescanned)
{
    // Upper-case suffix and extension: the texture pattern must ignore letter case for this folder
    // to be accepted.
    writeTiff(paint / "a_D.TIF", 128);
    boost::filesystem::current_path(root);
    std::uint64_t count = 0;
    const Importer::SourceList sources = source.import("paint", &count);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(count, 1u);
    auto* vedu = dynamic_cast<VeduMaterialSource*>(sources.front().get());
    ASSERT_NE(vedu, nullptr);
    EXPECT_EQ(vedu->name(), L"paint");
    EXPECT_EQ(vedu->directory(), vk::widePath(paint));
    // accepts ignores its argument, so the source itself can stand as the settings.
    EXPECT_TRUE(vedu->accepts(*vedu));

    // From here "paint" no longer leads to the folder; the importer can be made only because the
    // source kept the absolute path.
    boost::filesystem::current_path(previous);
    EXPECT_NE(vedu->createImporter(), nullptr);
    // The directory is judged by its content when the importer is made.
    boost::filesystem::remove(paint / "a_D.TIF");
    EXPECT_EQ(vedu->createImporter(), nullptr);
}

TEST_F(VeduDataSourceTest, ALinkLoopRefusesTheDirectoryWithAnError)
{
    writeTiff(paint / "a_d.tif", 128);
    // The link points to itself, so asking for its status during the scan fails. The sound texture
    // beside it makes the loop the only reason for the refusal.
    boost::filesystem::create_symlink(paint / "loop_n.tif", paint / "loop_n.tif");
    testing::ImporterLogCapture capture;
    std::uint64_t count = 0;
    EXPECT_TRUE(source.import(paint, &count).empty());
    EXPECT_EQ(count, 0u);
    EXPECT_THAT(capture.lines(), Contains(::testing::AllOf(HasSubstr("error|Cannot read material directory"),
                                                           HasSubstr("loop_n.tif"))));
}

// Runs the whole way from registry to file for a plain folder and for one with child materials,
// then checks paths and links in the written file.
TEST_F(VeduDataSourceTest, EndToEndThroughTheRegistry)
{
    if (std::system("command -v h5dump > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "h5dump not installed";
    const std::unique_ptr<Importer> registered = registeredDataSource();
    ASSERT_NE(registered, nullptr);

    struct Case
    {
        const char* why;
        bool children;
    };
    for (const Case c : {Case{"single", false}, Case{"children", true}}) {
        // Both cases use the same folder, so the first one's texture must go before the second
        // lays out its own files.
        boost::filesystem::remove_all(paint);
        boost::filesystem::create_directories(paint);
        if (c.children) {
            // The stream is a temporary and closes at the end of the statement, so the XML is
            // complete on disk before import reads it. The two FAKOM values equal the names of the
            // subfolders written below.
            std::ofstream((paint / "d.xml").native())
                << "<MeasuredMaterials><Material><VisualMaterialGroup>X</VisualMaterialGroup><MultiMaterial>"
                   "<Material><FAKOM>A</FAKOM></Material><Material><FAKOM>B</FAKOM></Material>"
                   "</MultiMaterial></Material></MeasuredMaterials>";
            writeTiff(paint / "A" / "a_d.tif", 200);
            writeTiff(paint / "B" / "b_d.tif", 50);
        } else {
            writeTiff(paint / "a_d.tif", 128);
        }
        // Passing null checks that the count is optional.
        const Importer::SourceList sources = registered->import(paint, nullptr);
        ASSERT_EQ(sources.size(), 1u) << c.why;
        const std::shared_ptr<MaterialImporter> importer = sources.front()->createImporter();
        ASSERT_NE(importer, nullptr) << c.why;
        const boost::filesystem::path out = root / (std::string(c.why) + ".ymf");
        {
            ymf::YmfFile file(vk::widePath(out), true, false, false);
            ASSERT_TRUE(importer->importIntoYmf(file, false, false, utils::Progress())) << c.why;
            // Closed before h5dump opens the same file.
            file.close();
        }
        const std::string all = dump("-A 0", out);
        const std::string materials = "/com.vemko.Materials";
        if (!c.children) {
            EXPECT_THAT(all, HasSubstr("GROUP \"0\"")) << all;
            EXPECT_THAT(dump("-d '" + materials + "/paint/RawSourcePathAbsolute'", out), HasSubstr(paint.string()));
            EXPECT_THAT(dump("-d '" + materials + "/paint/RawSourcePathRelative'", out), HasSubstr("\"paint\""));
            // The default item name is expected only when there are children; the other case
            // checks that it names the parent.
            EXPECT_THAT(all, ::testing::Not(HasSubstr("DefaultItemName")));
            continue;
        }
        // Of the three materials in this file, the parent is the default one.
        EXPECT_THAT(dump("-d '" + materials + "/DefaultItemName'", out), HasSubstr("\"paint\""));
        // Operands follow the order the directory listing gave the children.
        std::set<std::string> linked;
        // Collects which child each of the two operands links to. A set forgets the order but not
        // a mistake: if both pointed to A, it would hold one element and the comparison below
        // would fail.
        for (const char* index : {"0", "1"}) {
            const std::string link = dump("-d '" + materials
                                              + "/paint/com.vemko.Representations/0/com.vemko.Operands/" + index
                                              + "/LookupDestination'",
                                          out);
            for (const char* child : {"A", "B"})
                if (link.find("\"" + materials + "/" + child + "/com.vemko.Representations/0\"") != std::string::npos)
                    linked.insert(child);
        }
        EXPECT_EQ(linked, (std::set<std::string>{"A", "B"}));
        // A child's relative path starts at the parent folder: "paint/A", not "A".
        for (const char* child : {"A", "B"})
            EXPECT_THAT(dump("-d '" + materials + "/" + child + "/RawSourcePathRelative'", out),
                        HasSubstr(std::string("\"paint/") + child + "\""));
    }
}

TEST_F(VeduDataSourceTest, NamesBeyondAsciiAreImportedAndLogged)
{
    struct Case
    {
        const char* folder;
        const char* texture;
        const wchar_t* name;
    };
    // The folder and texture are given as UTF-8 bytes, the name as the wide text they must turn
    // into: bytes C3 BC become U+00FC, and E5 B8 83 become U+5E03.
    const Case cases[] = {
        {"Stoff M\xC3\xBCller", "Gr\xC3\xBCn_d.tif", L"Stoff M\u00FCller"},
        {"\xE5\xB8\x83\xE5\x9C\xB0", "\xE5\xA1\x97\xE8\xA3\x85_n.tif", L"\u5E03\u5730"},
    };
    for (const Case& c : cases) {
        const boost::filesystem::path folder = root / c.folder;
        writeTiff(folder / c.texture, 128);
        testing::ImporterLogCapture capture;
        std::uint64_t count = 0;
        const Importer::SourceList sources = source.import(folder, &count);
        ASSERT_EQ(sources.size(), 1u) << c.folder << "\n" << capture.text();
        EXPECT_EQ(sources.front()->name(), c.name);
        EXPECT_NE(sources.front()->createImporter(), nullptr) << c.folder;
        // The line is logged by the scan in import and again by the one in createImporter; one
        // match is enough.
        EXPECT_THAT(capture.lines(), Contains("info|Texture found: \"" + std::string(c.texture) + "\""));
    }
}

TEST_F(VeduDataSourceTest, NamesThatAreNotUtf8AreRefusedByName)
{
    // Latin-1 bytes, as an old archive may carry them.
    const boost::filesystem::path latin1Folder = root / "Stoff M\xFCller";
    boost::filesystem::create_directories(latin1Folder);
    std::ofstream((latin1Folder / "a_d.tif").native()) << "x";
    // A valid texture beside the badly named file: paint must stay importable while that one file
    // is skipped.
    writeTiff(paint / "a_d.tif", 128);
    std::ofstream((paint / "Gr\xFCn_n.tif").native()) << "x";

    testing::ImporterLogCapture capture;
    std::uint64_t count = 0;
    EXPECT_TRUE(source.import(latin1Folder, &count).empty());
    EXPECT_EQ(count, 0u);
    EXPECT_THAT(
        capture.lines(),
        Contains("error|Path " + quotedPath(latin1Folder) + " cannot be imported: its name is not valid UTF-8"));
    // Byte FC appears in the message as C3 BC, the UTF-8 form of the same letter, so the log text
    // itself stays valid UTF-8.
    EXPECT_NE(quotedPath(latin1Folder).find("Stoff M\xC3\xBCller"), std::string::npos)
        << "the bytes are shown as Latin-1";

    // The other files of a folder are still imported.
    EXPECT_EQ(source.import(paint, &count).size(), 1u);
    EXPECT_EQ(count, 1u);
    EXPECT_THAT(capture.lines(), Contains("warning|File \"Gr\xC3\xBCn_n.tif\" skipped: its name is not valid UTF-8"));
    EXPECT_THAT(capture.lines(), Contains("info|Texture found: \"a_d.tif\""));
}

// A customer folder and its maps named from the table, under any locale and
// with the library log on: the map's name goes into the height and the
// unsupported-map lines. A map whose name is not UTF-8 is reported and the
// rest imported.
class CustomerDirectoryInAnyLocale : public VeduDataSourceTest
{
};

TEST_F(CustomerDirectoryInAnyLocale, NamesFromTheDiskAreImportedAndLogged)
{
    for (const vk::testing::Name& name : vk::testing::namesOnDisk) {
        SCOPED_TRACE(name.label);
        // An empty wide form marks a table name that is not UTF-8.
        const bool utf8 = !name.wide.empty();
        // Such a name would get the whole folder refused, so the folder and two of the maps take a
        // plain name and only the height map carries the bad bytes.
        const std::string stem = utf8 ? name.bytes : "Sitzbezug";
        const boost::filesystem::path folder = root / stem;
        writeTiff(folder / (stem + "_D.TIF"), 128);
        writeTiff(folder / (stem + "_A.TIF"), 128);
        // The writer takes a wide path, which a name that is not UTF-8 does not have. The file is
        // therefore written under a plain name and renamed by its bytes.
        writeTiff(folder / "written.tif", 200);
        boost::filesystem::rename(folder / "written.tif", folder / (name.bytes + "_Height.TIF"));

        // Starts after the files are written, so the text holds the records of the import and not
        // those of the TIFF writer.
        const KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
        std::uint64_t count = 0;
        const Importer::SourceList sources = source.import(folder, &count);
        ASSERT_EQ(sources.size(), 1u) << log.text();
        EXPECT_EQ(count, 1u);
        const auto importer = sources.front()->createImporter();
        ASSERT_NE(importer, nullptr) << log.text();
        ymf::node_testing::TemporaryYmfFile file;
        ASSERT_TRUE(importer->importIntoYmf(file.file(), true, false, utils::Progress())) << log.text();
        EXPECT_THAT(log.text(), HasSubstr("Import of map " + stem + "_A not supported yet"));
        if (utf8) {
            EXPECT_EQ(sources.front()->name(), name.wide);
            EXPECT_THAT(log.text(),
                        HasSubstr("Measured maximum depth could not be inferred from filename " + name.bytes
                                  + "_Height assume default value"));
            EXPECT_THAT(log.text(), HasSubstr("Loaded map " + name.bytes + "_Height successfully"));
        } else {
            // Bytes FF and FE are shown as the Latin-1 characters U+00FF and U+00FE, which are C3
            // BF and C3 BE in UTF-8.
            EXPECT_THAT(log.text(),
                        HasSubstr("File \"bad \xC3\xBF\xC3\xBE name_Height.TIF\" skipped: its name is not "
                                  "valid UTF-8"));
            // With the height map skipped, no other map of the folder is expected to log a
            // successful load.
            EXPECT_THAT(log.text(), Not(HasSubstr("Loaded map")));
        }
    }
}

} // namespace
} // namespace KELMIRO::import
