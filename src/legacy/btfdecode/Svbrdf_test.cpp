/*
 * Checks the SVBRDF decoder from its packed model word up to sampling. The cases build small files
 * in memory through svbrdfFile, load them and compare the evaluated colours with numbers worked
 * out by hand or with a direct call of the BRDF model; the wrapper case at the end goes through a
 * path on disk instead. A texel starts with the normal in floats 0 to 2, then come diffuse,
 * specular and model parameters, with shadow coefficients last. The hand-written texels and the
 * expected colours both depend on that order.
 */
#include "legacy/btfdecode/Svbrdf.h"

#include "legacy/btfdecode/DecoderT.h"
#include "legacy/testing/LegacyFileWriter.h"
#include "legacy/testing/LoadFromBytes.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace KELMIRO::legacy::btfdecode {
namespace {

using legacy::testing::ByteWriter;
using legacy::testing::svbrdfModelWord;

// 1/pi, the factor between a diffuse colour and what a purely diffuse texel returns. A diffuse of
// 0.25 gives about 0.0796.
constexpr float kInvPi = 0.31830987f;

// A file of `width` x 1 texels of the given model word whose texel i is
// `texel` with i x firstDiffuseStep added to its first diffuse value.
ByteWriter svbrdfFile(std::uint32_t word, const std::vector<float>& texel, std::uint32_t width = 1,
                      float firstDiffuseStep = 0.0f)
{
    legacy::testing::SvbrdfLayout layout;
    layout.container.width = width;
    layout.container.height = 1;
    layout.modelWord = word;
    for (std::uint32_t i = 0; i < width; ++i) {
        std::vector<float> values = texel;
        // Index 3 is the first value after the three normal components. The size test lets a
        // caller pass an empty texel, as the unsupported model case does, without writing past the
        // end.
        if (values.size() > 3)
            values[3] += firstDiffuseStep * static_cast<float>(i);
        layout.texels.insert(layout.texels.end(), values.begin(), values.end());
    }
    ByteWriter out;
    writeSvbrdf(out, layout);
    return out;
}

// Turns a load into one string, so that a case can compare the exact message. A load that succeeds
// gives "loaded", which shows up plainly when an error was expected.
std::string loadError(const std::string& bytes)
{
    try {
        legacy::testing::loadFromBytes<svbrdf>(bytes);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "loaded";
}

TEST(Svbrdf, ModelWordsGiveModelShadowTypeAndChannels)
{
    // Texel sizes are in floats, written as base plus shadow part. With one model parameter, three
    // channels take 3 + 3 + 3 + 1 = 10 and one channel takes 3 + 1 + 1 + 1 = 6. Shadow type 1 adds
    // 6, types 3 and 4 add 25, and type 5 adds nothing and creates no shadow model. Word 0 means
    // model 6, and 4294967290, which is 2^32 - 6, means model 0, so the split has to cope with a
    // wrap past zero.
    const struct
    {
        std::uint32_t word;
        int modelId;
        int shadowType;
        int channels;
        bool shadowModel;
        int texelSize;
    } cases[] = {
        {0, 6, 0, 3, false, 10},
        {4294967290u, 0, 0, 3, false, 10},
        {69626, 0, 1, 1, true, 6 + 6},
        {svbrdfModelWord(3, 8, 3), 3, 1, 3, true, 10 + 6},
        {svbrdfModelWord(10, 3, 3), 10, 3, 3, true, 12 + 25},
        {svbrdfModelWord(18, 4, 1), 18, 4, 1, true, 9 + 25},
        {svbrdfModelWord(21, 2, 3), 21, 2, 3, true, 8},
        {svbrdfModelWord(6, 5, 3), 6, 5, 3, false, 10},
    };
    for (const auto& c : cases) {
        const auto s = svbrdf::splitModelWord(c.word);
        EXPECT_EQ(s.modelId, c.modelId) << c.word;
        EXPECT_EQ(s.shadowType, c.shadowType) << c.word;
        EXPECT_EQ(s.channelCount, c.channels) << c.word;
        // A decoder made inside the loop keeps the sizes and models of the previous case out of
        // this one.
        svbrdf decoder;
        decoder.configure(s.modelId, s.shadowType, s.channelCount, 1);
        EXPECT_EQ(decoder.shadowModel != nullptr, c.shadowModel) << c.word;
        EXPECT_EQ(decoder.texelSize, c.texelSize) << c.word;
        // Model 21 is the one id in the table that leaves model null, so model cannot be assumed
        // to be set after configure.
        EXPECT_EQ(decoder.model == nullptr, c.modelId == 21) << c.word;
    }
    // Twelve floats fill one texel of this word exactly, 6 for the one-channel model and 6 for the
    // PTM. Loading a whole file also lets the type of the shadow model and normalExaggeration be
    // checked.
    const auto ptm = legacy::testing::loadFromBytes<svbrdf>(svbrdfFile(69626, std::vector<float>(12, 0.5f)).bytes());
    EXPECT_EQ(ptm->modelId, 0);
    EXPECT_NE(dynamic_cast<PTMShadowModel*>(ptm->shadowModel.get()), nullptr);
    EXPECT_EQ(ptm->channelCount, 1);
    EXPECT_FLOAT_EQ(ptm->normalExaggeration, 0.2f);
    // The file holds no texel data at all, yet the message is the one about the model id.
    EXPECT_EQ(loadError(svbrdfFile(svbrdfModelWord(22, 0, 3), {}).bytes()), "unsupported BRDF model!");
}

TEST(Svbrdf, ExplicitShadowParametersStayOutOfTheGpuTexel)
{
    svbrdf decoder;
    // Type 3 keeps its shadow parameters explicit, so the GPU texel holds just the part without
    // them, while type 1 keeps both sizes equal. Configuring the same decoder twice also shows
    // that explicitShadow is cleared again.
    decoder.configure(6, 3, 3, 1);
    EXPECT_TRUE(decoder.explicitShadow);
    EXPECT_EQ(decoder.gpuTexelSize, decoder.texelSizeWithoutShadow);
    decoder.configure(6, 1, 3, 1);
    EXPECT_FALSE(decoder.explicitShadow);
    EXPECT_EQ(decoder.gpuTexelSize, decoder.texelSize);
    // The decoder has been configured but has loaded no file, so asking for level 1 has to throw.
    EXPECT_THROW(decoder.createMapLevel(1), std::runtime_error);
}

TEST(Svbrdf, ReloadWithOtherChannelsDerivesTheTexelSizesAgain)
{
    // Ward 92 with three channels (10 floats), then with one (6 floats).
    std::istringstream three(svbrdfFile(svbrdfModelWord(6, 0, 3), std::vector<float>(10, 0.5f)).bytes());
    svbrdf decoder;
    decoder.load(three, L"a", 0, nullptr, 1.0f);
    EXPECT_EQ(decoder.texelSize, 10);
    std::istringstream one(svbrdfFile(svbrdfModelWord(6, 0, 1), {0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 0.3f}).bytes());
    // Loading into the same object is the point of this case: with a texel size left at 10, the
    // six floats of the second file would be split wrongly.
    decoder.load(one, L"b", 0, nullptr, 1.0f);
    EXPECT_EQ(decoder.channelCount, 1);
    EXPECT_EQ(decoder.texelSize, 6);
    // The level has one channel per texel float, so it must follow the new size as well.
    EXPECT_EQ(decoder.levels.at(0)->channels(), 6u);
}

TEST(Svbrdf, EvaluatesTheTexelsModelAndColours)
{
    const float view[3] = {-0.3f, 0.1f, 0.9486833f};
    const float light[3] = {0.4f, 0.0f, 0.9165151f};
    // Three channels, Blinn-Phong 77.
    const std::vector<float> texel = {0.0f, 0.0f, 1.0f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 20.0f};
    const auto decoder = legacy::testing::loadFromBytes<svbrdf>(svbrdfFile(svbrdfModelWord(1, 0, 3), texel).bytes());
    float expected[3];
    // The model gets pointers into the texel: normal at 0, diffuse at 3, specular at 6, parameter
    // at 9. evaluateRgb takes the light before the view, whereas the decoder's evaluate takes the
    // view first, so the two calls must not be given the same argument order.
    common::createBrdfModel(1)->evaluateRgb(texel.data(), texel.data() + 3, texel.data() + 6, texel.data() + 9, light,
                                            view, expected);
    float out[3];
    float weight = 0.0f;
    decoder->evaluate(out, &weight, view, light, 0.3f, 0.7f, false);
    EXPECT_EQ(weight, 1.0f);
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(out[c], expected[c]) << c;
    // One channel: diffuse factor 0.5 of the grey 0.5 is 0.25.
    const auto grey = legacy::testing::loadFromBytes<svbrdf>(
        svbrdfFile(svbrdfModelWord(0, 0, 1), {0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 4.0f}).bytes());
    const float up[3] = {0.0f, 0.0f, 1.0f};
    // The weight pointer may be null. The specular factor is 0, so just the diffuse term is left,
    // equal in the three output channels.
    grey->evaluate(out, nullptr, up, up, 0.0f, 0.0f, false);
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(out[c], 0.25f * kInvPi) << c;
    // The same through stereographic and polar coordinates of the normal.
    const float centre[2] = {0.5f, 0.5f};
    // The centre of the stereographic square is the direction straight up, as is the angle pair 0,
    // 0 below, so both calls must match the one with vectors.
    grey->evaluateCoords(out, nullptr, centre, centre, 0.0f, 0.0f, false, stereographicSquare);
    EXPECT_FLOAT_EQ(out[1], 0.25f * kInvPi);
    const float polar[2] = {0.0f, 0.0f};
    grey->evaluateCoords(out, nullptr, polar, polar, 0.0f, 0.0f, false, sphericalAngles);
    EXPECT_FLOAT_EQ(out[2], 0.25f * kInvPi);
}

TEST(Svbrdf, TexturePositionsRoundAndRepeat)
{
    // Four texels in a row with diffuse 0.1, 0.2, 0.3, 0.4 (first channel).
    const std::vector<float> texel = {0.0f, 0.0f, 1.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 4.0f};
    const auto decoder
        = legacy::testing::loadFromBytes<svbrdf>(svbrdfFile(svbrdfModelWord(0, 0, 3), texel, 4, 0.1f).bytes());
    const float up[3] = {0.0f, 0.0f, 1.0f};
    // With four texels the column is u x 4, rounded and then wrapped. 0.9999 gives 3.9996, which
    // rounds to 4 and wraps to 0, where cutting off would give column 3. -0.25 gives -1 and wraps
    // to column 3, while 0.62 gives 2.48 and reads column 2. NaN reads column 0. The file has a
    // single row, so v has no effect.
    const struct
    {
        float u, v;
        float diffuse;
    } cases[] = {
        {1.0f, 0.0f, 0.1f},   {0.9999f, 0.5f, 0.1f}, {0.25f, 0.0f, 0.2f}, {0.55f, 3.0f, 0.3f},
        {-0.25f, 0.0f, 0.4f}, {0.62f, 0.0f, 0.3f},   {NAN, 0.0f, 0.1f},
    };
    for (const auto& c : cases) {
        float out[3];
        decoder->evaluate(out, nullptr, up, up, c.u, c.v, false);
        // The texels differ in their first diffuse value alone, so out[0] is enough to tell which
        // one was read.
        EXPECT_NEAR(out[0], c.diffuse * kInvPi, 1e-6f) << c.u << " " << c.v;
    }
}

TEST(Svbrdf, ShadowedFilesTiltNormalsAndDarkenWithThePtm)
{
    // An upright normal has no tilt to enlarge and must come back upright.
    float upright[3] = {0.0f, 0.0f, 1.0f};
    exaggerateNormal(upright, 0.2f);
    EXPECT_FLOAT_EQ(upright[2], 1.0f);
    float tilted[3] = {std::sin(0.5f), 0.0f, std::cos(0.5f)};
    exaggerateNormal(tilted, 0.2f);
    // The tilt t becomes (t / (pi/2))^(1 - strength) x pi/2. For t = 0.5 and strength 0.2 that is
    // 0.318^0.8 x 1.571, about 0.629, so the normal leans further out.
    EXPECT_NEAR(std::acos(tilted[2]), std::pow(0.5f / 1.5707964f, 0.8f) * 1.5707964f, 1e-5f);
    float unchanged[3] = {std::sin(0.5f), 0.0f, std::cos(0.5f)};
    // Strength 0 makes the exponent 1, which leaves the angle at 0.5.
    exaggerateNormal(unchanged, 0.0f);
    EXPECT_FLOAT_EQ(unchanged[0], std::sin(0.5f));
    // Phong 75 with no specular colour, PTM constant -0.5, diffuse 0.4:
    // light straight above loses 0.2.
    const std::vector<float> texel
        = {0.0f, 0.0f, 1.0f, 0.4f, 0.4f, 0.4f, 0.0f, 0.0f, 0.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f};
    const auto decoder = legacy::testing::loadFromBytes<svbrdf>(svbrdfFile(svbrdfModelWord(0, 1, 3), texel).bytes());
    const float up[3] = {0.0f, 0.0f, 1.0f};
    float out[3];
    decoder->evaluate(out, nullptr, up, up, 0.0f, 0.0f, false);
    // The value is 0.127 - 0.2, about -0.073: the shadow term is added to the BRDF value and the
    // sum is not clamped at zero. The normal in the texel is upright, so exaggeration does not
    // change the numbers.
    EXPECT_NEAR(out[0], 0.4f * kInvPi - 0.2f, 1e-6f);

    // One channel: the shader darkens all three channels by the scaled
    // diffuse colour (0.5 of the grey 0.5), and so does the CPU.
    const std::vector<float> grey = {0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f};
    const auto greyDecoder
        = legacy::testing::loadFromBytes<svbrdf>(svbrdfFile(svbrdfModelWord(0, 1, 1), grey).bytes());
    // The shadow term is 0.25 x -0.5 = -0.125. Using the stored factor 0.5 in place of the scaled
    // diffuse would give -0.25.
    greyDecoder->evaluate(out, nullptr, up, up, 0.0f, 0.0f, false);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(out[c], 0.25f * kInvPi - 0.125f, 1e-6f) << c;
}

TEST(Svbrdf, SampledDirectionsCarryTheDensityOfDirectionPdf)
{
    // The normal has unit length but is slightly tilted, so a direction sampled around it can end
    // up below the texel plane.
    const std::vector<float> texel = {0.1f, -0.05f, 0.99373036f, 0.3f, 0.2f, 0.1f, 0.4f, 0.4f, 0.4f, 0.2f};
    const auto decoder = legacy::testing::loadFromBytes<svbrdf>(svbrdfFile(svbrdfModelWord(6, 0, 3), texel).bytes());
    const float view[3] = {0.3f, 0.2f, 0.9327379f};
    int diffuseDraws = 0, specularDraws = 0;
    // The random numbers form a fixed grid of 2 x 3 x 3 draws, so each run repeats exactly. A draw
    // with r0 below 0.4 is counted as diffuse, and 0.1 and 0.9 lie well to either side.
    for (float r0 : {0.1f, 0.9f}) {
        for (float r1 : {0.05f, 0.3f, 0.7f}) {
            for (float r2 : {0.0f, 0.4f, 0.8f}) {
                float light[3];
                const float density = decoder->sampleDirection(r0, r1, r2, view, 0.2f, 0.6f, light);
                EXPECT_NEAR(light[0] * light[0] + light[1] * light[1] + light[2] * light[2], 1.0f, 1e-5f);
                // Directions at or below the plane are left out of the density comparison. The two
                // counters at the end make sure that this has not emptied either half of the grid.
                if (light[2] <= 0.0f)
                    continue;
                EXPECT_GT(density, 0.0f);
                // The tolerance is relative, because a density can be far larger near a highlight
                // than away from it.
                EXPECT_NEAR(density, decoder->directionPdf(view, light, 0.2f, 0.6f), 2e-3f * density)
                    << r0 << " " << r1 << " " << r2;
                (r0 < 0.4f ? diffuseDraws : specularDraws)++;
            }
        }
    }
    EXPECT_GT(diffuseDraws, 0);
    EXPECT_GT(specularDraws, 0);
}

TEST(Svbrdf, WrapperLoadsFromAPathAndSamples)
{
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path& folder = temporary.path();
    const auto path = folder / "small.svbrdf";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before load opens it.
    std::ofstream(path, std::ios::binary) << legacy::testing::smallSvbrdf().bytes();
    DecoderT<svbrdf> wrapper;
    ASSERT_TRUE(wrapper.load(path.wstring(), 0, nullptr));
    EXPECT_EQ(wrapper.width(), 2u);
    // Starting at 9 makes the expected 0 a proof that the call wrote the entry.
    std::uint32_t counts[3] = {9, 9, 9};
    EXPECT_EQ(wrapper.componentCounts(counts), 0u);
    EXPECT_EQ(counts[0], 0u);
    const DecodeWrapper::Vector3 view{0.0f, 0.0f, 1.0f};
    DecodeWrapper::Vector3 light;
    // The call fills light, which is then handed to directionPdf and has to give the same density
    // there.
    const float density = wrapper.sampleDirection(0.1f, 0.5f, 0.5f, view, 0.0f, 0.0f, light);
    EXPECT_GT(density, 0.0f);
    EXPECT_FLOAT_EQ(density, wrapper.directionPdf(view, light, 0.0f, 0.0f));
    // Opening for output truncates the file, so these eight characters are its whole content. The
    // wrapper must report the failure by returning false, as an escaping exception would fail the
    // test.
    std::ofstream(path, std::ios::binary) << "!SVBRDFX";
    EXPECT_FALSE(wrapper.load(path.wstring(), 0, nullptr));
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
