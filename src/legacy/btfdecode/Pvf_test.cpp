/*
 * Checks how the decoder loads DPVF data and evaluates it on the CPU, using files written to
 * memory with a known linear function of light and view. The tests cover the component limits set
 * by the render quality, the interpolation over lights and views, and the refusal of blocks whose
 * row counts do not fit. Each test adjusts the layout before dpvfBytes serialises it, then
 * compares the loaded decoder or the exception text.
 */
#include "legacy/btfdecode/Pvf.h"

#include "legacy/btfdecode/Factorization.h"
#include "legacy/testing/LegacyFileWriter.h"
#include "legacy/testing/LoadFromBytes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace KELMIRO::legacy::btfdecode {
namespace {

using legacy::testing::BlockLayout;
using legacy::testing::ByteWriter;
using legacy::testing::Direction;
using legacy::testing::DpvfLayout;
using legacy::testing::loadFromBytes;

std::array<float, 2> squarePoint(const Direction& direction)
{
    const float vector[3] = {std::cos(direction.second) * std::sin(direction.first),
                             std::sin(direction.second) * std::sin(direction.first), std::cos(direction.first)};
    return stereographicPoint(vector);
}

// Views and lights: the normal and a ring at 60 degrees. Y of view v and
// light l is x(light l) + y(view v) in the stereographic square, which the
// barycentric interpolation reproduces inside the rings.
DpvfLayout linearDpvf(std::uint32_t components)
{
    // Six ring directions and the normal, so 7 views with 7 lights each.
    const std::vector<Direction> directions = legacy::testing::ring(6, 1.0471976f, true);
    DpvfLayout layout;
    layout.container.views = legacy::testing::sameLights(directions, directions);
    layout.storedComponents = components;
    for (auto& band : layout.blocks) {
        for (const Direction& view : directions) {
            BlockLayout block;
            block.components = components;
            block.firstRows = 1;
            block.secondRows = static_cast<std::uint32_t>(directions.size());
            const float viewY = squarePoint(view)[1];
            // Only component 0 carries the function, so a file with a single component already
            // holds all of it.
            block.second = [directions, viewY](std::uint32_t l, std::uint32_t k) {
                return k == 0 ? squarePoint(directions[l])[0] + viewY : 0.0f;
            };
            band.push_back(block);
        }
    }
    return layout;
}

std::string dpvfBytes(const DpvfLayout& layout)
{
    ByteWriter out;
    writeDpvf(out, layout);
    return out.bytes();
}

TEST(Pvf, RenderQualityLimitsTheComponents)
{
    // The 16 stored components exceed each limit, so the quality alone decides the counts.
    // Qualities outside 0 to 2 act like the nearest end: -1 as 0 and 3 as 2.
    const struct
    {
        int quality;
        std::array<std::uint32_t, 3> expected;
    } cases[] = {{0, {4, 3, 3}}, {1, {8, 4, 4}}, {2, {12, 5, 5}}, {-1, {4, 3, 3}}, {3, {12, 5, 5}}};
    for (const auto& c : cases) {
        DpvfLayout layout = linearDpvf(16);
        layout.container.xml = legacy::testing::renderQualityHeader(c.quality);
        EXPECT_EQ(loadFromBytes<pvf>(dpvfBytes(layout))->componentCount, c.expected) << c.quality;
    }
}

TEST(Pvf, InterpolatesBetweenLightsWithinAViewAndBetweenViews)
{
    const auto decoder = loadFromBytes<pvf>(dpvfBytes(linearDpvf(1)));
    // The polar angles stay inside the hexagon of the ring at any azimuth. Its inner radius is
    // tan(30 deg) * cos(30 deg) = 0.5 in the projection, and the largest angle, 0.9, lies at
    // tan(0.45) = 0.483.
    const struct
    {
        Direction view;
        Direction light;
    } cases[] = {
        {{0.5f, 0.3f}, {0.7f, 2.0f}},
        {{0.2f, 4.0f}, {0.9f, 5.5f}},
        {{0.0f, 0.0f}, {0.4f, 1.0f}},
    };
    for (const auto& c : cases) {
        const float view[2] = {c.view.first, c.view.second};
        const float light[2] = {c.light.first, c.light.second};
        float rgb[3];
        decoder->evaluateCoords(rgb, nullptr, view, light, 0.0f, 0.0f, false, 2);
        // Looked up at the centre of a cell of 1/512.
        const float expected = squarePoint(c.light)[0] + squarePoint(c.view)[1];
        // Each of the two lookups can be off by half a cell, 1/1024, so their sum stays below
        // 0.002.
        EXPECT_NEAR(rgb[0], expected, 3e-3f) << c.view.first << " " << c.light.first;
        EXPECT_NEAR(rgb[0], rgb[1], 1e-6f);
    }
    // The same through unit vectors.
    const DecodeWrapper::Vector3 view(0.0f, 0.0f, 1.0f);
    const float light[3] = {std::sin(0.4f), 0.0f, std::cos(0.4f)};
    float rgb[3];
    decoder->evaluate(rgb, nullptr, view.data(), light, 0.0f, 0.0f, false);
    // The view is the normal, whose y in the square is 0.5.
    EXPECT_NEAR(rgb[0], stereographicPoint(light)[0] + 0.5f, 3e-3f);
}

TEST(Pvf, BlocksMustMatchTheTextureAndTheLights)
{
    DpvfLayout layout = linearDpvf(1);
    // Band 2 is the V of the message. One row is missing for the 7 lights of view 3, while the
    // single texel row still fits.
    layout.blocks[2][3].secondRows = 6;
    try {
        loadFromBytes<pvf>(dpvfBytes(layout));
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "DPVF V block of view 3 has 1 x 6 rows, not 1 texels and 7 lights");
    }
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
