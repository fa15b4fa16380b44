/*
 * Drives the importer through a subclass that opens its protected writers, then reads the results
 * from the svbrdf, the log or a material file. Small images go in, and the physical size passed
 * with them decides whether a resource is spatial or uniform. Log records are compared as exact
 * text, so an unexpected extra record fails a test too; the capture is therefore created after any
 * set-up that may log.
 */
#include "import/SvbrdfImporter.h"

#include "utils/Progress.h"
#include "utils/logging/testing/LogCapture.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>

namespace svbrdf_importer_test {

using namespace KELMIRO::import;
using Image = SvbrdfImporter::Image;

// Exposes the writers; the abstract steps do nothing.
class TestImporter : public SvbrdfImporter
{
public:
    using SvbrdfImporter::SvbrdfImporter;
    using SvbrdfImporter::computeNormalMapFromHeight;
    using SvbrdfImporter::hasDiffuseColorMap;
    using SvbrdfImporter::hasFresnelMap;
    using SvbrdfImporter::hasLobeParametersMap;
    using SvbrdfImporter::hasHeightMap;
    using SvbrdfImporter::hasNormalMap;
    using SvbrdfImporter::setBrdfModel;
    using SvbrdfImporter::svbrdf;
    using SvbrdfImporter::writeDiffuseColorMap;
    using SvbrdfImporter::writeFresnelMap;
    using SvbrdfImporter::writeHeightMap;
    using SvbrdfImporter::writeLobeParametersMap;
    using SvbrdfImporter::writeNormalMap;
    using SvbrdfImporter::writeSpecularColorMap;

    // Both steps report success without adding anything, so a full import goes on with the maps
    // the test wrote beforehand.
    bool fillMetaData(ymf::YmfDocEntry&, MetaDataImportCallback&) override { return true; }
    bool collectResources(ymf::YmfMaterialNode&, KELMIRO::utils::ProgressListener*) override { return true; }
};

// Records of the importers' loggers (their channel is the empty value).
class ImporterLog : public KELMIRO::testing::LogCapture
{
public:
    ImporterLog()
        : LogCapture(KELMIRO::testing::recordsOfChannels({base::logging::EChannel()}))
    {
    }
};

// Repeats the given values over the buffer, so channels of a pixel lie next to each other and the
// list's length is the channel count. For 4 x 4 pixels of {0.5, 0.2, 0.1} there are 48 elements,
// and element 4 gets value 4 % 3 = 1, which is 0.2.
Image filled(std::uint64_t w, std::uint64_t h, std::initializer_list<float> pixel)
{
    Image image(w, h, 1, pixel.size());
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        image.data()[i] = pixel.begin()[i % pixel.size()];
    return image;
}

// Nonzero on both sides, so even a one-texel map written with it is spatial. The sides differ, so
// swapping them would show in a check of the width.
const double area[2] = {10.0, 20.0};
const auto topLeft = ymf::TextureOrigin::TOP_LEFT;

// Samples a single point, which is enough for a uniform factor. An absent factor and an unreadable
// one both give nullopt.
std::optional<std::array<float, 3>> factorValues(const KELMIRO::brdf::svbrdf::ResourcePtr& factor)
{
    if (!factor)
        return std::nullopt;
    std::array<float, 3> v{};
    if (!factor->getValuesAt(v.data(), 3, 0.0f, 0.0f, topLeft, 0, false, false))
        return std::nullopt;
    return v;
}

TEST(SvbrdfImporter, BaseDefaultsAndName)
{
    TestImporter unnamed(L"");
    EXPECT_EQ(unnamed.materialName(), "NO NAME");
    EXPECT_FALSE(unnamed.previewImageSize());
    EXPECT_TRUE(unnamed.measurements().empty());
    EXPECT_EQ(unnamed.previewWeight(), 0.05);
    EXPECT_EQ(unnamed.metaDataDefinitionsFileName(), L"VemkoMetaDataDefinitions.xml");
    TestImporter slash(L"A/M");
    EXPECT_EQ(slash.materialName(), ymf::escapeNodeName(L"A/M"));
    // Equality with escapeNodeName alone would also hold if it changed nothing; this shows that
    // the slash is really gone.
    EXPECT_EQ(slash.materialName().find('/'), std::string::npos);
}

// Each case runs for diffuse and for specular, slots 0 and 2, because both share one code path but
// store their colour in different factors.
TEST(SvbrdfImporter, ColorMapOverUniformColor)
{
    const auto spec = ymf::resource::colorSpecSRGB_E();
    struct Case
    {
        Image image;
        bool uniformBefore;
        bool factor;
        bool warning;
        const char* why;
    };
    // In the first case 0.502 lies 0.002 from 0.5, within the limit of 1/256 (about 0.0039), so it
    // counts as grey without being equal.
    const Case cases[] = {
        {filled(4, 4, {0.5f, 0.5f, 0.502f}), true, true, false, "grey over a uniform colour keeps it as factor"},
        {filled(4, 4, {0.5f, 0.2f, 0.1f}), true, false, true, "a coloured map overwrites"},
        {filled(4, 4, {0.5f}), true, false, true, "one grey channel is too few for a factor"},
        {filled(4, 4, {0.5f, 0.5f, 0.5f}), false, false, true, "a texture before is overwritten"},
    };
    for (const Case& c : cases) {
        for (const bool diffuse : {true, false}) {
            TestImporter importer(L"M");
            const auto write = [&](const Image& image) {
                if (diffuse)
                    importer.writeDiffuseColorMap(image, spec, topLeft, area);
                else
                    importer.writeSpecularColorMap(image, spec, topLeft, area);
            };
            if (c.uniformBefore) {
                // Without an area, one texel makes a uniform value.
                importer.svbrdf.setParameterResource(diffuse ? 0 : 2, ymf::resource::ResourceType::Color, {}, 1,
                                                     nullptr, {}, "old", true)[0]
                    = filled(1, 1, {0.8f, 0.2f, 0.1f});
                ASSERT_FALSE(importer.svbrdf.parameterResource(diffuse ? 0 : 2)->isSpatial());
            } else
                write(filled(2, 2, {0.1f, 0.7f, 0.3f}));
            // Starts after the earlier colour was written, so only the second write can add
            // records.
            ImporterLog log;
            write(c.image);
            const auto& factor = diffuse ? importer.svbrdf.diffuseFactor : importer.svbrdf.specularFactor;
            const auto values = factorValues(factor);
            EXPECT_EQ(values.has_value(), c.factor) << c.why;
            if (values && c.factor) {
                EXPECT_FLOAT_EQ((*values)[0], 0.8f);
                EXPECT_FLOAT_EQ((*values)[1], 0.2f);
                EXPECT_FLOAT_EQ((*values)[2], 0.1f);
            }
            // A record reads as severity, bar, message and newline. The empty text proves that the
            // factor case logs nothing at all.
            EXPECT_EQ(log.text(), c.warning ? "warning|Existing color resource will be overwritten. Intentionally?\n"
                                            : "")
                << c.why;
            const auto& written = importer.svbrdf.parameterResource(diffuse ? 0 : 2);
            ASSERT_TRUE(written) << c.why;
            EXPECT_TRUE(written->isSpatial()) << c.why;
            // The earlier maps are 1 or 2 texels wide, so a width of 4 identifies the new one.
            EXPECT_EQ(written->getWidth(0), 4u) << c.why;
        }
    }
}

// Normal maps do not pass through writeColorMap, so replacing one logs no warning.
TEST(SvbrdfImporter, FirstMapLogsNothingAndSecondReplacesIt)
{
    TestImporter importer(L"M");
    ImporterLog log;
    EXPECT_FALSE(importer.hasNormalMap());
    importer.writeNormalMap(filled(3, 2, {0.0f, 0.0f, 1.0f}), topLeft, area);
    importer.writeNormalMap(filled(5, 1, {0.0f, 1.0f, 0.0f}), topLeft, area);
    EXPECT_EQ(log.text(), "");
    ASSERT_TRUE(importer.hasNormalMap());
    const auto& levels = *importer.svbrdf.textures.at("normal");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].width(), 5u);
    // Channel 1 is 1 only in the second image, and column 4 exists only there.
    EXPECT_EQ(levels[0](4, 0, 0, 1), 1.0f);
}

// The same one-texel image is stored three times; only the size changes, so the area and not the
// texel count makes the resource spatial.
TEST(SvbrdfImporter, ZeroAreaStoresAUniformValue)
{
    const double none[2] = {0.0, 0.0};
    TestImporter importer(L"M");
    importer.writeHeightMap(filled(1, 1, {0.25f}), topLeft, none);
    ASSERT_TRUE(importer.hasHeightMap());
    EXPECT_FALSE(importer.svbrdf.parameterResource(26)->isSpatial());
    // A uniform value keeps no texture origin, although top left was passed.
    EXPECT_FALSE(ymf::resource::isOriginSet(importer.svbrdf.parameterResource(26)->getTextureOrigin()));
    importer.writeHeightMap(filled(1, 1, {0.25f}), topLeft, nullptr);
    EXPECT_FALSE(importer.svbrdf.parameterResource(26)->isSpatial()) << "the svbrdf's own size is zero too";
    importer.writeHeightMap(filled(1, 1, {0.25f}), topLeft, area);
    EXPECT_TRUE(importer.svbrdf.parameterResource(26)->isSpatial());
}

TEST(SvbrdfImporter, LobeAndFresnelWarnings)
{
    std::optional<int> anisotropic;
    std::optional<int> withoutFresnel;
    // Searches ids 0 to 54 for an anisotropic model and one without Fresnel, so the test depends
    // on no particular id. It stops as soon as both are found.
    for (int id = 0; id <= 54 && !(anisotropic && withoutFresnel); ++id) {
        const auto info = KELMIRO::brdf::BrdfModelInfo::fromModelId(id);
        if (info.anisotropic && !anisotropic)
            anisotropic = id;
        if (!info.fresnel && !withoutFresnel)
            withoutFresnel = id;
    }
    // Fatal, because both optionals are dereferenced below.
    ASSERT_TRUE(anisotropic && withoutFresnel);
    const std::string lobeWarning = "warning|Number of specular lobe parameters in resource and BRDF model do not "
                                    "match - resource is written anyway\n";
    {
        TestImporter importer(L"M");
        importer.setBrdfModel(*anisotropic);
        ASSERT_TRUE(importer.svbrdf.brdfModel);
        // The cases below rest on this count: two channels match it, one channel does not.
        ASSERT_EQ(importer.svbrdf.brdfModel->getNumberOfLobeParameters(), 2);
        ImporterLog log;
        importer.writeLobeParametersMap(filled(2, 2, {0.1f, 0.2f}), topLeft, area);
        EXPECT_EQ(log.text(), "");
        importer.writeLobeParametersMap(filled(2, 2, {0.1f}), topLeft, area);
        EXPECT_EQ(log.text(), lobeWarning);
        EXPECT_EQ(importer.svbrdf.textures.at("lobe")->at(0).channels(), 1u) << "written anyway";
    }
    {
        TestImporter importer(L"M");
        importer.setBrdfModel(*withoutFresnel);
        ImporterLog log;
        importer.writeFresnelMap(filled(2, 2, {0.04f}), topLeft, area);
        EXPECT_EQ(log.text(), "warning|BRDF model has no Fresnel, resource is created anyway\n");
        EXPECT_TRUE(importer.svbrdf.parameterResource(6));
    }
    {
        // Without a model object the parameter counts are unknown.
        TestImporter importer(L"M");
        ImporterLog log;
        // The exception comes before writeMap is reached, so neither slot is filled and nothing is
        // logged, as the checks after it show.
        EXPECT_THROW(importer.writeLobeParametersMap(filled(2, 2, {0.1f}), topLeft, area), std::runtime_error);
        EXPECT_THROW(importer.writeFresnelMap(filled(2, 2, {0.04f}), topLeft, area), std::runtime_error);
        EXPECT_FALSE(importer.hasLobeParametersMap());
        EXPECT_FALSE(importer.hasFresnelMap());
        EXPECT_EQ(log.text(), "");
    }
    TestImporter importer(L"M");
    EXPECT_ANY_THROW(importer.setBrdfModel(-7));
}

TEST(SvbrdfImporter, NormalsFromHeight)
{
    {
        TestImporter importer(L"M");
        // The inner catch compares the message and throws again, so EXPECT_THROW can still check
        // the type.
        EXPECT_THROW(
            {
                try {
                    importer.computeNormalMapFromHeight(topLeft, nullptr);
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Faild to compute Normal from Height resource");
                    throw;
                }
            },
            std::runtime_error);
        EXPECT_FALSE(importer.hasNormalMap());
    }
    {
        TestImporter importer(L"M");
        // With equal heights every difference is 0, doubled or not. The pixel width is 10 / 4 =
        // 2.5, so the vector is (0, 0, 5) and its normal exactly (0, 0, 1). An x of -0 also
        // compares equal to 0.
        importer.writeHeightMap(filled(4, 3, {0.7f}), topLeft, area);
        ImporterLog log;
        importer.computeNormalMapFromHeight(topLeft, nullptr);
        EXPECT_EQ(log.text(), "info|Computed normalmap from height\n");
        const auto& n = importer.svbrdf.textures.at("normal")->at(0);
        ASSERT_EQ(n.channels(), 3u);
        for (std::uint64_t y = 0; y < 3; ++y)
            for (std::uint64_t x = 0; x < 4; ++x) {
                EXPECT_EQ(n(x, y, 0, 0), 0.0f);
                EXPECT_EQ(n(x, y, 0, 2), 1.0f);
            }
        // No size was passed, so the width of 10 can only come from the height map.
        EXPECT_EQ(importer.svbrdf.parameterResource(1)->getPhysicalWidth(), 10.0);

        // A physical width of 0 gives pixels of width 0: no normal at all.
        const double noWidth[2] = {0.0, 5.0};
        importer.writeHeightMap(filled(4, 3, {0.7f}), topLeft, noWidth);
        importer.computeNormalMapFromHeight(topLeft, nullptr);
        const auto& none = importer.svbrdf.textures.at("normal")->at(0);
        ASSERT_EQ(none.channels(), 3u);
        for (std::size_t i = 0; i < none.elementCount(); ++i)
            EXPECT_EQ(none.data()[i], 0.0f) << i;
    }
    {
        // A ramp along x, 2 units per pixel: interior dx = 2 * 2, borders doubled.
        TestImporter importer(L"M");
        Image ramp(3, 1, 1, 1);
        for (std::uint64_t x = 0; x < 3; ++x)
            ramp(x, 0, 0, 0) = 2.0f * static_cast<float>(x);
        const double size[2] = {3.0, 1.0};
        importer.writeHeightMap(ramp, topLeft, size);
        importer.computeNormalMapFromHeight(topLeft, nullptr);
        const auto& n = importer.svbrdf.textures.at("normal")->at(0);
        // pixel width 1: n = (-dx, 0, 2) normalised
        const float len0 = std::sqrt(16.0f + 4.0f);
        const float len1 = std::sqrt(16.0f + 4.0f);
        // Pixel 0 is a border with (2 - 0) * 2 = 4, pixel 1 is inside with 4 - 0 = 4. Both have
        // the same normal, so a missing border doubling would show in the first check.
        EXPECT_NEAR(n(0, 0, 0, 0), -4.0f / len0, 1e-6);
        EXPECT_NEAR(n(1, 0, 0, 0), -4.0f / len1, 1e-6);
        EXPECT_NEAR(n(1, 0, 0, 2), 2.0f / len1, 1e-6);
    }
}

TEST(SvbrdfImporter, WritesTheRepresentationIntoTheMaterial)
{
    ymf::node_testing::SmallMaterial file;
    TestImporter importer(L"M");
    importer.setBrdfModel(45);
    importer.writeDiffuseColorMap(filled(2, 2, {0.5f, 0.4f, 0.3f}), {}, topLeft, area);
    // A null listener will do, as writeRepresentation does not use it.
    ASSERT_TRUE(importer.writeRepresentation(file.materialNode(), nullptr));
    EXPECT_NE(file.materialNode().getRepresentation(0), nullptr);
}

// Keeps the reported fractions in order for later checks and never cancels, so the import can run
// to its end.
class RecordingListener : public KELMIRO::utils::ProgressListener
{
public:
    void log(const std::wstring&) override {}
    bool isCanceled() const override { return false; }
    void setProgress(double fraction) override { progress.push_back(fraction); }
    void setActionText(const std::wstring&) override {}
    std::vector<double> progress;
};

// The preview weight is 0.05, so the work before the previews has to stay within 0 to 0.95 and the
// previews fill the rest.
TEST(SvbrdfImporter, ImportGivesThePreviewsTheLastTwentieth)
{
    ymf::node_testing::TemporaryYmfFile file;
    TestImporter importer(L"M");
    importer.setBrdfModel(45);
    importer.writeDiffuseColorMap(filled(2, 2, {0.5f, 0.4f, 0.3f}), {}, topLeft, area);
    RecordingListener listener;
    ASSERT_TRUE(importer.importIntoYmf(file.file(), true, true, KELMIRO::utils::Progress(&listener)));
    ASSERT_FALSE(listener.progress.empty());
    // The first value above 0.95 splits the list in two. The margin of 1e-12 keeps a rounding
    // error in a plain 0.95 from being taken for a preview.
    const auto firstPreview = std::find_if(listener.progress.begin(), listener.progress.end(),
                                           [](double p) { return p > 0.95 + 1e-12; });
    ASSERT_NE(firstPreview, listener.progress.end()) << "the previews report";
    for (auto it = listener.progress.begin(); it != firstPreview; ++it)
        EXPECT_LE(*it, 0.95 + 1e-12);
    // Once the previews have begun, progress must not fall back below their share.
    for (auto it = firstPreview; it != listener.progress.end(); ++it)
        EXPECT_GE(*it, 0.95 - 1e-12);
    EXPECT_NEAR(listener.progress.back(), 1.0, 1e-12);
    // Fatal, because the next line calls a method on the material.
    ASSERT_NE(file.file().getMaterial("M"), nullptr);
    EXPECT_NE(file.file().getMaterial("M")->getRepresentation(0), nullptr);
}

// 1/256 and 0.5 + 1/256 are exact in float, so the third check hits the limit itself, which still
// counts as grey; 0.004 is just beyond it. An image without pixels is not grey.
TEST(SvbrdfImporter, GreyImages)
{
    EXPECT_FALSE(isGreyImage(Image()));
    EXPECT_TRUE(isGreyImage(filled(2, 2, {0.3f})));
    EXPECT_TRUE(isGreyImage(filled(2, 2, {0.5f, 0.5f + 0.00390625f, 0.5f})));
    EXPECT_FALSE(isGreyImage(filled(2, 2, {0.5f, 0.5f + 0.0040f, 0.5f})));
}

} // namespace svbrdf_importer_test
