/*
 * Checks the importer against real temporary folders: which files a scan picks, how keyword values
 * are parsed, what is logged and which numbers end up in the SVBRDF. writeText and writeTiff fill
 * the folders, and InspectedImporter opens the SVBRDF so that valueOf can sample it. A log capture
 * is created before the call whose records a test looks at. Cases that could block or use too much
 * memory run in a child process and hand their findings back as text.
 */
#include "import/TTAImporter.h"

#include "import/testing/ImporterLogCapture.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/NonFiles.h"

#include "utils/FreeImageWriting.h"
#include "utils/Progress.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/AddressSpaceCap.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/WithoutWorkingFolder.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <boost/algorithm/string/join.hpp>
#include <boost/filesystem.hpp>
#include <fstream>
#include <stdexcept>

namespace tta_importer_test {

using namespace KELMIRO::import;
using KELMIRO::import::testing::ImporterLogCapture;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Binary mode keeps "\r\n" as written on every platform. The stream is a temporary that closes at
// the end of the statement, so the file is complete when the importer opens it.
void writeText(const boost::filesystem::path& path, const std::string& text)
{
    std::ofstream(path.string(), std::ios::binary) << text;
}

// Writes a 2 x 2 image with the same value in every channel of every pixel, so a test may sample
// it anywhere. A failed ASSERT leaves only this helper; the calling test goes on with the failure
// recorded.
void writeTiff(const boost::filesystem::path& path, int channels, float value)
{
    const std::vector<float> values(2 * 2 * static_cast<std::size_t>(channels), value);
    ASSERT_TRUE(KELMIRO::utils::writeFreeImage(vk::widePath(path), values.data(), 2, 2, 1,
                                               static_cast<std::uint64_t>(channels), false, false, nullptr, true))
        << path;
}

// Reaches the SVBRDF the importer fills.
class InspectedImporter : public TTAMaterialImporter
{
public:
    using TTAMaterialImporter::svbrdf;

    // Samples the parameter at the corner (0, 0). A result of -1 means that there is no such
    // parameter or that it could not be read; the values expected from real parameters in these
    // tests are positive, so the two cannot be confused.
    float valueOf(int semantic)
    {
        const auto& resource = svbrdf.parameterResource(semantic);
        float value = -1.0f;
        if (!resource || !resource->getValuesAt(&value, 1, 0.0f, 0.0f, ymf::TextureOrigin::TOP_LEFT, 0, false, false))
            return -1.0f;
        return value;
    }
};

TEST(TTA_CSV, TakesDirectoriesOnly)
{
    vk::testing::TemporaryFolder folder;
    TTA_CSV importer;
    EXPECT_EQ(importer.name(), L"TTA_CSV");
    EXPECT_TRUE(importer.takesDirectory());
    EXPECT_EQ(importer.fileExtension(), L"");

    std::uint64_t count = 0;
    auto sources = importer.import(folder.path(), &count);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sources[0]->name(), L"TTA");

    // The name would qualify as a keyword file inside a folder, but as the import path itself it
    // is refused for not being a directory.
    writeText(folder.path() / "x.csv", "");
    ImporterLogCapture log;
    // Any value other than 0 and 1 would do: it shows that a refused import neither clears nor
    // sets the count.
    count = 5;
    EXPECT_TRUE(importer.import(folder.path() / "x.csv", &count).empty());
    EXPECT_EQ(count, 5u);
    EXPECT_THAT(log.lines(), Contains("error|Path \"" + (folder.path() / "x.csv").string()
                                      + "\" is not a valid directory"));
}

TEST(TTAFileSet, TakesTheFirstListedCsvFileAndTexturesByName)
{
    vk::testing::TemporaryFolder folder;
    writeText(folder.path() / "a.csv", "");
    writeText(folder.path() / "b.csv", "");
    writeText(folder.path() / "PaintTexture.TIF", "");
    // The texture pattern ignores letter case but must match to the end of the name, so
    // "PaintTexture.TIF" is taken and this file is not.
    writeText(folder.path() / "Texture.tiff", "");
    // A folder with a fitting name must not become the keyword file, even if it is listed first.
    boost::filesystem::create_directory(folder.path() / "sub.csv");
    // The listing order of a folder is up to the file system, so the expected file is found by
    // listing the folder here in the same way instead of assuming that "a.csv" comes first.
    std::string firstListed;
    for (const auto& entry : boost::filesystem::directory_iterator(folder.path())) {
        if (entry.path().extension() == ".csv" && !boost::filesystem::is_directory(entry.path())) {
            firstListed = entry.path().string();
            break;
        }
    }
    base::logging::Logger logger(boost::log::keywords::channel = base::logging::EChannel(L""));
    TTAFileSet files;
    ASSERT_TRUE(files.scan(vk::widePath(folder.path()), logger));
    EXPECT_EQ(vk::utf8BoostPath(files.keywordFile).string(), firstListed);
    ASSERT_EQ(files.textures.size(), 1u);
    EXPECT_EQ(vk::utf8BoostPath(files.textures[0]).filename(), "PaintTexture.TIF");

    // The same set is scanned a second time on purpose: the keyword file of the first folder has
    // to be replaced, not kept. The name also shows that no dot is needed before "csv".
    vk::testing::TemporaryFolder other;
    writeText(other.path() / "notes_csv", "");
    ASSERT_TRUE(files.scan(vk::widePath(other.path()), logger));
    EXPECT_EQ(vk::utf8BoostPath(files.keywordFile).filename(), "notes_csv");
}

// An absolute path must not depend on the current folder, so the scan has to work even when the
// process has none.
TEST(TTAFileSet, ScansAnAbsoluteFolderWithoutAWorkingFolder)
{
    vk::testing::TemporaryFolder folder;
    writeText(folder.path() / "keywords.csv", "");
    const auto outcome = vk::testing::runWithoutWorkingFolder([&] {
        base::logging::Logger logger(boost::log::keywords::channel = base::logging::EChannel(L""));
        TTAFileSet files;
        const bool scanned = files.scan(vk::widePath(folder.path()), logger);
        // The findings are returned as one string and compared outside, so a refused scan or a
        // wrong path shows up in the report.
        return std::string(scanned ? "scanned " : "refused ") + vk::utf8BoostPath(files.keywordFile).string();
    });
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_EQ(outcome.report, "scanned " + (folder.path() / "keywords.csv").string());
}

TEST(TTAMaterialSource, AnEmptyDirectoryGivesNoImporter)
{
    vk::testing::TemporaryFolder folder;
    TTAMaterialSource source(vk::widePath(folder.path()));
    // Created before createImporter, since the message is logged by the scan that runs inside that
    // call.
    ImporterLogCapture log;
    EXPECT_EQ(source.createImporter(), nullptr);
    EXPECT_THAT(log.lines(),
                Contains("error|No CSV file found in directory \"" + folder.path().string() + "\""));
}

// The scan takes the keyword file by name; a FIFO put there before it is
// opened would hold the load for ever. The load runs in a child that is
// killed where it waits.
TEST(TTAMaterialData, AKeywordFileThatIsAFifoFailsAtOnceSayingSo)
{
    vk::testing::TemporaryFolder folder;
    const boost::filesystem::path keywords = folder.path() / "material.csv";
    vk::testing::makeFifo(keywords.string());
    // Filled by hand instead of by a scan, so that load is tested alone. It needs only the keyword
    // file's path here, as the empty texture list gives it nothing else to read.
    TTAFileSet files;
    files.directory = vk::widePath(folder.path());
    files.keywordFile = vk::widePath(keywords);
    const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
        base::logging::Logger logger(boost::log::keywords::channel = base::logging::EChannel(L""));
        ImporterLogCapture log;
        TTAMaterialData data;
        // The log is returned only when load fails. If the FIFO were accepted, the report would
        // say "loaded" and the message check below would fail.
        return data.load(files, logger) ? std::string("loaded") : log.text();
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_THAT(outcome.report, HasSubstr("error|Cannot read the keyword file: \"" + keywords.string() + "\" is a FIFO"));
}

TEST(TTAMaterialData, KeywordFiles)
{
    // One keyword file and what load should make of it; the text is the whole content of the file.
    struct Case
    {
        const char* why;
        std::string text;
        bool loads;
        const char* message; // a log line expected, or ""
    };
    // The rows for failures sit close to the limits. "400 10 3 0.1 0.2" has five parts where a
    // count of 3 needs six, and a count of 2147483647 plus 3 would turn negative in 32 bits and
    // slip past that check. The doubled space makes four parts of a colour that must have exactly
    // three. Unknown keywords and lines without brackets are passed over without a warning.
    const Case cases[] = {
        {"name, type and comment", "[Name],Red paint\r\n[material];ggxlambert\n # comment\n", true, ""},
        {"keyword without value", "[Roughness]\n", true, "warning|Keyword [Roughness] not handled yet"},
        {"unknown keyword", "[Gloss],0.5\nno keyword,1\n", true, ""},
        {"another material type", "[Material], Phong \n", false, "error|Unsupport material type: Phong"},
        {"spectrum short of its count", "[DiffuseColorSpec],400 10 3 0.1 0.2\n", false,
         "error|Failed to load [DiffuseColorSpec]"},
        {"spectrum count of zero", "[SpecularColorSpec],400 10 0 0.1\n", false,
         "error|Failed to load [SpecularColorSpec]"},
        {"spectrum count at INT_MAX", "[DiffuseColorSpec],400 10 2147483647 0.1\n", false,
         "error|Failed to load [DiffuseColorSpec]"},
        {"doubled space in a colour", "[DiffuseColorLRGB],0.5  0.5 0.5\n", false,
         "error|Failed to load [DiffuseColorLRGB]"},
        {"two numbers for a colour", "[SpecularColorLRGB],0.5 0.5\n", false,
         "error|Failed to load [SpecularColorLRGB]"},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, so the scan can find only the keyword file written for
        // it.
        vk::testing::TemporaryFolder folder;
        writeText(folder.path() / "material.csv", c.text);
        base::logging::Logger logger(boost::log::keywords::channel = base::logging::EChannel(L""));
        TTAFileSet files;
        ASSERT_TRUE(files.scan(vk::widePath(folder.path()), logger));
        ImporterLogCapture log;
        TTAMaterialData data;
        EXPECT_EQ(data.load(files, logger), c.loads) << c.why;
        // An empty message stands for a quiet load: no warning may appear at all, rather than one
        // particular line.
        if (*c.message != '\0')
            EXPECT_THAT(log.lines(), Contains(c.message)) << c.why;
        else
            EXPECT_THAT(log.text(), Not(HasSubstr("warning|"))) << c.why;
    }
}

TEST(TTAMaterialData, ValuesRead)
{
    vk::testing::TemporaryFolder folder;
    // Covers the tolerant side of the parser: a part beyond the spectrum's count, a keyword given
    // twice, a plus sign, a letter after the digits and a blank before the number are all
    // accepted.
    writeText(folder.path() / "material.csv",
              "[Name],Red paint\n[DiffuseColorSpec],400 10 3 0.1 0.2 0.3 extra\n[DiffuseColorLRGB],0.5 0.25 1\n"
              "[Roughness],0.3\n[Roughness],+0.4x\n[Reflectivity], 0.7\n");
    base::logging::Logger logger(boost::log::keywords::channel = base::logging::EChannel(L""));
    TTAFileSet files;
    ASSERT_TRUE(files.scan(vk::widePath(folder.path()), logger));
    TTAMaterialData data;
    ASSERT_TRUE(data.load(files, logger));
    EXPECT_EQ(data.name, L"Red paint");
    ASSERT_EQ(data.diffuseSpectrum.size(), 3);
    // The third wavelength is 400 + 2 * 10 = 420, worked out from the first value and the step
    // rather than read from the file.
    EXPECT_EQ(data.diffuseSpectrum.getWavelengths()[2], 420.0f);
    EXPECT_EQ(data.diffuseSpectrum.getValues()[1], 0.2f);
    EXPECT_EQ(data.diffuseRGB, (std::array<float, 3>{0.5f, 0.25f, 1.0f}));
    EXPECT_EQ(data.roughness, 0.4f) << "the later value, digits at the start";
    EXPECT_EQ(data.reflectivity, 0.7f);
}

TEST(TTAMaterialSource, UnreadableNumbersThrowOutOfCreateImporter)
{
    // One case for each number type, as floats and integers are read by separate helpers. The scan
    // succeeds in both, so the exception comes from load and has to pass through prepare and
    // createImporter unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"[Roughness],abc\n", "failed to interpret \"abc\" as a number of type float"},
        {"[DiffuseColorSpec],x400 10 1 0.5\n", "failed to interpret \"x400\" as a number of type int"},
    };
    for (const auto& [text, message] : cases) {
        vk::testing::TemporaryFolder folder;
        writeText(folder.path() / "material.csv", text);
        TTAMaterialSource source(vk::widePath(folder.path()));
        try {
            source.createImporter();
            // Reached only when nothing was thrown; without it a number that was silently accepted
            // would let the test pass. An exception of another type is not caught here and fails
            // the test by itself.
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(TTAMaterialImporter, RoughnessTextureWithSizeAndRange)
{
    vk::testing::TemporaryFolder folder;
    writeText(folder.path() / "material.csv", "[Name],Paint\n[RoughnessMin],0.1\n[RoughnessMax],0.5\n");
    // The size is taken from the part of the name that ends in "mm_", and the role from
    // "Roughness" after it. The single channel is used directly as the texture value.
    writeTiff(folder.path() / "Paint_12.5x10.0mm_RoughnessTexture.tif", 1, 0.5f);
    // The next four images each take a different way out: bump is recognised but not stored,
    // "Height" matches no role, and the grey normal and diffuse images are loaded but dropped
    // later for having one channel.
    writeTiff(folder.path() / "BumpTexture.tif", 1, 0.5f);
    writeTiff(folder.path() / "HeightTexture.tif", 1, 0.5f);
    writeTiff(folder.path() / "GreyNormalTexture.tif", 1, 0.5f);
    writeTiff(folder.path() / "GreyDiffuseColorTexture.tif", 1, 0.5f);

    InspectedImporter importer;
    ImporterLogCapture log;
    // None of the unusable textures makes prepare fail; they only leave warnings.
    ASSERT_TRUE(importer.prepare(vk::widePath(folder.path())));
    EXPECT_EQ(importer.materialName(), "Paint");
    EXPECT_EQ(importer.data().roughnessTexture.physicalSize, (std::array<double, 2>{12.5, 10.0}));
    EXPECT_THAT(log.lines(), Contains("warning|Texture \"BumpTexture\" not handled yet"));
    EXPECT_THAT(log.lines(), Contains("warning|Texture \"HeightTexture\" unknown"));

    ymf::node_testing::TemporaryYmfFile file;
    // collectResources takes a material node, so one is created in a temporary file; the checks
    // below look at the importer's SVBRDF and not at this node.
    auto* material = file.file().getMaterials(true)->create("Paint", true);
    ASSERT_TRUE(importer.collectResources(*material, nullptr));
    // The range 0.1 to 0.5 at a texture value of 0.5 gives 0.3, and the map holds its square,
    // 0.09. Were the uniform roughness used instead, its default of 0 would be read here.
    EXPECT_NEAR(importer.valueOf(5), 0.09f, 1e-6f);
    // The keyword file gives no reflectivity, so the default of 1 is written.
    EXPECT_EQ(importer.valueOf(6), 1.0f);
    EXPECT_THAT(log.lines(), Contains("warning|Normal texture doesn't have three channels - skipped"));
    EXPECT_EQ(importer.valueOf(1), -1.0f) << "no normal map";
    EXPECT_THAT(log.lines(), Contains("warning|Diffuse texture doesn't have three channels - skipped"));
    EXPECT_FALSE(importer.svbrdf.parameterResource(0)) << "no diffuse map";
}

TEST(TTAMaterialImporter, UnreadableTexturesAreReportedAndSkipped)
{
    vk::testing::TemporaryFolder folder;
    writeText(folder.path() / "material.csv", "[Name],Paint\n");
    // The literal becomes a std::string through a char pointer and so ends at its NUL: only the
    // three bytes "II*" are written, too few for a TIFF header.
    writeText(folder.path() / "Paint_DiffuseColorTexture.tif", "II*\0 not really a tiff");
    writeTiff(folder.path() / "Paint_NormalTexture.tif", 3, 0.75f);

    InspectedImporter importer;
    ImporterLogCapture log;
    // A broken texture is an error in the log but not a failed import, so prepare still returns
    // true.
    ASSERT_TRUE(importer.prepare(vk::widePath(folder.path())));
    const std::string quoted = "\"" + (folder.path() / "Paint_DiffuseColorTexture.tif").string() + "\"";
    EXPECT_THAT(log.lines(), Contains("error|The texture file " + quoted + " is refused: its TIFF header is cut off "
                                      "or contradicts itself"));
    EXPECT_THAT(log.lines(), Contains("error|Failed to load texture file " + quoted));
    // The diffuse slot stays empty, while the normal texture next to it is still loaded: the loop
    // goes on to the next file after a failure.
    EXPECT_EQ(importer.data().diffuse.image.width(), 0u);
    EXPECT_EQ(importer.data().normal.image.width(), 2u);
}

TEST(TTAMaterialImporter, ATextureBeyondTheLimitIsRefusedNamingFileAndLimit)
{
    vk::testing::TemporaryFolder folder;
    writeText(folder.path() / "material.csv", "[Name],Paint\n");
    // A one-colour run-length bitmap of 40000 x 40000 pixels, as long as the
    // runs painting them (sparse: the rest of its data is ends of line).
    std::string bmp("BM\x38\x04\0\0\0\0\0\0\x36\x04\0\0\x28\0\0\0\x40\x9c\0\0\x40\x9c\0\0\x01\0\x08\0\x01\0\0\0", 34);
    bmp.resize(1078, '\0');
    // The explicit length keeps the leading NUL, which a string built from the bare literal would
    // lose together with everything after it.
    bmp += std::string("\0\x01", 2);
    writeText(folder.path() / "Paint_DiffuseColorTexture.tif", bmp);
    // Adding 254 before dividing by 255 rounds up: 1600000000 pixels need 6274510 runs. At two
    // bytes each, plus the 1078 bytes in front, the file is 12550098 bytes long, and enlarging it
    // writes none of them one by one.
    boost::filesystem::resize_file(folder.path() / "Paint_DiffuseColorTexture.tif",
                                 1078 + 2 * ((40000ull * 40000 + 254) / 255));
    writeTiff(folder.path() / "Paint_NormalTexture.tif", 3, 0.75f);

    // Under a cap, so that a read of the declared 1.6 gigapixels fails fast.
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        // If the cap cannot be set, the child reports that and stops, which fails the checks below
        // instead of risking a huge allocation. The number is widened before the shift, which
        // gives 268435456.
        if (!vk::testing::capAddressSpaceGrowth(std::uint64_t{256} << 20))
            return std::string("no limit");
        InspectedImporter importer;
        ImporterLogCapture log;
        const bool prepared = importer.prepare(vk::widePath(folder.path()));
        // Nothing the child holds in memory reaches the parent, so the log, the result of prepare
        // and both widths are packed into the returned text.
        return boost::algorithm::join(log.lines(), "\n") + "\nprepared " + std::to_string(prepared) + ", diffuse "
               + std::to_string(importer.data().diffuse.image.width()) + ", normal "
               + std::to_string(importer.data().normal.image.width());
    });
    const std::string quoted = "\"" + (folder.path() / "Paint_DiffuseColorTexture.tif").string() + "\"";
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    // The expected text spans two log lines joined by a line feed, so the general failure message
    // has to follow the reason directly, with no other record between them.
    EXPECT_THAT(outcome.report, HasSubstr("error|The texture file " + quoted + " is refused: it declares 40000 x "
                                          "40000 pixels, more than the limit of 268435456 pixels "
                                          "(KELMIRO_MAX_IMAGE_PIXELS)\nerror|Failed to load texture file " + quoted
                                          + "\n"));
    // The whole file set still counts as prepared: the oversized texture leaves its slot at width
    // 0, and the normal texture after or before it is read at its width of 2.
    EXPECT_THAT(outcome.report, ::testing::EndsWith("\nprepared 1, diffuse 0, normal 2"));
}

TEST(TTAMaterialImporter, ImportsUniformRoughnessUnsquaredAndTheTextures)
{
    vk::testing::TemporaryFolder folder;
    writeText(folder.path() / "material.csv", "[Name],Paint\n[Roughness],0.3\n[Reflectivity],0.8\n");
    writeTiff(folder.path() / "Paint_DiffuseColorTexture.tif", 3, 0.5f);
    writeTiff(folder.path() / "Paint_NormalTexture.tif", 3, 0.75f);

    // The first half takes the public way from source to importer to file, which shows that the
    // parts work together and that the material is stored under the name from the keyword file.
    TTAMaterialSource source(vk::widePath(folder.path()));
    auto importer = source.createImporter();
    ASSERT_NE(importer, nullptr);
    ymf::node_testing::TemporaryYmfFile file;
    ImporterLogCapture log;
    ASSERT_TRUE(importer->importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress())) << log.text();
    EXPECT_NE(file.file().getMaterial("Paint"), nullptr);

    // createImporter hands out the base type, which gives no access to the SVBRDF, so the same
    // folder is prepared once more with the inspecting class.
    InspectedImporter inspected;
    ASSERT_TRUE(inspected.prepare(vk::widePath(folder.path())));
    ASSERT_TRUE(inspected.collectResources(*file.file().getMaterial("Paint"), nullptr));
    // There is no roughness texture here, so the value is the uniform one and must stay 0.3; a map
    // would hold 0.09.
    EXPECT_NEAR(inspected.valueOf(5), 0.3f, 1e-7f);
    EXPECT_NEAR(inspected.valueOf(6), 0.8f, 1e-7f);
    // The stored 0.75 becomes 2 * 0.75 - 1 = 0.5 in each channel, and dividing by the length of
    // that vector leaves 1 / sqrt(3), about 0.577.
    EXPECT_NEAR(inspected.valueOf(1), 1.0f / std::sqrt(3.0f), 1e-5f) << "normalised 2v - 1";
}

// The folder, the keyword file and the textures named from the table, under
// any locale; a name that is not UTF-8 is reported and the rest imported.
TEST(KeywordCsvFolderInAnyLocale, NamesFromTheDiskAreImportedAndLogged)
{
    using vk::testing::namesOnDisk;
    for (const auto& name : namesOnDisk) {
        SCOPED_TRACE(name.label);
        vk::testing::TemporaryFolder root;
        // An empty wide form in the table marks a name whose bytes are not valid UTF-8.
        const bool utf8 = !name.wide.empty();
        // For such a name only the texture carries the bad bytes. With them in the folder's name
        // the import would give no source, and a keyword file named like that would be skipped by
        // the scan, so neither case would show that the rest is still imported.
        const boost::filesystem::path folder = utf8 ? root.path() / name.bytes : root.path() / "paint";
        boost::filesystem::create_directory(folder);
        const std::string keywordFile = utf8 ? name.bytes + ".csv" : "material.csv";
        writeText(folder / keywordFile, "[Name],Paint\n[Roughness],0.3\n");
        // The writer takes wide names; a name that is not UTF-8 comes by a
        // rename.
        writeTiff(folder / "written.tif", 3, 0.5f);
        boost::filesystem::rename(folder / "written.tif", folder / (name.bytes + "_DiffuseColorTexture.tif"));
        // A second texture with a plain name is present in every round, so the last check can tell
        // that the scan goes on after a skipped file.
        writeTiff(folder / "Paint_NormalTexture.tif", 3, 0.75f);

        // Starts before the import, so that it holds the records of the scan as well as those of
        // the later write.
        const KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
        std::uint64_t count = 0;
        const auto sources = TTA_CSV().import(folder, &count);
        ASSERT_EQ(sources.size(), 1u) << log.text();
        EXPECT_EQ(count, 1u);
        const auto importer = sources[0]->createImporter();
        ASSERT_NE(importer, nullptr) << log.text();
        ymf::node_testing::TemporaryYmfFile file;
        ASSERT_TRUE(importer->importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress())) << log.text();
        EXPECT_NE(file.file().getMaterial("Paint"), nullptr);
        EXPECT_THAT(log.text(), HasSubstr("CSV found: \"" + keywordFile + "\""));
        if (utf8) {
            EXPECT_THAT(log.text(), HasSubstr("Texture found: \"" + name.bytes + "_DiffuseColorTexture.tif\""));
            // The log shows only that the scan saw the texture. Loading the folder again and
            // checking the width proves that the file could also be opened under that name.
            InspectedImporter inspected;
            ASSERT_TRUE(inspected.prepare(vk::widePath(folder)));
            EXPECT_EQ(inspected.data().diffuse.image.width(), 2u);
        } else {
            // The file is reported with its full path, in which the bytes that are not UTF-8
            // appear in the replacement form the table gives.
            EXPECT_THAT(log.text(),
                        HasSubstr("File skipped: File name is not valid UTF-8: \"" + folder.string() + "/"
                                  + vk::testing::nameNotUtf8Shown + "_DiffuseColorTexture.tif\""));
        }
        EXPECT_THAT(log.text(), HasSubstr("Texture found: \"Paint_NormalTexture.tif\""));
    }
}

} // namespace tta_importer_test
