/*
 * Tests the car-paint fragment shaders in three stages: compiling each switch combination with
 * glslang, linking them in a GL context, and drawing stored paints. For drawing, a paint is
 * written to a YMF file, a texture decoder loads it, and render() links its shader with the host
 * code, sets uniforms and textures, draws one patch and reads the pixels back. The pixels are
 * compared with the CPU decoder or, for flaked paints, with a flakeless render. Raw uniform calls
 * act on the program in use, so render() activates it before calling the helpers that set values.
 */
#include "vk/base/testing/TemporaryFolder.h"

#include "brdf/CoatingLayer.h"
#include "carpaint/carpaint/CarPaintBTF.h"
#include "carpaint/cpa2/CarPaintData.h"
#include "decode/CarPaintTextures.h"
#include "decode/Cpa2CPU.h"
#include "decode/Cpa2Textures.h"
#include "decode/DecoderRegistry.h"
#include "decode/shaders/ShaderSources.h"
#include "decode/testing/ShaderHost.h"
#include "legacy/CarPaint1Ymf.h"
#include "legacy/btfdecode/CpacFile.h"
#include "legacy/testing/CpacFileWriter.h"
#include "mview/GLSLShader.h"
#include "mview/GLSLShaderProgram.h"
#include "mview/RenderTarget.h"
#include "mview/testing/GLContextTest.h"
#include "utils/testing/GlslCompile.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <GL/glew.h>
#include <boost/variant/apply_visitor.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace KELMIRO::decode {

namespace {
// Its own namespace: the area's tests share unity batches.
namespace carpaintshaders {

using shader_testing::RendererSwitches;
namespace v1_9 = ymf::decoding::v1_9::detail;

// The VudUrira2 shader as its decoder assembles it.
std::string cpa2Text(const std::string& model, bool flakes, bool coatNormal)
{
    // Switches are put in front of the shader text because the preprocessor has to see them before
    // the conditional code they control.
    std::string text = "#define NUM_LOBES 2\n";
    if (!flakes)
        text += "#define NO_FLAKES\n";
    if (coatNormal)
        text += "#define CLEARCOAT_YMF\n#define CLEARCOAT_YMF_NORMAL_ONLY\n";
    // The model name itself becomes the macro, so a text has exactly one of the model switches
    // passed in by decoderTexts().
    text += "#define THETA_FI_SLICE_LUT_SIZE 64\n#define " + model + "\n";
    return text + shaders::cpa2_ymf_fsh;
}

// The first car-paint shader as its decoder assembles it.
std::string carpaintText(bool flakes, bool foreshortening)
{
    // Built like the text above, but with three lobes and the foreshortening switch in place of
    // the model and coat ones.
    std::string text = "#define NUM_LOBES 3\n";
    if (!flakes)
        text += "#define NO_FLAKES\n";
    if (foreshortening)
        text += "#define AREA_FORESHORTENING\n";
    return text + shaders::carpaint_ymf_fsh;
}

// Every switch set each decoder can emit.
std::vector<std::pair<std::string, std::string>> decoderTexts()
{
    // Two models, flakes and coat normal give 8 texts, flakes and foreshortening 4 more, 12 in
    // all. The label of each names the switches that are on, so a failure message shows which
    // combination broke.
    std::vector<std::pair<std::string, std::string>> texts;
    for (const char* model : {"MODEL_CT", "MODEL_GGX"})
        for (bool flakes : {false, true})
            for (bool coat : {false, true})
                texts.emplace_back(std::string("VudUrira2 ") + model + (flakes ? " flakes" : "") +
                                       (coat ? " coat normal" : ""),
                                   cpa2Text(model, flakes, coat));
    for (bool flakes : {false, true})
        for (bool foreshortening : {false, true})
            texts.emplace_back(std::string("CarPaint") + (flakes ? " flakes" : "") +
                                   (foreshortening ? " foreshortening" : ""),
                               carpaintText(flakes, foreshortening));
    return texts;
}

TEST(CarPaintShaders, EverySwitchSetCompilesUnderEveryRendererVariant)
{
    // The compiler is an external tool, so its absence skips the test instead of failing it.
    if (!utils::testing::glslangAvailable())
        GTEST_SKIP() << "glslangValidator is not installed";
    // Only failures are returned, so an empty result passes and each entry is reported with its
    // own messages.
    for (const auto& [name, errors] : shader_testing::glslangFailures(decoderTexts(), shader_testing::rendererVariants()))
        ADD_FAILURE() << name << "\n" << errors;
}

// The renderer's spherical-harmonics switches, and the coefficient texture
// that such a renderer declares, ahead of the host library.
TEST(CarPaintShaders, SphericalHarmonicsLightingCompiles)
{
    if (!utils::testing::glslangAvailable())
        GTEST_SKIP() << "glslangValidator is not installed";
    // Has to match the first line of the host source exactly, because it is cut off by length and
    // put back below.
    const std::string version = "#version 450 compatibility\n";
    // Three levels of spherical harmonics have 3 * 3 = 9 coefficients, so the first two numbers
    // have to change together.
    const std::string harmonics = "#define NUM_SH_LEVELS 3\n#define NUM_SH_COEFFS 9\n#define NUM_SH_THETAS 16\n"
                                  "uniform sampler2D brdf_SH_coeffs;\n";
    RendererSwitches lights;
    lights.dirLights = 1;
    lights.cubeMap = true;
    std::vector<std::pair<std::string, std::string>> sources;
    for (const auto& [name, text] : decoderTexts()) {
        std::string source = shader_testing::hostFragmentSource(text, lights);
        // A starts-with test: rfind from position 0 can only match at the very beginning. If it
        // failed, the cut below would remove the wrong text.
        ASSERT_EQ(source.rfind(version, 0), 0u);
        // GLSL allows nothing but comments and white space before the version directive, so the
        // additions go right after it.
        sources.emplace_back(name, version + harmonics + source.substr(version.size()));
    }
    for (const auto& [name, errors] : utils::testing::compileFragmentShaders(sources))
        ADD_FAILURE() << name << "\n" << errors;
}

// Adds nothing to its base; it gives the tests that need a GL context a suite name apart from
// those that only compile.
class CarPaintShadersGL : public mview::testing::GLContextTest
{
};

// With just two factors, covering every pair means that each shader text meets each renderer
// variant.
TEST_F(CarPaintShadersGL, PairwiseSwitchCasesLink)
{
    const auto texts = decoderTexts();
    const auto variants = shader_testing::rendererVariants();
    for (const auto& c :
         shader_testing::pairwiseCover({static_cast<int>(texts.size()), static_cast<int>(variants.size())})) {
        const auto& [name, text] = texts[static_cast<std::size_t>(c[0])];
        const RendererSwitches& variant = variants[static_cast<std::size_t>(c[1])];
        const auto failure = shader_testing::linkFailure(shader_testing::hostFragmentSource(text, variant));
        // The failure is dereferenced only when the expectation fails, which is exactly when it
        // holds a message.
        EXPECT_FALSE(failure) << name << " [" << variant.name() << "]: " << *failure;
    }
}

// A stored VudUrira2 without flakes: two lobes of `model`, a table that
// varies over both angles in steps exact in half floats, optionally under a
// non-refracting coat.
struct StoredPaint
{
    // Builds the paint in memory and writes it to the material. A failing step throws, so a test
    // can't go on with a half-built paint.
    StoredPaint(int model, bool coat, bool flakes = false)
    {
        cpa2::CarPaintData data;
        data.model = model;
        data.diffuse = 0.3f;
        data.numLobes = 2;
        // The second value of each lobe depends on the model, so the two models differ in more
        // than the formula they select.
        data.lobes[0] = {0.6f, model == 0 ? 0.25f : 0.3f, 0.05f};
        data.lobes[1] = {0.2f, model == 0 ? 0.08f : 0.1f, 0.5f};
        data.colorTable.resize(4, 3, 1, 3);
        // Values run from 0.375 to 0.875: the last cell, x = 3, y = 2, c = 2, is 0.375 + 0.25 +
        // 0.1875 + 0.0625. Each axis has its own step, so exchanged axes or channels change the
        // result.
        for (std::uint64_t y = 0; y < 3; ++y)
            for (std::uint64_t x = 0; x < 4; ++x)
                for (std::uint64_t c = 0; c < 3; ++c)
                    data.colorTable(x, y, 0, c) = 0.375f + 0.125f * static_cast<float>(c) +
                                                  0.0625f * static_cast<float>(x) + 0.03125f * static_cast<float>(y);
        data.colorTable.colorSpec = ymf::resource::colorSpecSRGB_E();
        if (coat) {
            brdf::ClearCoatSpec spec;
            spec.transmissionModel = ymf::TransmissionModel::RefractiveDirac;
            spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
            // The coat's normal is the surface normal itself, so the coat adds no tilt to the
            // comparison.
            const float up[3] = {0.0f, 0.0f, 1.0f};
            if (!data.coating.createFromValues(spec, up, 1.5f, 0.0f, 0.0f, std::nullopt, 0.0f,
                                               ymf::resource::colorSpecSRGB_E()))
                throw std::runtime_error("coat not created");
        }
        if (flakes) {
            // Four θi rows of four θf slices of 16 x 16 sparkle.
            data.flakes.initialize(16, 16, 10.0f, 4, 4, 4, 4, ymf::resource::colorSpecSRGB_E());
            // One patch is refilled for each of the 16 slices.
            vk::Image<vk::half> patch(16, 16, 1, 3);
            for (std::uint64_t r = 0; r < 4; ++r)
                for (std::uint64_t f = 0; f < 4; ++f) {
                    // A repeatable pattern with values from 0 to 96/97, never negative. For i = 1
                    // in the first slice, 7919 % 97 = 62 gives about 0.64. The row and slice terms
                    // shift the pattern so that slices differ. The flake test relies on the values
                    // not being negative.
                    for (std::uint64_t i = 0; i < patch.elementCount(); ++i)
                        patch.data()[i] = vk::half(static_cast<float>((i * 7919 + r * 31 + f * 17) % 97) / 97.0f);
                    data.flakes.setPatch(f, r, patch);
                }
        }
        if (data.writeToYmf(&file.materialNode(), "", nullptr) == nullptr)
            throw std::runtime_error("paint not written");
    }
    // Takes the first representation of the material, which the tests treat as the paint just
    // written.
    ymf::YmfRepresentationNode* node() { return file.materialNode().getRepresentation(0); }
    ymf::node_testing::SmallMaterial file;
};

// A first-model car paint written from a CPAC layout into a new file.
struct StoredCarPaint
{
    // The layout goes through bytes and the legacy reader before it is written, so the shader test
    // starts from a state that the CPAC parser produced.
    explicit StoredCarPaint(const legacy::testing::CpacLayout& layout)
    {
        legacy::testing::ByteWriter out;
        writeCpac(out, layout);
        std::istringstream stream(out.bytes());
        carpaint::CarPaintDecodingState state;
        legacy::btfdecode::readCpacContainer(stream, state, false, 0, nullptr);
        // Creates the file inside the temporary folder, which is already constructed because it is
        // declared first.
        file = std::make_unique<ymf::YmfFile>(vk::widePath(folder.path() / "paint.ymf"), true, false, false);
        node = legacy::writeCarPaint1ToYmf(file.get(), state, "M", false, nullptr);
        if (node == nullptr)
            throw std::runtime_error("car paint not written");
    }
    static boost::shared_ptr<const ymf::resource::ColorSpec> sRGB()
    {
        return ymf::resource::makeColorSpecFromColorSpace(ymf::resource::colorSpaceSRGB_E(), false, "sRGB,E");
    }

    // Members are destroyed in reverse order, so the file object goes away before the folder that
    // contains it. Swapping the two declarations would turn that round.
    vk::testing::TemporaryFolder folder;
    std::unique_ptr<ymf::YmfFile> file;
    ymf::YmfCarpaintNode* node = nullptr;
};

// The decoder's uniforms by the types the linked program declares them with.
void setUniforms(GLuint program, const ymf::decoding::v1_9::detail::UniformMap& values)
{
    // Walks the uniforms the linked program really uses instead of the decoder's map, so values
    // whose uniform was optimised away are passed over.
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char buffer[256];
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), sizeof buffer, nullptr, &size, &type, buffer);
        std::string name = buffer;
        // GL reports an array under the name of its first element, so "a[0]" has to become "a" to
        // be found in the map. The length test keeps the start position of the comparison inside
        // the string.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0)
            name.resize(name.size() - 3);
        const auto found = values.find(name);
        // Uniforms without a decoder value are left alone; samplers are set by bindTextures() and
        // the view and light by render().
        if (found == values.end())
            continue;
        const GLint at = glGetUniformLocation(program, name.c_str());
        const auto& value = found->second;
        // Asking a variant through its pointer gives null when it holds another type, so the chain
        // stops at the type stored. Vectors also need the declared type, because GL counts
        // elements: six floats are three elements of a vec2 array but six of a float array.
        if (const float* f = boost::get<float>(&value))
            glUniform1f(at, *f);
        else if (const int* n = boost::get<int>(&value))
            glUniform1i(at, *n);
        else if (const auto* fs = boost::get<std::vector<float>>(&value))
            type == GL_FLOAT_VEC2 ? glUniform2fv(at, static_cast<GLsizei>(fs->size() / 2), fs->data())
                                  : glUniform1fv(at, static_cast<GLsizei>(fs->size()), fs->data());
        else if (const auto* is = boost::get<std::vector<int>>(&value))
            type == GL_INT_VEC2 ? glUniform2iv(at, static_cast<GLsizei>(is->size() / 2), is->data())
                                : glUniform1iv(at, static_cast<GLsizei>(is->size()), is->data());
    }
}

// Throws on other counts, such as 2, so that an unexpected texture stops the test with a message.
GLenum formatOf(std::uint64_t channels)
{
    switch (channels) {
    case 1:
        return GL_RED;
    case 3:
        return GL_RGB;
    case 4:
        return GL_RGBA;
    default:
        throw std::runtime_error("no GL format for " + std::to_string(channels) + " channels");
    }
}

// The default only meets 4 channels here, because uploadLevel() calls formatOf() first and that
// throws for anything but 1, 3 and 4.
GLenum internalFormatOf(std::uint64_t channels, bool bytes)
{
    switch (channels) {
    case 1:
        return bytes ? GL_R8 : GL_R16F;
    case 3:
        return bytes ? GL_RGB8 : GL_RGB16F;
    default:
        return bytes ? GL_RGBA8 : GL_RGBA16F;
    }
}

// One level of an entry: half or byte texels into a 2D, 3D or array texture.
template <class T>
void uploadLevel(GLenum target, GLint level, const utils::Texture<T>& image, GLenum type)
{
    const auto w = static_cast<GLsizei>(image.width());
    const auto h = static_cast<GLsizei>(image.height());
    const auto d = static_cast<GLsizei>(image.depth());
    const GLenum format = formatOf(image.channels());
    // The texel type decides the storage: bytes become 8-bit normalised formats and everything
    // else becomes half floats.
    const auto internal = static_cast<GLint>(internalFormatOf(image.channels(), type == GL_UNSIGNED_BYTE));
    // Volume textures and arrays share the three-dimensional call; for an array the depth is the
    // number of layers.
    if (target == GL_TEXTURE_2D)
        glTexImage2D(target, level, internal, w, h, 0, format, type, image.data());
    else
        glTexImage3D(target, level, internal, w, h, d, 0, format, type, image.data());
}

// The decoder's textures on units 0, 1, ..., each bound to its sampler; the
// names of the GL textures made.
std::vector<GLuint> bindTextures(GLuint program, const v1_9::TextureDecoderInterface& decoder)
{
    // The caller owns the returned names and has to delete them. The program has to be in use
    // already, since the sampler units are set on the current program.
    std::vector<GLuint> names(static_cast<std::size_t>(decoder.textureCount()));
    glGenTextures(static_cast<GLsizei>(names.size()), names.data());
    // Rows are uploaded without padding. With GL's default alignment of 4, a row of three RGB byte
    // texels would be read as 12 bytes instead of 9.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (std::int32_t i = 0; i < decoder.textureCount(); ++i) {
        const auto& entry = decoder.texture(i);
        // An entry without half-float levels is taken as bytes. If it has no byte levels either,
        // the checked access below throws.
        const bool bytes = entry.halfLevels.empty();
        const std::uint64_t depth = bytes ? entry.byteLevels.at(0).depth() : entry.halfLevels.at(0).depth();
        // The array flag is tested first, so an array stays an array even with a single layer;
        // without the flag, depth alone separates 3D from 2D.
        const GLenum target = entry.isArray ? GL_TEXTURE_2D_ARRAY : depth > 1 ? GL_TEXTURE_3D : GL_TEXTURE_2D;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(target, names[static_cast<std::size_t>(i)]);
        const std::size_t levels = bytes ? entry.byteLevels.size() : entry.halfLevels.size();
        for (std::size_t k = 0; k < levels; ++k) {
            if (bytes)
                uploadLevel(target, static_cast<GLint>(k), entry.byteLevels[k], GL_UNSIGNED_BYTE);
            else
                uploadLevel(target, static_cast<GLint>(k), entry.halfLevels[k], GL_HALF_FLOAT);
        }
        // GL otherwise expects the mipmap chain to go down to a single texel, and a texture with
        // fewer levels would be incomplete under a mipmapping filter.
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels) - 1);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(entry.minFilter));
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(entry.magFilter));
        glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(entry.wrapS));
        glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(entry.wrapT));
        glTexParameteri(target, GL_TEXTURE_WRAP_R, static_cast<GLint>(entry.wrapR));
        // A sampler that the linker removed has location -1, which GL ignores, so unused textures
        // do no harm here.
        glUniform1i(glGetUniformLocation(program, entry.name.c_str()), i);
    }
    // Goes back to unit 0, because render() later binds its target texture on whichever unit is
    // active.
    glActiveTexture(GL_TEXTURE0);
    return names;
}

// Small enough to compare every pixel with the CPU; pixel centres lie at (x + 0.5) / 8, the first
// at 0.0625.
constexpr int renderSize = 8;

// The decoder's shader on the patch seen along `view` under one directional
// light: RGBA of renderSize x renderSize pixels, bottom row first.
std::vector<float> render(const v1_9::TextureDecoderInterface& decoder, const float* view, const float* light,
                          const float* irradiance)
{
    RendererSwitches switches;
    // Has to agree with the single direction, irradiance and size set below.
    switches.dirLights = 1;
    mview::GLSLShader vertex(GL_VERTEX_SHADER);
    mview::GLSLShader fragment(GL_FRAGMENT_SHADER);
    vertex.source = shader_testing::hostVertexSource();
    fragment.source = shader_testing::hostFragmentSource(decoder.fragmentShader(), switches);
    mview::GLSLShaderProgram program;
    program.setVertexShader(&vertex);
    program.setFragmentShader(&fragment);
    std::string log;
    program.link(log);

    mview::RenderTarget target;
    // Full floats keep radiance above 1 from being clamped and add no half-float rounding to the
    // comparison.
    target.create(renderSize, renderSize, GL_RGBA32F, false, false, 0);
    target.bind();
    glViewport(0, 0, renderSize, renderSize);
    program.use();
    GLint id = 0;
    // The calls below need the GL name of the program, which is read back from the context after
    // use().
    glGetIntegerv(GL_CURRENT_PROGRAM, &id);
    const auto name = static_cast<GLuint>(id);
    v1_9::UniformMap uniforms;
    decoder.getUniforms(uniforms);
    setUniforms(name, uniforms);
    const std::vector<GLuint> textures = bindTextures(name, decoder);
    // With w = 0 this is a point at infinity, so all pixels share one view direction, just as the
    // CPU decoder gets one vector for the whole patch.
    glUniform4f(glGetUniformLocation(name, "v4_center_of_proj"), view[0], view[1], view[2], 0.0f);
    glUniform3fv(glGetUniformLocation(name, "dirLightDirections"), 1, light);
    glUniform3fv(glGetUniformLocation(name, "dirLightIrradiances"), 1, irradiance);
    glUniform1f(glGetUniformLocation(name, "dirLightSizes"), 0.0f);
    glBegin(GL_QUADS);
    glVertex2f(-1.0f, -1.0f);
    glVertex2f(1.0f, -1.0f);
    glVertex2f(1.0f, 1.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
    // Waits until drawing has completed before the program and the target are released and the
    // texture is read.
    glFinish();
    mview::GLSLShaderProgram::unuse();
    mview::RenderTarget::unbind();
    // Four floats for each of the 64 pixels, 256 in all.
    std::vector<float> pixels(renderSize * renderSize * 4);
    glBindTexture(GL_TEXTURE_2D, target.colorTexture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // The pixels have already been copied, so the textures from bindTextures() can go.
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    return pixels;
}

// Draws each paint and compares every pixel with the CPU decoder's value for the same node,
// directions and texture position. The paints have no flakes, so both sides can be held to a tight
// tolerance.
TEST_F(CarPaintShadersGL, Cpa2WithoutFlakesMatchesTheCpuDecoderUnderADirectionalLight)
{
    struct Case
    {
        int model;
        bool coat;
    };
    // Both models are drawn bare, and only model 0 is drawn under the coat as well.
    const Case cases[] = {{0, false}, {1, false}, {0, true}};
    // Divided by its length, the square root of 0.94, to make a unit vector; the view below is
    // divided by the root of 0.98.
    const float light[3] = {0.3f / 0.9695360f, 0.2f / 0.9695360f, 0.9f / 0.9695360f};
    const float view[3] = {-0.4f / 0.9899495f, 0.1f / 0.9899495f, 0.9f / 0.9899495f};
    // Different for each channel, so exchanged channels would show up in the comparison.
    const float irradiance[3] = {1.0f, 0.5f, 2.0f};
    constexpr int size = renderSize;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "model " << c.model << (c.coat ? " under a coat" : ""));
        StoredPaint stored(c.model, c.coat);
        // Both decoders get the same colour target and a bottom-left origin, the corner where the
        // pixel data read back also starts.
        auto cpu = createCPUDecoder(stored.node(), ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::BOTTOM_LEFT,
                                    nullptr);
        ASSERT_NE(cpu, nullptr);
        Cpa2Textures gpu;
        ASSERT_TRUE(gpu.initFromNode(stored.node(), ymf::resource::colorSpecSRGB_E(),
                                     ymf::TextureOrigin::BOTTOM_LEFT, 1, nullptr));
        ASSERT_FALSE(gpu.hasFlakes());

        std::vector<float> pixels;
        ASSERT_NO_THROW(pixels = render(gpu, view, light, irradiance));
        // Raw GL calls report problems only through the error state, so it is checked before any
        // pixel is trusted.
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // The centre of the pixel in texture coordinates, with y = 0 as the bottom row.
                const float uv[2] = {(static_cast<float>(x) + 0.5f) / size, (static_cast<float>(y) + 0.5f) / size};
                float expected[3];
                cpu->evaluate(expected, nullptr, light, view, uv, nullptr);
                for (int k = 0; k < 3; ++k) {
                    // The CPU value doesn't know the light's strength, so each channel is
                    // multiplied by its irradiance to match the drawn pixel.
                    const float e = expected[k] * irradiance[k];
                    // The tolerance is a thousandth of the expected value, so a value of 0 would
                    // leave no tolerance and two black results would prove little.
                    ASSERT_GT(e, 0.0f);
                    EXPECT_NEAR(pixels[static_cast<std::size_t>((y * size + x) * 4 + k)], e, 1e-3f * e)
                        << "pixel " << x << ", " << y << " channel " << k;
                }
            }
    }
}

// Has no CPU reference: a flaked paint is instead compared with the same paint without flakes, and
// a first-model paint is checked for finite and varied output.
TEST_F(CarPaintShadersGL, FlakedPaintsRenderFiniteSparkle)
{
    const float light[3] = {0.3f / 0.9695360f, 0.2f / 0.9695360f, 0.9f / 0.9695360f};
    const float view[3] = {-0.4f / 0.9899495f, 0.1f / 0.9899495f, 0.9f / 0.9899495f};
    const float irradiance[3] = {1.0f, 1.0f, 1.0f};
    const auto finite = [](const std::vector<float>& pixels) {
        return std::all_of(pixels.begin(), pixels.end(), [](float v) { return std::isfinite(v); });
    };

    // The two paints differ only in their flakes, so any difference between the renders comes from
    // the sparkle.
    StoredPaint plain(0, false, false);
    StoredPaint flaked(0, false, true);
    Cpa2Textures withoutFlakes;
    Cpa2Textures withFlakes;
    ASSERT_TRUE(withoutFlakes.initFromNode(plain.node(), ymf::resource::colorSpecSRGB_E(),
                                           ymf::TextureOrigin::BOTTOM_LEFT, 1, nullptr));
    ASSERT_TRUE(withFlakes.initFromNode(flaked.node(), ymf::resource::colorSpecSRGB_E(),
                                        ymf::TextureOrigin::BOTTOM_LEFT, 1, nullptr));
    ASSERT_TRUE(withFlakes.hasFlakes());
    std::vector<float> base;
    std::vector<float> sparkle;
    ASSERT_NO_THROW(base = render(withoutFlakes, view, light, irradiance));
    ASSERT_NO_THROW(sparkle = render(withFlakes, view, light, irradiance));
    // Comes first because NaN would make the comparisons below fail without showing the cause.
    ASSERT_TRUE(finite(sparkle));
    int brighter = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        EXPECT_GE(sparkle[i], base[i] - 1e-6f) << "flake values are not negative";
        // Counts clear increases only; the margin of 0.0001 keeps rounding from passing as
        // sparkle.
        brighter += sparkle[i] > base[i] + 1e-4f ? 1 : 0;
    }
    // At least one channel has to be brighter, or a shader that ignores its flake textures would
    // pass as well.
    EXPECT_GT(brighter, 0);

    StoredCarPaint firstModel{legacy::testing::CpacLayout{}};
    CarPaintTextures carPaint;
    ASSERT_TRUE(carPaint.initFromNode(firstModel.node, firstModel.sRGB(), ymf::TextureOrigin::BOTTOM_LEFT, 1,
                                      nullptr));
    ASSERT_TRUE(carPaint.hasFlakes());
    std::vector<float> first;
    ASSERT_NO_THROW(first = render(carPaint, view, light, irradiance));
    EXPECT_TRUE(finite(first));
    // A cleared or constant image could consist of nothing but zeros and ones, alpha included, so
    // one value in neither group shows that something was shaded.
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](float v) { return v != 0.0f && v != 1.0f; }));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace carpaintshaders
} // namespace
} // namespace KELMIRO::decode
