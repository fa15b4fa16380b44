/*
 * Tests the volumetric shader text on three levels: it has to compile under the renderer's
 * switches, link in a GL context, and read the multi-flux tables correctly. Two decoders of one
 * material, with and without tables, supply the shader sources and are built once for all tests.
 * For the last level the shader's lookup function is drawn into a float framebuffer, one pixel per
 * probe, and the pixels are compared with an interpolation done on the CPU. The compile tests are
 * skipped where the external compiler is not installed.
 */
#include "decode/VolumetricTextures.h"

#include "brdf/YmfTranslucentMaterial.h"
#include "decode/shaders/ShaderSources.h"
#include "decode/testing/ShaderHost.h"
#include "mview/testing/GLContextTest.h"
#include "utils/testing/GlslCompile.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include "mview/GLSLShader.h"
#include "mview/GLSLShaderProgram.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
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
    // Bit 2 comes only with bit 1, and bits 4 and 8 only with both, which leaves these six sets of
    // the sixteen possible ones.
    static const std::vector<std::uint32_t> sets{0, 1, 1 | 2, 1 | 2 | 4, 1 | 2 | 8, 1 | 2 | 4 | 8};
    return sets;
}

// A decoder with multi-flux tables and one without, as the GLSL and the
// other targets leave them.
const std::vector<VolumetricTextures>& decoders()
{
    // Built on the first call and kept for the whole run. Both decoders get the same material, so
    // the target is the only difference between them.
    static const std::vector<VolumetricTextures> both = [] {
        KELMIRO::translucency::YmfTranslucentMaterial material;
        material.ior = 1.4;
        material.sigmaA = ymf::resource::UniformColor(0.1f, 0.2f, 0.3f, ymf::resource::colorSpecSRGB_E());
        material.sigmaS = ymf::resource::UniformColor(1.0f, 1.0f, 1.0f, ymf::resource::colorSpecSRGB_E());
        const auto item = material.toRepresentationItem();
        std::vector<VolumetricTextures> decoders(2);
        // Target 1 goes to slot 0 and target 2 to slot 1. The tests rely on this order: slot 0 has
        // the multi-flux tables, slot 1 has none.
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
    // Two decoders times six flag sets give twelve texts, each with a name that tells a failing
    // case apart.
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
    // Makes sure that the texts really cover both forms of the shader; with two decoders of one
    // kind the test could pass without having compiled the other.
    ASSERT_TRUE(decoders()[0].multiflux().present);
    ASSERT_FALSE(decoders()[1].multiflux().present);
    for (const auto& [name, errors] : shader_testing::glslangFailures(switchTexts(), shader_testing::rendererVariants()))
        ADD_FAILURE() << name << "\n" << errors;
}

// The shader has to stop with a clear message when the define is absent, so the text is passed on
// without the line that switchTexts() puts in front.
TEST(VolumetricShader, StopsWithoutTheVolumetricDefine)
{
    if (!KELMIRO::utils::testing::glslangAvailable())
        GTEST_SKIP() << "glslangValidator is not installed";
    const auto failures =
        shader_testing::glslangFailures({{"no VOLUMETRIC", decoders()[0].shaderSource(0)}}, {{}});
    // One text under one variant can fail only once, and the search below needs that entry to
    // exist.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.begin()->second.find("must be compiled with VOLUMETRIC defined"), std::string::npos)
        << failures.begin()->second;
}

// Adds nothing to its base; the separate name keeps the tests that need a GL context in a suite of
// their own.
class VolumetricShaderGL : public KELMIRO::mview::testing::GLContextTest
{
};

TEST_F(VolumetricShaderGL, PairwiseSwitchCasesLink)
{
    const auto texts = switchTexts();
    const auto variants = shader_testing::rendererVariants();
    // Each case holds two indices: c[0] selects the shader text and c[1] the renderer variant.
    for (const auto& c :
         shader_testing::pairwiseCover({static_cast<int>(texts.size()), static_cast<int>(variants.size())})) {
        const auto& [name, text] = texts[static_cast<std::size_t>(c[0])];
        const shader_testing::RendererSwitches& variant = variants[static_cast<std::size_t>(c[1])];
        const auto failure = shader_testing::linkFailure(shader_testing::hostFragmentSource(text, variant));
        // The message, and with it the dereference of failure, is evaluated only when the
        // expectation fails, that is, when there is a text to show.
        EXPECT_FALSE(failure) << name << " [" << variant.name() << "]: " << *failure;
    }
}

// The renderer library the table lookups need, and a main that writes the
// lookup of probe i (view cosine, light cosine, thickness, table) to pixel i.
const char* const probeHost = R"glsl(#version 450 compatibility
#define VOLUMETRIC
struct Surfel { vec3 position; vec3 normal; float facing; };
uniform mat3 m33_light_to_rspace = mat3(1.0);
uniform ivec2 v2i_screen_size = ivec2(1, 1);
uniform sampler2D DepthOfTransparentBackface;
vec3 toSystem(vec3 t, vec3 b, vec3 n, vec3 a) { return vec3(dot(t, a), dot(b, a), dot(n, a)); }
float unproject_depth(float depth) { return depth; }
vec4 fetch(sampler2D s, vec2 uv) { return texture(s, uv); }
)glsl";

// The centre of pixel i lies at i + 0.5, so the cast to int gives the probe index i. The fourth
// component selects the table, 0 for R and 1 for T. The array limits a draw to 64 probes, of which
// the test uses 20.
const char* const probeMain = R"glsl(
uniform vec4 probes[64];
layout(location = 0) out vec4 result;
void main()
{
    vec4 p = probes[int(gl_FragCoord.x)];
    vec3 v = p.w < 0.5 ? mfEvaluateFlux(MultifluxR, p.x, p.y, p.z) : mfEvaluateFlux(MultifluxT, p.x, p.y, p.z);
    result = vec4(v, 1.0);
}
)glsl";

// Vertices 0, 1 and 2 come out at (-1, -1), (3, -1) and (-1, 3). This one triangle covers the
// whole viewport and needs no vertex buffer.
const char* const fullScreenTriangle = R"glsl(#version 450 compatibility
void main()
{
    gl_Position = vec4(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1), 0.0, 1.0);
}
)glsl";

// Uploads a table as it lies in memory, so the format has to match its channels: three for the 3D
// tables, four for the 2D one. The texture stays bound to the active unit, and the caller has to
// delete it.
GLuint floatTexture(GLenum target, const KELMIRO::utils::Texture<float>& table)
{
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(target, id);
    const auto w = static_cast<GLsizei>(table.width());
    const auto h = static_cast<GLsizei>(table.height());
    if (target == GL_TEXTURE_3D)
        glTexImage3D(target, 0, GL_RGB32F, w, h, static_cast<GLsizei>(table.depth()), 0, GL_RGB, GL_FLOAT,
                     table.data());
    else
        glTexImage2D(target, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, table.data());
    // Only level 0 exists. The default minifying filter expects mipmaps and would leave the
    // texture incomplete, so a filter without them must be set.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    return id;
}

// One lookup together with the place in the table where it must arrive. The slice and weight are
// written down by hand in the test and not derived from the thickness, so they check the shader's
// mapping.
struct Probe
{
    std::uint64_t viewTexel;  // of the angle table: cosine texel / 1023
    std::uint64_t lightTexel;
    float thickness;
    bool transmission;
    // Slices and weight the lookup must use.
    std::uint64_t slice;
    // 0 means exactly on the slice, 0.5 half way to the next one.
    float towardsNext;
};

// The table blended bilinearly over the two class axes at the angle
// table's values for the probe's cosines, and linearly between slices.
std::array<float, 3> expected(const KELMIRO::decode::MultifluxData& data, const Probe& p)
{
    const auto& table = p.transmission ? data.tableT : data.tableR;
    // The angle table turns a cosine into a fractional position on the class axis. A position of
    // 4.25 blends class 4 with weight 0.75 and class 5 with 0.25.
    const float a = data.angleTable(p.viewTexel, 0, 0, 0);
    const float l = data.angleTable(p.lightTexel, 0, 0, 0);
    // The upper neighbour stops at 12, the last class, where its weight then falls on the edge
    // value itself.
    const auto corner = [](float s, int offset) { return std::min<std::uint64_t>(std::uint64_t(s) + offset, 12); };
    std::array<float, 3> out{};
    for (std::uint64_t c = 0; c < 3; ++c) {
        float value = 0.0f;
        for (int dz = 0; dz < 2; ++dz) {
            // Stops at 14, the last slice, so a probe on that slice reads no further.
            const std::uint64_t z = std::min<std::uint64_t>(p.slice + dz, 14);
            const float wz = dz ? p.towardsNext : 1.0f - p.towardsNext;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const float wx = dx ? a - std::floor(a) : 1.0f - (a - std::floor(a));
                    const float wy = dy ? l - std::floor(l) : 1.0f - (l - std::floor(l));
                    // Eight corners per channel, with weights that add up to 1.
                    value += wz * wy * wx * table(corner(a, dx), corner(l, dy), z, c);
                }
        }
        out[c] = value;
    }
    return out;
}

TEST_F(VolumetricShaderGL, TablesAreReadAtTheCosinesAndThicknessesTheyWereComputedFor)
{
    const KELMIRO::decode::MultifluxData& data = decoders()[0].multiflux();
    ASSERT_TRUE(data.present);
    // Recomputes the thicknesses of the 15 slices from 0 to 15, so the probes can aim at a slice
    // exactly.
    const std::vector<double> t = KELMIRO::decode::logSpacedThicknesses(0.0, 15.0, 15);
    // Half way between slices z and z + 1 in log(1 + t).
    const auto between = [&t](std::size_t z) {
        // The middle of two logarithms is the logarithm of the geometric mean. Between thicknesses
        // 0 and 3 this gives sqrt(1 * 4) - 1 = 1.
        return static_cast<float>(std::sqrt((t[z] + 1.0) * (t[z + 1] + 1.0)) - 1.0);
    };
    std::vector<Probe> probes;
    for (bool transmission : {false, true}) {
        // First, middle and last slices at the largest cosine, where only the thickness axis
        // changes.
        for (std::uint64_t z : {0u, 3u, 7u, 14u})
            probes.push_back({1023, 1023, static_cast<float>(t[z]), transmission, z, 0.0f});
        // Different texels for view and light, so that swapping the two axes would be noticed.
        probes.push_back({1000, 900, static_cast<float>(t[5]), transmission, 5, 0.0f});
        probes.push_back({700, 1010, static_cast<float>(t[9]), transmission, 9, 0.0f});
        probes.push_back({950, 960, between(2), transmission, 2, 0.5f});
        probes.push_back({1023, 990, between(11), transmission, 11, 0.5f});
        probes.push_back({1023, 1023, 0.0f, transmission, 0, 0.0f});
        // Far above the largest thickness of 15; the lookup has to stay on the last slice.
        probes.push_back({990, 1023, 100.0f, transmission, 14, 0.0f});
    }

    KELMIRO::mview::GLSLShader vertex(GL_VERTEX_SHADER);
    KELMIRO::mview::GLSLShader fragment(GL_FRAGMENT_SHADER);
    vertex.source = fullScreenTriangle;
    // The order is fixed: the host part begins with the #version line and declares what the shader
    // uses, and the main function calls what the shader defines.
    fragment.source = std::string(probeHost) + KELMIRO::decode::shaders::volumetric_glsl_ymf_fsh + probeMain;
    KELMIRO::mview::GLSLShaderProgram program;
    program.setVertexShader(&vertex);
    program.setFragmentShader(&fragment);
    std::string log;
    ASSERT_NO_THROW(program.link(log)) << log;
    // The glUniform calls below write to the program in use, so this has to come before them.
    program.use();

    const GLuint tables[3] = {floatTexture(GL_TEXTURE_3D, data.tableR), floatTexture(GL_TEXTURE_3D, data.tableT),
                              floatTexture(GL_TEXTURE_2D, data.angleTable)};
    const char* const samplers[3] = {"MultifluxR", "MultifluxT", "MultifluxAngleInterp"};
    // Each table gets its own texture unit, and the sampler uniform is set to the number of that
    // unit.
    for (int unit = 0; unit < 3; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(unit < 2 ? GL_TEXTURE_3D : GL_TEXTURE_2D, tables[unit]);
        glUniform1i(program.uniformLocation(samplers[unit]), unit);
    }
    glUniform2f(program.uniformLocation("MultifluxThicknessRange"), data.thicknessRange[0], data.thicknessRange[1]);
    std::vector<float> packed;
    for (const Probe& p : probes) {
        // The order of the four values is the one probeMain reads. A texel index divided by 1023
        // is the cosine for which that texel was computed.
        packed.insert(packed.end(), {static_cast<float>(p.viewTexel) / 1023.0f,
                                     static_cast<float>(p.lightTexel) / 1023.0f, p.thickness,
                                     p.transmission ? 1.0f : 0.0f});
    }
    // The location of the first element stands for the array, and the count sets the elements
    // after it.
    glUniform4fv(program.uniformLocation("probes[0]"), static_cast<GLsizei>(probes.size()), packed.data());

    const auto width = static_cast<GLsizei>(probes.size());
    GLuint target = 0;
    GLuint framebuffer = 0;
    GLuint vertexArray = 0;
    // On a unit of its own, so that binding it leaves the tables' units alone.
    glActiveTexture(GL_TEXTURE3);
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    // One row with a pixel for each probe. The 32-bit float format keeps the results from being
    // clamped or rounded to 8 bits.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    // The triangle has no vertex attributes, but a core profile refuses to draw without a bound
    // vertex array object.
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glViewport(0, 0, width, 1);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::vector<float> pixels(probes.size() * 4);
    // Has to happen while the framebuffer is still bound; the comparison below then works on the
    // copy in pixels alone.
    glReadPixels(0, 0, width, 1, GL_RGBA, GL_FLOAT, pixels.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    glDeleteTextures(3, tables);
    KELMIRO::mview::GLSLShaderProgram::unuse();

    for (std::size_t i = 0; i < probes.size(); ++i) {
        const std::array<float, 3> want = expected(data, probes[i]);
        // Only three channels are compared, as alpha is always written as 1. The tolerance is
        // relative, plus a small absolute part for values near zero: an expected 0.02 allows an
        // error of 2.01e-5.
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(pixels[4 * i + c], want[c], 1e-3f * std::abs(want[c]) + 1e-7f)
                << "probe " << i << " channel " << c << (probes[i].transmission ? " T" : " R");
    }
}

} // namespace volumetric_shader_test
