/*
 * Checks the volumetric decoder from small materials built in memory, and once from a stored file.
 * The helpers make a volume with or without its coat, load it for a chosen target, and read back
 * texture names and uniforms. The tests compare the short path of other targets with the full GLSL
 * path, then cover coats, refused items, phase functions, progress, the decoder registry and an
 * invalid table id. Several of them depend on the order of textures and defines, so a change of
 * that order in the decoder shows up here.
 */
#include "decode/VolumetricTextures.h"

#include "brdf/CoatingLayer.h"
#include "brdf/LayeredRepresentation.h"
#include "brdf/YmfTranslucentMaterial.h"
#include "decode/DecoderRegistry.h"
#include "decode/shaders/ShaderSources.h"
#include "decode/testing/DecoderTesting.h"
#include "utils/logging/testing/LogCapture.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace volumetric_textures_test {

using KELMIRO::decode::VolumetricTextures;
using KELMIRO::translucency::YmfTranslucentMaterial;
using ymf::resource::UniformColor;
using ymf::resource::YmfRepresentationItem;

// Target ids handed to the decoder: the first takes its GLSL path, the second stands for the
// targets that stop after the parameter textures.
constexpr std::int32_t glsl = 1;
constexpr std::int32_t webgl = 2;

using DecodeLog = KELMIRO::decode::decoder_testing::DecodeLog;

// Scattering and absorption differ in each channel, so a mix-up of the two textures would be
// noticed: the first channel is 2.0 in SigmaS and 0.1 in SigmaA.
YmfTranslucentMaterial volume()
{
    YmfTranslucentMaterial material;
    material.ior = 1.5;
    material.g = 0.4;
    material.sigmaA = UniformColor(0.1f, 0.2f, 0.4f, ymf::resource::colorSpecSRGB_E());
    material.sigmaS = UniformColor(2.0f, 1.5f, 1.0f, ymf::resource::colorSpecSRGB_E());
    return material;
}

// The volume alone, without the coat a written material always gets.
std::shared_ptr<YmfRepresentationItem> uncoated(const YmfTranslucentMaterial& material)
{
    std::shared_ptr<YmfRepresentationItem> base = material.toLayeredRepresentation(false)->baseLayer();
    constexpr int iorResourceType = 8;
    // The base layer is used here without its coat, so the index of refraction is stored on the
    // item itself; the IOR uniform is expected to give the same 1.5 back.
    base->setResource(ymf::semanticIndex(ymf::ResourceSemantic::VolumeIor),
                      KELMIRO::translucency::makeResourceItem(KELMIRO::translucency::makeUniformScalarResource(
                          static_cast<float>(material.ior), iorResourceType)));
    return base;
}

// Names are listed by texture index, so comparing the result also checks the order of the
// textures.
std::vector<std::string> textureNames(const VolumetricTextures& decoder)
{
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < decoder.textureCount(); ++i)
        names.push_back(decoder.texture(i).name);
    return names;
}

// Names come in the map's own iteration order, and the expected lists are written alphabetically
// to match.
std::vector<std::string> uniformNames(const VolumetricTextures& decoder)
{
    ymf::decoding::v1_9::detail::UniformMap map;
    decoder.getUniforms(map);
    std::vector<std::string> names;
    for (const auto& [name, value] : map)
        names.push_back(name);
    return names;
}

// A missing name or a value of another type throws, which fails the test. Asking for an int
// therefore also checks that the value was stored as an int.
template <class T>
T uniform(const VolumetricTextures& decoder, const std::string& name)
{
    ymf::decoding::v1_9::detail::UniformMap map;
    decoder.getUniforms(map);
    return boost::get<T>(map.at(name));
}

// Uses a three-channel sRGB target and a bottom-left origin; tests that need other arguments call
// the decoder directly.
bool load(VolumetricTextures& decoder, YmfRepresentationItem* item, std::int32_t target,
          KELMIRO::utils::ProgressListener* progress = nullptr)
{
    return decoder.initFromItem(item, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::BOTTOM_LEFT, target,
                                progress);
}

// Both setUniforms and computeTextures return early for this target, so there is one uniform, no
// shader text and no multi-flux data.
TEST(VolumetricTextures, OtherTargetsGetTheParameterTexturesAndIorOnly)
{
    const auto item = uncoated(volume());
    VolumetricTextures decoder;
    ASSERT_TRUE(load(decoder, item.get(), webgl));
    EXPECT_EQ(textureNames(decoder), (std::vector<std::string>{"SigmaS", "SigmaA", "PhaseFuncG"}));
    EXPECT_EQ(uniformNames(decoder), std::vector<std::string>{"IOR"});
    EXPECT_FLOAT_EQ(uniform<float>(decoder, "IOR"), 1.5f);
    EXPECT_EQ(decoder.fragmentShader(), "");
    EXPECT_FALSE(decoder.multiflux().present);
    EXPECT_TRUE(decoder.isVolumetric());
    EXPECT_TRUE(decoder.supportsItems());

    const auto& g = decoder.texture(2);
    ASSERT_EQ(g.floatLevels.size(), 1u);
    EXPECT_EQ(g.floatLevels[0].channels(), 1u);
    EXPECT_FLOAT_EQ(g.floatLevels[0](0, 0, 0, 0), 0.4f);
    const auto& sigmaS = decoder.texture(0);
    ASSERT_EQ(sigmaS.floatLevels.size(), 1u);
    EXPECT_EQ(sigmaS.floatLevels[0].width(), 1u);
    EXPECT_NEAR(sigmaS.floatLevels[0](0, 0, 0, 0), 2.0f, 1e-5f);
}

TEST(VolumetricTextures, SpectralTargetGetsSpectralCoefficientTextures)
{
    const auto item = uncoated(volume());
    const auto spectral = ymf::resource::makeSpectralColorSpec(vk::getRegularWavelengths(400.0f, 700.0f, 10.0f), "s");
    VolumetricTextures decoder;
    ASSERT_TRUE(decoder.initFromItem(item.get(), spectral, ymf::TextureOrigin::TOP_LEFT, webgl, nullptr));
    // Wavelengths from 400 to 700 in steps of 10 make (700 - 400) / 10 + 1 = 31 channels.
    EXPECT_EQ(decoder.texture(0).floatLevels.at(0).channels(), 31u);
    EXPECT_EQ(decoder.texture(1).floatLevels.at(0).channels(), 31u);
}

// The longest path without a coat: the tables follow the three parameter textures directly, and
// cc_no_refraction is missing from the uniforms.
TEST(VolumetricTextures, UncoatedVolumeOnTheGlslTargetGetsTablesAndShaderValues)
{
    const auto item = uncoated(volume());
    VolumetricTextures decoder;
    ASSERT_TRUE(load(decoder, item.get(), glsl));
    EXPECT_EQ(textureNames(decoder), (std::vector<std::string>{"SigmaS", "SigmaA", "PhaseFuncG", "MultifluxR",
                                                               "MultifluxT", "MultifluxAngleInterp"}));
    EXPECT_EQ(uniformNames(decoder),
              (std::vector<std::string>{"AdaptiveBasisToTargetColorSpace", "ExtinctionCoeffInAdaptiveBasis", "IOR",
                                        "MultifluxColorTransform", "MultifluxThicknessRange",
                                        "SceneDepthUnitScale"}));
    EXPECT_EQ(uniform<std::vector<float>>(decoder, "ExtinctionCoeffInAdaptiveBasis").size(), 4u);
    EXPECT_EQ(uniform<std::vector<float>>(decoder, "AdaptiveBasisToTargetColorSpace").size(), 12u);
    EXPECT_EQ(uniform<std::vector<float>>(decoder, "MultifluxColorTransform").size(), 9u);
    EXPECT_EQ(uniform<std::vector<float>>(decoder, "MultifluxThicknessRange"), (std::vector<float>{0.0f, 15.0f}));
    EXPECT_FLOAT_EQ(uniform<float>(decoder, "SceneDepthUnitScale"), 1.0f);
    EXPECT_FALSE(decoder.hasClearCoat());
    EXPECT_TRUE(decoder.coatTransmissionModel().empty());
    EXPECT_EQ(decoder.widthPixels(), 1);
    EXPECT_EQ(decoder.heightPixels(), 1);
    EXPECT_EQ(decoder.widthMM(), 0.0f);
    EXPECT_EQ(decoder.heightMM(), 0.0f);

    // No define at all: the volumetric source comes first, then the main one.
    const std::string shader = decoder.fragmentShader();
    // A search backwards from position 0 can match only at the start, so this means that the
    // shader begins with the volumetric source and has no define before it.
    EXPECT_EQ(shader.rfind("#line 1 2\n", 0), 0u);
    EXPECT_EQ(shader.find("#define DISABLE_MULTIFLUX"), std::string::npos);
    const std::string main = KELMIRO::decode::shaders::btf_main_ymf_fsh;
    // Guards the subtraction below, which would wrap around if the shader were shorter than the
    // main source.
    ASSERT_GT(shader.size(), main.size());
    EXPECT_EQ(shader.substr(shader.size() - main.size()), main);

    // Textures 3 to 5 are the tables. The literal numbers are the OpenGL values for linear
    // filtering and clamping to the edge, so a wrong constant in the decoder is caught as well.
    for (std::int32_t i = 3; i < 6; ++i) {
        const auto& entry = decoder.texture(i);
        EXPECT_EQ(entry.minFilter, 0x2601u) << entry.name;
        EXPECT_EQ(entry.magFilter, 0x2601u) << entry.name;
        EXPECT_EQ(entry.wrapS, 0x812Fu) << entry.name;
        EXPECT_EQ(entry.wrapT, 0x812Fu) << entry.name;
        ASSERT_EQ(entry.floatLevels.size(), 1u) << entry.name;
        EXPECT_TRUE(entry.halfLevels.empty() && entry.byteLevels.empty());
    }
    const auto& r = decoder.texture(3).floatLevels[0];
    EXPECT_EQ(r.width(), 13u);
    EXPECT_EQ(r.height(), 13u);
    EXPECT_EQ(r.depth(), 15u);
    EXPECT_EQ(r.channels(), 3u);
    // Four different coordinates, so swapped axes would most likely pick another value.
    EXPECT_EQ(r(2, 3, 4, 1), decoder.multiflux().tableR(2, 3, 4, 1));
    const auto& angles = decoder.texture(5).floatLevels[0];
    EXPECT_EQ(angles.width(), 1024u);
    // The two ends show that the angle table falls from 12 to 0 across its 1024 texels.
    EXPECT_EQ(angles(0, 0, 0, 0), 12.0f);
    EXPECT_EQ(angles(1023, 0, 0, 0), 0.0f);
}

// The full item keeps its coat, which has no normal map and no GGX lobe. The flags are then
// coatFlag alone, giving a single define and no coat texture.
TEST(VolumetricTextures, SmoothCoatIsAUniformClearCoat)
{
    const auto item = volume().toRepresentationItem();
    VolumetricTextures decoder;
    ASSERT_TRUE(load(decoder, item.get(), glsl));
    EXPECT_TRUE(decoder.hasClearCoat());
    EXPECT_TRUE(decoder.coatTransmissionModel() == ymf::TransmissionModel::RefractiveDirac);
    EXPECT_EQ(decoder.fragmentShader().rfind("#define UNIFORM_CLEARCOAT\n#line 1 2\n", 0), 0u);
    EXPECT_EQ(uniform<int>(decoder, "cc_no_refraction"), 0);
    for (const std::string& name : textureNames(decoder))
        EXPECT_NE(name, "clearcoatTex");
}

// A stored volume's clear-coat filter is never textured (a GGX coat makes the
// item "TransmissiveLayered"), so the coat is handed to computeTextures.
TEST(VolumetricTextures, RoughColouredCoatGetsItsTextureDefinesInOrderAndOneWarning)
{
    const YmfTranslucentMaterial material = volume();
    const auto item = uncoated(material);
    VolumetricTextures decoder;
    // This load leaves the GLSL target, the colour specification and the multi-flux tables in the
    // decoder; computeTextures below needs all three.
    ASSERT_TRUE(load(decoder, item.get(), glsl));

    constexpr int iorResourceType = 8;
    constexpr int lobeResourceType = 2;
    auto coat = std::make_shared<KELMIRO::brdf::CoatingLayer>();
    // The GGX models make the coat textured, the two 0.2 lobe values give it roughness, and the
    // transmission colour brings in the colour define.
    ASSERT_TRUE(coat->createFromResources(
        {ymf::TransmissionModel::GGX, {}, ymf::SpecularModel::GGX, ymf::SpecularModelVariant::Ross2005,
         ymf::FresnelVariant::SimpleFresnel},
        nullptr, KELMIRO::translucency::makeUniformScalarResource(1.5f, iorResourceType),
        KELMIRO::translucency::makeUniformScalarResource(0.2f, lobeResourceType),
        KELMIRO::translucency::makeUniformScalarResource(0.2f, lobeResourceType),
        UniformColor(0.9f, 0.8f, 0.7f, ymf::resource::colorSpecSRGB_E()).toResource(), nullptr,
        ymf::resource::colorSpecSRGB_E()));

    // Created after the load, so the log holds the messages of computeTextures alone.
    DecodeLog log;
    decoder.computeTextures(material, coat);
    // The flags are 1 + 2 + 4 + 8 = 15, and shaderSource writes the texture define first, then
    // roughness, then colour.
    EXPECT_EQ(decoder.fragmentShader().rfind(
                  "#define CLEARCOAT_TEXTURE\n#define CLEARCOAT_ROUGHNESS\n#define CLEARCOAT_COLOR\n#line 1 2\n", 0),
              0u);
    // The list starts again from SigmaS because computeTextures clears it first. The coat texture
    // takes index 3 and moves the tables to 4 to 6.
    EXPECT_EQ(textureNames(decoder), (std::vector<std::string>{"SigmaS", "SigmaA", "PhaseFuncG", "clearcoatTex",
                                                               "MultifluxR", "MultifluxT", "MultifluxAngleInterp"}));
    const std::string text = log.text();
    const std::string warning = "warning|Rough coating is missing its Gaussian texture";
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    // Searching again from just behind the first match shows that the warning was logged once.
    EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
}

// The item is turned down by the class check at the start of initFromItem, before its layers are
// read.
TEST(VolumetricTextures, GgxCoatedVolumeIsATransmissiveLayeredItemAndRefused)
{
    YmfTranslucentMaterial material = volume();
    material.coatingModels = {ymf::TransmissionModel::GGX, {}, ymf::SpecularModel::GGX,
                              ymf::SpecularModelVariant::Ross2005, ymf::FresnelVariant::SimpleFresnel};
    material.setTransmissionRoughness(0.2);
    // Copies the lobe that the line above has just set, so the two calls must keep this order.
    material.specularLobe = material.transmissionRoughness;
    const auto item = material.toRepresentationItem();
    DecodeLog log;
    VolumetricTextures decoder;
    EXPECT_FALSE(load(decoder, item.get(), glsl));
    EXPECT_NE(log.text().find("error|Unsupported representation (class TransmissiveLayered"), std::string::npos)
        << log.text();
}

// Either fault is enough for a refusal: one item has a valid version but another class, the other
// has the right class but version 99.
TEST(VolumetricTextures, RefusesOtherClassesWithTheirClassAndVersion)
{
    const auto layered = uncoated(volume());
    layered->setRepresentationClass(ymf::RepresentationClass::Layered);
    const auto future = uncoated(volume());
    future->setVersion(ymf::YmfVersion{99, 0, 0});
    for (const auto& item : {layered, future}) {
        DecodeLog log;
        VolumetricTextures decoder;
        EXPECT_FALSE(load(decoder, item.get(), glsl));
        EXPECT_NE(log.text().find("error|Unsupported representation (class "), std::string::npos) << log.text();
    }
    // A null item is refused before the first log call, so the result alone is checked.
    VolumetricTextures decoder;
    EXPECT_FALSE(load(decoder, nullptr, glsl));
}

// An empty phase function name is refused for GLSL just like a different one.
TEST(VolumetricTextures, OnlyHenyeyGreensteinVolumesLoadForGlsl)
{
    for (const std::string name : {"Isotropic", ""}) {
        YmfTranslucentMaterial material = volume();
        material.phaseFunction = name;
        const auto item = uncoated(material);
        {
            DecodeLog log;
            VolumetricTextures decoder;
            EXPECT_FALSE(load(decoder, item.get(), glsl)) << name;
            EXPECT_NE(log.text().find(
                          "error|Rendering of volumetric materials only supports Henyey Greenstein phase function yet"),
                      std::string::npos)
                << log.text();
        }
        // The same item loads for the other target, where no multi-flux data is computed and the
        // phase function does not matter.
        VolumetricTextures decoder;
        EXPECT_TRUE(load(decoder, item.get(), webgl)) << name;
    }
}

// Runs both targets because they divide the progress differently, into five and four steps. Equal
// neighbouring values are accepted, since a stage may end on the fraction that the decoder then
// reports itself.
TEST(VolumetricTextures, ProgressRisesToComplete)
{
    const auto item = uncoated(volume());
    for (std::int32_t target : {glsl, webgl}) {
        KELMIRO::utils::testing::BasicRecordingListener<KELMIRO::utils::ProgressListener> listener;
        VolumetricTextures decoder;
        ASSERT_TRUE(load(decoder, item.get(), target, &listener));
        // The calls to back below need at least one report.
        ASSERT_FALSE(listener.progress.empty());
        for (std::size_t i = 1; i < listener.progress.size(); ++i)
            EXPECT_GE(listener.progress[i], listener.progress[i - 1]) << "report " << i;
        EXPECT_DOUBLE_EQ(listener.progress.back(), 1.0);
    }
}

TEST(VolumetricTextures, LoadsFromAStoredRepresentationNode)
{
    ymf::node_testing::SmallMaterial file;
    std::int32_t index = -1;
    ASSERT_TRUE(volume().writeToMaterialNode(&file.materialNode(), index, 1));
    // Reopening makes the load work from the stored data. The material node is fetched again
    // afterwards instead of being kept across the reopening.
    file.reopen(true, false);

    DecodeLog log;
    KELMIRO::utils::testing::BasicRecordingListener<KELMIRO::utils::ProgressListener> listener;
    VolumetricTextures decoder;
    ASSERT_TRUE(decoder.initFromNode(file.materialNode().getRepresentation(index), ymf::resource::colorSpecSRGB_E(),
                                     ymf::TextureOrigin::TOP_LEFT, glsl, &listener))
        << log.text();
    EXPECT_TRUE(decoder.hasClearCoat());
    EXPECT_TRUE(decoder.multiflux().present);
    EXPECT_NE(log.text().find("info|Loading data for Ymf representation "), std::string::npos) << log.text();
    ASSERT_FALSE(listener.progress.empty());
    // 0.25 is what initFromNode reports once the node is open; the item load then fills the range
    // up to 1.0.
    EXPECT_DOUBLE_EQ(listener.progress.front(), 0.25);
    EXPECT_DOUBLE_EQ(listener.progress.back(), 1.0);
}

// Three textures on the new decoder show that the registry returns it already loaded, not merely
// constructed.
TEST(VolumetricTextures, RegistryCreatesItForVolumetricItems)
{
    const auto item = uncoated(volume());
    const auto decoder = KELMIRO::decode::createTextureDecoder(item.get(), ymf::resource::colorSpecSRGB_E(),
                                                               ymf::TextureOrigin::BOTTOM_LEFT, webgl, nullptr);
    ASSERT_NE(decoder, nullptr);
    EXPECT_TRUE(decoder->representationType() == ymf::RepresentationType::Volumetric);
    EXPECT_EQ(decoder->textureCount(), 3);
}

// 3 is the first id past the last table. No load is needed, because the id is rejected before a
// table is read.
TEST(VolumetricTextures, UnknownTableIdIsRefused)
{
    VolumetricTextures decoder;
    KELMIRO::utils::TextureStruct entry;
    EXPECT_THROW(decoder.getTextureFromMultifluxData(3, entry), std::runtime_error);
}

} // namespace volumetric_textures_test
