/*
 * Tests the shared decoder loops through two small subclasses. RecordingDecoder writes its own
 * arguments into the image, so a test can read back the light, view and texture position of each
 * texel, or returns a constant whose results can be worked out by hand. ThrowingDecoder checks
 * that an exception gets out of the parallel loops. The cases cover previews, BRDF tables,
 * measurement geometries and the refusal of bad origins by init.
 */
#include "decode/CPUDecoder.h"

#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

using KELMIRO::decode::CPUDecoder;
using ymf::TextureOrigin;
using ymf::resource::StridedRange;

// Returns a fixed value in each of its eight channels, or, in echo mode, the
// light direction, the view direction and the texture position; remembers
// the calls' texture positions (in any order: the loops run in parallel).
class RecordingDecoder : public CPUDecoder
{
public:
    // Eight because echo mode needs 3 light, 3 view and 2 texture components.
    static constexpr std::size_t channels = 8;

    // The decoder is 4 x 2 texels, and the eight wavelengths give it a channelCount of 8, which
    // the echo layout depends on.
    RecordingDecoder(TextureOrigin origin, float widthMM, float heightMM, float value = 0.5f)
        : value(value)
    {
        init(4, 2, widthMM, heightMM,
             boost::make_shared<const ymf::resource::SpectralColorSpec>(
                 "eight", std::vector<float>{400, 410, 420, 430, 440, 450, 460, 470}),
             origin);
    }

    int evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                 const void*) const override
    {
        if (echo) {
            // Each of the three copies reads its pointer unchecked, so echo mode needs a non-null
            // uv, as does the recording below.
            std::copy(light, light + 3, out);
            std::copy(view, view + 3, out + 3);
            std::copy(uv, uv + 2, out + 6);
        } else {
            std::fill(out, out + channelCount, value);
        }
        if (opacity != nullptr)
            *opacity = ownOpacity;
        // The loops call evaluate from several threads, so the count and the positions are changed
        // under the lock; both are mutable because evaluate is const.
        std::lock_guard<std::mutex> lock(mutex);
        ++callCount;
        // The BRDF table makes millions of calls; some of them tell enough.
        if (positions.size() < 1000)
            positions.push_back({uv[0], uv[1]});
        return 0;
    }
    bool supportsRepresentation(const ymf::YmfRepresentationNode*) const override { return false; }
    bool hasAlpha() const override { return alpha; }

    // Enters directions straight into the protected tables, without a node. The view is along the
    // normal, the light at θ = 0.5, φ = 1.
    void addGeometry(std::int32_t camera, std::int32_t lamp, float rotation)
    {
        viewDirections[{camera, rotation}] = {0.0f, 0.0f};
        lightDirections[{lamp, rotation}] = {0.5f, 1.0f};
    }

    // Echoed geometry of a rendered image, per texel.
    struct Texel
    {
        const float* light;
        const float* view;
        const float* uv;
    };
    // The returned pointers refer into the image, so it must outlive the Texel.
    static Texel at(const std::vector<float>& image, std::size_t texel)
    {
        const float* p = image.data() + texel * channels;
        return {p, p + 3, p + 6};
    }

    float value;
    bool echo = false;
    float ownOpacity = 0.25f;
    bool alpha = false;
    mutable std::mutex mutex;
    mutable std::size_t callCount = 0;
    mutable std::vector<std::pair<float, float>> positions;
};

// Switches echo on and leaves it on. composite is false, so the echoed values reach the image
// without being blended.
std::vector<float> echoPreview(RecordingDecoder& decoder, int width, int height, float mm, TextureOrigin output)
{
    decoder.echo = true;
    std::vector<float> image(static_cast<std::size_t>(width * height) * RecordingDecoder::channels);
    decoder.preview(StridedRange(image.data(), RecordingDecoder::channels), {}, false, width, height, mm, mm,
                    output);
    return image;
}

// The square spans columns 50 to 249, since (300 - 200) / 2 = 50.
TEST(CPUDecoderPreview, LightsACentredSquareOfAWideImage)
{
    RecordingDecoder decoder(TextureOrigin::TOP_LEFT, 50.0f, 50.0f);
    const auto image = echoPreview(decoder, 300, 200, 50.0f, TextureOrigin::TOP_LEFT);
    ASSERT_EQ(decoder.callCount, 300u * 200u);
    const auto at = [&](int row, int column) {
        return RecordingDecoder::at(image, static_cast<std::size_t>(row * 300 + column));
    };
    // Columns 50 and 249 are the square's edges, mirrored about its centre.
    EXPECT_FLOAT_EQ(at(0, 50).light[0], -at(0, 249).light[0]);
    EXPECT_FLOAT_EQ(at(0, 50).light[1], at(0, 249).light[1]);
    // The four texels around the centre see the light straight above.
    for (const auto& [row, column] : {std::pair{99, 149}, {100, 150}, {99, 150}, {100, 149}}) {
        // Column 149 gives a = 99.5 / 200 = 0.4975 and x = 0.005, column 150 gives -0.005; the
        // bound of 0.006 lies just above.
        EXPECT_NEAR(at(row, column).light[0], 0.0f, 0.006f);
        EXPECT_NEAR(at(row, column).light[1], 0.0f, 0.006f);
        EXPECT_GT(at(row, column).light[2], 0.9999f);
    }
    EXPECT_FLOAT_EQ(at(99, 149).light[0], -at(100, 150).light[0]);
    // Outside the square the light comes from beyond its edge.
    EXPECT_GT(at(100, 0).light[0], std::abs(at(100, 50).light[0]));
    // The view stays along the normal and the light stays a unit vector, outside the square as
    // well.
    for (std::size_t texel = 0; texel < 300u * 200u; ++texel) {
        const auto t = RecordingDecoder::at(image, texel);
        ASSERT_EQ(t.view[2], 1.0f);
        ASSERT_NEAR(t.light[0] * t.light[0] + t.light[1] * t.light[1] + t.light[2] * t.light[2], 1.0f, 1e-5f);
    }
}

// Output and decoder share an origin in both previews, so only the light's direction differs, not
// v. With 4 rows, row 0 has b = 0.125 and an unnormalised y of -0.75 for top-left, 0.75 for
// bottom-left.
TEST(CPUDecoderPreview, LightFollowsTheDecodersOrigin)
{
    RecordingDecoder topLeft(TextureOrigin::TOP_LEFT, 10.0f, 10.0f);
    RecordingDecoder bottomLeft(TextureOrigin::BOTTOM_LEFT, 10.0f, 10.0f);
    const auto a = echoPreview(topLeft, 4, 4, 10.0f, TextureOrigin::TOP_LEFT);
    const auto b = echoPreview(bottomLeft, 4, 4, 10.0f, TextureOrigin::BOTTOM_LEFT);
    // First row: e = 1 - 2b (top-left) against 2b - 1 (bottom-left).
    EXPECT_LT(RecordingDecoder::at(a, 0).light[1], 0.0f);
    EXPECT_FLOAT_EQ(RecordingDecoder::at(a, 0).light[1], -RecordingDecoder::at(b, 0).light[1]);
    EXPECT_GT(RecordingDecoder::at(a, 0).light[0], 0.0f);
}

TEST(CPUDecoderPreview, TexturePositionsFollowPhysicalSizeAndOrigin)
{
    // Each case previews 50 mm; decoderMM sets the scale, the two origins decide on the flip, and
    // the limits bound u and v over the image.
    struct Case
    {
        float decoderMM;
        TextureOrigin decoderOrigin;
        TextureOrigin outputOrigin;
        float minV, maxV, maxU;
        const char* why;
    };
    const Case cases[] = {
        {0.0f, TextureOrigin::TOP_LEFT, TextureOrigin::TOP_LEFT, 0.0f, 1.0f, 1.0f, "no size: scale 1"},
        {25.0f, TextureOrigin::TOP_LEFT, TextureOrigin::TOP_LEFT, 0.0f, 2.0f, 2.0f, "twice the size"},
        {50.0f, TextureOrigin::BOTTOM_LEFT, TextureOrigin::TOP_LEFT, -1.0f, 0.0f, 1.0f, "flipped"},
        {50.0f, TextureOrigin::BOTTOM_LEFT, TextureOrigin::BOTTOM_LEFT, 0.0f, 1.0f, 1.0f, "same origin"},
    };
    for (const Case& c : cases) {
        RecordingDecoder decoder(c.decoderOrigin, c.decoderMM, c.decoderMM);
        const auto image = echoPreview(decoder, 8, 8, 50.0f, c.outputOrigin);
        for (std::size_t texel = 0; texel < 64; ++texel) {
            const float* uv = RecordingDecoder::at(image, texel).uv;
            EXPECT_GE(uv[1], c.minV) << c.why;
            EXPECT_LT(uv[1], c.maxV) << c.why;
            EXPECT_GT(uv[0], 0.0f) << c.why;
            EXPECT_LT(uv[0], c.maxU) << c.why;
        }
        // Texel 63 is in column 7, whose centre is 7.5 / 8 of the way across; at scale 2 that is u
        // = 1.875.
        EXPECT_FLOAT_EQ(RecordingDecoder::at(image, 63).uv[0], c.maxU * 7.5f / 8.0f) << c.why;
    }
}

// The buffers start at -1, a value neither path produces, so an element left unwritten would fail
// the checks.
TEST(CPUDecoderPreview, CompositeOfAlphaDecoderIsOpaque)
{
    RecordingDecoder decoder(TextureOrigin::TOP_LEFT, 10.0f, 10.0f);
    decoder.alpha = true;
    std::vector<float> colour(8 * 8 * 8, -1.0f);
    std::vector<float> opacity(8 * 8, -1.0f);
    decoder.preview(StridedRange(colour.data(), 8), StridedRange(opacity.data(), 1), true, 8, 8, 10.0f, 10.0f,
                    TextureOrigin::TOP_LEFT);
    for (float o : opacity)
        EXPECT_EQ(o, 1.0f);
    for (float v : colour)
        EXPECT_GE(v, 0.0f);

    // Without compositing, the same decoder's own opacity of 0.25 must come through instead of 1.
    std::fill(opacity.begin(), opacity.end(), -1.0f);
    decoder.preview(StridedRange(colour.data(), 8), StridedRange(opacity.data(), 1), false, 8, 8, 10.0f, 10.0f,
                    TextureOrigin::TOP_LEFT);
    for (float o : opacity)
        EXPECT_EQ(o, 0.25f);
}

// A colour stride of 7 can't hold 8 channels, and an opacity stride of 0 would put all texels on
// one value. The zero call count shows that both are refused before the loop.
TEST(CPUDecoderPreview, RefusesNarrowStridesBeforeEvaluating)
{
    RecordingDecoder decoder(TextureOrigin::TOP_LEFT, 10.0f, 10.0f);
    std::vector<float> colour(16 * 8);
    EXPECT_THROW(decoder.preview(StridedRange(colour.data(), 7), {}, false, 4, 4, 1.0f, 1.0f,
                                 TextureOrigin::TOP_LEFT),
                 std::runtime_error);
    EXPECT_THROW(decoder.previewLayers(StridedRange(colour.data(), 8), StridedRange(colour.data(), 0), {}, 4, 4,
                                       1.0f, 1.0f, TextureOrigin::TOP_LEFT),
                 std::runtime_error);
    EXPECT_EQ(decoder.callCount, 0u);
}

// Throws for texels right of the middle.
class ThrowingDecoder : public CPUDecoder
{
public:
    // Both the decoder and the preview measure 1 mm, so the scale is 1 and u crosses 0.5 in the
    // middle of the image.
    ThrowingDecoder() { init(4, 4, 1.0f, 1.0f, ymf::resource::colorSpecSRGB_E(), TextureOrigin::TOP_LEFT); }
    int evaluate(float* out, float*, const float*, const float*, const float* uv, const void*) const override
    {
        if (uv[0] > 0.5f)
            throw std::runtime_error("texel refused");
        std::fill(out, out + channelCount, 0.0f);
        return 0;
    }
    bool supportsRepresentation(const ymf::YmfRepresentationNode*) const override { return false; }
};

// The message is compared to show that the original exception arrives, not a substitute. Had it
// left the OpenMP region directly, the program would have terminated.
TEST(CPUDecoderPreview, EvaluationErrorsLeaveTheParallelLoopsUnchanged)
{
    ThrowingDecoder decoder;
    std::vector<float> colour(64 * 64 * 3);
    try {
        decoder.preview(StridedRange(colour.data(), 3), {}, false, 64, 64, 1.0f, 1.0f, TextureOrigin::TOP_LEFT);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "texel refused");
    }
    CPUDecoder::BrdfTable table;
    std::mt19937 random(3);
    // The table takes its positions from the generator, so it throws once one of the 64 sampled u
    // values exceeds 0.5.
    EXPECT_THROW(decoder.computeBrdfTable(table, random), std::runtime_error);
}

// A decoder that returns 0 has each contribution raised to 2^-23. Adding 64 equal powers of two
// and dividing by 64 is exact in float, so the comparison can be for equality.
TEST(CPUDecoderBrdfTable, ZeroDecoderGivesTheFloorEverywhere)
{
    RecordingDecoder decoder(TextureOrigin::BOTTOM_LEFT, 10.0f, 10.0f, 0.0f);
    CPUDecoder::BrdfTable table;
    std::mt19937 random(7);
    decoder.computeBrdfTable(table, random);
    EXPECT_EQ(table.rows, 32u * 16u);
    EXPECT_EQ(table.columns, 16u * 16u);
    ASSERT_EQ(table.values.size(), table.rows * table.columns);
    for (float v : table.values)
        ASSERT_EQ(v, 0x1p-23f);
    // 512 * 256 entries with 64 samples make 8388608 calls, which also shows that evaluate runs
    // for lights below the horizon.
    EXPECT_EQ(decoder.callCount, table.rows * table.columns * 64u);
    // Positions of a bottom-left decoder have v in (-1, 0].
    for (const auto& [u, v] : decoder.positions) {
        EXPECT_LE(v, 0.0f);
        EXPECT_GT(v, -1.0f);
        EXPECT_GE(u, 0.0f);
        EXPECT_LT(u, 1.0f);
    }
}

// The decoder returns 2 everywhere, so the random positions don't matter and an entry is just
// twice the light's z. The test repeats the table's geometry for a single entry to get that z.
TEST(CPUDecoderBrdfTable, EntryIsCosineWeightedMeanOfTheMirrorDirection)
{
    RecordingDecoder decoder(TextureOrigin::TOP_LEFT, 10.0f, 10.0f, 2.0f);
    CPUDecoder::BrdfTable table;
    std::mt19937 random(1);
    decoder.computeBrdfTable(table, random);
    // Row 31 (φh 0, θh last), column 0: the light is the mirror of the first
    // view direction about a half vector close to the normal.
    const float thetaView = 0.5f / 16.0f * 1.5707964f;
    const float phiView = 0.5f / 16.0f * 6.2831855f;
    const float view[3] = {std::sin(thetaView) * std::cos(phiView), std::sin(thetaView) * std::sin(phiView),
                           std::cos(thetaView)};
    // The last of 32 cosine bins is centred on 31.5 / 32, about 10° from the normal.
    const float thetaHalf = std::acos(31.5f / 32.0f);
    const float phiHalf = 0.5f / 16.0f * 6.2831855f + phiView;
    const float half[3] = {std::sin(thetaHalf) * std::cos(phiHalf), std::sin(thetaHalf) * std::sin(phiHalf),
                           std::cos(thetaHalf)};
    const float d = half[0] * view[0] + half[1] * view[1] + half[2] * view[2];
    // A positive d means the half vector isn't turned round, so the formula below applies as it
    // stands.
    ASSERT_GT(d, 0.0f);
    const float lightZ = 2.0f * d * half[2] - view[2];
    ASSERT_GT(lightZ, 0.5f);
    // Index 31 * columns is row 31, column 0, as the values are row-major.
    EXPECT_NEAR(table.values[31 * table.columns], lightZ * 2.0f, 1e-5f);
    // Row 0 (θh near 90°) mirrors below the horizon: the floor.
    EXPECT_EQ(table.values[0], 0x1p-23f);
}

TEST(CPUDecoderGeometry, RendersKnownGeometriesOnly)
{
    RecordingDecoder decoder(TextureOrigin::TOP_LEFT, 10.0f, 10.0f);
    decoder.addGeometry(3, 0, 90.0f);
    decoder.echo = true;
    std::vector<float> image(4 * 2 * 8, -1.0f);
    std::vector<float> opacity(4 * 2, -1.0f);
    // "Rotation" is missing and reads as 0, while the only geometry was added at 90, so the lookup
    // fails before any evaluation.
    EXPECT_FALSE(decoder.renderForGeometry(image.data(), opacity.data(), {{"CameraID", 3.0}, {"LampID", 1.0}}));
    EXPECT_EQ(decoder.callCount, 0u);
    // No "LampID": lamp 0.
    ASSERT_TRUE(decoder.renderForGeometry(image.data(), opacity.data(), {{"CameraID", 3.0}, {"Rotation", 90.0}}));
    EXPECT_EQ(decoder.callCount, 8u);
    // In a texture 4 wide, texel 5 is row 1, column 1: u = 1 / 4 and v = -1 / 2. Both are exact in
    // binary, which permits the equality checks.
    const auto texel = RecordingDecoder::at(image, 5);
    EXPECT_EQ(texel.uv[0], 0.25f);
    EXPECT_EQ(texel.uv[1], -0.5f);
    // The light was entered with θ = 0.5, and z is the cosine of θ.
    EXPECT_NEAR(texel.light[2], std::cos(0.5f), 1e-6f);
    EXPECT_EQ(texel.view[2], 1.0f);
    for (float o : opacity)
        EXPECT_EQ(o, 0.25f);
}

// A refused init must leave the earlier state alone, so the width is still 4 and the origin still
// top-left after two attempts. An accepted one replaces sizes and channel count, here from 8 to 3.
TEST(DecoderBaseInit, RefusesAbsentAndUnknownOrigins)
{
    RecordingDecoder decoder(TextureOrigin::TOP_LEFT, 10.0f, 10.0f);
    EXPECT_FALSE(decoder.init(7, 7, 1.0f, 1.0f, ymf::resource::colorSpecSRGB_E(), TextureOrigin()));
    EXPECT_FALSE(decoder.init(7, 7, 1.0f, 1.0f, ymf::resource::colorSpecSRGB_E(), TextureOrigin(L"MIDDLE")));
    EXPECT_EQ(decoder.widthPixels(), 4);
    EXPECT_TRUE(decoder.textureOrigin() == TextureOrigin::TOP_LEFT);
    EXPECT_TRUE(decoder.init(7, 5, 1.0f, 2.0f, ymf::resource::colorSpecSRGB_E(), TextureOrigin::BOTTOM_LEFT));
    EXPECT_EQ(decoder.widthPixels(), 7);
    EXPECT_EQ(decoder.heightMM(), 2.0f);
    EXPECT_EQ(decoder.channelCount, 3u);
}

} // namespace
