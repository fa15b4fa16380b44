#include "decode/VolumetricTextures.h"

#include "decode/testing/ShaderHost.h"
#include "mview/testing/GLContextTest.h"
#include "translucency/YmfTranslucentMaterial.h"
#include "utils/testing/GlslCompile.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace volumetric_shader_test {

using KELMIRO::decode::VolumetricTextures;
namespace shader_testing = KELMIRO::decode::shader_testing;

// The coat flags the decoder can pass: none, uniform, textured with and
// without roughness and colour.
const std::vector<std::uint32_t>& coatFlagSets()
{
    static const std::vector<std::uint32_t> sets{0, 1, 1 | 2, 1 | 2 | 4, 1 | 2 | 8, 1 | 2 | 4 | 8};
    return sets;
}

// A decoder with multi-flux tables and one without, as the GLSL and the
// other targets leave them.
const std::vector<VolumetricTextures>& decoders()
{
    static const std::vector<VolumetricTextures> both = [] {
        KELMIRO::translucency::YmfTranslucentMaterial material;
        material.ior = 1.4;
        material.sigmaA = ymf::resource::UniformColor(0.1f, 0.2f, 0.3f, ymf::resource::colorSpecSRGB_E());
        material.sigmaS = ymf::resource::UniformColor(1.0f, 1.0f, 1.0f, ymf::resource::colorSpecSRGB_E());
        const auto item = material.toRepresentationItem();
        std::vector<VolumetricTextures> decoders(2);
        for (std::int32_t target : {1, 2})
            EXPECT_TRUE(decoders[static_cast<std::size_t>(target - 1)].initFromItem(
                item.get(), ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::BOTTOM_LEFT, target, nullptr));
        return decoders;
    }();
    return both;
}

// What the renderer compiles: VOLUMETRIC ahead of the assembled text.
std::vector<std::pair<std::string, std::string>> switchTexts()
{
    std::vector<std::pair<std::string, std::string>> texts;
    for (const VolumetricTextures& decoder : decoders())
        for (std::uint32_t flags : coatFlagSets())
            texts.emplace_back("flags " + std::to_string(flags) +
                                   (decoder.multiflux().present ? "" : " DISABLE_MULTIFLUX"),
                               "#define VOLUMETRIC\n" + decoder.shaderSource(flags));
    return texts;
}

TEST(VolumetricShader, EverySwitchSetCompilesUnderEveryRendererVariant)
{
    if (!KELMIRO::utils::testing::glslangAvailable())
        GTEST_SKIP() << "glslangValidator is not installed";
    ASSERT_TRUE(decoders()[0].multiflux().present);
    ASSERT_FALSE(decoders()[1].multiflux().present);
    for (const auto& [name, errors] : shader_testing::glslangFailures(switchTexts(), shader_testing::rendererVariants()))
        ADD_FAILURE() << name << "\n" << errors;
}

TEST(VolumetricShader, StopsWithoutTheVolumetricDefine)
{
    if (!KELMIRO::utils::testing::glslangAvailable())
        GTEST_SKIP() << "glslangValidator is not installed";
    const auto failures =
        shader_testing::glslangFailures({{"no VOLUMETRIC", decoders()[0].shaderSource(0)}}, {{}});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.begin()->second.find("must be compiled with VOLUMETRIC defined"), std::string::npos)
        << failures.begin()->second;
}

class VolumetricShaderGL : public KELMIRO::mview::testing::GLContextTest
{
};

TEST_F(VolumetricShaderGL, PairwiseSwitchCasesLink)
{
    const auto texts = switchTexts();
    const auto variants = shader_testing::rendererVariants();
    for (const auto& c :
         shader_testing::pairwiseCover({static_cast<int>(texts.size()), static_cast<int>(variants.size())})) {
        const auto& [name, text] = texts[static_cast<std::size_t>(c[0])];
        const shader_testing::RendererSwitches& variant = variants[static_cast<std::size_t>(c[1])];
        const auto failure = shader_testing::linkFailure(shader_testing::hostFragmentSource(text, variant));
        EXPECT_FALSE(failure) << name << " [" << variant.name() << "]: " << *failure;
    }
}

} // namespace volumetric_shader_test
