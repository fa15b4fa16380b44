/*
 * Tests the tileable min-cut filter at three levels: through makeTileable on plain images, through
 * apply and run on resource lists, and by calling the closed seam search directly. Small canvases
 * with known borders are compared value for value, while random smooth ones are judged by how well
 * opposite edges of the result meet. The helpers build images and one-layer resources and measure
 * those edges. The last test saves the settings to a file and checks them through the node
 * interface and, where h5dump is installed, in its text output.
 */
#include "fitting/carpaint/MakeTileableFilter.h"

#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KELMIRO::fitting::carpaint::makeseamless::makeTileable;
using KELMIRO::fitting::carpaint::makeseamless::MakeTileableFilterMinCut;
using KELMIRO::fitting::carpaint::makeseamless::ResourceList;
using ymf::resource::Resource;

// All pixels share one value, so averaging along a seam cannot change it, and tests using this
// image can concentrate on sizes and errors.
vk::Image<float> tileSource(std::uint64_t w, std::uint64_t h, std::uint64_t channels, float value)
{
    vk::Image<float> image(w, h, 1, channels);
    image.fill(value);
    return image;
}

vk::Image<float> tiled(const vk::Image<float>& source, std::int32_t border)
{
    vk::Image<float> output;
    makeTileable(output, vk::ImageView<float, float>(source), border);
    return output;
}

// A 20-pixel canvas with border 2: the tile keeps 16 columns, the bands are
// columns 0..3 and 16..19 (rows likewise). Along a profiled axis the band
// pairs differ by 1 + |c - 2|, so the seam runs through band column 2 and
// its pixels are the mean of the two overlapping ones.
TEST(MakeTileable, SquareCanvasBecomesTheInnerSizeWithSeamPixelsTheMeanOfTheOverlaps)
{
    const float profile[20] = {0, 0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 3, 2, 1, 2};
    // After the shift by half a band: x = X + 2; x = 2 is the seam (mean of 0
    // and 1), x = 3 the left band, 16 and 17 the right band.
    const float expected[16] = {0.5f, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 3, 2};
    // Profile along x, along y, or both added: where the two seams cross the
    // pixel is the mean of four.
    enum class Axes { X, Y, Both };
    // With one axis left flat, the bands across it are equal everywhere, so that seam may take any
    // path without changing a value.
    for (const Axes axes : {Axes::X, Axes::Y, Axes::Both}) {
        const bool useX = axes != Axes::Y, useY = axes != Axes::X;
        vk::Image<float> canvas(20, 20, 1, 1);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                canvas(x, y, 0, 0) = (useX ? profile[x] : 0.0f) + (useY ? profile[y] : 0.0f);
        const vk::Image<float> output = tiled(canvas, 2);
        ASSERT_EQ(output.width(), 16u);
        ASSERT_EQ(output.height(), 16u);
        // With both profiles, output pixel (0, 0) averages canvas pixels (2, 2), (18, 2), (2, 18)
        // and (18, 18): (0 + 1 + 1 + 2) / 4 = 1, which is expected[0] + expected[0]. Halves and
        // small integers are exact floats, so no tolerance is needed.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(output(x, y, 0, 0), (useX ? expected[x] : 0.0f) + (useY ? expected[y] : 0.0f))
                    << "axes " << static_cast<int>(axes) << ", pixel " << x << ", " << y;
    }
}

// Smooth, not periodic over the canvas: a few waves of random direction.
vk::Image<float> smoothCanvas(int size, unsigned seed)
{
    // The seed fixes the sequence, so a canvas that fails can be produced again from the seed in
    // the failure message.
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    struct Wave
    {
        float kx, ky, phase;
    };
    std::vector<Wave> waves;
    for (int i = 0; i < 6; ++i) {
        const float angle = 6.2831853f * unit(engine);
        // Wavelengths lie between 25 and 55 pixels, long enough that neighbouring pixels differ
        // only a little.
        const float k = 6.2831853f / (25.0f + 30.0f * unit(engine));
        waves.push_back({k * std::cos(angle), k * std::sin(angle), 6.2831853f * unit(engine)});
    }
    vk::Image<float> canvas(size, size, 1, 2);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float sum = 0.0f;
            for (const Wave& w : waves)
                sum += std::sin(w.kx * x + w.ky * y + w.phase);
            canvas(x, y, 0, 0) = sum;
            // The second channel is a linear function of the first, so both change in the same
            // places and a good cut for one suits the other.
            canvas(x, y, 0, 1) = 0.5f * sum + 1.0f;
        }
    return canvas;
}

// Holds two means, not their quotient; the caller compares them using a factor of its own.
struct EdgeRatio
{
    double wrap = 0.0;
    double interior = 0.0;
};

// Mean distance of horizontally and vertically neighbouring pixels, inside
// and across the wrap edges.
EdgeRatio edgeDifferences(const vk::Image<float>& image)
{
    const int w = static_cast<int>(image.width()), h = static_cast<int>(image.height());
    // Euclidean distance over all channels of two pixels in the first depth slice.
    auto distance = [&](int xa, int ya, int xb, int yb) {
        double sum = 0.0;
        for (std::uint64_t c = 0; c < image.channels(); ++c) {
            const double d = image(xa, ya, 0, c) - image(xb, yb, 0, c);
            sum += d * d;
        }
        return std::sqrt(sum);
    };
    double interior = 0.0, wrap = 0.0;
    int interiorCount = 0, wrapCount = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The modulo pairs the last column with column 0 and the last row with row 0. A 128 x
            // 128 image therefore gives 256 wrap pairs and 2 * 128 * 127 = 32512 interior ones.
            const double right = distance(x, y, (x + 1) % w, y);
            const double down = distance(x, y, x, (y + 1) % h);
            (x + 1 == w ? wrap : interior) += right;
            (x + 1 == w ? wrapCount : interiorCount) += 1;
            (y + 1 == h ? wrap : interior) += down;
            (y + 1 == h ? wrapCount : interiorCount) += 1;
        }
    // Needs more than one pixel, since a 1 x 1 image has no interior pair to divide by.
    return {wrap / wrapCount, interior / interiorCount};
}

TEST(MakeTileable, SmoothCanvasJoinsAcrossItsWrapEdgesUnlikeAPlainCrop)
{
    const int inner = 128, border = 16;
    for (unsigned seed : {1u, 2u, 3u}) {
        const vk::Image<float> canvas = smoothCanvas(inner + 2 * border, seed);
        // The canvas is 128 + 2 * 16 = 160 pixels wide, so opposite borders overlap by 32 pixels
        // and the inner 128 remain.
        const vk::Image<float> output = tiled(canvas, border);
        ASSERT_EQ(output.width(), 128u);
        const EdgeRatio tile = edgeDifferences(output);
        EXPECT_LE(tile.wrap, 1.5 * tile.interior) << "seed " << seed;

        // The control: the same canvas cropped without a seam must show a clear jump at its edges.
        // Otherwise the check above could pass merely because the canvas happened to wrap.
        vk::Image<float> crop(inner, inner, 1, 2);
        crop.copyRegion(0, 0, 0, canvas, border, border, 0, inner, inner, 1);
        const EdgeRatio plain = edgeDifferences(crop);
        EXPECT_GE(plain.wrap, 3.0 * plain.interior) << "seed " << seed;
    }
}

TEST(MakeTileable, BorderCasesFollowTheClampedOverlap)
{
    // Each element holds its own index, so a shifted or swapped pixel shows up as a wrong value.
    vk::Image<float> ramp(9, 9, 1, 1);
    for (std::uint64_t i = 0; i < ramp.elementCount(); ++i)
        ramp.data()[i] = static_cast<float>(i);

    const vk::Image<float> unchanged = tiled(ramp, 0);
    ASSERT_EQ(unchanged.dimensions(), ramp.dimensions());
    for (std::uint64_t i = 0; i < ramp.elementCount(); ++i)
        EXPECT_EQ(unchanged.data()[i], ramp.data()[i]);

    // 4B >= W0: the overlap is clamped to a half; an odd width keeps (W0 + 1) / 2.
    EXPECT_EQ(tiled(ramp, 3).width(), 5u);
    // An even width leaves no centre: the error reaches the caller.
    try {
        // Here 4 * 4 >= 8, so the overlap is clamped to 4 of 8 pixels, and the two bands use up
        // the whole width.
        tiled(tileSource(8, 8, 1, 1.0f), 4);
        FAIL() << "no error for a tile without centre";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "set cardinality of closed interval must not be less than 1");
    }
}

// Wraps the image as level 0 of a single layer. The physical size is square whatever the pixel
// dimensions, so callers pass the matching pixels per unit separately.
std::shared_ptr<Resource> textureResource(const vk::Image<float>& image, double physicalSize)
{
    auto resource = std::make_shared<Resource>(1, ymf::resource::ResourceType::Color,
                                               Resource::PhysicalSize{physicalSize, physicalSize},
                                               ymf::TextureOrigin::TOP_LEFT, false);
    resource->appendImageLayer(image, {}, {});
    return resource;
}

TEST(MakeTileableFilterMinCut, ReplacesOnlyEligibleEntriesAndLeavesDisagreeingSizesAlone)
{
    MakeTileableFilterMinCut<0> filter;
    EXPECT_EQ(filter.methodName(), "Min Cut");
    // Starts non-empty so that the check below proves validate clears the message.
    std::wstring message = L"old";
    EXPECT_TRUE(filter.validate(message));
    EXPECT_TRUE(message.empty());

    // A list with one resource of depth 2 and one of depth 1.
    filter.OverlapPercent = 0.2f;
    // Depth 2 makes this entry ineligible, while its physical size still agrees with the other
    // one, so the filter goes on to process the list.
    const auto deep = textureResource(vk::Image<float>(10, 10, 2, 1), 1.0);
    const auto flat = textureResource(tileSource(10, 10, 3, 0.25f), 1.0);
    ResourceList list{deep, flat};
    filter.run(list, {{10.0, 10.0}, {10.0, 10.0}});
    EXPECT_EQ(filter.status, 0);
    // Shared pointers compare by identity: the ineligible entry must still be the same object, and
    // the eligible one must be a new one.
    EXPECT_EQ(list[0], deep);
    ASSERT_NE(list[1], flat);
    EXPECT_EQ(list[1]->getWidth(0), 8u);
    // An overlap of 0.2 on 10 pixels takes away 2, and the physical size shrinks in step: 1.0 * 8
    // / 10 = 0.8.
    EXPECT_NEAR(list[1]->getPhysicalWidth(), 0.8, 1e-6);
    EXPECT_EQ(list[1]->getLayers().front()->front()(3, 3, 0, 2), 0.25f);
    // The cache has one slot per list entry, including the ineligible one, so its indices match
    // those of the list.
    EXPECT_EQ(filter.outputCache.size(), 2u) << "caching is on after construction";

    // Physical sizes that disagree: nothing changes.
    ResourceList mixed{textureResource(tileSource(10, 10, 1, 0.0f), 1.0),
                       textureResource(tileSource(10, 10, 1, 0.0f), 2.0)};
    const ResourceList before = mixed;
    // Calls apply directly, so an exception would fail the test instead of being turned into a
    // status by run.
    EXPECT_EQ(filter.apply(mixed, {{10.0, 10.0}, {10.0, 10.0}}), 0);
    EXPECT_EQ(mixed, before);

    // Overlap 0: no bands, the output equals the input.
    filter.OverlapPercent = 0.0f;
    vk::Image<float> ramp(6, 4, 1, 1);
    for (std::uint64_t i = 0; i < ramp.elementCount(); ++i)
        ramp.data()[i] = static_cast<float>(i);
    ResourceList single{textureResource(ramp, 1.0)};
    filter.run(single, {{6.0, 4.0}});
    const auto& result = single.front()->getLayers().front()->front();
    ASSERT_EQ(result.dimensions(), ramp.dimensions());
    for (std::uint64_t i = 0; i < ramp.elementCount(); ++i)
        EXPECT_EQ(result.data()[i], ramp.data()[i]);

    // A failure through run is logged and gives status 1.
    filter.OverlapPercent = 0.5f;
    // Half of an even width of 8 leaves no centre, so apply throws; run catches the exception and
    // the test goes on.
    ResourceList even{textureResource(tileSource(8, 8, 1, 0.0f), 1.0)};
    filter.run(even, {{8.0, 8.0}});
    EXPECT_EQ(filter.status, 1);
}

TEST(MakeTileableFilterMinCut, SeveralResourcesShareOneSeamAndCachedOutputsAreReused)
{
    MakeTileableFilterMinCut<0> filter;
    filter.OverlapPercent = 0.2f;
    // Both maps cover 2.0 physical units at different resolutions. The seam is found at 20 pixels
    // and reused for the 10-pixel map, which must lose the same fraction: 20 to 16 and 10 to 8.
    vk::Image<float> albedo(20, 20, 1, 3), height(10, 10, 1, 1);
    for (std::uint64_t i = 0; i < albedo.elementCount(); ++i)
        albedo.data()[i] = static_cast<float>(i % 7);
    for (std::uint64_t i = 0; i < height.elementCount(); ++i)
        height.data()[i] = static_cast<float>(i % 5);
    ResourceList list{textureResource(albedo, 2.0), textureResource(height, 2.0)};
    filter.run(list, {{10.0, 10.0}, {5.0, 5.0}});
    ASSERT_EQ(filter.status, 0);
    EXPECT_EQ(list[0]->getWidth(0), 16u);
    EXPECT_EQ(list[0]->getChannelCount(), 3u);
    EXPECT_EQ(list[1]->getWidth(0), 8u);
    // Keeps the first output alive, so the identity check after the second run cannot be fooled by
    // a new object at a reused address.
    const std::shared_ptr<Resource> firstOutput = list[1];

    // The list now holds the first run's outputs, so the second map goes in as the very resource
    // that is refilled. Its width of 8 loses 1.6 pixels, rounded to 2, which leaves 6.
    filter.run(list, {{10.0, 10.0}, {5.0, 5.0}});
    ASSERT_EQ(filter.status, 0);
    EXPECT_EQ(list[1], firstOutput) << "the cached output resource is refilled";
    EXPECT_EQ(list[1]->getWidth(0), 6u) << "the second run cuts the first run's output again";
    filter.clearOutputs();
    EXPECT_TRUE(filter.outputCache.empty());
}

TEST(MakeTileableFilterMinCut, MipLevelsUseTheirOwnBandWidths)
{
    MakeTileableFilterMinCut<0> filter;
    filter.OverlapPercent = 0.2f;
    auto resource = textureResource(tileSource(20, 20, 1, 1.0f), 2.0);
    // The second level has another value than the first, so pixels taken from the wrong level
    // would be noticed.
    resource->getLayers().front()->push_back(Resource::Level(tileSource(10, 10, 1, 2.0f)));
    ResourceList list{resource};
    filter.run(list, {{10.0, 10.0}});
    ASSERT_EQ(filter.status, 0);
    const auto& levels = *list.front()->getLayers().front();
    ASSERT_EQ(levels.size(), 2u);
    // The overlap is a fraction of each level's own width: 0.2 of 20 is 4 pixels, and 0.2 of 10 is
    // 2.
    EXPECT_EQ(levels[0].width(), 16u);
    EXPECT_EQ(levels[1].width(), 8u);
    EXPECT_EQ(levels[1](7, 7, 0, 0), 2.0f);
}

TEST(MakeTileableFilterMinCut, FindClosedSeamOnlyEndsWhereItStarted)
{
    // The cheapest path drifts from column 0 to column 3 (total 0); only
    // ends within one column of their start count, so the seam ends in
    // column 1 (accumulated 9) after going there and back.
    std::vector<float> surface = {0, 9, 9, 9, //
                                  9, 0, 9, 5, //
                                  9, 9, 0, 5, //
                                  9, 9, 9, 0};
    // Scratch tables with one cell per surface cell, here 4 * 4.
    std::vector<std::int32_t> steps(16, 0), starts(16, 0);
    std::vector<float> seam;
    EXPECT_EQ(MakeTileableFilterMinCut<0>::findClosedSeam(seam, surface, 4, 4, steps, starts, 1), 9.0f);
    // The path visits columns 0, 1, 2 and 1, and each is stored as (column + 0.5) / 4, so column 2
    // gives 0.625.
    EXPECT_EQ(seam, (std::vector<float>{0.125f, 0.375f, 0.625f, 0.375f}));

    // An empty surface leaves the seam alone.
    std::vector<float> empty;
    std::vector<std::int32_t> none;
    seam = {0.25f};
    EXPECT_EQ(MakeTileableFilterMinCut<0>::findClosedSeam(seam, empty, 0, 5, none, none, 1), 0.0f);
    EXPECT_EQ(seam, std::vector<float>{0.25f});

    // Uniform: straight at column 0 with cost 0.
    std::vector<float> zeros(12, 0.0f);
    std::vector<std::int32_t> zeroSteps(12, 0), zeroStarts(12, 0);
    EXPECT_EQ(MakeTileableFilterMinCut<0>::findClosedSeam(seam, zeros, 3, 4, zeroSteps, zeroStarts, 1), 0.0f);
    // Among equal costs the lowest column wins. The seam also grows from the one entry left above
    // to one per row.
    EXPECT_EQ(seam, std::vector<float>(4, 0.5f / 3.0f));
}

std::string h5dumpOf(const std::string& path)
{
    const std::string command = "h5dump '" + path + "' 2>&1";
    // The deleter closes the pipe on return and is skipped for a null pointer, in which case the
    // result is an empty string.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[512];
    // Lines longer than the buffer arrive in pieces, which appending joins again.
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
        output += buffer;
    return output;
}

TEST(MakeTileableFilterMinCut, SavesItsSettingsAsAPresetNode)
{
    vk::testing::TemporaryFolder folder;
    const std::string path = (folder.path() / "settings.ymf").string();
    MakeTileableFilterMinCut<0> filter;
    // Both values differ from the defaults, so a setting that was not written cannot pass
    // unnoticed.
    filter.Enabled = true;
    filter.OverlapPercent = 0.25f;
    {
        ymf::YmfFile file(std::wstring(path.begin(), path.end()), true, false, false);
        ASSERT_TRUE(file.isOpen());
        ASSERT_TRUE(filter.saveSettings(file.getRoot()));
        ymf::YmfBaseNode* child = file.getRoot()->getChild("MakeTileableMinCut");
        ASSERT_NE(dynamic_cast<ymf::YmfPresetNode*>(child), nullptr);
        float overlap = 0.0f;
        ASSERT_TRUE(child->readFloatData("OverlapPercent", &overlap, 1));
        EXPECT_EQ(overlap, 0.25f);
        ASSERT_TRUE(filter.saveSettings(file.getRoot())) << "an existing preset is written again";

        // A child of that name of another type is refused.
        ymf::YmfBaseNode* other = file.getRoot()->createChild("Other", ymf::YmfPresetNode::typeName(), true);
        ASSERT_NE(other, nullptr);
        ASSERT_NE(other->createChild("MakeTileableMinCut", "com.vemko.MetaData", true), nullptr);
        EXPECT_FALSE(filter.saveSettings(other));
        // Closed before h5dump, a separate process, opens the same path.
        file.close();
    }
    // The checks above have already run, so a machine without the tool skips only the look at the
    // stored file.
    if (std::system("command -v h5dump > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "h5dump (hdf5-tools) is not installed";
    const std::string dump = h5dumpOf(path);
    EXPECT_NE(dump.find("GROUP \"MakeTileableMinCut\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("DATASET \"OverlapPercent\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("DATASET \"Enabled\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("0.25"), std::string::npos) << dump;
}

} // namespace
