#include "decode/CPUDecoder.h"

#include "ymf/colorspec/ColorSpecFactories.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using KELMIRO::decode::CPUDecoder;
using ymf::TextureOrigin;
using ymf::resource::StridedRange;

// Returns a fixed colour and opacity and remembers every call's directions
// and texture position.
class RecordingDecoder : public CPUDecoder
{
public:
    struct Call
    {
        float light[3];
        float view[3];
        float uv[2];
    };

    RecordingDecoder(TextureOrigin origin, float widthMM, float heightMM, float value = 0.5f)
        : value(value)
    {
        init(4, 2, widthMM, heightMM, ymf::resource::colorSpecSRGB_E(), origin);
    }

    int evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                 const void*) const override
    {
        for (std::uint64_t c = 0; c < channelCount; ++c)
            out[c] = value;
        if (opacity != nullptr)
            *opacity = ownOpacity;
        // The BRDF table makes millions of calls; the first ones tell enough.
        if (calls.size() < 100000)
            calls.push_back({{light[0], light[1], light[2]}, {view[0], view[1], view[2]}, {uv[0], uv[1]}});
        return 0;
    }
    bool supportsRepresentation(const ymf::YmfRepresentationNode*) const override { return false; }
    bool hasAlpha() const override { return alpha; }

    void addGeometry(std::int32_t camera, std::int32_t lamp, float rotation)
    {
        viewDirections[{camera, rotation}] = {0.0f, 0.0f};
        lightDirections[{lamp, rotation}] = {0.5f, 1.0f};
    }

    float value;
    float ownOpacity = 0.25f;
    bool alpha = false;
    mutable std::vector<Call> calls;
};

TEST(CPUDecoderPreview, LightsACentredSquareOfAWideImage)
{
    RecordingDecoder decoder(TextureOrigin::TOP_LEFT, 50.0f, 50.0f);
    std::vector<float> colour(300 * 200 * 3);
    decoder.preview(StridedRange(colour.data(), 3), {}, false, 300, 200, 50.0f, 50.0f, TextureOrigin::TOP_LEFT);
    ASSERT_EQ(decoder.calls.size(), 300u * 200u);
    const auto at = [&](int row, int column) { return decoder.calls[static_cast<std::size_t>(row * 300 + column)]; };
    // Columns 50 and 249 are the square's edges, mirrored about its centre.
    EXPECT_FLOAT_EQ(at(0, 50).light[0], -at(0, 249).light[0]);
    EXPECT_FLOAT_EQ(at(0, 50).light[1], at(0, 249).light[1]);
    // The four texels around the centre see the light straight above.
    for (const auto& [row, column] : {std::pair{99, 149}, {100, 150}, {99, 150}, {100, 149}}) {
        EXPECT_NEAR(at(row, column).light[0], 0.0f, 0.006f);
        EXPECT_NEAR(at(row, column).light[1], 0.0f, 0.006f);
        EXPECT_GT(at(row, column).light[2], 0.9999f);
    }
    EXPECT_FLOAT_EQ(at(99, 149).light[0], -at(100, 150).light[0]);
    // Outside the square the light comes from beyond its edge.
    EXPECT_GT(at(100, 0).light[0], std::abs(at(100, 50).light[0]));
    for (const auto& call : decoder.calls) {
        EXPECT_EQ(call.view[2], 1.0f);
        EXPECT_NEAR(call.light[0] * call.light[0] + call.light[1] * call.light[1] + call.light[2] * call.light[2],
                    1.0f, 1e-5f);
    }
}

TEST(CPUDecoderPreview, LightFollowsTheDecodersOrigin)
{
    RecordingDecoder topLeft(TextureOrigin::TOP_LEFT, 10.0f, 10.0f);
    RecordingDecoder bottomLeft(TextureOrigin::BOTTOM_LEFT, 10.0f, 10.0f);
    std::vector<float> colour(4 * 4 * 3);
    topLeft.preview(StridedRange(colour.data(), 3), {}, false, 4, 4, 10.0f, 10.0f, TextureOrigin::TOP_LEFT);
    bottomLeft.preview(StridedRange(colour.data(), 3), {}, false, 4, 4, 10.0f, 10.0f, TextureOrigin::BOTTOM_LEFT);
    // First row: e = 1 - 2b (top-left) against 2b - 1 (bottom-left).
    EXPECT_LT(topLeft.calls[0].light[1], 0.0f);
    EXPECT_FLOAT_EQ(topLeft.calls[0].light[1], -bottomLeft.calls[0].light[1]);
    EXPECT_GT(topLeft.calls[0].light[0], 0.0f);
}

TEST(CPUDecoderPreview, TexturePositionsFollowPhysicalSizeAndOrigin)
{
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
        std::vector<float> colour(8 * 8 * 3);
        decoder.preview(StridedRange(colour.data(), 3), {}, false, 8, 8, 50.0f, 50.0f, c.outputOrigin);
        for (const auto& call : decoder.calls) {
            EXPECT_GE(call.uv[1], c.minV) << c.why;
            EXPECT_LT(call.uv[1], c.maxV) << c.why;
            EXPECT_GT(call.uv[0], 0.0f) << c.why;
            EXPECT_LT(call.uv[0], c.maxU) << c.why;
        }
        EXPECT_FLOAT_EQ(decoder.calls.back().uv[0], c.maxU * 7.5f / 8.0f) << c.why;
    }
}

TEST(CPUDecoderPreview, CompositeOfAlphaDecoderIsOpaque)
{
    RecordingDecoder decoder(TextureOrigin::TOP_LEFT, 10.0f, 10.0f);
    decoder.alpha = true;
    std::vector<float> colour(8 * 8 * 3, -1.0f);
    std::vector<float> opacity(8 * 8, -1.0f);
    decoder.preview(StridedRange(colour.data(), 3), StridedRange(opacity.data(), 1), true, 8, 8, 10.0f, 10.0f,
                    TextureOrigin::TOP_LEFT);
    for (float o : opacity)
        EXPECT_EQ(o, 1.0f);
    for (float v : colour)
        EXPECT_GE(v, 0.0f);

    std::fill(opacity.begin(), opacity.end(), -1.0f);
    decoder.preview(StridedRange(colour.data(), 3), StridedRange(opacity.data(), 1), false, 8, 8, 10.0f, 10.0f,
                    TextureOrigin::TOP_LEFT);
    for (float o : opacity)
        EXPECT_EQ(o, 0.25f);
}

TEST(CPUDecoderPreview, RefusesNarrowStridesBeforeEvaluating)
{
    RecordingDecoder decoder(TextureOrigin::TOP_LEFT, 10.0f, 10.0f);
    std::vector<float> colour(16 * 3);
    EXPECT_THROW(decoder.preview(StridedRange(colour.data(), 2), {}, false, 4, 4, 1.0f, 1.0f,
                                 TextureOrigin::TOP_LEFT),
                 std::runtime_error);
    EXPECT_THROW(decoder.previewLayers(StridedRange(colour.data(), 3), StridedRange(colour.data(), 0), {}, 4, 4,
                                       1.0f, 1.0f, TextureOrigin::TOP_LEFT),
                 std::runtime_error);
    EXPECT_TRUE(decoder.calls.empty());
}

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
    // Positions of a bottom-left decoder have v in (-1, 0].
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_LE(decoder.calls[i].uv[1], 0.0f);
        EXPECT_GT(decoder.calls[i].uv[1], -1.0f);
        EXPECT_GE(decoder.calls[i].uv[0], 0.0f);
    }
}

TEST(CPUDecoderBrdfTable, EntryIsCosineWeightedMeanOfTheMirrorDirection)
{
    RecordingDecoder decoder(TextureOrigin::TOP_LEFT, 10.0f, 10.0f, 2.0f);
    CPUDecoder::BrdfTable table;
    std::mt19937 random(1);
    decoder.computeBrdfTable(table, random);
    // Row 0, column 0: the first sample's light is the mirror of the view
    // about the half vector; every sample uses the same directions.
    const auto& first = decoder.calls.front();
    float d = 0.0f;
    float half[3];
    const float thetaHalf = std::acos(0.5f / 32.0f);
    const float phiHalf = 0.5f / 16.0f * 6.2831855f + 0.5f / 16.0f * 6.2831855f;
    half[0] = std::sin(thetaHalf) * std::cos(phiHalf);
    half[1] = std::sin(thetaHalf) * std::sin(phiHalf);
    half[2] = std::cos(thetaHalf);
    for (int n = 0; n < 3; ++n)
        d += half[n] * first.view[n];
    for (int n = 0; n < 3; ++n)
        EXPECT_NEAR(first.light[n], 2.0f * d * half[n] - first.view[n], 1e-5f);
    EXPECT_NEAR(table.values[0], std::max(first.light[2] * 2.0f, 0x1p-23f), 1e-5f);
}

TEST(CPUDecoderGeometry, RendersKnownGeometriesOnly)
{
    RecordingDecoder decoder(TextureOrigin::TOP_LEFT, 10.0f, 10.0f);
    decoder.addGeometry(3, 0, 90.0f);
    std::vector<float> image(4 * 2 * 3, -1.0f);
    std::vector<float> opacity(4 * 2, -1.0f);
    EXPECT_FALSE(decoder.renderForGeometry(image.data(), opacity.data(), {{"CameraID", 3.0}, {"LampID", 1.0}}));
    EXPECT_TRUE(decoder.calls.empty());
    // No "LampID": lamp 0.
    ASSERT_TRUE(decoder.renderForGeometry(image.data(), opacity.data(), {{"CameraID", 3.0}, {"Rotation", 90.0}}));
    ASSERT_EQ(decoder.calls.size(), 8u);
    EXPECT_EQ(decoder.calls[5].uv[0], 0.25f);
    EXPECT_EQ(decoder.calls[5].uv[1], -0.5f);
    EXPECT_NEAR(decoder.calls[5].light[2], std::cos(0.5f), 1e-6f);
    EXPECT_EQ(decoder.calls[5].view[2], 1.0f);
    for (float v : image)
        EXPECT_EQ(v, 0.5f);
    for (float o : opacity)
        EXPECT_EQ(o, 0.25f);
}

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
