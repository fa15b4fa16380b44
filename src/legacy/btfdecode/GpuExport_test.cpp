/*
 * Checks the packing helpers on images small enough to work out by hand: the mapping of a region
 * to bytes, the regions it refuses, the tile grid and the vertical flip. The quantisation tests
 * take their one-row sources from a shared helper, the others fill their images themselves. Each
 * test builds its own data, so they can run in any order.
 */
#include "legacy/btfdecode/GpuExport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace KELMIRO::legacy::btfdecode {
namespace {
// Named, as the unity build shares one unit with the other decoder tests.
namespace gpu_export {

// The numbers used in these tests are exact as halves, so the results can be compared for
// equality.
utils::Texture<vk::half> rowOf(std::initializer_list<float> values)
{
    utils::Texture<vk::half> image(values.size(), 1, 1, 1);
    std::uint64_t x = 0;
    for (float v : values)
        image(x++, 0, 0, 0) = vk::half(v);
    return image;
}

TEST(GpuExport, QuantisationMapsTheRegionRangeToBytes)
{
    const auto source = rowOf({-1.0f, 1.0f, 3.0f, 0.0f});
    utils::Texture<unsigned char> bytes(4, 1, 1, 1);
    float offset = 0.0f;
    float range = 0.0f;
    // The region covers the first three values, -1 to 3; both target positions of -1 mean the
    // source position.
    quantizeRegionToBytes(source, 0, 0, 3, 1, bytes, -1, -1, offset, range);
    EXPECT_EQ(offset, -1.0f);
    EXPECT_EQ(range, 4.0f);
    EXPECT_EQ(bytes(0, 0, 0, 0), 0);
    // (1 + 1) / 4 * 255 = 127.5, rounded down.
    EXPECT_EQ(bytes(1, 0, 0, 0), 127);
    EXPECT_EQ(bytes(2, 0, 0, 0), 255);
    EXPECT_EQ(bytes(3, 0, 0, 0), 0); // outside the region

    // Written at another target position, from the region's own range.
    quantizeRegionToBytes(source, 1, 0, 2, 1, bytes, 2, 0, offset, range);
    EXPECT_EQ(offset, 1.0f);
    EXPECT_EQ(range, 2.0f);
    // The first call left 255 here, so 0 shows that the byte was written again.
    EXPECT_EQ(bytes(2, 0, 0, 0), 0);
    EXPECT_EQ(bytes(3, 0, 0, 0), 255);
}

TEST(GpuExport, QuantisationOfEqualValuesOrNaNGivesZeroBytes)
{
    const auto equal = rowOf({2.0f, 2.0f});
    const auto withNaN = rowOf({std::numeric_limits<float>::quiet_NaN(), 1.0f, 3.0f});
    utils::Texture<unsigned char> bytes(3, 1, 1, 1);
    // A value other than 0, so that the 0 expected below must come from the call.
    bytes(0, 0, 0, 0) = 9;
    float offset = 0.0f;
    float range = 1.0f;
    quantizeRegionToBytes(equal, 0, 0, 2, 1, bytes, -1, -1, offset, range);
    EXPECT_EQ(offset, 2.0f);
    EXPECT_EQ(range, 0.0f);
    EXPECT_EQ(bytes(0, 0, 0, 0), 0);
    // The NaN does not take part in the range, which runs from 1 to 3.
    quantizeRegionToBytes(withNaN, 0, 0, 3, 1, bytes, -1, -1, offset, range);
    EXPECT_EQ(offset, 1.0f);
    EXPECT_EQ(range, 2.0f);
    EXPECT_EQ(bytes(0, 0, 0, 0), 0);
    EXPECT_EQ(bytes(2, 0, 0, 0), 255);
}

TEST(GpuExport, QuantisationRefusesEmptyAndOutsideRegions)
{
    const auto source = rowOf({1.0f, 2.0f});
    utils::Texture<unsigned char> bytes(2, 1, 1, 1);
    float offset = 0.0f;
    float range = 0.0f;
    // Caught by hand because the message is compared as well as the type.
    try {
        quantizeRegionToBytes(source, 0, 0, 0, 1, bytes, -1, -1, offset, range);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "set cardinality of closed interval must not be less than 1");
    }
    // Columns 1 and 2 of a source two wide; in the next call the source region fits, but the
    // target region would end at column 3.
    EXPECT_THROW(quantizeRegionToBytes(source, 1, 0, 2, 1, bytes, -1, -1, offset, range), std::out_of_range);
    EXPECT_THROW(quantizeRegionToBytes(source, 0, 0, 2, 1, bytes, 1, 0, offset, range), std::out_of_range);
}

TEST(GpuExport, TileLayersLaysLayersOutRowByRow)
{
    const struct
    {
        // Covers a single layer, full squares, a grid with an empty cell (5) and a full grid that
        // is not square (8).
        std::uint64_t layers, columns, rows;
    } cases[] = {{1, 1, 1}, {4, 2, 2}, {5, 3, 2}, {8, 4, 2}, {196, 14, 14}};
    for (const auto& c : cases) {
        utils::Texture<vk::half> layered(2, 1, c.layers, 1);
        // Layers hold z + 1, which leaves 0 to mark an empty cell.
        for (std::uint64_t z = 0; z < c.layers; ++z)
            for (std::uint64_t x = 0; x < 2; ++x)
                layered(x, 0, z, 0) = vk::half(static_cast<float>(z + 1));
        utils::Texture<vk::half> tiled;
        std::uint64_t columns = 0;
        std::uint64_t rows = 0;
        tileLayers(layered, tiled, columns, rows);
        EXPECT_EQ(columns, c.columns) << c.layers;
        EXPECT_EQ(rows, c.rows) << c.layers;
        // Fatal checks, since the reads below rely on these sizes.
        ASSERT_EQ(tiled.width(), 2 * c.columns);
        ASSERT_EQ(tiled.height(), c.rows);
        ASSERT_EQ(tiled.depth(), 1u);
        for (std::uint64_t cell = 0; cell < c.columns * c.rows; ++cell) {
            const float expected = cell < c.layers ? static_cast<float>(cell + 1) : 0.0f;
            // Reads the second pixel of each cell, which shows that the full cell width was
            // copied.
            EXPECT_EQ(static_cast<float>(tiled((cell % c.columns) * 2 + 1, cell / c.columns, 0, 0)), expected);
        }
    }
}

TEST(GpuExport, BytesFlipVerticallyInEveryLayer)
{
    // An odd height gives a middle row that must stay; distinct values per layer would reveal a
    // mix-up. Layer 1 goes from 10, 11, 12 to 12, 11, 10.
    utils::Texture<unsigned char> image(1, 3, 2, 1);
    for (std::uint64_t z = 0; z < 2; ++z)
        for (std::uint64_t y = 0; y < 3; ++y)
            image(0, y, z, 0) = static_cast<unsigned char>(10 * z + y);
    flipBytesVertically(image);
    for (std::uint64_t z = 0; z < 2; ++z)
        for (std::uint64_t y = 0; y < 3; ++y)
            EXPECT_EQ(image(0, y, z, 0), 10 * z + 2 - y);
}

} // namespace gpu_export
} // namespace
} // namespace KELMIRO::legacy::btfdecode
