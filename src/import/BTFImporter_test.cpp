/*
 * Drives the BTF import from a file on disk to the finished Ymf file and checks both the result
 * and the exact log lines. Small DFMF, DPVF and SVBRDF files are built in memory, patched or cut
 * where a test needs damage, and written to a temporary folder. Imported then runs the whole
 * chain: import gives a source, the source gives an importer, and that fills a new Ymf file. The
 * outcome is read back with h5dump or the node classes once the writing handle is closed. Other
 * tests call BTFMaterialImporter directly, where load must come before writing.
 */
#include "import/BTFImporter.h"

#include "import/testing/ImporterLogCapture.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"

#include "legacy/testing/LegacyFileWriter.h"
#include "utils/Progress.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/nodes/YmfChunkedDataNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <hdf5.h>

#include <array>
#include <cstdio>
#include <boost/filesystem.hpp>
#include <fstream>
#include <memory>

namespace btf_importer_test {

using namespace KELMIRO::import;
using KELMIRO::import::testing::ImporterLogCapture;
using KELMIRO::legacy::testing::ByteWriter;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

void writeFile(const boost::filesystem::path& path, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so a caller can open it right after.
    std::ofstream(path.string(), std::ios::binary) << bytes;
}

std::string h5dump(const std::string& arguments, const boost::filesystem::path& file)
{
    // Error output is merged into the text, so that a failed expectation also shows h5dump's own
    // complaint about a missing object.
    const std::string command = "h5dump " + arguments + " '" + file.string() + "' 2>&1";
    // pclose as the deleter waits for h5dump and frees the pipe when the function returns;
    // unique_ptr does not call it for null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::string output;
    std::array<char, 4096> buffer;
    // fgets stops at a newline or a full buffer, so a longer line arrives in pieces that are
    // joined again here.
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        output += buffer.data();
    return output;
}

// Overwrites one field in the finished bytes, so the file differs from the small DFMF only in its
// decorrelation type: 1 and 3 import, 2 is refused by the chunk writer.
ByteWriter dfmfWithDecorrelation(std::uint32_t type)
{
    ByteWriter file = KELMIRO::legacy::testing::smallDfmf();
    file.patchU32("decorrelation", type);
    return file;
}

// The small DFMF file with its own XML header.
ByteWriter dfmfWithHeader(const std::string& xml)
{
    using namespace KELMIRO::legacy::testing;
    DfmfLayout layout;
    layout.container.xml = xml;
    layout.container.views = sameLights({{0.0f, 0.0f}}, ring(3, 0.8f, false));
    layout.container.width = 2;
    layout.container.height = 2;
    layout.container.recordCount = 1;
    layout.storedComponents = 2;
    layout.decorrelation = 1;
    // Each block thus holds 3 x 2 and 4 x 2 values, the products that checkBlock compares with
    // what was read.
    for (auto& block : layout.blocks) {
        block.components = 2;
        block.firstRows = 3; // one view by three lights
        block.secondRows = 4; // 2 x 2 texels
    }
    ByteWriter out;
    writeDfmf(out, layout);
    return out;
}

// Index 0 is the first representation of material M, so the path holds only as long as Imported
// sets that material name.
const std::string representation = "/com.vemko.Materials/M/com.vemko.Representations/0";

// Imports the file as material "M" into a new Ymf file beside it.
struct Imported
{
    // A missing source or importer returns early and leaves result false. Tests therefore look at
    // result first and print the captured log, which is a member and so exists before this body
    // starts.
    Imported(const ByteWriter& bytes, const char* fileName = "M.btf")
    {
        input = folder.path() / fileName;
        output = folder.path() / "out.ymf";
        writeFile(input, bytes.bytes());
        auto sources = BTFImporter().import(input, nullptr);
        if (sources.size() != 1)
            return;
        importer = sources[0]->createImporter();
        if (!importer)
            return;
        importer->setMaterialName("M");
        // This handle is closed below, because h5dump and the tests open the same file again
        // afterwards.
        ymf::YmfFile file(vk::widePath(output), true, false, false);
        result = importer->importIntoYmf(file, true, false, KELMIRO::utils::Progress());
        // Also what a failed import wrote is kept, for a look at it.
        file.close();
    }

    // Declared first so that it is destroyed last: the importer and the log are gone before the
    // folder is.
    vk::testing::TemporaryFolder folder;
    boost::filesystem::path input, output;
    ImporterLogCapture log;
    std::shared_ptr<MaterialImporter> importer;
    bool result = false;
};

TEST(BTFImporter, FilesOnlyNamedByTheirStem)
{
    BTFImporter importer;
    EXPECT_EQ(importer.name(), L"BTF");
    EXPECT_FALSE(importer.takesDirectory());
    EXPECT_FALSE(importer.adaptsInput());
    EXPECT_EQ(importer.fileExtension(), L"btf");

    vk::testing::TemporaryFolder folder;
    // A directory and a missing file are both refused with no sources and exactly one error naming
    // the path. The capture is made anew inside the loop so that the count of one holds per input.
    for (const auto& input : {folder.path(), folder.path() / "missing.btf"}) {
        ImporterLogCapture log;
        EXPECT_TRUE(importer.import(input, nullptr).empty());
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_THAT(log.lines()[0], HasSubstr("error|"));
        EXPECT_THAT(log.lines()[0], HasSubstr("\"" + input.string() + "\""));
    }
    // The extension is accepted in capitals, and the content is not judged yet: a single x still
    // yields one source. Parsing waits until createImporter, which returns null below.
    writeFile(folder.path() / "sample.BTF", "x");
    std::uint64_t count = 0;
    auto sources = importer.import(folder.path() / "sample.BTF", &count);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sources[0]->name(), L"sample");

    ImporterLogCapture log;
    EXPECT_EQ(sources[0]->createImporter(), nullptr) << "not a BTF file";
    EXPECT_THAT(log.lines(), Contains("error|Loading the BTF file failed: " + (folder.path() / "sample.BTF").string()));
    // A source made by hand for an absent file skips the check in import, so createImporter has to
    // cope with it by itself.
    EXPECT_EQ(BTFMaterialSource(L"gone", vk::widePath(folder.path() / "gone.btf")).createImporter(), nullptr);
}

TEST(BTFImporter, DfmfOfTypeThreeBecomesAChunkedRepresentationWithTheSqrtYVariant)
{
    Imported imported(dfmfWithDecorrelation(3));
    ASSERT_TRUE(imported.result) << imported.log.text();
    EXPECT_THAT(imported.log.lines(), Contains("info|Import of DFMF BTF successful"));
    EXPECT_THAT(imported.log.lines(), Contains("info|Import finished."));

    EXPECT_THAT(h5dump("-A 0 -d '" + representation + "/Variant'", imported.output), HasSubstr("\"SqrtY\""));
    const std::string objects = h5dump("-n", imported.output);
    // The closing newline makes the name match a whole entry of the listing; without it Chunks/1
    // would also be found in Chunks/10 or in the path of a matrix below it.
    for (const char* chunk : {"0", "1", "2"})
        EXPECT_THAT(objects, HasSubstr("/com.vemko.Materials/M/com.vemko.Resources/DFMF/Chunks/" + std::string(chunk)
                                       + "\n"));
    EXPECT_THAT(objects, HasSubstr(representation + "/Views"));
    EXPECT_THAT(objects, HasSubstr(representation + "/Lights"));

    ymf::YmfFile file(vk::widePath(imported.output), false, true, false);
    auto* node = dynamic_cast<ymf::YmfDfmfNode*>(file.getMaterial("M")->getRepresentation(0));
    ASSERT_NE(node, nullptr);
    std::array<float, 9> transform{};
    ASSERT_TRUE(node->readDataset("DecorrelatingTransform", transform.data(), 9, H5T_NATIVE_FLOAT));
    // The Y row of the YUV matrix is 1, 1, 1, so row 0 of the transform is the column sums of the
    // RGB to XYZ matrix.
    EXPECT_NEAR(transform[0], 0.776439f, 1e-5f);
    EXPECT_NEAR(transform[1], 1.130299f, 1e-5f);
    EXPECT_NEAR(transform[2], 1.093262f, 1e-5f);
    EXPECT_EQ(node->numViews(), 1u);
    EXPECT_EQ(node->numLights(), 3u);
    EXPECT_TRUE(node->hasDataset("ProcessingInfo") || node->hasChild("ProcessingInfo"));
}

// The mismatch is a warning and not an error: the import succeeds in the three cases, and just the
// differing value XYZ,E is reported. Its entry is also spelt ColorSpace, so the capitals must not
// keep it from being found.
TEST(BTFImporter, AHeaderColourSpaceOtherThanLinearSrgbIsReplacedWithAWarning)
{
    const std::string warning = "warning|Output color space (sRGB,E) is different from color space specified in XML";
    struct Case
    {
        const char* why;
        std::string xml;
        bool warns;
    };
    const Case cases[] = {
        {"no colour space: sRGB,E is added", "<measurement><meta/></measurement>", false},
        {"sRGB,E named", "<measurement><meta><entry name=\"colorspace\" value=\"sRGB,E\"/></meta></measurement>",
         false},
        {"another one", "<measurement><meta><entry name=\"ColorSpace\" value=\"XYZ,E\"/></meta></measurement>", true},
    };
    for (const Case& c : cases) {
        Imported imported(dfmfWithHeader(c.xml));
        ASSERT_TRUE(imported.result) << c.why << "\n" << imported.log.text();
        if (c.warns)
            EXPECT_THAT(imported.log.lines(), Contains(warning)) << c.why;
        else
            EXPECT_THAT(imported.log.lines(), Not(Contains(warning))) << c.why;
    }
}

// Type 2 passes loading and fails in writeTransformAndVariant, after the transform is stored. The
// importer catches the exception and turns it into two error lines and a false result, and the
// half-made node stays in the file.
TEST(BTFImporter, UnsupportedDecorrelationFailsTheImportAndKeepsItsNode)
{
    Imported imported(dfmfWithDecorrelation(2));
    EXPECT_FALSE(imported.result);
    EXPECT_THAT(imported.log.lines(),
                Contains("error|Caught exception 'DecorrelationType not supported in Ymf' during BTF import"));
    EXPECT_THAT(imported.log.lines(), Contains("error|Import of representation failed"));
    EXPECT_THAT(h5dump("-n", imported.output), HasSubstr(representation + "/DecorrelatingTransform"));
}

// Three chunks and no fourth: one view times three colour channels gives the indices 0 to 2.
TEST(BTFImporter, DpvfBecomesADpvfRepresentation)
{
    Imported imported(KELMIRO::legacy::testing::smallDpvf());
    ASSERT_TRUE(imported.result) << imported.log.text();
    EXPECT_THAT(imported.log.lines(), Contains("info|Import of PVF BTF successful"));
    const std::string objects = h5dump("-n", imported.output);
    EXPECT_THAT(objects, HasSubstr("/com.vemko.Materials/M/com.vemko.Resources/DPVF/Chunks/2\n"));
    EXPECT_THAT(objects, Not(HasSubstr("/com.vemko.Materials/M/com.vemko.Resources/DPVF/Chunks/3\n")));
    EXPECT_THAT(h5dump("-A 0 -d '" + representation + "/Variant'", imported.output), HasSubstr("\"SqrtY\""));
}

// The first pass goes through importIntoYmf, the second writes straight into the same material.
// One representation and three chunks must remain; if the old chunks were still there, appendChunk
// would count on from them to 3, 4 and 5 and leave six.
TEST(BTFMaterialImporter, ASecondImportIntoTheSameMaterialReplacesTheFirst)
{
    vk::testing::TemporaryFolder folder;
    const auto input = folder.path() / "M.btf";
    writeFile(input, dfmfWithDecorrelation(1).bytes());
    BTFMaterialImporter importer(L"M");
    ASSERT_TRUE(importer.load(vk::widePath(input)));
    ymf::node_testing::TemporaryYmfFile file;
    ASSERT_TRUE(importer.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress()));
    auto* material = file.file().getMaterial("M");
    ASSERT_TRUE(importer.writeRepresentation(*material, nullptr));
    EXPECT_EQ(material->numRepresentations(), 1u);
    auto* resources = material->getResources(false);
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(resources->childNames(), std::vector<std::string>{"DFMF"});
    EXPECT_EQ(resources->getChild("DFMF")->getChild("Chunks")->numChildren(), 3u);
}

// load was not called, so there is nothing to write and the call reports that. Contains compares
// whole lines, so nothing may follow the colon and its blank.
TEST(BTFMaterialImporter, UnpreparedImporterWritesNothing)
{
    ymf::node_testing::TemporaryYmfFile file;
    BTFMaterialImporter importer(L"M");
    ImporterLogCapture log;
    EXPECT_FALSE(importer.writeRepresentation(*file.file().getMaterials(true)->create("M", true), nullptr));
    EXPECT_THAT(log.lines(), Contains("error|BTF importer has not been prepared: "));
}

// The small SVBRDF carries the PTM shadow model, which the SVBRDF export
// refuses after the representation has been made.
TEST(BTFImporter, LegacySvbrdfExportErrorsAreCaughtAndReported)
{
    Imported imported(KELMIRO::legacy::testing::smallSvbrdf());
    EXPECT_FALSE(imported.result);
    EXPECT_THAT(imported.log.lines(),
                Contains("error|Caught exception 'Shadow models not implemented yet for Ymf.' during BTF import"));
    // The newline asks for the representation node itself, which stays behind although the import
    // failed.
    EXPECT_THAT(h5dump("-n", imported.output), HasSubstr(representation + "\n"));
}

TEST(BTFMaterialImporter, ForgedCountsAreRefusedWhenLoaded)
{
    vk::testing::TemporaryFolder folder;
    const auto input = folder.path() / "forged.btf";
    // One field is forged at a time on a fresh copy, so a refusal can be put down to that field.
    // The values are the largest signed and unsigned 32-bit numbers: the second is -1 if read as
    // signed, and 0x7fffffff times 4 no longer fits 32 bits.
    for (const char* field : {"block rows1", "block rows2", "block components", "view count", "record count"}) {
        for (const std::uint32_t value : {0x7fffffffu, 0xffffffffu}) {
            ByteWriter forged = dfmfWithDecorrelation(3);
            forged.patchU32(field, value);
            writeFile(input, forged.bytes());
            BTFMaterialImporter importer(L"M");
            EXPECT_FALSE(importer.load(vk::widePath(input))) << field << " = " << value;
        }
    }
}

TEST(BTFMaterialImporter, TruncatedFilesAreRefusedWhenLoaded)
{
    vk::testing::TemporaryFolder folder;
    const auto input = folder.path() / "cut.btf";
    for (const ByteWriter& whole : {dfmfWithDecorrelation(3), KELMIRO::legacy::testing::smallDpvf()}) {
        // Cuts where boundaries() says, leaving out 0, which would be an empty file, and the full
        // size, which would be the intact one.
        for (const std::size_t cut : whole.boundaries()) {
            if (cut == 0 || cut >= whole.size())
                continue;
            writeFile(input, whole.bytes().substr(0, cut));
            BTFMaterialImporter importer(L"M");
            ImporterLogCapture log;
            EXPECT_FALSE(importer.load(vk::widePath(input))) << "cut at " << cut;
            EXPECT_THAT(log.lines(), Contains("error|Loading the BTF file failed: " + input.string())) << cut;
        }
    }
}

// Files named from the table open under any locale (the whole import is
// tested above); a name that is not UTF-8 is refused by name.
TEST(BtfFileInAnyLocale, NamesFromTheDiskAreOpenedAndLogged)
{
    for (const auto& name : vk::testing::namesOnDisk) {
        SCOPED_TRACE(name.label);
        vk::testing::TemporaryFolder folder;
        const auto input = folder.path() / (name.bytes + ".btf");
        writeFile(input, KELMIRO::legacy::testing::smallSvbrdf().bytes());
        ImporterLogCapture log;
        const auto sources = BTFImporter().import(input, nullptr);
        // An empty wide name marks an entry of the table whose bytes are not valid UTF-8.
        // ElementsAre allows exactly this one line in the log.
        if (name.wide.empty()) {
            EXPECT_TRUE(sources.empty());
            EXPECT_THAT(log.lines(),
                        ElementsAre("error|Cannot import File name is not valid UTF-8: \"" + folder.path().string()
                                    + "/" + vk::testing::nameNotUtf8Shown + ".btf\""));
            continue;
        }
        ASSERT_EQ(sources.size(), 1u) << log.text();
        EXPECT_EQ(sources[0]->name(), name.wide);
        EXPECT_NE(sources[0]->createImporter(), nullptr) << log.text();
        // A successful open logs nothing, so the empty text also rules out a warning about the
        // name.
        EXPECT_EQ(log.text(), "");
    }
}

} // namespace btf_importer_test
