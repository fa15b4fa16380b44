/*
 * Checks the texture helpers against small tables, images and colours whose results can be worked
 * out by hand. A minimal decoder provides target system, colour spec and origin without a
 * representation node. One 2 x 2 table serves the lookup tests, and its third direction index is
 * varied to reach the limits of float and of two-byte storage. Failure cases compare the start of
 * the exception text, so rewording a message in the helpers breaks them.
 */
#include "decode/TextureDecoderHelpers.h"

#include "decode/TextureDecoder.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/UniformColor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace KELMIRO::decode {
namespace {

using utils::HemisphereLerpLUT;
using utils::TextureStruct;

// Overrides the two queries the base class leaves open; the helpers under test do not ask for
// either.
class HelperDecoder : public TextureDecoder
{
public:
    HelperDecoder(std::int32_t system, const ColorSpecPtr& spec = ymf::resource::colorSpecSRGB_E(),
                  ymf::TextureOrigin origin = ymf::TextureOrigin::TOP_LEFT)
    {
        // init does not receive the target system, and initFromNode, which would store it, is
        // bypassed here, so it is set by hand.
        targetSystem = system;
        init(2, 2, 10.0f, 10.0f, spec, origin);
    }
    std::string fragmentShader() const override { return {}; }
    ymf::RepresentationType representationType() const override { return ymf::RepresentationType::SVBRDF; }
};

// Passes when the call throws a std::runtime_error whose message begins with the given text.
// Exceptions of other types are not caught here and fail the test by escaping from it.
template <class F>
void expectRuntimeError(F&& call, const std::string& text)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const std::runtime_error& error) {
        // Comparing a prefix lets a caller name only the telling part, such as "Lookup index
        // 65536"; a message shorter than the text simply compares unequal.
        EXPECT_EQ(std::string(error.what()).substr(0, text.size()), text);
    }
}

// A 2 x 2 table: cell (row i, column j) refers to directions 10 i + j,
// 10 i + j + 1 and `third`, weighted 0.5, 0.25, 0.25; row 1 holds only
// column 1.
HemisphereLerpLUT smallTable(std::int32_t third = 7)
{
    HemisphereLerpLUT table;
    table.resolution = 2;
    // Each line holds the first column, the number of cells and the position of its first entry:
    // {1, 1, 2} puts entries[2] at column 1 of row 1.
    table.lines = {{0, 2, 0}, {1, 1, 2}};
    // Cell (1, 1) carries 1.5 as its last weight: a half keeps it exactly, while the byte form has
    // to clamp it.
    table.entries = {{{0, 1, third}, {0.5f, 0.25f, 0.25f}},
                     {{1, 2, third}, {0.5f, 0.25f, 0.25f}},
                     {{11, 12, third}, {0.5f, 0.25f, 1.5f}}};
    // The number of directions is the divisor for normalised indices, hence 20 in the expectations
    // below.
    table.samples.resize(20);
    return table;
}

TEST(TextureDecoderHelpers, TableArraysHoldEntriesAndZerosOutsideTheRows)
{
    std::vector<float> indices;
    std::vector<float> weights;
    lookupTableArrays(smallTable(), indices, weights);
    // Values 6 to 8 belong to cell (1, 0), which lies outside the range of row 1 and so stays
    // zero.
    EXPECT_EQ(indices, (std::vector<float>{0, 1, 7, 1, 2, 7, 0, 0, 0, 11, 12, 7}));
    // Offset 9 = 3 * (1 * 2 + 1) is the first weight of cell (1, 1), and offset 6 that of the
    // empty cell (1, 0).
    EXPECT_EQ(weights[9], 0.5f);
    EXPECT_EQ(weights[6], 0.0f);

    // Without lines and entries the table counts as not built. The vectors still hold the previous
    // results, so the comparisons also show that old contents are replaced.
    HemisphereLerpLUT unbuilt;
    unbuilt.resolution = 2;
    lookupTableArrays(unbuilt, indices, weights);
    EXPECT_EQ(weights, std::vector<float>(12, 1.0f / 3.0f));
    EXPECT_EQ(indices, std::vector<float>(12, 0.0f));

    // 2^24 + 1 is the first positive integer a float cannot hold; it would round to 16777216 and
    // refer to another direction.
    expectRuntimeError([] {
        std::vector<float> i, w;
        lookupTableArrays(smallTable((1 << 24) + 1), i, w);
    }, "Conversion from direction index to Scalar failed: 16777217 <> 16777216");
}

TEST(TextureDecoderHelpers, LookupTextureStacksOrLayersIndicesAndWeights)
{
    const HelperDecoder decoder(v1_9::ID_KELMIRO_GLSL);
    struct Case
    {
        bool flip, normalized, array;
        std::uint64_t height, depth;
        // Rows (and layer) of the index and the weight of cell (1, 1).
        std::uint64_t indexRow, weightRow, weightLayer;
    };
    // In the second case the height is 4, so index row 1 moves to 4 - 1 - 1 = 2 and weight row 1 +
    // 2 = 3 moves to 0. In the flipped array the height is 2, and row 1 moves to 0 in both layers.
    const Case cases[] = {
        {false, false, false, 4, 1, 1, 3, 0},
        {true, false, false, 4, 1, 2, 0, 0},
        {false, true, true, 2, 2, 1, 1, 1},
        {true, false, true, 2, 2, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flip " << c.flip << " normalized " << c.normalized << " array " << c.array);
        TextureStruct entry;
        lookupTexture(decoder, smallTable(), c.flip, entry, c.normalized, c.array);
        ASSERT_EQ(entry.halfLevels.size(), 1u);
        EXPECT_TRUE(entry.byteLevels.empty());
        const auto& level = entry.halfLevels[0];
        EXPECT_EQ(level.width(), 2u);
        EXPECT_EQ(level.height(), c.height);
        EXPECT_EQ(level.depth(), c.depth);
        EXPECT_EQ(level.channels(), 3u);
        const float expectedIndex = c.normalized ? (11.0f + 0.5f) / 20.0f : 11.0f;
        // 0.575 has no exact half value, so the normalised case needs a tolerance; the step
        // between halves there is about 0.0005.
        EXPECT_NEAR(float(level(1, c.indexRow, 0, 0)), expectedIndex, 1e-3);
        EXPECT_EQ(float(level(1, c.weightRow, c.weightLayer, 2)), 1.5f);
    }
}

TEST(TextureDecoderHelpers, WebAndMobileTargetsGetBytesOrRefusals)
{
    for (std::int32_t system : {v1_9::ID_WEBGL, v1_9::ID_IOS}) {
        SCOPED_TRACE(system);
        const HelperDecoder decoder(system);
        TextureStruct entry;
        expectRuntimeError([&] { lookupTexture(decoder, smallTable(), false, entry, true, false); },
                           "Unitized lookup indices not supported for ID_WEBGL and ID_IOS");
        expectRuntimeError([&] { lookupTexture(decoder, smallTable(), false, entry, false, true); },
                           "TextureArray lookup indices not supported for ID_WEBGL and ID_IOS");

        // 65535 survives exactly in two bytes although a half cannot hold it;
        // a weight above 1 clamps to 255.
        lookupTexture(decoder, smallTable(65535), false, entry, false, false);
        ASSERT_EQ(entry.byteLevels.size(), 1u);
        EXPECT_TRUE(entry.halfLevels.empty());
        const auto& bytes = entry.byteLevels[0];
        // 3 * 2 rows: low bytes in 0 and 1, high bytes in 2 and 3, weights in 4 and 5.
        EXPECT_EQ(bytes.height(), 6u);
        EXPECT_EQ(bytes.channels(), 3u);
        EXPECT_EQ(bytes(1, 1, 0, 0), 11);       // low byte
        EXPECT_EQ(bytes(1, 3, 0, 0), 0);        // high byte
        // Channel 2 of cell (0, 0) is the third index passed to smallTable.
        EXPECT_EQ(bytes(0, 0, 0, 2), 0xff);     // 65535 low
        EXPECT_EQ(bytes(0, 2, 0, 2), 0xff);     // 65535 high
        EXPECT_EQ(bytes(1, 5, 0, 0), 127);      // 0.5 * 255 truncated
        EXPECT_EQ(bytes(1, 5, 0, 2), 255);      // 1.5 clamped
        // Flipping mirrors the whole texture.
        TextureStruct flipped;
        lookupTexture(decoder, smallTable(65535), true, flipped, false, false);
        // Of six rows, low-byte row 1 mirrors to 6 - 1 - 1 = 4 and weight row 5 to 0.
        EXPECT_EQ(flipped.byteLevels[0](1, 4, 0, 0), 11);
        EXPECT_EQ(flipped.byteLevels[0](1, 0, 0, 2), 255);

        // One more than two bytes can express, so the call must throw instead of wrapping to 0.
        expectRuntimeError([&] { lookupTexture(decoder, smallTable(65536), false, entry, false, false); },
                           "Lookup index 65536");
    }
}

TEST(TextureDecoderHelpers, HalfColourMatrixIsColumnMajorAndChecksStrides)
{
    // Swaps red and blue and doubles green.
    const float matrix[9] = {0, 0, 1, 0, 2, 0, 1, 0, 0};
    // The fourth value of each texel is filler: a 9 would show up in the output if the input
    // stride were ignored.
    const vk::half input[8] = {vk::half(1.0f), vk::half(2.0f), vk::half(3.0f), vk::half(9.0f),
                               vk::half(4.0f), vk::half(5.0f), vk::half(6.0f), vk::half(9.0f)};
    vk::half output[6];
    transformHalfRGB(matrix, {input, 4, input + 8}, {output, 3});
    // (1, 2, 3) becomes (3, 2 * 2, 1) and (4, 5, 6) becomes (6, 2 * 5, 4), packed without gaps
    // because the output stride is 3.
    const float expected[6] = {3, 4, 1, 6, 10, 4};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(float(output[i]), expected[i]) << i;
    // A stride of 2 is tried on the input and then on the output, as either one alone must be
    // refused.
    expectRuntimeError([&] { transformHalfRGB(matrix, {input, 2, input + 8}, {output, 3}); },
                       "Stride of given range is too small");
    expectRuntimeError([&] { transformHalfRGB(matrix, {input, 4, input + 8}, {output, 2}); },
                       "Stride of given range is too small");
}

TEST(TextureDecoderHelpers, ResourceTexturesMatchInFloatAndHalf)
{
    const HelperDecoder decoder(v1_9::ID_KELMIRO_GLSL);
    // Width and height differ so that swapping them would be noticed.
    ymf::resource::Resource resource(1, ymf::resource::ResourceType::Lobe, {25.0, 50.0}, ymf::TextureOrigin::TOP_LEFT,
                                     true);
    vk::Image<float> image(2, 2, 1, 1);
    // None of these values is exact in binary, so the conversion to half has to round and the
    // comparison of bits below means something.
    const float values[4] = {0.1f, 0.2f, 0.3f, 0.7f};
    std::copy(values, values + 4, image.data());
    resource.appendImageLayer(image, {}, {});

    TextureStruct asFloat;
    textureFromResource(decoder, asFloat, resource, "lobe", floatFormat);
    EXPECT_EQ(asFloat.name, "lobe");
    EXPECT_EQ(asFloat.minFilter, TextureStruct::glLinearMipmapLinear);
    EXPECT_EQ(asFloat.magFilter, TextureStruct::glLinear);
    EXPECT_EQ(asFloat.wrapS, TextureStruct::glRepeat);
    // textureFromResource does not set wrapR, so this is the default left by the reset.
    EXPECT_EQ(asFloat.wrapR, TextureStruct::glClampToEdge);
    EXPECT_EQ(asFloat.physicalWidth, 25.0f);
    EXPECT_EQ(asFloat.physicalHeight, 50.0f);
    ASSERT_EQ(asFloat.floatLevels.size(), 1u);
    ASSERT_EQ(asFloat.floatLevels[0].elementCount(), 4u);

    TextureStruct asHalf;
    textureFromResource(decoder, asHalf, resource, "lobe", halfFormat);
    ASSERT_EQ(asHalf.halfLevels.size(), 1u);
    EXPECT_TRUE(asHalf.floatLevels.empty());
    // Comparing bits requires the half branch to give the same result as converting the float
    // texture value by value.
    for (std::uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ(asHalf.halfLevels[0].data()[i].bits(), vk::half(asFloat.floatLevels[0].data()[i]).bits());

    // 5 matches no known format: the physical size and other attributes are set, but no level is
    // added.
    TextureStruct unknown;
    textureFromResource(decoder, unknown, resource, "lobe", 5);
    EXPECT_TRUE(unknown.floatLevels.empty() && unknown.halfLevels.empty());
    EXPECT_EQ(unknown.physicalWidth, 25.0f);

    // No image layer is appended, so there is no level 0 to read.
    ymf::resource::Resource empty(1, ymf::resource::ResourceType::Lobe, {1.0, 1.0}, ymf::TextureOrigin::TOP_LEFT,
                                  true);
    expectRuntimeError([&] { textureFromResource(decoder, unknown, empty, "x", floatFormat); },
                       "Error retrieving texture");
}

TEST(TextureDecoderHelpers, UniformValuesBecomeOneTexel)
{
    const HelperDecoder decoder(v1_9::ID_KELMIRO_GLSL);
    // Colour and decoder use the same spec, so the values should come through unchanged apart from
    // rounding.
    TextureStruct colour;
    uniformColorTexture(decoder, colour,
                        ymf::resource::UniformColor(0.25f, 0.5f, 0.75f, ymf::resource::colorSpecSRGB_E()), "tint");
    ASSERT_EQ(colour.floatLevels.size(), 1u);
    const auto& texel = colour.floatLevels[0];
    EXPECT_EQ(texel.width() * texel.height(), 1u);
    ASSERT_EQ(texel.channels(), 3u);
    EXPECT_NEAR(texel.data()[2], 0.75f, 1e-6);

    TextureStruct scalar;
    scalarTexture(scalar, 0.125f, "s");
    EXPECT_EQ(scalar.name, "s");
    ASSERT_EQ(scalar.floatLevels.size(), 1u);
    EXPECT_EQ(scalar.floatLevels[0].channels(), 1u);
    EXPECT_EQ(scalar.floatLevels[0].data()[0], 0.125f);

    EXPECT_EQ(boost::get<std::vector<float>>(floatArrayValue({1.0f, 2.0f})), (std::vector<float>{1.0f, 2.0f}));
    // Even an empty list is stored as the float-array alternative, whose zero-based position in
    // the variant is 3.
    EXPECT_EQ(floatArrayValue({}).which(), 3);
    EXPECT_EQ(difference2({3.0f, 1.0f}, {1.0f, 4.0f}), (std::array<float, 2>{2.0f, -3.0f}));
}

} // namespace
} // namespace KELMIRO::decode
