/*
 * Compiles and links the factorized shaders in their switch combinations and compares what they
 * render with the CPU decoders. factorizedShaderTexts supplies the sources for the compile and
 * link tests. The rendering tests load one file into a CPU decoder, export that decoder's matrices
 * to textures and hand the export to ExportRenderer, which links the shader, uploads the textures
 * and reads back one float pixel per texel. expectRenderMatchesCPU then sets those pixels against
 * the CPU results for the same view and light, so file, decoder and renderer must share one
 * texture size.
 */
#include "decode/DfmfCPU.h"
#include "decode/DfmfTextures.h"
#include "decode/shaders/ShaderSources.h"
#include "decode/testing/FactorizedBtfFile.h"
#include "decode/testing/ShaderHost.h"
#include "mview/GLSLShader.h"
#include "mview/GLSLShaderProgram.h"
#include "mview/testing/GLContextTest.h"
#include "utils/testing/GlslCompile.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <boost/variant/get.hpp>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace KELMIRO::decode {
namespace {

using namespace factorized_testing;
using shader_testing::RendererSwitches;

// The sources serve renderers without prefiltered environment lighting:
// they define neither btf_prefiltered nor renderingIntegralAddDiffuse.
std::vector<RendererSwitches> variantsWithoutPrefiltering()
{
    std::vector<RendererSwitches> variants;
    for (const RendererSwitches& v : shader_testing::rendererVariants())
        if (!v.prefilteredDiffuse && !v.prefilteredGauss && !v.prefilteredRoughCoat)
            variants.push_back(v);
    return variants;
}

// Every switch combination of both sources, the Dfmf index path included.
std::vector<std::pair<std::string, std::string>> factorizedShaderTexts()
{
    std::vector<std::pair<std::string, std::string>> texts;
    // Three bits give the eight Dfmf texts: bits = 5 makes the one named "dfmf pmap sqrt-y". The
    // defines have to stand before the source, as the preprocessor reads from top to bottom.
    for (int bits = 0; bits < 8; ++bits) {
        std::string defines;
        std::string name = "dfmf";
        if (bits & 1) {
            defines += "#define USE_PMAP\n";
            name += " pmap";
        }
        if (bits & 2) {
            defines += "#define USE_SYNTH_LOOKUP\n";
            name += " synthesis";
        }
        if (bits & 4) {
            defines += "#define GAMMA_INV2\n";
            name += " sqrt-y";
        }
        texts.emplace_back(name, defines + shaders::dfmf_glsl_ymf_fsh + shaders::btf_main_ymf_fsh);
    }
    texts.emplace_back("dpvf", std::string(shaders::dpvf_glsl_ymf_fsh) + shaders::btf_main_ymf_fsh);
    texts.emplace_back("dpvf sqrt-y",
                       std::string("#define GAMMA_INV2\n") + shaders::dpvf_glsl_ymf_fsh + shaders::btf_main_ymf_fsh);
    return texts;
}

TEST(FactorizedShaders, EverySwitchCompilesUnderTheRendererVariants)
{
    // Without the external compiler the test is skipped rather than failed.
    if (!utils::testing::glslangAvailable())
        GTEST_SKIP() << "glslangValidator is not installed";
    for (const auto& [name, errors] :
         shader_testing::glslangFailures(factorizedShaderTexts(), variantsWithoutPrefiltering()))
        ADD_FAILURE() << name << "\n" << errors;
}

// The tests that issue GL calls share this fixture, whose base provides the context. The compile
// test above does without one.
class FactorizedShadersGL : public mview::testing::GLContextTest
{
};

TEST_F(FactorizedShadersGL, PairwiseSwitchCasesLink)
{
    const auto texts = factorizedShaderTexts();
    const auto variants = variantsWithoutPrefiltering();
    for (const auto& c :
         shader_testing::pairwiseCover({static_cast<int>(texts.size()), static_cast<int>(variants.size())})) {
        const auto& [name, text] = texts[static_cast<std::size_t>(c[0])];
        const RendererSwitches& variant = variants[static_cast<std::size_t>(c[1])];
        const auto failure = shader_testing::linkFailure(shader_testing::hostFragmentSource(text, variant));
        // The message dereferences the optional, which works because gtest evaluates it only when
        // the expectation has failed, and then there is a text.
        EXPECT_FALSE(failure) << name << " [" << variant.name() << "]: " << *failure;
    }
}

// Renders a decoder's export with the test host under one directional light
// into a float target of one pixel per texel, so that pixel (x, y) reads
// texel (x, y) at its centre.
class ExportRenderer
{
public:
    // The order matters: the shaders need their sources before the link, and the glUniform calls
    // here and in upload act on the program in use. Texture i goes to unit i.
    ExportRenderer(const TextureDecoder& decoder, int width, int height) : width(width), height(height)
    {
        RendererSwitches switches;
        switches.dirLights = 1;
        vertex.source = shader_testing::hostVertexSource();
        fragment.source = shader_testing::hostFragmentSource(decoder.fragmentShader(), switches);
        program.setVertexShader(&vertex);
        program.setFragmentShader(&fragment);
        std::string log;
        program.link(log);
        program.use();
        for (std::int32_t i = 0; i < decoder.textureCount(); ++i)
            upload(decoder.texture(i), i);
        v1_9::UniformMap uniforms;
        decoder.getUniforms(uniforms);
        for (const auto& [name, value] : uniforms)
            setUniform(name, value);

        // The target is bound on the unit of the last upload. There it replaces only the 2D
        // binding, and the last textures of the exports drawn here are a 3D texture and an array,
        // so the shader keeps its input. Float storage leaves the results unclamped.
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    }

    ~ExportRenderer()
    {
        // The framebuffer is unbound before it and its texture are deleted, and the program is
        // taken out of use before its member is destroyed.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &target);
        glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
        mview::GLSLShaderProgram::unuse();
    }

    // RGBA per pixel, rows from the bottom (texel row 0) up.
    std::vector<float> render(const std::array<float, 3>& view, const std::array<float, 3>& light)
    {
        // A w of 0 puts the centre of projection at infinity, so one view direction holds for the
        // whole image, as the CPU comparison assumes.
        glUniform4f(program.uniformLocation("v4_center_of_proj"), view[0], view[1], view[2], 0.0f);
        glUniform3f(program.uniformLocation("dirLightDirections"), light[0], light[1], light[2]);
        glUniform3f(program.uniformLocation("dirLightIrradiances"), 2.0f, 2.0f, 2.0f);
        glUniform1f(program.uniformLocation("dirLightSizes"), 1e-3f);
        glViewport(0, 0, width, height);
        // Neither a lit nor an unlit pixel should be negative, so a pixel that the quad missed
        // fails the comparison as well as the test for exactly 0.
        glClearColor(-1.0f, -1.0f, -1.0f, -1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBegin(GL_QUADS);
        glVertex2f(-1.0f, -1.0f);
        glVertex2f(1.0f, -1.0f);
        glVertex2f(1.0f, 1.0f);
        glVertex2f(-1.0f, 1.0f);
        glEnd();
        // Four floats per pixel, read from the framebuffer that the constructor left bound; pixel
        // (x, y) starts at (y * width + x) * 4.
        std::vector<float> pixels(static_cast<std::size_t>(width * height * 4));
        glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return pixels;
    }

    // Must equal the irradiance literals in render, because the expected CPU values are scaled by
    // it.
    static constexpr float irradiance = 2.0f;

private:
    // Needs the program in use and an entry with a single half-float level. A failed ASSERT leaves
    // just this function: the failure is recorded and the constructor goes on.
    void upload(const utils::TextureStruct& entry, std::int32_t unit)
    {
        ASSERT_EQ(entry.halfLevels.size(), 1u) << entry.name;
        const auto& image = entry.halfLevels[0];
        // The array flag comes first, so an array of one layer stays an array. Otherwise the depth
        // decides: a Dfmf pmap with its 196 light layers is not flagged and becomes a 3D texture.
        const GLenum kind = entry.isArray ? GL_TEXTURE_2D_ARRAY : image.depth() > 1 ? GL_TEXTURE_3D : GL_TEXTURE_2D;
        // Indexed by the channel count, 1 to 4; slot 0 is a filler.
        const GLenum formats[5] = {0, GL_RED, GL_RG, GL_RGB, GL_RGBA};
        const GLint internal[5] = {0, GL_R16F, GL_RG16F, GL_RGB16F, GL_RGBA16F};
        const auto channels = static_cast<std::size_t>(image.channels());
        GLuint name = 0;
        glGenTextures(1, &name);
        names.push_back(name);
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(kind, name);
        // Rows are tightly packed. Three RGB half-float texels take 18 bytes, which the default
        // alignment of 4 would stretch to 20.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const auto w = static_cast<GLsizei>(image.width());
        const auto h = static_cast<GLsizei>(image.height());
        const auto d = static_cast<GLsizei>(image.depth());
        if (kind == GL_TEXTURE_2D)
            glTexImage2D(kind, 0, internal[channels], w, h, 0, formats[channels], GL_HALF_FLOAT, image.data());
        else
            glTexImage3D(kind, 0, internal[channels], w, h, d, 0, formats[channels], GL_HALF_FLOAT, image.data());
        // One level only: the mip-mapped filters need a level range of one.
        glTexParameteri(kind, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(kind, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(entry.minFilter));
        glTexParameteri(kind, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(entry.magFilter));
        glTexParameteri(kind, GL_TEXTURE_WRAP_S, static_cast<GLint>(entry.wrapS));
        glTexParameteri(kind, GL_TEXTURE_WRAP_T, static_cast<GLint>(entry.wrapT));
        glTexParameteri(kind, GL_TEXTURE_WRAP_R, static_cast<GLint>(entry.wrapR));
        glUniform1i(program.uniformLocation(entry.name), unit);
    }

    void setUniform(const std::string& name, const VariantType& value)
    {
        // Takes an int, a float or a vector of nine floats and passes over a value of another
        // kind. GL_FALSE makes GL read the nine floats column by column.
        const int location = program.uniformLocation(name);
        if (const int* i = boost::get<int>(&value))
            glUniform1i(location, *i);
        else if (const float* f = boost::get<float>(&value))
            glUniform1f(location, *f);
        else if (const auto* m = boost::get<std::vector<float>>(&value); m && m->size() == 9)
            glUniformMatrix3fv(location, 1, GL_FALSE, m->data());
    }

    int width;
    int height;
    // Both shaders are declared before the program, which is given their addresses, so they are
    // destroyed after it.
    mview::GLSLShader vertex{GL_VERTEX_SHADER};
    mview::GLSLShader fragment{GL_FRAGMENT_SHADER};
    mview::GLSLShaderProgram program;
    // The uploaded textures, kept for the destructor; the render target is held separately.
    std::vector<GLuint> names;
    GLuint target = 0;
    GLuint framebuffer = 0;
};

// The unit direction whose parabolic-map position is (u, v).
std::array<float, 3> parabolicDirection(float u, float v)
{
    // a and b run from -1 to 1 across the map. (0.5, 0.5) gives (0, 0, 1), while (1, 0.5) gives a
    // = 1, s = 2 and the direction (1, 0, 0) on the horizon. Positions where a * a + b * b exceeds
    // 1 point below it.
    const float a = 2.0f * (u - 0.5f);
    const float b = 2.0f * (v - 0.5f);
    const float s = 1.0f + a * a + b * b;
    return {2.0f * a / s, 2.0f * b / s, (1.0f - a * a - b * b) / s};
}

// The direction at the centre of cell (column, row) of the 14 x 14 pmap grid.
std::array<float, 3> cellCentre(int column, int row)
{
    // Column 6 lies at 6.5 / 14 = 0.464. The export samples its tables at the same centres, so
    // linear filtering there returns the cell's own value without a share of its neighbours.
    return parabolicDirection((static_cast<float>(column) + 0.5f) / 14.0f, (static_cast<float>(row) + 0.5f) / 14.0f);
}

// Components of angular row r and spatial row p: positive, all different.
std::array<ChannelData, 3> smoothData(std::uint64_t yComponents)
{
    // Row 7 and component 3 give 0.3 + 0.05 * 2 + 0.02 * 3 = 0.46 before scaling. Values above 0
    // keep the relative tolerance of the comparison from shrinking to nothing.
    const auto angular = [](float scale) {
        return [scale](std::uint64_t r, std::uint64_t k) {
            return scale * (0.3f + 0.05f * static_cast<float>(r % 5) + 0.02f * static_cast<float>(k));
        };
    };
    // These are multiples of 1/16 times a power of two, which half floats hold exactly for the six
    // texels used, so the spatial side adds no rounding error of its own.
    const auto spatial = [](float scale) {
        return [scale](std::uint64_t p, std::uint64_t k) {
            return scale * (0.5f + 0.125f * static_cast<float>(p) + 0.0625f * static_cast<float>(k % 4));
        };
    };
    return {{{yComponents, angular(1.0f), spatial(0.25f)},
             {4, angular(0.5f), spatial(0.125f)},
             {4, angular(0.25f), spatial(0.25f)}}};
}

// GPU pixel (x, y) against the CPU decoder at the texture position of
// texel (x, y), which it rounds to the nearest texel.
void expectRenderMatchesCPU(ExportRenderer& renderer, const CPUDecoder& cpu, int width, int height,
                            const std::array<float, 3>& view, const std::array<float, 3>& light)
{
    const std::vector<float> pixels = renderer.render(view, light);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::array<float, 3> expected{};
            const float uv[2] = {static_cast<float>(x) / static_cast<float>(width),
                                 static_cast<float>(y) / static_cast<float>(height)};
            // evaluate takes the light before the view, the reverse of the order in render.
            cpu.evaluate(expected.data(), nullptr, light.data(), view.data(), uv, nullptr);
            for (int c = 0; c < 3; ++c) {
                // The CPU result is scaled to the light's irradiance. The tolerance is relative,
                // 0.1 percent, as a half-float texture may already round a value by about 0.05
                // percent.
                const float want = ExportRenderer::irradiance * expected[static_cast<std::size_t>(c)];
                EXPECT_NEAR(pixels[static_cast<std::size_t>((y * width + x) * 4 + c)], want, 1e-3f * std::abs(want))
                    << "texel " << x << ", " << y << ", channel " << c;
            }
        }
}

// The export resamples both directions on the 14 x 14 grid, so the two sides can agree closely
// only at cell centres. The centre of cell 3 lies at 3.5 / 14 = 0.25, which is position 128 of 512
// and thus a border. The cells chosen lie above the horizon.
TEST_F(FactorizedShadersGL, DfmfRenderingAgreesWithTheCPUDecoderAtPmapCellCentres)
{
    // Cells 3 and 10 have their centres on cell borders of the 512-cell
    // interpolation tables, where either neighbour is right.
    const std::pair<std::array<int, 2>, std::array<int, 2>> cells[] = {
        {{6, 7}, {7, 6}}, {{4, 8}, {9, 5}}, {{8, 4}, {5, 12}}, {{1, 6}, {12, 8}}, {{11, 9}, {2, 7}},
    };
    // Seven views and six lights on 3 x 2 texels. Sixteen Y components are four quads, a full 2 x
    // 2 square, so the pmap texture leaves none out.
    DfmfFile file(7, 6, 3, 2, 6, smoothData(16));
    DfmfCPU cpu;
    ASSERT_TRUE(file.load(cpu));
    DfmfTextures decoder;
    ASSERT_TRUE(decoder.initFromCPUDecoder(file.node, &cpu, v1_9::ID_KELMIRO_GLSL, nullptr));
    ExportRenderer renderer(decoder, 3, 2);
    for (const auto& [view, light] : cells) {
        SCOPED_TRACE(::testing::Message() << "view cell " << view[0] << ", " << view[1] << ", light cell "
                                          << light[0] << ", " << light[1]);
        expectRenderMatchesCPU(renderer, cpu, 3, 2, cellCentre(view[0], view[1]), cellCentre(light[0], light[1]));
    }
    // A light at or below the horizon adds nothing.
    for (const float z : {0.0f, 0.0005f, -0.2f}) {
        // The z of 0.0005 is just above the horizon and must still give exactly 0. The clear
        // colour of -1 makes sure that the zeros were drawn.
        const std::vector<float> pixels = renderer.render({0.0f, 0.0f, 1.0f}, {0.8f, 0.0f, z});
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            EXPECT_EQ(pixels[i], 0.0f) << "light z " << z;
    }
}

TEST_F(FactorizedShadersGL, DpvfRenderingAgreesWithTheCPUDecoderAtPmapCellCentres)
{
    // Eight Y components are the two quads per view that the Dpvf export needs at least.
    DpvfFile file(5, 6, 3, 2, 6, smoothData(8));
    DpvfCPU cpu;
    ASSERT_TRUE(file.load(cpu));
    DpvfTextures decoder;
    ASSERT_TRUE(decoder.initFromCPUDecoder(file.node, &cpu, v1_9::ID_KELMIRO_GLSL, nullptr));
    ExportRenderer renderer(decoder, 3, 2);
    // The view goes through the exported interpolation table and not through a pmap, so it may lie
    // off the 14 x 14 grid. The light is resampled on that grid and has to sit at a cell centre.
    const std::pair<std::array<float, 3>, std::array<int, 2>> cases[] = {
        {{0.0f, 0.0f, 1.0f}, {7, 6}},
        {parabolicDirection(0.61f, 0.43f), {9, 5}},
        {parabolicDirection(0.32f, 0.71f), {5, 12}},
        {parabolicDirection(0.74f, 0.74f), {12, 8}},
    };
    for (const auto& [view, light] : cases) {
        SCOPED_TRACE(::testing::Message() << "view " << view[0] << ", " << view[1] << ", light cell " << light[0]
                                          << ", " << light[1]);
        expectRenderMatchesCPU(renderer, cpu, 3, 2, view, cellCentre(light[0], light[1]));
    }
}

} // namespace
} // namespace KELMIRO::decode
