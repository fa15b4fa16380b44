#include "decode/shaders/ShaderSources.h"
#include "decode/testing/ShaderHost.h"
#include "mview/testing/GLContextTest.h"
#include "utils/testing/GlslCompile.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace KELMIRO::decode {
namespace {

using shader_testing::RendererSwitches;

// The least model the common main accepts: Lambert with an optional alpha,
// internal reflection and shadow term, a constant prefiltered environment.
const char* const lambertModel = R"glsl(
#line 1 2
struct viewdata
{
    vec3 V;
#ifdef HAS_ALPHA
    float alpha;
#endif
#ifdef PARAM_COATING_INTERNALREFLAMOUNT
    float coating_internal_reflection_amount;
#endif
};
void precalcViewData(vec3 wo, out viewdata vd, vec2 uv)
{
    vd.V = wo;
#ifdef HAS_ALPHA
    vd.alpha = 0.5;
#endif
#ifdef PARAM_COATING_INTERNALREFLAMOUNT
    vd.coating_internal_reflection_amount = 0.1;
#endif
}
struct RenderingIntegralData
{
    vec3 sum;
};
RenderingIntegralData renderingIntegralInit()
{
    RenderingIntegralData d;
    d.sum = vec3(0.0);
    return d;
}
void renderingIntegralAdd(inout RenderingIntegralData d, viewdata vd, vec3 L, float factor, vec3 E, float omega,
                          vec2 uv)
{
    d.sum += max(L.z, 0.0) * factor * E * M_1_PI;
}
void renderingIntegralAddScaled(inout RenderingIntegralData d, float f, RenderingIntegralData other)
{
    d.sum += f * other.sum;
}
void renderingIntegralAddDiffuse(inout RenderingIntegralData d, float f, vec3 radiance)
{
    d.sum += f * radiance * M_1_PI;
}
vec3 renderingIntegralGetResult(RenderingIntegralData d, viewdata vd)
{
    return d.sum;
}
vec3 surfelGetModelNormal(Surfel s, viewdata vd, vec3 t, vec3 b, vec3 n)
{
    return n;
}
vec3 btf_prefiltered(viewdata vd, vec2 uv, vec3 n, vec3 t, vec3 b, vec3 v)
{
    return vec3(0.25);
}
)glsl";

std::string withDefines(const std::vector<std::string>& defines)
{
    std::string text;
    for (const std::string& define : defines)
        text += "#define " + define + "\n";
    return text + lambertModel + shaders::btf_main_ymf_fsh;
}

// The model's and decoders' switches the main reads, in combinations that
// reach every coat path.
const std::vector<std::vector<std::string>>& modelSwitchSets()
{
    static const std::vector<std::vector<std::string>> sets{
        {},
        {"HAS_ALPHA", "SHADOWMODEL 1"},
        {"CLEARCOAT_TEXTURE"},
        {"CLEARCOAT_TEXTURE", "CLEARCOAT_COLOR", "CLEARCOAT_SOLID_ANGLE_COMPRESSION", "PARAM_COATING_INTERNALREFLAMOUNT"},
        {"CLEARCOAT_TEXTURE", "CLEARCOAT_ROUGHNESS"},
        {"CLEARCOAT_TEXTURE", "CLEARCOAT_ROUGHNESS", "CLEARCOAT_COLOR", "SHADOWMODEL 2"},
        {"CLEARCOAT_TEXTURE", "CLEARCOAT_SOLID_ANGLE_COMPRESSION", "CLEARCOAT_DSPBR_2020X"},
        {"UNIFORM_CLEARCOAT", "VOLUMETRIC"},
        {"UNIFORM_CLEARCOAT", "CLEARCOAT_SOLID_ANGLE_COMPRESSION", "VOLUMETRIC", "HAS_ALPHA"},
    };
    return sets;
}

std::string joined(const std::vector<std::string>& defines)
{
    std::string name;
    for (const std::string& define : defines)
        name += (name.empty() ? "" : " ") + define;
    return name.empty() ? "plain" : name;
}

TEST(BtfMainShader, EverySwitchSetCompilesUnderEveryRendererVariant)
{
    if (!utils::testing::glslangAvailable())
        GTEST_SKIP() << "glslangValidator is not installed";
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& defines : modelSwitchSets())
        texts.emplace_back(joined(defines), withDefines(defines));
    for (const auto& [name, errors] : shader_testing::glslangFailures(texts, shader_testing::rendererVariants()))
        ADD_FAILURE() << name << "\n" << errors;
}

TEST(BtfMainShader, DspbrCoatOnAVolumeStopsCompilation)
{
    if (!utils::testing::glslangAvailable())
        GTEST_SKIP() << "glslangValidator is not installed";
    const auto failures = shader_testing::glslangFailures(
        {{"dspbr volume", withDefines({"UNIFORM_CLEARCOAT", "VOLUMETRIC", "CLEARCOAT_DSPBR_2020X"})}},
        {RendererSwitches{}});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.begin()->second.find("CLEARCOAT_DSPBR_2020X cannot be combined with VOLUMETRIC"),
              std::string::npos);
}

class BtfMainShaderGL : public mview::testing::GLContextTest
{
};

TEST_F(BtfMainShaderGL, PairwiseSwitchCasesLink)
{
    const auto& sets = modelSwitchSets();
    const auto variants = shader_testing::rendererVariants();
    for (const auto& c : shader_testing::pairwiseCover({static_cast<int>(sets.size()), static_cast<int>(variants.size())})) {
        const auto& defines = sets[static_cast<std::size_t>(c[0])];
        const RendererSwitches& variant = variants[static_cast<std::size_t>(c[1])];
        const auto failure = shader_testing::linkFailure(shader_testing::hostFragmentSource(withDefines(defines), variant));
        EXPECT_FALSE(failure) << joined(defines) << " [" << variant.name() << "]: " << *failure;
    }
}

TEST(PairwiseCover, CoversEveryPairOfValues)
{
    const std::vector<int> sizes{3, 4, 2, 5};
    const auto cases = shader_testing::pairwiseCover(sizes);
    for (std::size_t a = 0; a < sizes.size(); ++a)
        for (std::size_t b = a + 1; b < sizes.size(); ++b)
            for (int x = 0; x < sizes[a]; ++x)
                for (int y = 0; y < sizes[b]; ++y) {
                    bool found = false;
                    for (const auto& c : cases)
                        found = found || (c[a] == x && c[b] == y);
                    EXPECT_TRUE(found) << a << "=" << x << ", " << b << "=" << y;
                }
    // Far fewer than all 120 combinations.
    EXPECT_LT(cases.size(), 40u);
}

} // namespace
} // namespace KELMIRO::decode
