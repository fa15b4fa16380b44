/*
 * Each test writes small image or colour files into a temporary folder, lists them in the
 * importer's file set, runs collectResources against the material node "M" and then checks two
 * results: the captured log lines and the map values left in the svbrdf. The fixture supplies the
 * folder, the node, an importer with replaceable metadata and the log capture. Where the file set
 * is named "M" as the node is, the import finds its files; the last test covers other names. Tests
 * that limit memory run the import in a child process and compare only its exit status and the
 * text it hands back.
 */
#include "import/VeduMaterialImporter.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/AddressSpaceCap.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/MemoryCgroup.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "import/MetaDataImportCallback.h"
#include "import/testing/ImporterLogCapture.h"
#include "metadata/YmfDocNode.h"
#include "measurement/CxFAdaptors.h"
#include "utils/FreeImageWriting.h"
#include "utils/testing/TiffBytes.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "ymf/colorspec/ColorSpaceNonlinear.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/filesystem/fstream.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vedu_texture_maps_test {

using KELMIRO::import::MetaDataImportCallback;
using KELMIRO::import::VeduMaterialImporter;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Image = KELMIRO::utils::Texture<float>;

// Opens up the base importer's file sets and svbrdf to the tests and replaces its metadata source,
// so that a test can set single values from a lambda instead of supplying a metadata file.
class TestImporter : public VeduMaterialImporter
{
public:
    using Fill = std::function<void(MetaDataImportCallback&)>;

    TestImporter() : VeduMaterialImporter(L"M", nullptr) {}

    using VeduMaterialImporter::childMaterials;
    using VeduMaterialImporter::materialFiles;
    using VeduMaterialImporter::svbrdf;

    // May stay empty; fillMetaData then adds nothing and still reports success, so a test that
    // sets no fill runs with the importer's defaults.
    Fill fill;

    std::wstring metaDataDefinitionsFileName() const override { return L"VeduMetaDataDefinitions.xml"; }
    bool fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback) override
    {
        // The replaced method records the name of the entry it is given, so this override has to
        // do so as well as call fill.
        metaDataNodeName = root.name;
        if (fill)
            fill(callback);
        return true;
    }

    // The values of the map stored under the svbrdf's entry name.
    std::vector<float> values(const std::string& entry) const
    {
        const auto found = svbrdf.textures.find(entry);
        // A missing entry, a null texture and a texture without levels all give an empty vector.
        // Tests can therefore check with empty() that a map was not made, without knowing which of
        // the three it was.
        if (found == svbrdf.textures.end() || !found->second || found->second->empty())
            return {};
        // Only the first level is read, so the sizes the tests expect are width x height x
        // channels of that level, whatever further levels exist.
        const Image& level = found->second->front();
        return {level.data(), level.data() + level.elementCount()};
    }
};

class VeduTextureMaps : public ::testing::Test
{
protected:
    // The name has to equal that of the node in ymf, because collectResources picks the file set
    // by the node's name and throws when none matches.
    VeduTextureMaps() { importer.materialFiles.name = "M"; }

    // A float TIFF; no resolution stored unless given.
    std::wstring writeTiff(const std::string& name, std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                           const std::vector<float>& values, const unsigned* dotsPerMetre = nullptr)
    {
        Image image(vk::Image<float>(width, height, 1, channels));
        // The given values repeat until the image is full, and an empty list gives zeros. With {0,
        // 1, 0.5} in a 4 x 4 single-channel image, element 3 is 0 again and element 4 is 1; with
        // three channels a list of three values colours every pixel alike.
        for (std::uint64_t i = 0; i < image.elementCount(); ++i)
            image.data()[i] = values.empty() ? 0.0f : values[i % values.size()];
        const std::wstring path = vk::widePath(folder.path() / name);
        // A resolution of zero stands for none stored, which leaves the importer to assume one.
        const unsigned none[2] = {0, 0};
        // Throws because gtest's ASSERT macros can only be used in functions that return void, and
        // this one returns the path.
        if (!KELMIRO::utils::saveTexture(path, image, false, false, dotsPerMetre ? dotsPerMetre : none, true))
            throw std::runtime_error("test image not written");
        return path;
    }

    // A failed ASSERT leaves only this helper, not the test that called it, so the checks after a
    // call still run and may fail as a consequence.
    void collect(const std::vector<std::wstring>& textures)
    {
        importer.materialFiles.textureFiles = textures;
        ASSERT_TRUE(importer.collectResources(ymf.materialNode(), nullptr));
    }

    // Declared first and so destroyed last: the files outlive the importer that was given their
    // paths.
    vk::testing::TemporaryFolder folder;
    ymf::node_testing::SmallMaterial ymf; // material "M"
    TestImporter importer;
    KELMIRO::import::testing::ImporterLogCapture log;
};

TEST_F(VeduTextureMaps, MaximumHeightAndPhysicalSizeComeFromTheFileAndItsName)
{
    struct Case
    {
        const char* name;
        float maximum;
        const char* line;
    };
    // At 150 dpi there are 5905.5 dots per metre; with the whole number 5905, 1000 pixels measure
    // 1000 / 5905 m = 169.348 mm and one pixel 0.169 mm. The height in the name is in micrometres,
    // so 250um becomes 0.25 mm. A name that cannot be parsed and one without a height both end at
    // 0.5 mm, but the first is logged as an error and the second as a warning.
    const Case cases[] = {
        {"wood_250um_height.tif", 0.25f, "info|Loaded map wood_250um_height successfully (169.348 x 0.169 mm)"},
        {"wood_250_um_h.tif", 0.25f, "info|Loaded map wood_250_um_h successfully (169.348 x 0.169 mm)"},
        {"wood_2x50um_h.tif", 0.5f, "error|Problem with filename parsing: wood_2x50um_h"},
        {"wood_h.tif", 0.5f,
         "warning|Measured maximum depth could not be inferred from filename wood_h assume default value of 0.5 mm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new importer for each case keeps the height map of one from answering for the next.
        // The log is shared, which does no harm as each expected line contains the stem of its own
        // file.
        TestImporter fresh;
        fresh.materialFiles.name = "M";
        // Three channels: only the first is the height.
        fresh.materialFiles.textureFiles = {writeTiff(c.name, 1000, 1, 3, {0.0f, 7.0f, 7.0f, 2.0f, 7.0f, 7.0f})};
        ASSERT_TRUE(fresh.collectResources(ymf.materialNode(), nullptr));
        EXPECT_THAT(log.lines(), Contains(c.line));
        const std::vector<float> height = fresh.values("height");
        ASSERT_EQ(height.size(), 1000u);
        // The first channel holds 0 in pixel 0 and 2 in pixel 1, so 2 is the largest height and
        // must land on the maximum. Had the 7s of the other channels counted, pixel 1 would come
        // out at 2/7 of it, about 0.071 instead of 0.25.
        EXPECT_FLOAT_EQ(height[0], 0.0f);
        EXPECT_FLOAT_EQ(height[1], c.maximum);
    }
}

TEST_F(VeduTextureMaps, AStoredResolutionGivesTheSize)
{
    // 10000 dots per metre times 0.0254 is exactly 254 dpi, so 1000 x 100 pixels give 100 x 10 mm
    // with no rounding in the log line.
    const unsigned dotsPerMetre[2] = {10000, 10000}; // 254 dpi, exact in the file
    collect({writeTiff("a_h.tif", 1000, 100, 1, {1.0f}, dotsPerMetre)});
    EXPECT_THAT(log.lines(), Contains(HasSubstr("Loaded map a_h successfully (100 x 10 mm)")));
}

TEST_F(VeduTextureMaps, FilesThatStateNoResolutionCountAs150Dpi)
{
    // FreeImage reports 300 dpi for a TIFF without resolution tags and 72 dpi
    // for a PNG without a pHYs chunk or a PGM, which has no place for one.
    const std::wstring tiff = vk::widePath(folder.path() / "tiff_h.tif");
    // These bytes are built by hand instead of with saveTexture, to have a TIFF that lacks the
    // resolution tags altogether.
    boost::filesystem::ofstream(vk::utf8BoostPath(tiff), std::ios::binary)
        << KELMIRO::utils::testing::greyTiff(1000, 1, 200);
    Image image(vk::Image<float>(1000, 1, 1, 1));
    image.fill(0.5f);
    const unsigned none[2] = {0, 0};
    const std::wstring png = vk::widePath(folder.path() / "png_h.png");
    const std::wstring pgm = vk::widePath(folder.path() / "pgm_h.pgm");
    ASSERT_TRUE(KELMIRO::utils::saveTexture(png, image, false, false, none, false));
    ASSERT_TRUE(KELMIRO::utils::saveTexture(pgm, image, true, false, none, false));

    for (const std::wstring& path : {tiff, png, pgm}) {
        const std::string stem = vk::utf8BoostPath(path).stem().string();
        SCOPED_TRACE(stem);
        TestImporter fresh;
        fresh.materialFiles.name = "M";
        fresh.materialFiles.textureFiles = {path};
        ASSERT_TRUE(fresh.collectResources(ymf.materialNode(), nullptr));
        // Taking FreeImage's figures at face value would give 84.7 mm at 300 dpi and 352.8 mm at
        // 72 dpi for the 1000 pixels. The same 169.348 mm for all three formats shows that the
        // reported defaults are not used.
        EXPECT_THAT(log.lines(), Contains("info|Loaded map " + stem + " successfully (169.348 x 0.169 mm)"));
    }
}

TEST_F(VeduTextureMaps, NormalValuesAreMappedToMinusOneToOne)
{
    collect({writeTiff("a_n.tif", 1, 1, 3, {0.0f, 0.5f, 1.0f})});
    // The mapping is 2v - 1. The three inputs and their results are exact in float, so the vectors
    // can be compared without a tolerance.
    EXPECT_EQ(importer.values("normal"), (std::vector<float>{-1.0f, 0.0f, 1.0f}));
}

TEST_F(VeduTextureMaps, DiffuseTexturesAreDecodedFromNonlinearSRGB)
{
    // Two pixels of three channels, both holding 0, 0.5 and 1, which makes the six values checked
    // below.
    collect({writeTiff("a_d.tif", 2, 1, 3, {0.0f, 0.5f, 1.0f})});
    const std::vector<float> diffuse = importer.values("diffuse");
    ASSERT_EQ(diffuse.size(), 6u);
    EXPECT_NEAR(diffuse[0], 0.0f, 1e-6f);
    // The sRGB curve gives ((0.5 + 0.055) / 1.055)^2.4, about 0.214. A value left undecoded would
    // still be 0.5, far outside the tolerance.
    EXPECT_NEAR(diffuse[1], 0.214f, 0.002f); // sRGB 0.5
    EXPECT_NEAR(diffuse[2], 1.0f, 1e-5f);
    // A lobe map is made even though no roughness texture and no metadata were given.
    EXPECT_FALSE(importer.values("lobe").empty());
}

TEST_F(VeduTextureMaps, AHeightImageAloneGetsNormalsTheDefaultDiffuseAndAGreySpecular)
{
    // A roughness below one is what makes the importer derive a specular map;
    // WithoutRoughnessBelowOneNoSpecularIsMade covers the opposite case.
    importer.fill = [](MetaDataImportCallback& c) { c.setFloat(L"Roughness", 0.3); };
    // The metadata has to be read before the resources are collected, since the lobe and the
    // specular depend on the roughness it delivers.
    ASSERT_TRUE(importer.importMetaData(ymf.materialNode()));
    collect({writeTiff("a_h.tif", 4, 4, 1, {0.0f, 1.0f, 0.5f})});

    EXPECT_FALSE(importer.values("height").empty());
    EXPECT_FALSE(importer.values("normal").empty());

    const std::vector<float> diffuse = importer.values("diffuse");
    // The default diffuse is a single RGB pixel, not an image of the height map's 4 x 4 size.
    ASSERT_EQ(diffuse.size(), 3u);
    std::vector<float> orange{242.0f / 255.0f, 139.0f / 255.0f, 32.0f / 255.0f};
    const ymf::resource::ColorSpaceNonlinear_sRGB encoding(false, 0, ymf::resource::colorSpaceSRGB_D65().whitePoint);
    // Converts the expected colour in place, input and output being the same three floats. From
    // here on orange holds linear values, and the grey below is computed from those and not from
    // the 8-bit ones.
    ymf::resource::transformFromColorSpaceNonlinear(encoding, {orange.data(), 3, orange.data() + 3},
                                                    {orange.data(), 3}, ymf::resource::colorSpecSRGB_E(),
                                                    KELMIRO::utils::rec709Chromaticities(), 0);
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(diffuse[c], orange[c]);
    // A check independent of the conversion: for an orange, blue has to stay below green, which
    // would fail if the channels were swapped.
    EXPECT_LT(diffuse[2], diffuse[1]);

    // The specular is what the diffuse leaves over: one minus the mean of its three linear
    // channels, the same value in each channel.
    const float grey = 1.0f - (orange[0] + orange[1] + orange[2]) / 3.0f;
    const std::vector<float> specular = importer.values("specular");
    ASSERT_EQ(specular.size(), 3u);
    for (float value : specular)
        EXPECT_NEAR(value, grey, 1e-6f);
    EXPECT_EQ(importer.values("lobe"), std::vector<float>{0.3f});
}

TEST_F(VeduTextureMaps, AFailedCxFColorFitFallsBackToTheWardModelAndKeepsTheSpectra)
{
    // Spectra beyond the visible range are stored, but the fit cannot turn
    // them into "sRGB,E" and leaves a half-made model behind.
    const auto instrument = std::make_shared<vk::measurement::MultiAngleDeviceDescription>(L"Maker", L"Model X", L"42");
    vk::measurement::Measurement measurement(vk::measurement::Measurement::InstrumentPointer(instrument), L"M");
    const auto geometry = vk::measurement::BidirectionalSpotGeometry::fromThetaAspecularCoordinates(
        {45.0, 15.0, {}}, std::make_shared<const vk::measurement::geometry::DiscAperture>(2.0));
    // Three bands from 1000 to 1020 nm lie wholly in the infrared, so no visible colour can be
    // computed from them.
    const vk::Spectrum infrared(std::vector<float>{1000.0f, 1010.0f, 1020.0f}, std::vector<float>{0.2f, 0.4f, 0.6f});
    measurement.addSample(vk::measurement::Measurement::SamplePointer(
        vk::measurement::ReflectanceSample::fromReflectanceFactor(infrared, geometry)));
    const auto writer = KELMIRO::cxf::CxFWriteAdaptor::create(0);
    writer->addMeasurement(measurement);
    const std::wstring cxf = vk::widePath(folder.path() / "colour.cxf");
    writer->writeFile(cxf);

    importer.materialFiles.cxfFiles = {cxf};
    // With no textures listed, every map checked below comes from the CxF file or from the
    // importer's defaults.
    collect({});

    EXPECT_THAT(log.lines(), Contains("warning|CxF color fit failed, using the Ward model"));
    EXPECT_TRUE(importer.svbrdf.brdfModel);
    // Checked along with brdfModel, because the failed fit must not leave its own model
    // information next to the Ward model that replaced it.
    EXPECT_EQ(importer.svbrdf.modelInfo, KELMIRO::brdf::BrdfModelInfo::fromModelId(8));
    EXPECT_EQ(importer.values("lobe"), std::vector<float>{1.0f});
    EXPECT_EQ(importer.values("diffuse").size(), 3u) << "the default colour";
    ymf::YmfResourceCollectionNode* resources = ymf.materialNode().getResources(false);
    ASSERT_NE(resources, nullptr);
    // The spectra are looked up under the material's name among the node's resources; the failed
    // fit must not have discarded them.
    EXPECT_NE(resources->nodeAtPath("M"), nullptr) << "spectra stored";
}

TEST_F(VeduTextureMaps, WithoutRoughnessBelowOneNoSpecularIsMade)
{
    // No metadata is imported here, so the roughness stays at its default of 1, which is also the
    // single lobe value expected below.
    collect({writeTiff("a_h.tif", 2, 2, 1, {0.0f, 1.0f})});
    EXPECT_TRUE(importer.values("specular").empty());
    EXPECT_EQ(importer.values("lobe"), std::vector<float>{1.0f});
}

TEST_F(VeduTextureMaps, AnAllZeroHeightMapIsWrittenUnscaledWithAWarning)
{
    // The name asks for a maximum of 0.25 mm, but with a largest value of zero there is nothing to
    // scale by; all nine pixels must come out as plain zeros.
    collect({writeTiff("a_250um_h.tif", 3, 3, 1, {0.0f})});
    EXPECT_THAT(log.lines(), Contains("warning|Height map a_250um_h has no positive value, written unscaled"));
    EXPECT_EQ(importer.values("height"), std::vector<float>(9, 0.0f));
}

TEST_F(VeduTextureMaps, UnreadableAndForgedImagesAreSkippedAndTheImportGoesOn)
{
    const std::wstring garbage = vk::widePath(folder.path() / "g_d.tif");
    boost::filesystem::ofstream(vk::utf8BoostPath(garbage)) << "II*\0 not really a tiff";

    // An uncompressed TIFF whose header claims 65535 x 65535 float pixels.
    const std::wstring forged = writeTiff("f_n.tif", 2, 2, 3, {0.5f});
    {
        // Opening for both reading and writing keeps the existing content, so the header can be
        // patched without building a TIFF from scratch.
        boost::filesystem::fstream file(vk::utf8BoostPath(forged), std::ios::in | std::ios::out | std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), 8u);
        // An initial 'I' marks a little-endian TIFF. The offsets and patches below rely on that
        // byte order, so the test stops if the writer used the other one.
        ASSERT_EQ(bytes[0], 'I');
        // Low byte first: the bytes 0x00 0x01 read as 256. Going through unsigned char keeps bytes
        // above 127 from being sign-extended into the upper bits.
        const auto u16 = [&](std::size_t at) {
            return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]))
                | static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
        };
        // The directory's offset is a 32-bit number at byte 4, put together from its lower and
        // upper halves.
        const std::size_t ifd = u16(4) | u16(6) << 16;
        ASSERT_LT(ifd + 2, bytes.size());
        int patched = 0;
        for (unsigned e = 0, n = u16(ifd); e < n; ++e) {
            // A directory starts with a two-byte count followed by entries of 12 bytes, each with
            // its tag at byte 0 and its value at byte 8.
            const std::size_t entry = ifd + 2 + 12 * e;
            const unsigned tag = u16(entry);
            // 256 is the width tag and 257 the height tag. Both values are 2, so setting the two
            // low bytes to 0xff gives 65535 whether the field is stored with 16 or with 32 bits.
            if (tag == 256 || tag == 257) {
                bytes[entry + 8] = static_cast<char>(0xff);
                bytes[entry + 9] = static_cast<char>(0xff);
                ++patched;
            }
        }
        // Both tags must have been found, or the import would run on a file that still states its
        // true size in one direction.
        ASSERT_EQ(patched, 2);
        file.clear();
        // A file stream needs a seek between reading and writing, and the read above left the
        // position at the end; the patched bytes have to replace the old ones from the start. The
        // end of this block closes the file before the importer opens it.
        file.seekp(0);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    collect({garbage, forged, writeTiff("ok_s.tif", 1, 1, 3, {1.0f}), writeTiff("x_a.tif", 1, 1, 1, {1.0f})});
    const auto quoted = [](const std::wstring& path) { return "\"" + vk::utf8BoostPath(path).string() + "\""; };
    EXPECT_THAT(log.lines(), Contains("error|Failed to load texture file " + quoted(garbage)));
    EXPECT_THAT(log.lines(), Contains("error|Failed to load texture file " + quoted(forged)));
    EXPECT_THAT(log.lines(), Contains("error|The texture file " + quoted(garbage) + " is refused: its TIFF header is "
                                      "cut off or contradicts itself"));
    EXPECT_THAT(log.lines(), Contains(::testing::StartsWith("error|The texture file " + quoted(forged)
                                                            + " is refused: it declares 65535 x 65535 pixels")));
    EXPECT_THAT(log.lines(), Contains("warning|Import of map x_a not supported yet"));
    // The forged file was the only normal map and there is no height map to derive normals from,
    // so the entry must stay empty.
    EXPECT_TRUE(importer.values("normal").empty());
    EXPECT_EQ(importer.values("specular"), (std::vector<float>{1.0f, 1.0f, 1.0f}));
}

// A texture whose header declares more than the file holds is refused
// before anything of that size is allocated; the log names the file and
// what it declares, and the other textures are imported.
TEST_F(VeduTextureMaps, ATextureDeclaringMoreThanItHoldsIsRefusedNamingFileAndSize)
{
    const std::wstring forged = vk::widePath(folder.path() / "p_d.tif");
    // Only a header: 3 + 12 + 4 = 19 bytes. At one byte per pixel, 40000 x 40000 pixels need
    // 1600000000 more, hence the 1600000019 in the expected message. The data is a PGM in spite of
    // the .tif name.
    boost::filesystem::ofstream(vk::utf8BoostPath(forged)) << "P5\n40000 40000\n255\n";
    // The cap on the address space would hold for the rest of the test program, so it is set in a
    // child. The parent sees only the returned text and the status, which is why the log and the
    // size of the specular map are packed into the string.
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        // 256 MiB is far below the roughly 1526 MiB the header declares, so reserving that size
        // before refusing the file would fail here. If no cap can be set, the returned text makes
        // the checks below fail with the reason visible.
        if (!vk::testing::capAddressSpaceGrowth(std::uint64_t{256} << 20))
            return std::string("no limit");
        collect({forged, writeTiff("ok_s.tif", 1, 1, 3, {1.0f})});
        return boost::algorithm::join(log.lines(), "\n") + "\nspecular "
               + std::to_string(importer.values("specular").size());
    });
    const std::string quoted = "\"" + vk::utf8BoostPath(forged).string() + "\"";
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_THAT(outcome.report, HasSubstr("error|The texture file " + quoted + " is refused: it declares 40000 x "
                                          "40000 pixels of 8 bits, which need a file of at least 1600000019 bytes, "
                                          "but it has 19 bytes\nerror|Failed to load texture file " + quoted + "\n"));
    EXPECT_THAT(outcome.report, HasSubstr("\nspecular 3"));
}

// A texture that does not fit into the memory left is refused before it is
// decoded, naming what it needs and what bounds it, and the import goes on.
// Two bounds are tried in a child process each: its address space, and a
// memory cgroup of its own where one can be made.
class VeduTexturesBeyondMemory : public VeduTextureMaps
{
protected:
    // The paths garbage and big are declared further down but are initialised before this body
    // runs. All files are written here in the parent, so the limit set later in the child applies
    // to the import alone.
    VeduTexturesBeyondMemory()
    {
        boost::filesystem::ofstream(folder.path() / "g_n.tif") << "II*\0 not really a tiff";
        // 64 MiB as a bitmap and 256 MiB as a float texture, a small file.
        const std::vector<unsigned char> black(std::size_t{4096} * 4096 * 4, 0);
        // Uniform black compresses to almost nothing. The file is complete and valid, so it can
        // only be refused for the memory its decoded form needs, not for being too short.
        if (!KELMIRO::utils::writeFreeImage8(big, black.data(), 4096, 4096, 1, 4))
            throw std::runtime_error("test image not written");
        importer.materialFiles.textureFiles = {garbage, big, writeTiff("ok_s.tif", 1, 1, 3, {1.0f})};
    }

    // Imports in the child after `limit` held it; the outcome of the
    // import, the log and the maps read.
    vk::testing::ChildOutcome importUnder(const std::function<bool()>& limit)
    {
        return vk::testing::runInChildProcess([&] {
            if (!limit())
                return std::string("no limit");
            std::string report;
            try {
                report = importer.collectResources(ymf.materialNode(), nullptr) ? "imported" : "not imported";
            } catch (const std::bad_alloc& error) {
                // A failed allocation that gets out of the importer turns into a report that does
                // not start with "imported", which expectRefusedBy rejects with a readable
                // message.
                report = error.what();
            }
            return report + "\n" + boost::algorithm::join(log.lines(), "\n") + "\nspecular "
                   + std::to_string(importer.values("specular").size());
        });
    }

    // The bound goes unescaped into a regular expression, so callers may pass a pattern, as the
    // cgroup test does for its path. The MiB figures are matched only as digits because they
    // depend on the process and the machine.
    void expectRefusedBy(const vk::testing::ChildOutcome& outcome, const std::string& bound)
    {
        const auto quoted = [](const std::wstring& path) { return "\"" + vk::utf8BoostPath(path).string() + "\""; };
        EXPECT_EQ(outcome.status, 0) << outcome.report;
        EXPECT_THAT(outcome.report, ::testing::StartsWith("imported\n"));
        EXPECT_THAT(outcome.report, ::testing::ContainsRegex(
                                        "error\\|The texture file " + quoted(big) + " is refused: it declares 4096 x "
                                        "4096 pixels, which take [0-9]+ MiB to read, more than the [0-9]+ MiB of "
                                        "memory available \\(bound by " + bound + "\\)\nerror\\|Failed to load "
                                        "texture file " + quoted(big) + "\n"));
        EXPECT_THAT(outcome.report, HasSubstr("error|The texture file " + quoted(garbage) + " is refused: its TIFF "
                                              "header is cut off or contradicts itself"));
        // The one-pixel ok_s.tif comes last in the list; its three values prove that the import
        // went on after both refusals.
        EXPECT_THAT(outcome.report, ::testing::EndsWith("\nspecular 3"));
    }

    const std::wstring garbage = vk::widePath(folder.path() / "g_n.tif");
    const std::wstring big = vk::widePath(folder.path() / "big_d.png");
};

TEST_F(VeduTexturesBeyondMemory, ATextureBeyondTheAddressSpaceIsRefusedAndTheImportGoesOn)
{
    // 16 MiB of growth is less than even the 64 MiB bitmap needs.
    expectRefusedBy(importUnder([] { return vk::testing::capAddressSpaceGrowth(std::uint64_t{16} << 20); }),
                    "the address space limit");
}

TEST_F(VeduTexturesBeyondMemory, ATextureBeyondTheMemoryCgroupIsRefusedAndTheImportGoesOn)
{
    // 160 MiB would hold the 64 MiB bitmap but not the 256 MiB float texture, so a refusal here
    // depends on the converted texture being counted too.
    const vk::testing::MemoryCgroup cgroup(std::uint64_t{160} << 20);
    // Not every system lets a test create a cgroup, so this is a skip with the reason and not a
    // failure.
    if (!cgroup.made())
        GTEST_SKIP() << "no memory cgroup can be made here (" << cgroup.failure()
                     << "); the address space variant covers the refusal";
    expectRefusedBy(importUnder([&cgroup] { return cgroup.enter(); }), "the memory cgroup /.*kelmiro-test-[0-9]+");
}

TEST_F(VeduTextureMaps, TheFileSetIsChosenByTheNodesNameAndAnUnknownNameThrows)
{
    // The importer's own set no longer matches the node "M", so the files must come from the child
    // set of that name.
    importer.materialFiles.name = "Main";
    KELMIRO::import::VeduMaterialFiles child;
    child.name = "M";
    child.textureFiles = {writeTiff("c_n.tif", 1, 1, 3, {1.0f})};
    importer.childMaterials.push_back(child);
    ASSERT_TRUE(importer.collectResources(ymf.materialNode(), nullptr));
    EXPECT_EQ(importer.values("normal"), (std::vector<float>{1.0f, 1.0f, 1.0f}));

    // Now neither the importer's own set nor a child is called "M".
    importer.childMaterials.clear();
    EXPECT_THROW(
        {
            try {
                importer.collectResources(ymf.materialNode(), nullptr);
            } catch (const std::runtime_error& e) {
                // EXPECT_THROW checks only the type, so the text is compared here and the
                // exception is thrown on for the outer check.
                EXPECT_STREQ(e.what(), "Original resources not found");
                throw;
            }
        },
        std::runtime_error);
}

} // namespace vedu_texture_maps_test
