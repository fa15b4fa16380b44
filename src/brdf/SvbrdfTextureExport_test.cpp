/*
 * Exercises the export of an svbrdf to GPU textures and shader parameters. Target 0 gives one
 * float texture per parameter, while target 1 packs parameter channels into stacks of four-channel
 * half-float layers and reports each parameter's channel range through the Parameters map. Most
 * tests build a model by id, attach uniform or spatial resources, call packGpuTextures and read
 * back the record. Others call the steps below it directly, such as packChannelLayers,
 * convertParameterForTarget, packClearCoatTexture and packGaussianLobes. Refusals and fallbacks
 * are checked by their exact log text as well as by what they leave in the output.
 */
#include "brdf/Svbrdf.h"

#include "brdf/ClearCoatModels.h"
#include "brdf/CoatingLayer.h"
#include "brdf/detail/CharlieSheenAlbedoTable.h"
#include "brdf/testing/LibraryLogCapture.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/resource/Resource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace svbrdf_texture_export_test {

using namespace KELMIRO::brdf;
using KELMIRO::utils::TextureStruct;
using LogCapture = KELMIRO::brdf::testing::LibraryLogCapture;
using ymf::resource::Resource;
using ymf::resource::ResourceType;
using Parameters = svbrdf::ShaderParameters;

const auto topLeft = ymf::TextureOrigin::TOP_LEFT;

// Returns an svbrdf with a model but no resources, so every parameter a test does not set is
// exported with its default.
std::unique_ptr<svbrdf> withModel(int id)
{
    auto s = std::make_unique<svbrdf>();
    s->createBrdfModel(BrdfModelInfo::fromModelId(id), 0);
    return s;
}

// The number of values sets the channel count, three for a colour or two for an anisotropic lobe.
// The physical size is zero, so the 8 by 4 that tests find in a record can only come from a
// spatial resource.
std::shared_ptr<Resource> uniform(const ResourceType& type, std::vector<float> values)
{
    auto r = std::make_shared<Resource>(0, type, Resource::PhysicalSize{0.0, 0.0}, ymf::TextureOrigin(), false);
    r->assignImage(values);
    if (type == ResourceType::Color)
        r->setColorSpec(ymf::resource::colorSpecSRGB_E());
    return r;
}

// Wraps one image as a single-layer resource. The default physical width and height differ, so
// exchanging them on export would show.
std::shared_ptr<Resource> spatial(const ResourceType& type, svbrdf::Level image, double physicalWidth = 8.0,
                                  double physicalHeight = 4.0)
{
    // The image is stored with the same origin that the tests request, so pixel (x, y) of a ramp
    // is expected at (x, y) in the packed texture, with no vertical flip.
    auto r = std::make_shared<Resource>(1, type, Resource::PhysicalSize{physicalWidth, physicalHeight}, topLeft,
                                        false);
    r->appendLayer(std::make_shared<Resource::Layer>(1, std::move(image)), {}, {});
    if (type == ResourceType::Color)
        r->setColorSpec(ymf::resource::colorSpecSRGB_E());
    return r;
}

// Fills the image with 0.01 times the element index, channels running fastest, then x, then y. In
// a 4 by 2 image with three channels, pixel (1, 1) starts at index (1 * 4 + 1) * 3 = 15 and so
// holds 0.15 in its first channel.
svbrdf::Level ramp(std::uint64_t width, std::uint64_t height, std::uint64_t channels)
{
    svbrdf::Level image(width, height, 1, channels);
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        image.data()[i] = 0.01f * float(i);
    return image;
}

// Looks up a half-open channel range {begin, end}. A missing name gives an empty vector, which
// stays distinct from an entry such as {11, 11} for a parameter that is listed but takes no
// channels. An entry of another type makes boost::get throw.
std::vector<int> range(const Parameters& p, const std::string& name)
{
    const auto found = p.find(name);
    if (found == p.end())
        return {};
    return boost::get<std::vector<int>>(found->second);
}

// Channel k of the packed stack at pixel (x, y).
float packedAt(const TextureStruct& record, std::uint64_t x, std::uint64_t y, std::uint64_t k)
{
    // Four channels share a layer, so k = 9 is read from layer 2, component 1. at(0) throws if
    // nothing was packed, instead of reading out of bounds.
    return float(record.halfLevels.at(0)(x, y, k / 4, k % 4));
}

// Packs every texture the svbrdf announces and collects the names in index order, so it also
// checks that each index below the announced count can be packed. A failed pack is reported with
// its index and the loop goes on.
std::vector<std::string> textureNames(const svbrdf& s, int target)
{
    std::vector<std::string> names;
    Parameters p;
    for (int i = 0; i < s.numberOfGpuTextures(target); ++i) {
        TextureStruct record;
        EXPECT_TRUE(s.packGpuTextures(i, target, record, topLeft, p)) << i;
        names.push_back(record.name);
    }
    return names;
}

TEST(SvbrdfTextureExport, WithoutModelThereAreNoTextures)
{
    // With no call to createBrdfModel both targets announce zero textures, so even index 0 is out
    // of range and gets a message of its own.
    svbrdf s;
    EXPECT_EQ(s.numberOfGpuTextures(0), 0);
    EXPECT_EQ(s.numberOfGpuTextures(1), 0);
    TextureStruct record;
    record.name = "untouched";
    Parameters p;
    LogCapture log;
    EXPECT_FALSE(s.packGpuTextures(0, 1, record, topLeft, p));
    EXPECT_EQ(log.text(), "error|Invalid texture index (no textures available)\n");
    EXPECT_EQ(record.name, "untouched");
}

TEST(SvbrdfTextureExport, RefusedRequestsLeaveTheRecord)
{
    struct Case
    {
        int target;
        int index;
        bool spectral;
        std::string log;
    };
    // An index equal to the texture count is the first invalid one: model 45 has one texture for
    // target 1 and five for target 0. The last case uses a valid index and target, so only the
    // colour spec can cause the refusal.
    const Case cases[] = {
        {2, 0, false, "error|Invalid or unsupported target system ID\n"},
        {1, 1, false, "error|Invalid texture index\n"},
        {0, 5, false, "error|Invalid texture index\n"},
        {1, 0, true, "error|ID_KELMIRO_GLSL requires trichromatic target color spec\n"},
    };
    for (const Case& c : cases) {
        const auto s = withModel(45);
        // Three wavelengths also make three channels, yet the spec is still spectral and target 1
        // must refuse it.
        if (c.spectral)
            s->colorSpec = ymf::resource::makeSpectralColorSpec(std::vector<float>{450.0f, 550.0f, 650.0f}, "three");
        TextureStruct record;
        record.name = "untouched";
        Parameters p;
        LogCapture log;
        EXPECT_FALSE(s->packGpuTextures(c.index, c.target, record, topLeft, p)) << c.log;
        EXPECT_EQ(log.text(), c.log);
        EXPECT_EQ(record.name, "untouched");
        // A refusal must leave neither levels nor parameters behind, so a caller never sees a
        // half-filled result.
        EXPECT_TRUE(record.halfLevels.empty());
        EXPECT_TRUE(p.empty());
    }
}

TEST(SvbrdfTextureExport, IsotropicModelPacksItsChannelsInTableOrder)
{
    const auto s = withModel(45);
    // The channel ranges expected below rest on these facts: parameters 5 and 6 take one channel
    // each and no compensation channel is added.
    ASSERT_EQ(s->brdfModel->getNumberOfParameters(5), 1);
    ASSERT_EQ(s->brdfModel->getNumberOfParameters(6), 1);
    ASSERT_FALSE(s->brdfModel->hasEnergyCompensation());
    // This is the only resource with more than one pixel, so it alone sets the 4 by 2 texture size
    // and the physical size.
    s->parameterResource(0) = spatial(ResourceType::Color, ramp(4, 2, 3));
    s->parameterResource(2) = uniform(ResourceType::Color, {0.9f, 0.8f, 0.7f});
    s->setUniformParameter(5, 0.25f);
    s->setUniformParameter(6, 0.04f);
    ASSERT_EQ(s->numberOfGpuTextures(1), 1);

    TextureStruct record;
    Parameters p;
    ASSERT_TRUE(s->packGpuTextures(0, 1, record, topLeft, p));
    EXPECT_EQ(record.name, "svbrdfTex");
    EXPECT_TRUE(record.isArray);
    EXPECT_EQ(record.minFilter, 0x2703u);
    EXPECT_EQ(record.magFilter, 0x2601u);
    EXPECT_EQ(record.wrapS, 0x2901u);
    EXPECT_EQ(record.wrapT, 0x2901u);
    EXPECT_TRUE(record.floatLevels.empty());
    EXPECT_EQ(record.physicalWidth, 8.0f);
    EXPECT_EQ(record.physicalHeight, 4.0f);
    ASSERT_EQ(record.halfLevels.size(), 1u);
    const auto& level = record.halfLevels[0];
    EXPECT_EQ(level.width(), 4u);
    EXPECT_EQ(level.height(), 2u);
    // Normal, diffuse and specular take three channels each, lobe and Fresnel one each. That makes
    // 11 channels, which need three layers of four and leave one component as padding.
    EXPECT_EQ(level.depth(), 3u);
    EXPECT_EQ(level.channels(), 4u);
    EXPECT_EQ(boost::get<std::vector<float>>(p.at("textureSize")), (std::vector<float>{4, 2}));

    // Each range begins where the one before it ends. Absent parameters still get an entry, with
    // begin equal to end: the rotation is {10, 10} between lobe and Fresnel, and the trailing ones
    // all sit at 11.
    const std::vector<std::pair<std::string, std::vector<int>>> expected{
        {"PARAM_DIFFUSEMODEL_NORMAL", {0, 3}},
        {"PARAM_DIFFUSEMODEL_COLOR", {3, 6}},
        {"PARAM_SPECULARMODEL_COLOR", {6, 9}},
        {"PARAM_SPECULARMODEL_LOBE", {9, 10}},
        {"PARAM_SPECULARMODEL_ANISOROT", {10, 10}},
        {"PARAM_SPECULARMODEL_FRESNEL", {10, 11}},
        {"PARAM_TRANSPARENCY_ALPHA", {11, 11}},
        {"PARAM_COMPENSATIONMODEL_SPECULARAMOUNT", {11, 11}},
        {"PARAM_TRANSMISSION_COLOR", {11, 11}},
        {"PARAM_COATING_INTERNALREFLAMOUNT", {11, 11}},
        {"PARAM_SHEENMODEL_COLOR", {11, 11}},
        {"PARAM_SHEENMODEL_LOBE", {11, 11}},
    };
    for (const auto& [name, r] : expected)
        EXPECT_EQ(range(p, name), r) << name;

    // Uniform parameters cover every pixel; the last layer is (specular blue,
    // lobe, Fresnel, 0).
    for (std::uint64_t y = 0; y < 2; ++y) {
        for (std::uint64_t x = 0; x < 4; ++x) {
            // No normal was set, so channels 0 to 2 hold the default normal, whose z is exactly 1.
            EXPECT_EQ(packedAt(record, x, y, 2), 1.0f);
            // Channel 3 is diffuse red, which is every third ramp element: pixel (3, 1) gives 0.01
            // * 7 * 3 = 0.21. The tolerance allows for rounding to half precision, while 0.25
            // below is exact in a half and can be compared for equality.
            EXPECT_NEAR(packedAt(record, x, y, 3), 0.01f * float((y * 4 + x) * 3), 1e-3f);
            EXPECT_NEAR(packedAt(record, x, y, 8), 0.7f, 1e-3f);
            EXPECT_EQ(packedAt(record, x, y, 9), 0.25f);
            EXPECT_NEAR(packedAt(record, x, y, 10), 0.04f, 1e-4f);
            EXPECT_EQ(packedAt(record, x, y, 11), 0.0f);
        }
    }
}

TEST(SvbrdfTextureExport, SizesOfDifferentResourcesMayNotMultiplyBeyondTheLimit)
{
    // Each resource is small; the texture would be 2^20 × 2^20 pixels.
    const auto s = withModel(45);
    // The texture must cover the largest width and the largest height among its resources, so two
    // images of about 12 MiB each would ask for 2^40 pixels. The size has to be refused before any
    // level is allocated.
    s->parameterResource(0) = spatial(ResourceType::Color, ramp(1 << 20, 1, 3));
    s->parameterResource(2) = spatial(ResourceType::Color, ramp(1, 1 << 20, 3));
    TextureStruct record;
    Parameters p;
    LogCapture log;
    EXPECT_FALSE(s->packGpuTextures(0, 1, record, topLeft, p));
    EXPECT_EQ(log.text(), "error|SVBRDF texture size exceeds the supported maximum\n");
    EXPECT_TRUE(record.halfLevels.empty());
}

TEST(SvbrdfTextureExport, AllDefaultSvbrdfGivesOneTexel)
{
    const auto s = withModel(45);
    TextureStruct record;
    Parameters p;
    LogCapture log;
    // Having no resources at all is a normal state: it must succeed without a warning and give a
    // single texel that holds the default normal (0, 0, 1) first.
    ASSERT_TRUE(s->packGpuTextures(0, 1, record, topLeft, p));
    EXPECT_EQ(log.text(), "");
    const auto& level = record.halfLevels.at(0);
    EXPECT_EQ(level.width(), 1u);
    EXPECT_EQ(level.height(), 1u);
    EXPECT_EQ(boost::get<std::vector<float>>(p.at("textureSize")), (std::vector<float>{1, 1}));
    EXPECT_EQ(packedAt(record, 0, 0, 0), 0.0f);
    EXPECT_EQ(packedAt(record, 0, 0, 1), 0.0f);
    EXPECT_EQ(packedAt(record, 0, 0, 2), 1.0f);
}

TEST(SvbrdfTextureExport, AnisotropicDefaultsAreConvertedLobeAndRotation)
{
    const auto s = withModel(46);
    ASSERT_TRUE(s->brdfModel->isAnisotropic());
    TextureStruct record;
    Parameters p;
    ASSERT_TRUE(s->packGpuTextures(0, 1, record, topLeft, p));
    const auto lobe = range(p, "PARAM_SPECULARMODEL_LOBE");
    const auto rotation = range(p, "PARAM_SPECULARMODEL_ANISOROT");
    // The anisotropic lobe takes two channels instead of one, and the single rotation angle also
    // expands to two, which moves everything packed after them.
    ASSERT_EQ(lobe, (std::vector<int>{9, 11}));
    ASSERT_EQ(rotation, (std::vector<int>{11, 13}));
    // The default lobe is packed as (0.5, 0). The default rotation of zero becomes (cos 0, sin 0)
    // = (1, 0), not a raw angle of 0.
    EXPECT_EQ(packedAt(record, 0, 0, 9), 0.5f);
    EXPECT_EQ(packedAt(record, 0, 0, 10), 0.0f);
    EXPECT_EQ(packedAt(record, 0, 0, 11), 1.0f);
    EXPECT_EQ(packedAt(record, 0, 0, 12), 0.0f);

    // A rotation of π/4 packs (cos 2φ, sin 2φ).
    s->setUniformParameter(7, 0.785398163f);
    // The record still holds the first result. packedAt reads level 0, so the second call has to
    // replace the levels and not append to them.
    ASSERT_TRUE(s->packGpuTextures(0, 1, record, topLeft, p));
    EXPECT_NEAR(packedAt(record, 0, 0, 11), 0.0f, 1e-3f);
    EXPECT_NEAR(packedAt(record, 0, 0, 12), 1.0f, 1e-3f);
}

TEST(SvbrdfTextureExport, PackChannelLayersClampsPadsAndRefusesShortImages)
{
    // Pixel 0 is (70000, -70000, 1.5) and pixel 1 is (NaN, 65504, -0.25), which puts an overflow
    // of each sign and a NaN next to ordinary values.
    vk::Image<float> a(2, 1, 1, 3);
    const float values[] = {70000.0f, -70000.0f, 1.5f, std::numeric_limits<float>::quiet_NaN(), 65504.0f, -0.25f};
    std::copy(std::begin(values), std::end(values), a.data());
    vk::Image<float> b(2, 1, 1, 2);
    std::fill_n(b.data(), 4, 0.5f);
    vk::Image<vk::half> out;
    // The null entry adds no channels, so b follows a directly. The 3 + 2 channels fill layer 0
    // with a and the first channel of b, then layer 1 with the second channel of b and three
    // zeros.
    ASSERT_TRUE(packChannelLayers(2, 1, {&a, nullptr, &b}, out));
    ASSERT_EQ(out.depth(), 2u);
    // 65504 is the largest finite half. Without the clamp, 70000 would turn into infinity in the
    // conversion.
    EXPECT_EQ(float(out(0, 0, 0, 0)), 65504.0f);
    EXPECT_EQ(float(out(0, 0, 0, 1)), -65504.0f);
    EXPECT_EQ(float(out(0, 0, 0, 2)), 1.5f);
    EXPECT_EQ(float(out(0, 0, 0, 3)), 0.5f);
    // Clamping must let NaN through and not turn it into a limit.
    EXPECT_TRUE(std::isnan(float(out(1, 0, 0, 0))));
    EXPECT_EQ(float(out(1, 0, 0, 1)), 65504.0f);
    EXPECT_EQ(float(out(1, 0, 1, 0)), 0.5f);
    EXPECT_EQ(float(out(1, 0, 1, 1)), 0.0f);
    EXPECT_EQ(float(out(1, 0, 1, 3)), 0.0f);

    // Just past the largest half and the infinities end at the limit too.
    const float inf = std::numeric_limits<float>::infinity();
    vk::Image<float> edge(1, 1, 1, 4);
    // Under round-to-nearest 65519 still becomes 65504, but 65520 lies halfway to 65536 and would
    // round to infinity, so the clamp has to act before the conversion.
    const float edgeValues[] = {65519.0f, 65520.0f, inf, -inf};
    std::copy(std::begin(edgeValues), std::end(edgeValues), edge.data());
    vk::Image<vk::half> edgeOut;
    ASSERT_TRUE(packChannelLayers(1, 1, {&edge}, edgeOut));
    EXPECT_EQ(float(edgeOut(0, 0, 0, 0)), 65504.0f);
    EXPECT_EQ(float(edgeOut(0, 0, 0, 1)), 65504.0f);
    EXPECT_EQ(float(edgeOut(0, 0, 0, 2)), 65504.0f);
    EXPECT_EQ(float(edgeOut(0, 0, 0, 3)), -65504.0f);

    vk::Image<float> shortImage(1, 1, 1, 1);
    // One value cannot fill a 2 by 1 image. The four channels asked for here would make one layer,
    // so a depth of 2 afterwards shows that the earlier result was kept.
    EXPECT_FALSE(packChannelLayers(2, 1, {&a, &shortImage}, out));
    EXPECT_EQ(out.depth(), 2u);
}

TEST(SvbrdfTextureExport, PlainTargetExportsRequiredAndPresentParameters)
{
    const auto s = withModel(45);
    s->parameterResource(32) = uniform(ResourceType::Lobe, {0.1f, 0.2f});
    s->setUniformParameter(5, 0.3f);
    // Setting parameter 32 does not make it required. The plain target exports the union of
    // required and present parameters in index order, so 32 comes last.
    EXPECT_EQ(s->requiredParameters(), (std::set<int>{0, 1, 2, 5, 6}));
    // Parameters 5 and 32 share the name SpecularLobe, so names do not identify a texture for this
    // target; the index does.
    EXPECT_EQ(textureNames(*s, 0), (std::vector<std::string>{"DiffuseColor", "Normal", "SpecularColor",
                                                              "SpecularLobe", "Fresnel", "SpecularLobe"}));

    TextureStruct record;
    Parameters p;
    // Index 1 is the normal, which has no resource here and is exported as the default with z = 1.
    // The plain target writes float levels and adds no channel ranges to the parameters.
    ASSERT_TRUE(s->packGpuTextures(1, 0, record, topLeft, p));
    EXPECT_FALSE(record.isArray);
    ASSERT_EQ(record.floatLevels.size(), 1u);
    EXPECT_TRUE(record.halfLevels.empty());
    const auto& normal = record.floatLevels[0];
    ASSERT_EQ(normal.channels(), 3u);
    EXPECT_EQ(normal(0, 0, 0, 2), 1.0f);
    EXPECT_TRUE(p.empty());
}

TEST(SvbrdfTextureExport, FactorsScaleTheColours)
{
    const auto s = withModel(45);
    s->parameterResource(0) = uniform(ResourceType::Color, {0.5f, 0.5f, 0.5f});
    s->setDiffuseFactor(2.0f, 1.0f, 0.5f, ymf::resource::colorSpecSRGB_E());
    s->setSpecularFactor(0.5f, 0.5f, 0.5f, ymf::resource::colorSpecSRGB_E());
    svbrdf::Level out;
    const svbrdf::Level* diffuse
        = s->convertParameterForTarget(0, 0, out, topLeft, 0, false, std::nullopt, std::nullopt);
    ASSERT_EQ(diffuse->channels(), 3u);
    // Each factor applies to its own channel: 0.5 * 2 = 1, 0.5 * 1 = 0.5 and 0.5 * 0.5 = 0.25.
    EXPECT_NEAR((*diffuse)(0, 0, 0, 0), 1.0f, 1e-5f);
    EXPECT_NEAR((*diffuse)(0, 0, 0, 1), 0.5f, 1e-5f);
    EXPECT_NEAR((*diffuse)(0, 0, 0, 2), 0.25f, 1e-5f);
    // The resource itself is not scaled.
    float stored[3];
    // Scaling works on converted data only. If it changed the resource, every further export would
    // multiply the factor in again.
    ASSERT_TRUE(s->parameterResource(0)->getValuesAt(stored, 3, 0, 0, topLeft, 0, false, true));
    EXPECT_EQ(stored[0], 0.5f);

    // Without a specular resource the factor is the colour.
    svbrdf::Level specular;
    const svbrdf::Level* image
        = s->convertParameterForTarget(0, 2, specular, topLeft, 0, false, std::nullopt, std::nullopt);
    EXPECT_NEAR((*image)(0, 0, 0, 0), 0.5f, 1e-5f);
}

TEST(SvbrdfTextureExport, UnconvertibleResourceFallsBackToTheDefault)
{
    const auto s = withModel(45);
    // This normal has two channels per pixel, while the calls below ask for three.
    s->parameterResource(1) = spatial(ResourceType::Normal, ramp(2, 2, 2));
    svbrdf::Level out;
    LogCapture log;
    const svbrdf::Level* image = s->convertParameterForTarget(1, 1, out, topLeft, 0, false,
                                                              vk::ImageDimensions{{2, 2}, 1, 3}, std::nullopt);
    EXPECT_NE(log.text().find("warning|Invalid resource for given SVBRDF representation encountered"),
              std::string::npos);
    // The fallback is written into the caller's image at the requested 2 by 2 size, with the
    // default normal in the last pixel too.
    ASSERT_EQ(image, &out);
    EXPECT_EQ(out.width(), 2u);
    EXPECT_EQ(out(1, 1, 0, 2), 1.0f);
    // The try variant returns null for the same resource and substitutes no default, so its
    // callers must check the pointer.
    EXPECT_EQ(s->tryConvertParameterForTarget(1, 1, out, topLeft, 0, false, vk::ImageDimensions{{2, 2}, 1, 3},
                                              std::nullopt),
              nullptr);
}

TEST(SvbrdfTextureExport, ShaderParameters)
{
    const auto s = withModel(45);
    s->normalExaggeration = 0.5f;
    Parameters plain;
    s->addShaderParameters(0, plain);
    // The exaggeration is left out for the plain target even though it was set, whereas
    // cc_no_refraction is written for both targets.
    EXPECT_EQ(plain.count("normalExaggeration"), 0u);
    EXPECT_EQ(boost::get<int>(plain.at("cc_no_refraction")), 0);

    ClearCoatSpec spec = svbrdf::defaultClearCoatSpec();
    spec.transmissionModel = ymf::TransmissionModel::NonRefractiveDirac;
    spec.transmissionVariant = ymf::TransmissionVariant();
    s->setClearCoat(spec, true);
    Parameters glsl;
    // The map already holds this key with another type and value. The export must overwrite it
    // with the int 1; a plain emplace would keep the 7.
    glsl.emplace("cc_no_refraction", 7.0f);
    s->addShaderParameters(1, glsl);
    EXPECT_EQ(boost::get<float>(glsl.at("normalExaggeration")), 0.5f);
    EXPECT_EQ(boost::get<int>(glsl.at("cc_no_refraction")), 1);
    EXPECT_EQ(glsl.count("gaussian_thetas"), 0u);
}

TEST(SvbrdfTextureExport, CoatAndSheenTextures)
{
    const auto s = withModel(63);
    ASSERT_TRUE(s->brdfModel->hasSheenLobe());
    s->setUniformParameter(24, 1.5f);
    EXPECT_EQ(textureNames(*s, 1), (std::vector<std::string>{"svbrdfTex", "clearcoatTex", "sheenETex"}));

    TextureStruct coat;
    Parameters p;
    ASSERT_TRUE(s->packGpuTextures(1, 1, coat, topLeft, p));
    ASSERT_EQ(coat.halfLevels.size(), 1u);
    // Normal and index of refraction fill exactly one layer: the default normal in components 0 to
    // 2 and the 1.5 from parameter 24 in component 3. Without tint or roughness there is no second
    // layer.
    EXPECT_EQ(coat.halfLevels[0].depth(), 1u);
    EXPECT_EQ(float(coat.halfLevels[0](0, 0, 0, 2)), 1.0f);
    EXPECT_EQ(float(coat.halfLevels[0](0, 0, 0, 3)), 1.5f);

    TextureStruct sheen;
    ASSERT_TRUE(s->packGpuTextures(2, 1, sheen, topLeft, p));
    EXPECT_FALSE(sheen.isArray);
    EXPECT_EQ(sheen.minFilter, 0x2601u);
    EXPECT_EQ(sheen.wrapS, 0x812Fu);
    ASSERT_EQ(sheen.floatLevels.size(), 1u);
    // Image x selects a block of 16 table entries and y the entry within it, so (3, 7) is entry
    // 55. The chosen pairs are not symmetric; a transposed copy would read entry 115 instead.
    const auto& table = detail::charlieSheenAlbedoTable;
    EXPECT_EQ(sheen.floatLevels[0](3, 7, 0, 0), table.values[3 * 16 + 7]);
    EXPECT_EQ(sheen.floatLevels[0](12, 1, 0, 0), table.values[12 * 16 + 1]);
}

TEST(SvbrdfTextureExport, ClearCoatTextureLayers)
{
    // Only the normal varies over the surface, so it sets the 2 by 2 size and the physical width
    // of 8, while the uniform values must reach pixel (1, 1) as well.
    ClearCoatTextureSources sources = ClearCoatTextureSources::fromResources(
        spatial(ResourceType::Normal, ramp(2, 2, 3)), uniform(ResourceType::IOR, {1.5f}));
    sources.roughness = uniform(ResourceType::Lobe, {0.3f});
    TextureStruct record;
    ASSERT_TRUE(packClearCoatTexture(sources, record, topLeft, ymf::resource::colorSpecSRGB_E()));
    EXPECT_EQ(record.name, "clearcoatTex");
    const auto& level = record.halfLevels.at(0);
    ASSERT_EQ(level.depth(), 2u);
    EXPECT_EQ(level.width(), 2u);
    EXPECT_EQ(float(level(1, 1, 0, 3)), 1.5f);
    // Without a tint the roughness takes the first component of layer 1. With a tint it moves
    // behind the three colour channels.
    EXPECT_NEAR(float(level(1, 1, 1, 0)), 0.3f, 1e-3f);
    EXPECT_EQ(float(level(1, 1, 1, 1)), 0.0f);
    EXPECT_EQ(record.physicalWidth, 8.0f);
}

TEST(SvbrdfTextureExport, CoatingLayerSourcesFillBothCoatLayers)
{
    ClearCoatSpec rough = svbrdf::defaultClearCoatSpec();
    rough.specularModel = ymf::SpecularModel::GGX;
    rough.specularModelVariant = ymf::SpecularModelVariant::Ross2005;
    CoatingLayer layer;
    const float up[3] = {0.0f, 0.0f, 1.0f};
    ymf::resource::UniformColor tint(0.9f, 0.8f, 0.7f, ymf::resource::colorSpecSRGB_E());
    ASSERT_TRUE(layer.createFromValues(rough, up, 1.5f, 0.0f, 0.2f, tint, 0.1f, ymf::resource::colorSpecSRGB_E()));
    const ClearCoatTextureSources sources(layer);
    TextureStruct record;
    ASSERT_TRUE(packClearCoatTexture(sources, record, topLeft, ymf::resource::colorSpecSRGB_E()));
    const auto& level = record.halfLevels.at(0);
    ASSERT_EQ(level.depth(), 2u);
    // Layer 0 is the normal and 1.5; layer 1 is the tint followed by the roughness 0.2. The 0.1
    // passed to createFromValues is not among the packed channels.
    const std::vector<float> expected{0.0f, 0.0f, 1.0f, 1.5f, 0.9f, 0.8f, 0.7f, 0.2f};
    for (std::uint64_t k = 0; k < 8; ++k)
        EXPECT_NEAR(float(level(0, 0, k / 4, k % 4)), expected[k], 1e-3f) << k;
}

TEST(SvbrdfTextureExport, ClearCoatGaussianTextureOnlyWithARoughLobeAndAnImage)
{
    const auto s = withModel(45);
    ClearCoatSpec rough = svbrdf::defaultClearCoatSpec();
    rough.specularModel = ymf::SpecularModel::GGX;
    rough.specularModelVariant = ymf::SpecularModelVariant::Ross2005;
    s->setClearCoat(rough, true);
    s->coatingResource(5) = uniform(ResourceType::Lobe, {0.3f});
    // A rough coat lobe and its resource alone add no Gaussian texture. It appears once
    // clearCoatGaussianImage has data.
    EXPECT_EQ(textureNames(*s, 1), (std::vector<std::string>{"svbrdfTex", "clearcoatTex"}));
    s->clearCoatGaussianImage = ramp(4, 4, 4);
    EXPECT_EQ(textureNames(*s, 1), (std::vector<std::string>{"svbrdfTex", "clearcoatTex", "cc_gaussianTex"}));

    TextureStruct record;
    // This preset value shows that packing the Gaussian texture leaves the record's physical size
    // alone, unlike the textures made from spatial resources.
    record.physicalWidth = 3.0f;
    Parameters p;
    ASSERT_TRUE(s->packGpuTextures(2, 1, record, topLeft, p));
    ASSERT_EQ(record.floatLevels.size(), 1u);
    EXPECT_EQ(record.floatLevels[0].channels(), 4u);
    EXPECT_EQ(record.floatLevels[0](3, 3, 0, 3), s->clearCoatGaussianImage(3, 3, 0, 3));
    // The record must own a copy of the pixels, so that a later change to the svbrdf's image
    // cannot reach an exported texture.
    EXPECT_NE(record.floatLevels[0].data(), s->clearCoatGaussianImage.data());
    EXPECT_EQ(record.physicalWidth, 3.0f);
}

TEST(SvbrdfTextureExport, GaussianLobes)
{
    BrdfModelInfo info;
    info.model = ymf::SpecularModel::Gaussian;
    // Two angles times four parameters times one lobe mean that each pixel needs eight values.
    info.gaussThetaAngles = {0.0f, 0.5f};
    info.numGaussParams = 4;
    info.numGaussLobes = 1;
    svbrdf s;
    s.createBrdfModel(info, 0);
    // The eight values are spread over two depth slices of four channels and numbered 1 to 8, so
    // the last packed component must be 8.
    svbrdf::Level table(1, 1, 2, 4);
    for (std::uint64_t i = 0; i < 8; ++i)
        table.data()[i] = float(i + 1);
    s.parameterResource(32) = spatial(ResourceType::Lobe, table);

    Parameters p;
    s.addShaderParameters(1, p);
    // The shader receives a list of four angles, and unused places are filled with zero.
    EXPECT_EQ(boost::get<std::vector<float>>(p.at("gaussian_thetas")), (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f}));
    ASSERT_EQ(textureNames(s, 1), (std::vector<std::string>{"svbrdfTex", "gaussianTex"}));
    TextureStruct record;
    ASSERT_TRUE(s.packGpuTextures(1, 1, record, topLeft, p));
    const auto& level = record.halfLevels.at(0);
    ASSERT_EQ(level.depth(), 2u);
    ASSERT_EQ(level.channels(), 4u);
    EXPECT_EQ(float(level(0, 0, 0, 0)), 1.0f);
    EXPECT_EQ(float(level(0, 0, 1, 3)), 8.0f);

    // Rotation of the first two parameters.
    const svbrdf::Level lobe = [] {
        // The same eight values may also lie in one slice of eight channels. Only the first
        // parameter is non-zero, which makes the rotation easy to follow.
        svbrdf::Level l(1, 1, 1, 8);
        std::fill_n(l.data(), 8, 0.0f);
        l.data()[0] = 1.0f;
        return l;
    }();
    svbrdf::Level rotation(1, 1, 1, 1);
    // A rotation of π/2 turns the first two parameters from (1, 0) into (0, -1), that is (cos φ,
    // -sin φ). This fixes the direction of the rotation.
    rotation.data()[0] = 1.5707964f;
    vk::Image<float> out;
    s.packGaussianLobes(1, 1, {&lobe}, &rotation, out);
    EXPECT_NEAR(out(0, 0, 0, 0), 0.0f, 1e-6f);
    EXPECT_NEAR(out(0, 0, 0, 1), -1.0f, 1e-6f);

    // Five angles are beyond the shader.
    info.gaussThetaAngles = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f};
    svbrdf five;
    five.createBrdfModel(info, 0);
    LogCapture log;
    // The unsupported model loses its Gaussian texture but keeps svbrdfTex, so the count drops to
    // 1 and index 1 is refused below.
    EXPECT_EQ(five.numberOfGpuTextures(1), 1);
    EXPECT_EQ(log.text(), "warning|Unsupported Gaussian model with 5 theta angles encountered. (Only up to 4 "
                          "angles are supported.)\n");
    EXPECT_FALSE(five.packGpuTextures(1, 1, record, topLeft, p));
}

TEST(SvbrdfTextureExport, UnusableGaussianLobeImagesAreSkippedWithWarnings)
{
    BrdfModelInfo info;
    info.model = ymf::SpecularModel::Gaussian;
    info.gaussThetaAngles = {0.0f, 0.5f};
    info.numGaussParams = 4;
    info.numGaussLobes = 1;
    // This general warning ends the log in all three cases, after a more specific one where a
    // layer was unsuitable.
    const std::string countWarning
        = "warning|Invalid or unsupported resources for Gaussian model encountered. (For Gaussian lobes, only "
          "resource lookups with exactly one resource per lobe are supported yet.)\n";
    struct Case
    {
        std::vector<svbrdf::Level> layers;
        std::string log;
        // Width of the packed level. Zero means that no layer was usable and the level is empty.
        std::uint64_t width;
        const char* why;
    };
    // The first case supplies 4 of the 8 values needed and is dropped, which leaves nothing. In
    // the second the first layer sets the size and the 3 by 2 layer is skipped. In the third both
    // layers fit, but one lobe accepts only one image.
    const Case cases[] = {
        {{ramp(2, 2, 4)}, "warning|Invalid size of Gaussian lobe resource.\n" + countWarning, 0, "4 of 8 values"},
        {{ramp(2, 2, 8), ramp(3, 2, 8)},
         "warning|Gaussian lobe resources #0 and #1 do not match in size, which is not yet supported.\n"
             + countWarning,
         2, "second layer of another size"},
        {{ramp(2, 2, 8), ramp(2, 2, 8)}, countWarning, 2, "two images for one lobe"},
    };
    for (const Case& c : cases) {
        svbrdf s;
        s.createBrdfModel(info, 0);
        // Built by hand because spatial() appends just one layer, and two of the cases need two.
        auto lobes = std::make_shared<Resource>(1, ResourceType::Lobe, Resource::PhysicalSize{8.0, 4.0}, topLeft,
                                                false);
        for (const svbrdf::Level& layer : c.layers)
            lobes->appendLayer(std::make_shared<Resource::Layer>(1, layer), {}, {});
        s.parameterResource(32) = lobes;
        TextureStruct record;
        Parameters p;
        LogCapture log;
        // Unusable lobe images lead to warnings, not to failure: the call returns true with one
        // level, which may be empty.
        ASSERT_TRUE(s.packGpuTextures(1, 1, record, topLeft, p)) << c.why;
        EXPECT_EQ(log.text(), c.log) << c.why;
        ASSERT_EQ(record.halfLevels.size(), 1u) << c.why;
        EXPECT_EQ(record.halfLevels[0].width(), c.width) << c.why;
    }
}

} // namespace svbrdf_texture_export_test
