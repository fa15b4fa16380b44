/*
 * Runs the legacy car paint decoder end to end: a CpacLayout is written to bytes in memory,
 * cpa::load reads them back, and the results are compared with values worked out by hand. Most
 * tests get their decoder from loaded(), which builds a new one per call, so a test may change
 * members such as flakeScale or run prepare again without affecting another. The first test goes
 * through DecoderT and a real file on disk instead. The shader test passes the generated GLSL to
 * glslangValidator and is skipped where that tool is absent.
 */
#include "legacy/btfdecode/Cpa.h"

#include "legacy/btfdecode/CpacFile.h"
#include "legacy/btfdecode/DecoderT.h"
#include "legacy/testing/CpacFileWriter.h"
#include "utils/ProgressListener.h"
#include "utils/TextureStruct.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

namespace KELMIRO::legacy::btfdecode {
namespace {
// Its own namespace: the area's tests share unity batches.
namespace cpadecoder {

using legacy::testing::ByteWriter;
using legacy::testing::CpacLayout;
using ::testing::HasSubstr;

// A colour table that is pure red everywhere under a Lambert BRDF.
const std::string redBrdf = "CARPAINT(1)\n3,(1.5,1,0,0.1,0.04),(-1,2,2,2),"
                            "(1,0,0,1,0,0,1,0,0,1,0,0,1,0,0,1,0,0,1,0,0,1,0,0)";

// Builds the file in memory and loads it without a progress listener. The result is held by
// pointer because cpa deletes its copy operations and so cannot be returned as a named local.
// Errors from load reach the calling test as exceptions.
std::unique_ptr<cpa> loaded(const CpacLayout& layout, std::uint32_t flags = 0, bool skipPatches = false)
{
    ByteWriter file;
    writeCpac(file, layout);
    std::istringstream stream(file.bytes());
    auto decoder = std::make_unique<cpa>();
    // The bytes come from the string stream; no file is created under this path. The stream dies
    // when this function returns, so the tests also rely on load having read all it needs by then.
    decoder->load(stream, L"/data/paint.cpa", flags, nullptr, skipPatches);
    return decoder;
}

// Replaces the layout's whole edit list, so the file carries the given edits and no others. The
// rest of the layout keeps its defaults.
CpacLayout withEdits(std::vector<std::pair<std::string, float>> edits)
{
    CpacLayout layout;
    layout.edits = std::move(edits);
    return layout;
}

// A file holding the given bytes, in a folder of its own.
class TemporaryFile
{
public:
    explicit TemporaryFile(const std::string& bytes) : path_(folder_.path() / "test.cpa")
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a decoder opens the file.
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    std::wstring path() const { return path_.wstring(); }

private:
    // Must stay declared before path_: members are initialised in declaration order, and path_ is
    // built from the folder's path. The folder also has to live as long as the file is in use.
    const vk::testing::StdTemporaryFolder folder_;
    std::filesystem::path path_;
};

// Covers the route through DecoderT, which opens the file by path and reports a failed load as
// false where cpa::load itself would throw.
TEST(Cpa, LoadsThroughTheDecoderInterface)
{
    const ByteWriter file = legacy::testing::smallCpac();
    {
        TemporaryFile stored(file.bytes());
        DecoderT<cpa> decoder;
        ASSERT_TRUE(decoder.load(stored.path(), 0, nullptr));
        EXPECT_EQ(decoder.width(), 4u);
        EXPECT_EQ(decoder.height(), 6u);
        EXPECT_FLOAT_EQ(decoder.physicalWidth(), 4 * 0.05615234375f);
        // Filled with 7 so that the zeros expected below must have been written by the call.
        std::uint32_t counts[3] = {7, 7, 7};
        EXPECT_EQ(decoder.componentCounts(counts), 0u);
        EXPECT_EQ(counts[0], 0u);
        EXPECT_EQ(decoder.headerText(), "<measurement/>");
        ASSERT_EQ(decoder.viewDirections().size(), 2u);
        EXPECT_FLOAT_EQ(decoder.viewDirections()[1].first, 0.7f);
        EXPECT_EQ(decoder.lightDirections().size(), 3u);
        // The wrapper reads the patches (no skipping).
        EXPECT_EQ(decoder.decoder().state.btf.patches.size(), 3u);
        // The member starts at 1, so a 2 here shows that the load went on to prepare and applied
        // the file's flake scale edit.
        EXPECT_EQ(decoder.decoder().flakeScale, 2.0f);
    }
    // With the last 5 bytes gone the final chunk no longer fits in the file, although the declared
    // payload size still counts it. readCpacContainer throws on that, and the wrapper has to turn
    // the exception into false.
    TemporaryFile damaged(file.bytes().substr(0, file.size() - 5));
    DecoderT<cpa> decoder;
    EXPECT_FALSE(decoder.load(damaged.path(), 0, nullptr));
}

// Keeps each reported fraction in order of arrival and never cancels, so the load runs to its end.
class RecordingProgress : public utils::ProgressListener
{
public:
    bool isCanceled() const override { return false; }
    void setProgress(double fraction) override { fractions.push_back(fraction); }
    void setActionText(const std::wstring&) override { }
    void log(const std::wstring&) override { }

    std::vector<double> fractions;
};

// readCpacContainer reports from 0 to 1 over the payload, and load squeezes that into 0 to 0.8,
// leaving the rest for prepare. The file has 8 chunks, so the eighth report, at index 7, is 1.0 x
// 0.8 = 0.8.
TEST(Cpa, LoadReadsInTheFirstFourFifthsAndPreparesInTheLast)
{
    RecordingProgress progress;
    std::istringstream stream(legacy::testing::smallCpac().bytes());
    cpa decoder;
    decoder.load(stream, L"/data/paint.cpa", 0, &progress, false);
    ASSERT_FALSE(progress.fractions.empty());
    EXPECT_TRUE(std::is_sorted(progress.fractions.begin(), progress.fractions.end()));
    // One report per chunk while reading, the last at the end of the payload.
    EXPECT_EQ(std::count_if(progress.fractions.begin(), progress.fractions.end(), [](double f) { return f <= 0.8; }),
              8);
    EXPECT_DOUBLE_EQ(progress.fractions[7], 0.8);
    EXPECT_DOUBLE_EQ(progress.fractions.back(), 1.0);

    // The table has a row per light and a column per view: 128 x 16 = 2048 rows and 16 x 16 = 256
    // columns.
    carpaint::SamplingTable table;
    decoder.fillSamplingTable(table);
    EXPECT_EQ(table.rows(), 2048);
    EXPECT_EQ(table.cols(), 256);
}

// The reader stores edit names as spelled in the file; the matching without regard to case happens
// in prepare. Some edits land in members of cpa and others in its flake BTF, and both targets are
// checked.
TEST(Cpa, EditsAreMatchedWithoutRegardToCase)
{
    // Pointers to members let one loop check different fields. The value 0.25 differs from the
    // initial value of each field and is exact in binary, so plain equality is enough.
    const struct
    {
        const char* name;
        float cpa::*member;
    } decoderEdits[] = {
        {"Flake_Scale", &cpa::flakeScale}, {"FLAKE_SCALE", &cpa::flakeScale}, {"flake_scale", &cpa::flakeScale},
        {"BRDF_Scale", &cpa::brdfScale},   {"hue_rot", &cpa::hueRotation},
    };
    for (const auto& edit : decoderEdits) {
        const auto decoder = loaded(withEdits({{edit.name, 0.25f}}));
        EXPECT_EQ((*decoder).*edit.member, 0.25f) << edit.name;
    }
    // A mix of two edits for the flake BTF and a name the decoder does not know. The unknown one
    // must not make the load fail, and the decoder's own scales and hue must keep their initial
    // values.
    const auto flakes = loaded(withEdits({{"rough_scale", 1.5f}, {"SPATIAL_SCALE", 0.5f}, {"Gloss", 9.0f}}));
    EXPECT_EQ(flakes->btf->roughScale, 1.5f);
    EXPECT_EQ(flakes->btf->spatialScale, 0.5f);
    EXPECT_EQ(flakes->flakeScale, 1.0f);
    EXPECT_EQ(flakes->brdfScale, 1.0f);
    EXPECT_EQ(flakes->hueRotation, 0.0f);

    // The literal 3 is stored as an int, and prepare asks for a float, so boost::get throws.
    // Writing 3.0f here would make the test fail.
    flakes->state.edits["Hue_Rot"] = 3;
    EXPECT_THROW(flakes->prepare(nullptr), boost::bad_get);
}

// The mean is taken over the three sides of the triangle the lights form. Two sides are theta,
// about 0.395, and the side between the two tilted lights is acos(cos² theta), about 0.551,
// because they tilt along perpendicular axes. The mean is about 0.447 radians.
TEST(Cpa, LightSpacingIsTheMeanAngleBetweenTheTableLights)
{
    // Lights 0, 1, 2 at the normal and 2 atan(0.2) towards x and y.
    const auto decoder = loaded(CpacLayout{});
    const float theta = 2.0f * std::atan(0.2f);
    const float expected = (theta + std::acos(std::cos(theta) * std::cos(theta)) + theta) / 3.0f;
    EXPECT_NEAR(decoder->lightSpacing, expected, 1e-5f);
    // Under cpacNoFlakes the LIPL chunk is skipped and the flake data is reset after reading. The
    // spacing then comes out as 0, not as the member's initial 1.
    EXPECT_EQ(loaded(CpacLayout{}, cpacNoFlakes)->lightSpacing, 0.0f);
}

TEST(Cpa, DirectionsNearTheSurfaceGiveZero)
{
    const auto decoder = loaded(CpacLayout{});
    // 89.95 degrees from the normal, which leaves a z component of about 0.0009. The vector is
    // still above the surface, so this tests the margin near the horizon and not the case of a
    // direction from below.
    const float grazing = (90.0f - 0.05f) * std::numbers::pi_v<float> / 180.0f;
    const float view[3] = {std::sin(grazing), 0.0f, std::cos(grazing)};
    const float light[3] = {0.0f, 0.0f, 1.0f};
    float out[3] = {5, 5, 5};
    float weight = 0.0f;
    decoder->evaluate(out, &weight, view, light, 0.3f, 0.3f, false);
    EXPECT_THAT(out, ::testing::ElementsAre(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(weight, 1.0f);
    // The arguments are swapped on purpose: now the light is the grazing direction. This call also
    // passes null for the weight, which evaluate has to accept.
    decoder->evaluate(out, nullptr, light, view, 0.3f, 0.3f, false);
    EXPECT_THAT(out, ::testing::ElementsAre(0.0f, 0.0f, 0.0f));
}

// Leaves the BRDF chunk out of the file, so the colour table has no channels. With zero values to
// write, the output must keep its 7, while the weight is still set to 1.
TEST(Cpa, FileWithoutBrdfEvaluatesToNothing)
{
    CpacLayout layout;
    layout.chunks = {"HEAD", "META", "SMPL", "SYNT", "PTCH", "LIPL"};
    const auto decoder = loaded(layout);
    ASSERT_EQ(decoder->colorTable->channels, 0);
    const float view[2] = {0.5f, 0.5f};
    float out[1] = {7.0f};
    float weight = 0.0f;
    decoder->evaluateCoords(out, &weight, view, view, 0.2f, 0.2f, false, stereographicSquare);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(weight, 1.0f);
}

// Starting from pure red, a turn of 120 degrees moves the whole value to green and 240 moves it to
// blue. Angles wrap at 360, so -120 acts like 240 and 480 like 120. Flakes are left out because
// their colour would blur the comparison.
TEST(Cpa, HueRotationTurnsRedRoundTheColourCircle)
{
    CpacLayout layout;
    layout.brdfText = redBrdf;
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    const struct
    {
        float rotation;
        int channel; // the one that holds the colour afterwards
    } cases[] = {{0.0f, 0}, {120.0f, 1}, {240.0f, 2}, {-120.0f, 2}, {480.0f, 1}};
    for (const auto& c : cases) {
        layout.edits = {{"Hue_Rot", c.rotation}};
        const auto decoder = loaded(layout, cpacNoFlakes);
        float out[3];
        decoder->evaluate(out, nullptr, normal, normal, 0.0f, 0.0f, false);
        // The height of the surviving channel is taken from the result itself, so the test does
        // not depend on the BRDF's absolute value. The assertion keeps an all-black result from
        // passing.
        const float value = std::max({out[0], out[1], out[2]});
        ASSERT_GT(value, 0.0f);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(out[k], k == c.channel ? value : 0.0f, 1e-6f) << c.rotation << " channel " << k;
    }
    // A one-channel colour table is never rotated.
    layout.brdfText = "CARPAINT(1)\n3,(1.5,1,0,0.1,0.04),(-1,2,2,2),(1,1,1,1,1,1,1,1)";
    layout.edits = {{"Hue_Rot", 120.0f}};
    const auto grey = loaded(layout, cpacNoFlakes);
    ASSERT_EQ(grey->colorTable->channels, 1);
    float out[1] = {0.0f};
    grey->evaluate(out, nullptr, normal, normal, 0.0f, 0.0f, false);
    EXPECT_GT(out[0], 0.0f);
}

// Splits the colour into BRDF and flake parts by evaluating once with flakeScale 0 and
// subtracting. A flake value f >= 0 is raised to f + 5f², and a negative one stays as it is. For f
// = 0.1 the boosted value is 0.15, and flakeScale 2 then doubles it to 0.3, so the boost comes
// before the scale.
TEST(Cpa, FlakeBoostRaisesPositiveFlakesOnly)
{
    const auto decoder = loaded(CpacLayout{});
    const float view[2] = {0.55f, 0.5f};
    const float light[2] = {0.45f, 0.52f};
    // Changes the shared decoder's members before evaluating, and they keep the last values passed
    // in. That works because evaluateCoords reads them on each call, with no new prepare.
    const auto eval = [&](float scale, bool boost, float u, float v) {
        decoder->flakeScale = scale;
        decoder->flakeBoost = boost;
        std::array<float, 3> out{};
        decoder->evaluateCoords(out.data(), nullptr, view, light, u, v, false, stereographicSquare);
        return out;
    };
    int positive = 0, negative = 0;
    for (float u = 0.05f; u < 1.0f; u += 0.1f) {
        const auto brdfOnly = eval(0.0f, false, u, 0.4f);
        const auto plain = eval(1.0f, false, u, 0.4f);
        const auto boosted = eval(1.0f, true, u, 0.4f);
        const auto scaled = eval(2.0f, true, u, 0.4f);
        for (int c = 0; c < 3; ++c) {
            const float f = plain[c] - brdfOnly[c];
            const float expected = f >= 0.0f ? f + 5.0f * f * f : f;
            EXPECT_NEAR(boosted[c] - brdfOnly[c], expected, 1e-5f);
            EXPECT_NEAR(scaled[c] - brdfOnly[c], 2.0f * expected, 1e-5f);
            positive += f > 1e-3f;
            negative += f < -1e-3f;
        }
    }
    // Without samples of both signs one branch of the expected formula would go untested.
    // Differences within 0.001 of zero are not counted.
    EXPECT_GT(positive, 0);
    EXPECT_GT(negative, 0);
    // Representations other than 1 and 2 leave both directions zero.
    decoder->flakeScale = 1.0f;
    float out[3] = {5, 5, 5};
    decoder->evaluateCoords(out, nullptr, view, light, 0.5f, 0.5f, false, 3);
    EXPECT_THAT(out, ::testing::ElementsAre(0.0f, 0.0f, 0.0f));
}

// Follows the four textures through the render types. CgFx adds "Sampler" to the names, GLSL keeps
// half floats except for the synthesis map at index 2, and GL ES stores each texture as a single
// byte level.
TEST(Cpa, TexturesOfEveryRenderType)
{
    const auto decoder = loaded(CpacLayout{});
    const auto flakeless = loaded(CpacLayout{}, cpacNoFlakes);
    // Without flakes GL ES needs just the colour texture, while types 0, 1, 2 and 4 still report
    // all four.
    EXPECT_EQ(flakeless->textureCount(renderGlEs), 1);
    for (int r : {0, 1, 2, 4})
        EXPECT_EQ(flakeless->textureCount(r), 4) << r;
    EXPECT_EQ(decoder->textureCount(renderGlEs), 4);

    DecodeWrapper::ParameterMap parameters;
    const char* names[] = {"BRDFcolors", "BTFpatches", "BTFsynth", "BTFLightIndicesAndWeights"};
    for (int i = 0; i < 4; ++i) {
        utils::TextureStruct cg;
        decoder->texture(i, renderCgFx, cg, parameters);
        EXPECT_EQ(cg.name, std::string(names[i]) + "Sampler");
        utils::TextureStruct gl;
        decoder->texture(i, renderGlsl, gl, parameters);
        EXPECT_EQ(gl.name, names[i]);
        EXPECT_EQ(gl.halfLevels.empty(), i == 2) << i;
        EXPECT_EQ(gl.byteLevels.size(), i == 2 ? 1u : 0u) << i;
        utils::TextureStruct es;
        decoder->texture(i, renderGlEs, es, parameters);
        EXPECT_TRUE(es.halfLevels.empty()) << i;
        ASSERT_EQ(es.byteLevels.size(), 1u) << i;
    }

    utils::TextureStruct colours;
    decoder->texture(0, renderGlsl, colours, parameters);
    EXPECT_EQ(colours.wrapR, utils::TextureStruct::glRepeat);
    EXPECT_EQ(colours.halfLevels[0].depth(), 2u);
    // WebGL gets a flat image in place of the volume: the two slices of 2 rows each stack to a
    // height of 4, and the slice count goes out through the parameter map so a shader can find its
    // rows.
    decoder->texture(0, renderWebGl, colours, parameters);
    EXPECT_EQ(boost::get<float>(parameters.at("BRDFcolors_phid_slices")), 2.0f);
    ASSERT_EQ(colours.byteLevels[0].height(), 4u);
    // 1 x 84.99991 truncates to 84; the last cell's 24 x 84.99991 is above a byte.
    EXPECT_EQ(colours.byteLevels[0](0, 0, 0, 0), 84);
    EXPECT_EQ(colours.byteLevels[0](1, 3, 0, 2), 255);

    // The 4 x 4 light table: indices 0, 1, 2 and weights 0.5, 0.3, 0.2 in
    // every cell on the disc.
    utils::TextureStruct lights;
    // Indices fill the first 4 rows and weights the next 4, so cell (1, 1) has its indices at row
    // 1 and its weights at row 4 + 1 = 5.
    decoder->texture(3, renderGlsl, lights, parameters);
    ASSERT_EQ(lights.halfLevels[0].width(), 4u);
    ASSERT_EQ(lights.halfLevels[0].height(), 8u);
    EXPECT_EQ(static_cast<float>(lights.halfLevels[0](1, 1, 0, 2)), 2.0f);
    EXPECT_NEAR(static_cast<float>(lights.halfLevels[0](1, 5, 0, 1)), 0.3f, 1e-3f);
    // In bytes the table has three blocks of 4 rows: cell (1, 1) appears at rows 1, 5 and 9. The
    // last holds the weight, where 0.5 x 255 = 127.5 truncates to 127.
    decoder->texture(3, renderGlEs, lights, parameters);
    ASSERT_EQ(lights.byteLevels[0].height(), 12u);
    EXPECT_EQ(lights.byteLevels[0](1, 1, 0, 2), 2);
    EXPECT_EQ(lights.byteLevels[0](1, 5, 0, 2), 0);
    EXPECT_EQ(lights.byteLevels[0](1, 9, 0, 0), 127);

    // An index past the four textures must not throw and must leave the caller's name alone.
    utils::TextureStruct other;
    other.name = "kept";
    decoder->texture(7, renderCgFx, other, parameters);
    EXPECT_EQ(other.name, "kept");
    EXPECT_EQ(other.halfLevels.size(), 1u);
}

TEST(Cpa, ShaderParametersByRenderType)
{
    CpacLayout layout;
    // The reader passes "compression != 4" to the flake BTF's setup, so 0 turns on the case that
    // has a polar view distance.
    layout.compression = 0;
    const auto decoder = loaded(layout);
    DecodeWrapper::ParameterMap five;
    decoder->shaderParameters(five, 5);
    EXPECT_EQ(five.size(), 2u);
    EXPECT_EQ(boost::get<float>(five.at("IOR")), 1.5f);
    EXPECT_EQ(boost::get<float>(five.at("CT_diffuse")), 0.2f);
    // The inner handler checks the message and then rethrows, since EXPECT_THROW passes only when
    // the exception gets out of the statement.
    EXPECT_THROW(
        {
            try {
                decoder->shaderParameters(five, 6);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Not implemented yet");
                throw;
            }
        },
        std::runtime_error);

    DecodeWrapper::ParameterMap gl;
    decoder->shaderParameters(gl, renderGlsl);
    EXPECT_EQ(boost::get<std::vector<float>>(gl.at("CT_coeffs")), std::vector<float>{1.0f});
    EXPECT_EQ(boost::get<std::vector<int>>(gl.at("btf_synth_size")), (std::vector<int>{2, 3}));
    EXPECT_EQ(boost::get<std::vector<int>>(gl.at("btf_patch_size")), (std::vector<int>{2, 2}));
    EXPECT_EQ(boost::get<int>(gl.at("btf_num_light_dirs")), 3);
    EXPECT_EQ(boost::get<int>(gl.at("btf_flake_boost")), 0);
    // The shader gets the square of the light spacing, so the expectation follows whatever prepare
    // computed.
    EXPECT_FLOAT_EQ(boost::get<float>(gl.at("btf_lightsigma_sqr")), decoder->lightSpacing * decoder->lightSpacing);
    EXPECT_FLOAT_EQ(boost::get<float>(gl.at("btf_view_parab_dist")), 0.2f);
    EXPECT_NEAR(boost::get<float>(gl.at("btf_view_polar_dist")), 2.0f * std::atan(0.4f), 1e-5f);

    DecodeWrapper::ParameterMap es;
    decoder->shaderParameters(es, renderGlEs);
    EXPECT_EQ(es.count("btf_patch_size"), 0u);
    EXPECT_EQ(es.count("btf_view_polar_dist"), 0u);
    EXPECT_EQ(es.count("btf_synth_size"), 1u);
    // Without compression there is no polar distance.
    DecodeWrapper::ParameterMap plain;
    loaded(CpacLayout{})->shaderParameters(plain, renderGlsl);
    EXPECT_EQ(plain.count("btf_view_polar_dist"), 0u);
}

// Two kinds of refusal are kept apart: GL ES and type 5 return a filler of 512 X characters, while
// CgFx and WebGL throw.
TEST(Cpa, ShaderTextOfUnsupportedRenderTypes)
{
    const auto decoder = loaded(CpacLayout{});
    EXPECT_EQ(decoder->shaderText(renderGlEs), std::string(512, 'X'));
    EXPECT_EQ(decoder->shaderText(5), std::string(512, 'X'));
    // Returns the message so it can be compared directly. A call that does not throw yields "no
    // error", which shows up in the failed comparison.
    const auto failure = [&](int renderType) {
        try {
            decoder->shaderText(renderType);
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(failure(renderCgFx), "RENDER_CGFX not supported");
    EXPECT_EQ(failure(renderWebGl), "RENDER_WEBGL not supported");
}

// Compiles the shader as a host application would: version line and light counts first, then the
// case's macros, the decoder's text and a main that calls shade_btf.
TEST(Cpa, GlslShaderCompilesWithHostMacros)
{
    if (std::system("command -v glslangValidator > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "glslangValidator is not installed";
    const std::string host = "#version 330 core\n#define NUM_DIR_LIGHTS 1\n#define NUM_POINT_LIGHTS 2\n";
    const std::string entry = "void main()\n{\n    FragColor = shade_btf();\n}\n";
    // A host-side function for the case that defines NUM_SH_COEFFS; that macro sizes its arrays,
    // so the other cases leave it out.
    const std::string shLighting = "vec3 evaluateSHLighting(float b[NUM_SH_COEFFS], vec3 e[NUM_SH_COEFFS], mat3 f)\n"
                                   "{\n    vec3 s = vec3(0.0);\n    for (int i = 0; i < NUM_SH_COEFFS; ++i)\n"
                                   "        s += b[i] * e[i];\n    return f * s;\n}\n";
    const auto withFlakes = loaded(CpacLayout{});
    const auto flakeless = loaded(CpacLayout{}, cpacNoFlakes);
    // Searching backwards from position 0 can match at the very start alone, so this checks that
    // the text begins with the define.
    ASSERT_EQ(flakeless->shaderText(renderGlsl).rfind("#define NO_FLAKES\n", 0), 0u);
    ASSERT_EQ(withFlakes->shaderText(renderGlsl).find("#define NO_FLAKES"), std::string::npos);
    const struct
    {
        const char* why;
        const cpa* decoder;
        std::string macros;
        std::string extra;
    } cases[] = {
        {"plain", withFlakes.get(), "#define NUM_LOBES 1\n", ""},
        {"every option", withFlakes.get(),
         "#define NUM_LOBES 3\n#define NUM_SH_LEVELS 3\n#define NUM_SH_COEFFS 9\n#define NUM_SH_THETAS 32\n"
         "#define USE_CUBE_MAP\n#define AREA_FORESHORTENING\n#define SPECTRAL_CALC\n",
         shLighting},
        {"hue shift without flakes", flakeless.get(), "#define NUM_LOBES 1\n#define USE_HUE_SHIFT\n", ""},
    };
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path& folder = temporary.path();
    for (const auto& c : cases) {
        // glslangValidator takes the shader stage from the .frag extension. Each case overwrites
        // the same file.
        const std::filesystem::path source = folder / "car_paint.frag";
        // The decoder's text starts with its own defines; the version goes first.
        std::ofstream(source) << host << c.macros << c.decoder->shaderText(renderGlsl) << c.extra << entry;
        // Collects the validator's output so that a failing case can print the compiler messages
        // next to its name.
        const std::filesystem::path log = folder / "log.txt";
        const int status
            = std::system(("glslangValidator " + source.string() + " > " + log.string() + " 2>&1").c_str());
        std::ifstream in(log);
        const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(status, 0) << c.why << "\n" << output;
    }
}

} // namespace cpadecoder
} // namespace
} // namespace KELMIRO::legacy::btfdecode
