/*
 * Tests the common main fragment shader behind a minimal Lambert model. One function joins
 * switches, model and main into a single text, which is then used in three ways: compiled with
 * glslang, linked on a GL context, and rendered through a small decoder whose pixels are compared
 * with values worked out on the CPU. The compile and link tests draw on the same list of switch
 * sets, so a set added there reaches both. The last test checks the pairwise helper by itself and
 * needs no shader.
 */
#include "decode/TextureDecoder.h"
#include "decode/shaders/ShaderSources.h"
#include "decode/testing/ShaderHost.h"
#include "mview/testing/GLContextTest.h"
#include "utils/testing/GlslCompile.h"
#include "ymf/colorspec/ColorSpecFactories.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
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

// The defines must come first, because both the model and the main test them with the
// preprocessor. The model precedes the main because GLSL needs functions declared before they are
// called. An entry may carry a value: "SHADOWMODEL 1" becomes "#define SHADOWMODEL 1".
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
    // CLEARCOAT_DSPBR_2020X is never paired with VOLUMETRIC here, since the main rejects that
    // pair; DspbrCoatOnAVolumeStopsCompilation covers it. The empty set is the main without any
    // coat.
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

// Labels a switch set in failure messages; the empty set needs a word of its own to be
// recognizable.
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
    // Only failures come back, so an empty result passes and each entry is reported without
    // stopping at the first.
    for (const auto& [name, errors] : shader_testing::glslangFailures(texts, shader_testing::rendererVariants()))
        ADD_FAILURE() << name << "\n" << errors;
}

TEST(BtfMainShader, DspbrCoatOnAVolumeStopsCompilation)
{
    if (!utils::testing::glslangAvailable())
        GTEST_SKIP() << "glslangValidator is not installed";
    // One text under one variant can fail only once. Looking for the message proves that
    // compilation stopped for the intended reason and not through some unrelated error.
    const auto failures = shader_testing::glslangFailures(
        {{"dspbr volume", withDefines({"UNIFORM_CLEARCOAT", "VOLUMETRIC", "CLEARCOAT_DSPBR_2020X"})}},
        {RendererSwitches{}});
    // Has to stop the test when nothing failed, since begin() is dereferenced next.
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
    // With only two parameters, covering every pair means every switch set meets every renderer
    // variant. Each case holds an index into the sets, then one into the variants.
    for (const auto& c : shader_testing::pairwiseCover({static_cast<int>(sets.size()), static_cast<int>(variants.size())})) {
        const auto& defines = sets[static_cast<std::size_t>(c[0])];
        const RendererSwitches& variant = variants[static_cast<std::size_t>(c[1])];
        const auto failure = shader_testing::linkFailure(shader_testing::hostFragmentSource(withDefines(defines), variant));
        // The streamed operands are evaluated only when the expectation fails, so the optional is
        // dereferenced only when it holds a message.
        EXPECT_FALSE(failure) << joined(defines) << " [" << variant.name() << "]: " << *failure;
    }
}

// The Lambert model under a textured coat of one texel.
class LambertCoatDecoder : public TextureDecoder
{
public:
    LambertCoatDecoder(std::vector<std::string> defines, float ior, std::array<float, 3> colour, int noRefraction)
        : defines(std::move(defines))
    {
        init(1, 1, 1.0f, 1.0f, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT);
        utils::TextureStruct& coat = appendTexture();
        coat.name = "clearcoatTex";
        coat.isArray = true;
        utils::Texture<vk::half>& layers = coat.halfLevels.emplace_back(1, 1, 2, 4);
        // Eight values fill the one texel's two layers of four channels: 0, 0, 1 and the index of
        // refraction, then the coat colour and a 0. The numbers used by the test, such as 1.5 and
        // 0.5, are exact in half precision, so storing them adds no error.
        const float values[8] = {0.0f, 0.0f, 1.0f, ior, colour[0], colour[1], colour[2], 0.0f};
        for (int i = 0; i < 8; ++i)
            layers.data()[i] = vk::half(values[i]);
        uniforms["cc_no_refraction"] = noRefraction;
    }
    std::string fragmentShader() const override { return withDefines(defines); }
    ymf::RepresentationType representationType() const override { return ymf::RepresentationType::SVBRDF; }

private:
    std::vector<std::string> defines;
};

// Reflectance of a smooth dielectric for unpolarized light, the mean of both polarizations. eta is
// the inner index over the outer one and should be at least 1; below that, total reflection would
// make the square root's argument negative. For cosI 0.8 and eta 1.5, sinT2 is 0.36 / 2.25 = 0.16,
// cosT about 0.917, and the result about 0.044.
float unpolarizedFresnel(float cosI, float eta)
{
    const float sinT2 = (1.0f - cosI * cosI) / (eta * eta);
    const float cosT = std::sqrt(1.0f - sinT2);
    const float rs = (cosI - eta * cosT) / (cosI + eta * cosT);
    const float rp = (cosT - eta * cosI) / (cosT + eta * cosI);
    return 0.5f * (rs * rs + rp * rp);
}

// The 0.04 is ((1.5 - 1) / (1.5 + 1)) squared, so this approximation fits only a coat of index
// 1.5.
float schlick(float c)
{
    return 0.04f + 0.96f * std::pow(1.0f - c, 5.0f);
}

TEST_F(BtfMainShaderGL, CoatTransmissionUnderOneDirectionalLight)
{
    const float cosL = 0.8f;
    // Light and view are unit vectors whose z is the cosine to the surface normal. They lie in
    // different planes, so the mirrored light, (-0.6, 0, 0.8), is far from the view and the
    // expected values contain only light from the base.
    const std::array<float, 3> light{0.6f, 0.0f, cosL};
    const float cosV = 0.6f;
    const std::array<float, 3> view{0.0f, -0.8f, cosV};
    const float lambert = cosL / static_cast<float>(M_PI);
    const float eta = 1.5f;
    // Cosine of the view direction inside the coat by Snell's law: sqrt(1 - 0.64 / 2.25), about
    // 0.846.
    const float cosTv = std::sqrt(1.0f - (1.0f - cosV * cosV) / (eta * eta));
    // What is left after crossing the coat surface once along each direction: about 0.935 * 0.956
    // = 0.894.
    const float throughBoth = (1.0f - unpolarizedFresnel(cosV, eta)) * (1.0f - unpolarizedFresnel(cosL, eta));
    struct Case
    {
        const char* name;
        std::vector<std::string> defines;
        float ior;
        int noRefraction;
        std::array<float, 3> expected;
    };
    // All cases get the coat colour (0.5, 1, 1). Where CLEARCOAT_COLOR is set, red is scaled by
    // 0.5 * 0.5 = 0.25 and the other channels stay; where it is not, equal channels show that the
    // colour is ignored. In the DSPBR case the larger Schlick term is the light's, about 0.0403,
    // which leaves about 0.96 of the Lambert value.
    const Case cases[] = {
        {"no coat", {}, 1.5f, 0, {lambert, lambert, lambert}},
        // A coat of index 1 neither reflects nor refracts nor loses light;
        // only its colour remains.
        {"index 1", {"CLEARCOAT_TEXTURE", "CLEARCOAT_COLOR"}, 1.0f, 0, {0.25f * lambert, lambert, lambert}},
        // Unrefracted directions keep the solid angle; the coat colour acts
        // twice on the base.
        {"coloured, no refraction",
         {"CLEARCOAT_TEXTURE", "CLEARCOAT_COLOR", "CLEARCOAT_SOLID_ANGLE_COMPRESSION"},
         1.5f,
         1,
         {0.25f * throughBoth * lambert, throughBoth * lambert, throughBoth * lambert}},
        // The view is refracted, the light is not; no view-side loss.
        {"DSPBR",
         {"CLEARCOAT_TEXTURE", "CLEARCOAT_SOLID_ANGLE_COMPRESSION", "CLEARCOAT_DSPBR_2020X"},
         1.5f,
         0,
         {(1.0f - std::max(schlick(cosL), schlick(cosTv))) * lambert,
          (1.0f - std::max(schlick(cosL), schlick(cosTv))) * lambert,
          (1.0f - std::max(schlick(cosL), schlick(cosTv))) * lambert}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LambertCoatDecoder decoder(c.defines, c.ior, {0.5f, 1.0f, 1.0f}, c.noRefraction);
        const auto rendering = shader_testing::directionalLightRendering(light, view);
        std::string error;
        const auto pixels = shader_testing::renderPatch(decoder, rendering, error);
        ASSERT_TRUE(pixels) << error;
        // The tolerance is relative, 0.2 percent, so the darker red channel is held as tightly as
        // the others.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR((*pixels)[k], c.expected[k], 2e-3f * c.expected[k]) << "channel " << k;
        // None of these cases defines HAS_ALPHA, so the pixel must be exactly opaque.
        EXPECT_EQ((*pixels)[3], 1.0f);
    }
}

TEST(PairwiseCover, CoversEveryPairOfValues)
{
    // Unequal sizes keep a mix-up of parameter positions from passing unnoticed.
    const std::vector<int> sizes{3, 4, 2, 5};
    const auto cases = shader_testing::pairwiseCover(sizes);
    for (std::size_t a = 0; a < sizes.size(); ++a)
        for (std::size_t b = a + 1; b < sizes.size(); ++b)
            for (int x = 0; x < sizes[a]; ++x)
                for (int y = 0; y < sizes[b]; ++y) {
                    // A pair counts as covered when any one case holds both values, whatever its
                    // other two parameters are.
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
