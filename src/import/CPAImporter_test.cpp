/*
 * Runs the CPA import on files written to temporary folders and checks three things: the sources
 * that come back, the exact log lines, and the objects in the resulting Ymf file. Valid input
 * comes from smallCpac, and damaged input is cut from it or is plain text. Some tests go the whole
 * way from import through createImporter to importIntoYmf, while others build a
 * CPAMaterialImporter directly to reach a single step. A log capture has to exist before the call
 * whose lines it should hold, so each test creates it just ahead of that call.
 */
#include "import/CPAImporter.h"

#include "import/testing/ImporterLogCapture.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/NonFiles.h"

#include "legacy/testing/CpacFileWriter.h"
#include "utils/Progress.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <boost/filesystem.hpp>
#include <fstream>
#include <memory>

namespace cpa_importer_test {

using namespace KELMIRO::import;
using KELMIRO::import::testing::ImporterLogCapture;
using ::testing::Contains;
using ::testing::HasSubstr;

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// caller imports the file. Binary mode keeps them unchanged.
void writeFile(const boost::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path.string(), std::ios::binary) << bytes;
}

// The object names h5dump lists for the file.
std::string h5dumpObjects(const boost::filesystem::path& file)
{
    // Standard error joins the output, so when the listing fails, the tool's message shows up in
    // the text of the failed expectation.
    const std::string command = "h5dump -n '" + file.string() + "' 2>&1";
    // The deleter closes the pipe on leaving the function; it is not called when popen gave null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::string output;
    std::array<char, 4096> buffer;
    // A line longer than the buffer arrives in pieces, which the appending joins again.
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        output += buffer.data();
    return output;
}

// Restores the working directory a test changes.
class WorkingDirectory
{
public:
    // The old directory is stored in the initializer, before the body changes it; the other order
    // would make the destructor restore the new one.
    explicit WorkingDirectory(const boost::filesystem::path& path) : previous(boost::filesystem::current_path())
    {
        boost::filesystem::current_path(path);
    }
    ~WorkingDirectory() { boost::filesystem::current_path(previous); }

private:
    boost::filesystem::path previous;
};

TEST(CPAImporter, DescribesItselfAsAFileImporter)
{
    CPAImporter importer;
    EXPECT_EQ(importer.name(), L"CPA");
    EXPECT_FALSE(importer.takesDirectory());
    EXPECT_TRUE(importer.adaptsInput());
    EXPECT_EQ(importer.fileExtension(), L"cpa");
}

TEST(CPAImporter, ADirectoryOrMissingPathGivesNoSourceAndNamesTheQuotedAbsolutePath)
{
    vk::testing::TemporaryFolder folder;
    // Quotes, an ampersand and spaces in the name exercise the escaping in the log line.
    const boost::filesystem::path directory = folder.path() / "a \"b\" & c";
    boost::filesystem::create_directory(directory);
    for (const auto& input : {directory, folder.path() / "missing.cpa"}) {
        ImporterLogCapture log;
        // The importer itself writes 1, so a 7 that survives shows that nothing was stored.
        std::uint64_t count = 7;
        EXPECT_TRUE(CPAImporter().import(input, &count).empty()) << input;
        EXPECT_EQ(count, 7u) << "the count stays untouched";
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_THAT(log.lines()[0], HasSubstr("error|"));
        // Builds the expected form by hand: a quote or an ampersand gets an ampersand in front, so
        // a "b" & c is logged as a &"b&" && c. The whole path stands between plain quotes.
        std::string quoted = "\"";
        for (const char c : input.string())
            quoted += (c == '"' || c == '&') ? std::string("&") + c : std::string(1, c);
        EXPECT_THAT(log.lines()[0], HasSubstr(quoted + "\""));
    }
}

TEST(CPAImporter, ARelativeFileGivesOneSourceNamedByItsStemKeepingThePathAsGiven)
{
    vk::testing::TemporaryFolder folder;
    writeFile(folder.path() / "paint.cpa", KELMIRO::legacy::testing::smallCpac().bytes());
    Importer::SourceList sources;
    std::uint64_t count = 0;
    {
        // The relative name resolves only while this object lives. The directory is restored at
        // the end of the block, and the checks after it look at the stored path alone.
        WorkingDirectory inside(folder.path());
        sources = CPAImporter().import("paint.cpa", &count);
    }
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sources[0]->name(), L"paint");
    const auto* source = dynamic_cast<CPAMaterialSource*>(sources[0].get());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->path(), L"paint.cpa");
    EXPECT_TRUE(source->accepts(*source));
    // Covers a null count and an absolute path in one call.
    EXPECT_EQ(CPAImporter().import(folder.path() / "paint.cpa", nullptr).size(), 1u);
}

TEST(CPAImporter, ImportsTheCarPaintAsACarPaintRepresentation)
{
    vk::testing::TemporaryFolder folder;
    const auto input = folder.path() / "paint.cpa";
    writeFile(input, KELMIRO::legacy::testing::smallCpac().bytes());
    auto sources = CPAImporter().import(input, nullptr);
    ASSERT_EQ(sources.size(), 1u);
    auto importer = sources[0]->createImporter();
    ASSERT_NE(importer, nullptr);

    const auto output = folder.path() / "out.ymf";
    {
        ymf::YmfFile file(vk::widePath(output), true, false, false);
        ImporterLogCapture log;
        // Drives the importer through the base class, so metadata, resources and representation
        // are handled in one run; the log lines below show that each of the three was reached.
        ASSERT_TRUE(importer->importIntoYmf(file, true, false, KELMIRO::utils::Progress())) << log.text();
        EXPECT_THAT(log.lines(), Contains("info|Loaded CPA file " + input.string()));
        EXPECT_THAT(log.lines(), Contains("info|Import finished."));
        EXPECT_THAT(log.lines(),
                    Contains("warning|Migration of *.cpa metadata into Vemko Ymf metadata definition not "
                             "implemented yet"));
        // Closed before the listing, because h5dump is a separate process and has to find the
        // finished file.
        file.close();
    }
    const std::string objects = h5dumpObjects(output);
    // The line feed pins the end of the object's name; without it, a longer path that merely
    // starts this way would match too.
    EXPECT_THAT(objects, HasSubstr("/com.vemko.Materials/paint/com.vemko.Representations/0\n"));
    EXPECT_THAT(h5dumpObjects(output), HasSubstr("/com.vemko.Materials/paint/com.vemko.Resources"));
}

TEST(CPAImporter, ImportsAndLogsAFileInAFolderNamedBeyondAscii)
{
    // One name has Latin letters beyond ASCII, the other Japanese characters; both must reach the
    // log as the same bytes the path holds.
    for (const char* folderName : {"Lackmuster Größe", "塗装サンプル"}) {
        SCOPED_TRACE(folderName);
        vk::testing::TemporaryFolder folder;
        const auto inner = folder.path() / folderName;
        boost::filesystem::create_directory(inner);
        const auto input = inner / "paint.cpa";
        writeFile(input, KELMIRO::legacy::testing::smallCpac().bytes());
        auto sources = CPAImporter().import(input, nullptr);
        ASSERT_EQ(sources.size(), 1u);
        auto importer = sources[0]->createImporter();
        ymf::YmfFile file(vk::widePath(folder.path() / "out.ymf"), true, false, false);
        ImporterLogCapture log;
        ASSERT_TRUE(importer->importIntoYmf(file, true, false, KELMIRO::utils::Progress())) << log.text();
        EXPECT_THAT(log.lines(), Contains("info|Loaded CPA file " + input.string()));
    }
}

TEST(CPAMaterialImporter, AnUnreadableFileFailsTheCollectionAndWritesNoRepresentation)
{
    vk::testing::TemporaryFolder folder;
    const std::string valid = KELMIRO::legacy::testing::smallCpac().bytes();
    struct Case
    {
        const char* why;
        std::string bytes;
    };
    const Case cases[] = {
        {"not a car paint", "plain text, no car paint"},
        {"cut in the middle", valid.substr(0, valid.size() / 2)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        const auto input = folder.path() / "bad.cpa";
        // The same file name serves each case; opening it for writing truncates it, so no bytes of
        // the previous case remain.
        writeFile(input, c.bytes);
        CPAMaterialImporter importer(L"bad", vk::widePath(input));
        ymf::node_testing::TemporaryYmfFile file;
        ImporterLogCapture log;
        EXPECT_FALSE(importer.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress())) << c.why;
        EXPECT_THAT(log.lines(), Contains("error|Loading the CPA file failed: " + input.string())) << c.why;
        EXPECT_THAT(log.lines(), Contains("error|Collection of resources failed")) << c.why;
        // The material itself exists even after the failure; what must be absent is a
        // representation inside it.
        auto* material = file.file().getMaterial("bad");
        ASSERT_NE(material, nullptr) << c.why;
        // An empty group of representations is accepted. The check for the child comes first, so
        // getChild is asked only for a group that exists.
        EXPECT_FALSE(material->hasChild("com.vemko.Representations")
                     && material->getChild("com.vemko.Representations")->numChildren() > 0)
            << c.why;
    }

    CPAMaterialImporter missing(L"missing", vk::widePath(folder.path() / "missing.cpa"));
    ymf::node_testing::TemporaryYmfFile file;
    ImporterLogCapture log;
    EXPECT_FALSE(missing.collectResources(*file.file().getMaterials(true)->create("missing", true), nullptr));
    // Contains compares whole lines here, so this also proves that no reason is appended for a
    // file that is simply missing.
    EXPECT_THAT(log.lines(), Contains("error|Cannot open file " + (folder.path() / "missing.cpa").string()));
}

// A CPA file, XML header first, that is a FIFO would hold the import for
// ever; the collection runs in a child that is killed where it waits.
TEST(CPAMaterialImporter, AFifoFailsTheCollectionAtOnceSayingSo)
{
    vk::testing::TemporaryFolder folder;
    const auto pipe = folder.path() / "pipe.cpa";
    vk::testing::makeFifo(pipe.string());
    const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
        CPAMaterialImporter importer(L"pipe", vk::widePath(pipe));
        ymf::node_testing::TemporaryYmfFile file;
        ImporterLogCapture log;
        // A distinct word for success keeps it apart from the log text, which is the report when
        // the collection fails as expected.
        if (importer.collectResources(*file.file().getMaterials(true)->create("pipe", true), nullptr))
            return std::string("collected");
        return log.text();
    });
    // Checked apart from the report: the child has to end by itself with status 0 and not be
    // killed while waiting.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_THAT(outcome.report, ::testing::HasSubstr("error|Cannot open file " + pipe.string() + ": Is a FIFO"));
}

TEST(CPAMaterialImporter, WritingBeforeLoadingFailsSilently)
{
    ymf::node_testing::TemporaryYmfFile file;
    // The path needs no file behind it, since without a decoder writeRepresentation returns before
    // it uses anything else.
    CPAMaterialImporter importer(L"M", L"never-read.cpa");
    ImporterLogCapture log;
    EXPECT_FALSE(importer.writeRepresentation(*file.file().getMaterials(true)->create("M", true), nullptr));
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// A file in a folder, both named from the table, imports under any locale; a
// name that is not UTF-8 is refused by name.
TEST(CPAFileInAnyLocale, NamesFromTheDiskAreImportedAndLogged)
{
    for (const auto& name : vk::testing::namesOnDisk) {
        SCOPED_TRACE(name.label);
        vk::testing::TemporaryFolder folder;
        // An empty wide form marks a table entry whose bytes are not UTF-8.
        const bool utf8 = !name.wide.empty();
        // Such an entry gets no folder of its own, so only the file name is at fault and the
        // folder can be spelled out in the expected message. create_directories accepts the folder
        // that already exists.
        const auto inner = utf8 ? folder.path() / name.bytes : folder.path();
        boost::filesystem::create_directories(inner);
        const auto input = inner / (name.bytes + ".cpa");
        writeFile(input, KELMIRO::legacy::testing::smallCpac().bytes());
        ImporterLogCapture log;
        std::uint64_t count = 0;
        const auto sources = CPAImporter().import(input, &count);
        if (!utf8) {
            EXPECT_TRUE(sources.empty());
            // ElementsAre allows exactly this one line, so a refusal must not be logged twice or
            // under another text.
            EXPECT_THAT(log.lines(),
                        ::testing::ElementsAre("error|Cannot import File name is not valid UTF-8: \"" + inner.string()
                                               + "/" + vk::testing::nameNotUtf8Shown + ".cpa\""));
            continue;
        }
        ASSERT_EQ(sources.size(), 1u) << log.text();
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(sources[0]->name(), name.wide);
        const auto importer = sources[0]->createImporter();
        ymf::node_testing::TemporaryYmfFile file;
        ASSERT_TRUE(importer->importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress())) << log.text();
        EXPECT_THAT(log.lines(), Contains("info|Loaded CPA file " + input.string()));
    }
}

} // namespace cpa_importer_test
