/*
 * Checks block reading, loading and evaluation on tiny synthetic files. gridBwf describes a file,
 * bwfBytes serialises it and loadFromBytes parses the bytes, so the tests of the class run through
 * the real reader; componentLimit and readFactorization are also called directly. Texel values
 * follow simple formulas, which lets the expected colours be worked out by hand. The refusal tests
 * alter the layout before it is serialised and compare the text of the std::runtime_error.
 */
#include "legacy/btfdecode/Bwf.h"

#include "legacy/btfdecode/Factorization.h"
#include "legacy/testing/LegacyFileWriter.h"
#include "legacy/testing/LoadFromBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace KELMIRO::legacy::btfdecode {
namespace {

using legacy::testing::BlockLayout;
using legacy::testing::BwfLayout;
using legacy::testing::ByteWriter;
using legacy::testing::loadFromBytes;

// Passed as both the view and the light, so the evaluations here differ only in texel position and
// component count.
constexpr float kView[2] = {0.0f, 0.0f};

// 4 x 4 texels in two spatial clusters (texel t in cluster t % 2, row t / 2;
// texel 15 in cluster 7, beyond S), one angular cluster, one view and two
// lights. Band 0 of texel t sums (t + 1) (k + 1) over its components, band 1
// the negative of that, band 2 holds 0.5.
BwfLayout gridBwf(std::uint32_t components, std::uint32_t colorModel)
{
    BwfLayout layout;
    layout.container.views = legacy::testing::sameLights({{0.0f, 0.0f}}, {{0.2f, 0.0f}, {0.4f, 1.0f}});
    layout.container.width = 4;
    layout.container.height = 4;
    layout.storedComponents = components;
    layout.spatialClusters = 2;
    layout.colorModel = colorModel;
    for (int b = 0; b < 3; ++b) {
        BwfLayout::Band& band = layout.bands[b];
        for (std::uint32_t t = 0; t < 16; ++t) {
            // By parity texel 15 would belong to cluster 1. Index 7 is not below S = 2, yet the
            // file must still load and show black there.
            band.spatialCluster.push_back(t == 15 ? 7 : t % 2);
            // Two neighbouring texels share a row number but lie in different clusters. Texels 14
            // and 15 reach row 7, the last of the eight rows.
            band.spatialRow.push_back(t / 2);
        }
        for (std::uint32_t s = 0; s < 2; ++s) {
            BlockLayout block;
            block.components = components;
            // One row for each (view, light) pair: one view times two lights.
            block.firstRows = 2;
            block.secondRows = 8;
            const float sign = b == 1 ? -1.0f : 1.0f;
            // Row r of cluster s is texel t = 2r + s, so 2r + s + 1 is t + 1. Texel 5 is row 2 of
            // cluster 1: 2 * 2 + 1 + 1 = 6. Band 2 fills only component 0, so its sum stays 0.5
            // however many components are kept.
            block.second = [s, b, sign](std::uint32_t r, std::uint32_t k) {
                return b == 2 ? (k == 0 ? 0.5f : 0.0f) : sign * static_cast<float>((2 * r + s + 1) * (k + 1));
            };
            band.blocks.push_back(block);
        }
    }
    return layout;
}

std::string bwfBytes(const BwfLayout& layout)
{
    ByteWriter out;
    writeBwf(out, layout);
    return out.bytes();
}

// Evaluates one texel position in the fixed direction and also checks on the way that the weight
// is 1.
std::array<float, 3> evaluateBwf(const bwf& decoder, float u, float v, bool halfComponents = false)
{
    std::array<float, 3> rgb{};
    float weight = 0.0f;
    decoder.evaluateCoords(rgb.data(), &weight, kView, kView, u, v, halfComponents, 2);
    EXPECT_EQ(weight, 1.0f);
    return rgb;
}

TEST(Bwf, ComponentLimitFollowsTheQualityFraction)
{
    // 8 * 0.3 = 2.4 is cut to 2, and 8 * 0.01 is raised to 1. Qualities outside 0 to 1 act like
    // the nearest end, and a block without stored components still yields a limit of 1.
    const struct
    {
        std::uint32_t stored;
        float quality;
        std::uint32_t expected;
    } cases[] = {
        {8, 1.0f, 8}, {8, 0.3f, 2}, {8, 0.01f, 1}, {8, 2.0f, 8}, {8, -1.0f, 1}, {0, 1.0f, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(componentLimit(c.stored, c.quality), c.expected) << c.stored << " at " << c.quality;

    // The same limits have to arrive in all three bands when quality goes through load.
    EXPECT_EQ(loadFromBytes<bwf>(bwfBytes(gridBwf(8, 0)))->componentCount, (std::array<std::uint32_t, 3>{8, 8, 8}));
    EXPECT_EQ(loadFromBytes<bwf>(bwfBytes(gridBwf(8, 0)), 0.3f)->componentCount,
              (std::array<std::uint32_t, 3>{2, 2, 2}));
    EXPECT_EQ(loadFromBytes<bwf>(bwfBytes(gridBwf(8, 0)), 0.01f)->componentCount,
              (std::array<std::uint32_t, 3>{1, 1, 1}));
}

TEST(Bwf, BlocksOfEveryScalarSizeReadAlikeAndAreCutToTheLimit)
{
    // Most of these values have no exact half, so a scalar size that rounded differently would
    // show up in the bit comparison below.
    const auto value = [](std::uint32_t r, std::uint32_t k) { return 0.1f * static_cast<float>(r) + 0.37f * k; };
    decode::FactorizedBtfData reference;
    // Size 2 has to come first: its pass fills the reference that sizes 4 and 8 are compared with.
    for (const std::uint8_t size : {std::uint8_t{2}, std::uint8_t{4}, std::uint8_t{8}}) {
        ByteWriter out;
        writeBlock(out, {size, 5, 3, 2, value, value});
        out.raw("tail");
        std::istringstream stream(out.bytes());
        decode::FactorizedBtfData block;
        // Five components are stored and three are kept, so first shrinks to 3 rows * 3 components
        // = 9 values.
        readFactorization(stream, block, 3);
        EXPECT_EQ(block.componentCount, 3u);
        EXPECT_EQ(block.firstRows, 3u);
        EXPECT_EQ(block.secondRows, 2u);
        ASSERT_EQ(block.first.size(), 9u);
        // Component k of row r lies at 3 * r + k: the stride is the kept count, not the stored
        // five.
        EXPECT_EQ(static_cast<float>(block.first[3 * 2 + 2]), static_cast<float>(vk::half(value(2, 2))));
        EXPECT_EQ(static_cast<float>(block.second[3 + 1]), static_cast<float>(vk::half(value(1, 1))));
        if (size == 2) {
            reference = block;
        } else {
            for (std::size_t i = 0; i < block.first.size(); ++i)
                EXPECT_EQ(block.first[i].bits(), reference.first[i].bits()) << "size " << int(size);
        }
        // The components that are cut must still be consumed. Otherwise the next read, which in a
        // file would be the following block, starts at the wrong byte.
        std::string tail(4, '\0');
        stream.read(tail.data(), 4);
        EXPECT_EQ(tail, "tail");
    }

    ByteWriter out;
    // 3 is none of the scalar sizes read above. The inner catch checks the message and rethrows,
    // so that EXPECT_THROW also fails when nothing is thrown.
    writeBlock(out, {3, 1, 1, 1});
    std::istringstream stream(out.bytes());
    decode::FactorizedBtfData block;
    EXPECT_THROW(
        {
            try {
                readFactorization(stream, block, 1);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Scalarsize doesnt't match (FIXME)");
                throw;
            }
        },
        std::runtime_error);
}

TEST(Bwf, ClusterIndicesThatDifferBetweenBandsAreRefused)
{
    BwfLayout layout = gridBwf(2, 0);
    // Row 0 is valid in itself, so only the disagreement with the other two bands can cause the
    // refusal.
    layout.bands[2].angularRow = {0, 0};
    try {
        loadFromBytes<bwf>(bwfBytes(layout));
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Per-channel cluster indices not supported");
    }
}

TEST(Bwf, EvaluatesTheNearestTexelOfARepeatingGrid)
{
    // Nine components sum to 45. The odd count also shows that halving rounds down, to four.
    const auto decoder = loadFromBytes<bwf>(bwfBytes(gridBwf(9, 0)));
    // Fewer than three lights: light index 0 with weight 1.
    EXPECT_TRUE(decoder->lightTable.entries.empty());
    // (0.25, 0.75) is texel (1, 1): t = 5, 6 x (1 + ... + 9).
    const std::array<float, 3> expected{270.0f, -270.0f, 0.5f};
    EXPECT_EQ(evaluateBwf(*decoder, 0.25f, 0.75f), expected);
    // Whole repeats drop out: 1.25 wraps to 0.25 and -0.25 to 0.75.
    EXPECT_EQ(evaluateBwf(*decoder, 1.25f, -0.25f), expected);
    // v runs downwards: v = 0.25 is row 3.
    EXPECT_EQ(evaluateBwf(*decoder, 0.0f, 0.25f)[0], 13.0f * 45.0f);
    // Half the components of band 0 only: 6 x (1 + 2 + 3 + 4).
    EXPECT_EQ(evaluateBwf(*decoder, 0.25f, 0.75f, true), (std::array<float, 3>{60.0f, -270.0f, 0.5f}));
    // Texel 15 lies in a cluster beyond S.
    EXPECT_EQ(evaluateBwf(*decoder, 0.75f, 0.25f), (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
}

TEST(Bwf, YuvFilesAreConvertedWithoutClamping)
{
    const auto decoder = loadFromBytes<bwf>(bwfBytes(gridBwf(1, 1)));
    // Texel 0: Y 1, U -1, V 0.5.
    const std::array<float, 3> rgb = evaluateBwf(*decoder, 0.0f, 0.0f);
    // With one component a texel's band values are its Y, U and V. U = -1 turns the green term
    // -0.39465 U positive and takes blue to 1 - 2.03211 = -1.03211, which a clamp would have lost.
    EXPECT_FLOAT_EQ(rgb[0], 1.0f + 1.13983f * 0.5f);
    EXPECT_FLOAT_EQ(rgb[1], 1.0f + 0.39465f - 0.5806f * 0.5f);
    EXPECT_FLOAT_EQ(rgb[2], 1.0f - 2.03211f);
}

TEST(Bwf, RefusesIndicesOutsideTheirBlocks)
{
    const struct
    {
        // Index changes go to all bands alike, because bands that disagree are refused with
        // another message. Each bad row is the first one past its block: 2 of 2 angular rows, 8 of
        // 8 spatial rows.
        std::function<void(BwfLayout&)> damage;
        std::string error;
    } cases[] = {
        {[](BwfLayout& l) { for (auto& b : l.bands) b.angularCluster = {0, 1}; },
         "BWF angular cluster 1 of pair 1 is not below 1"},
        {[](BwfLayout& l) { for (auto& b : l.bands) b.angularRow = {0, 2}; }, "BWF angular row 2 of pair 1"},
        {[](BwfLayout& l) { for (auto& b : l.bands) b.spatialRow[3] = 8; }, "BWF spatial row 8 of texel 3"},
        {[](BwfLayout& l) { l.bands[1].blocks[1].components = 1; }, "BWF blocks of band 1 keep different"},
    };
    for (const auto& c : cases) {
        BwfLayout layout = gridBwf(2, 0);
        c.damage(layout);
        EXPECT_THROW(
            {
                try {
                    loadFromBytes<bwf>(bwfBytes(layout));
                } catch (const std::runtime_error& error) {
                    EXPECT_THAT(error.what(), ::testing::HasSubstr(c.error));
                    throw;
                }
            },
            std::runtime_error)
            << c.error;
    }
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
