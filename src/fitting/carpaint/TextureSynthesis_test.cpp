/*
 * Checks quilted textures by properties of their pixels: tiles that are exact mirrors of a patch,
 * equal results from equal seeds, and wrap edges as smooth as the interior. Where the pixels
 * themselves are checked, small helpers compare images, search the four mirrorings or measure edge
 * differences. The refused inputs are run as tables of cases and told apart by their exception
 * text. Generators get fixed seeds, and runs that are to match need one each, because synthesis
 * advances the generator it is given.
 */
#include "fitting/carpaint/TextureSynthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "fitting/carpaint/NormalDistribAdjustment.h"
#include "fitting/carpaint/testing/FlakePatches.h"
#include "utils/Histogram.h"

namespace KELMIRO::fitting::carpaint::texsynth {
namespace {

using carpaint::testing::flakePatches;
using carpaint::testing::pointersTo;
using Texture = KELMIRO::utils::Texture<float>;

// The dimensions are compared first, so that std::equal does not run past the end of a smaller
// second image.
bool samePixels(const vk::Image<float>& a, const vk::Image<float>& b)
{
    return a.dimensions() == b.dimensions() && std::equal(a.data(), a.data() + a.elementCount(), b.data());
}

// The extent × extent block of `image` at (x, y) equals the corner of
// `patch` mirrored somehow.
bool isMirrorOf(const vk::Image<float>& image, std::uint64_t x, std::uint64_t y, const vk::Image<float>& patch,
                std::uint64_t extent = 0)
{
    const std::uint64_t p = patch.width();
    const std::uint64_t e = extent > 0 ? extent : p;
    // The flips turn about the whole patch, even when only a corner of `extent` pixels is
    // compared: with p = 12, column 0 of a flipped patch is its column 11.
    for (const bool flipX : {false, true})
        for (const bool flipY : {false, true}) {
            bool same = true;
            for (std::uint64_t j = 0; j < e && same; ++j)
                for (std::uint64_t i = 0; i < e && same; ++i)
                    for (std::uint64_t c = 0; c < patch.channels(); ++c)
                        same = same
                            && image(x + i, y + j, 0, c) == patch(flipX ? p - 1 - i : i, flipY ? p - 1 - j : j, 0, c);
            if (same)
                return true;
        }
    return false;
}

// Overlap 0 with patch size 8 lays 4 × 4 tiles edge to edge on 32 pixels. No seam cuts into them,
// so every tile must equal a mirrored patch exactly.
TEST(SynthesizeTextureTest, OnePatchWithoutOverlapTilesItsMirrors)
{
    const auto patches = flakePatches(1, 8, 3);
    Texture output(32, 32, 1, 3);
    std::mt19937 generator(5);
    synthesizeTexture(output, pointersTo(patches), 0, 0, generator);
    for (std::uint64_t y = 0; y < 32; y += 8)
        for (std::uint64_t x = 0; x < 32; x += 8)
            EXPECT_TRUE(isMirrorOf(output, x, y, patches.front())) << x << ", " << y;
}

// Patch size 12 and overlap 4 put a tile every 8 pixels. Border 4 quilts a 72-pixel canvas, of
// which 64 pixels must remain.
TEST(SynthesizeTextureTest, SameSeedSameTextureAndTheBorderIsCutAway)
{
    const auto patches = flakePatches(40, 12, 7);
    Texture first(64, 64, 1, 3);
    Texture second(64, 64, 1, 3);
    Texture other(64, 64, 1, 3);
    std::mt19937 a(51);
    std::mt19937 b(51);
    std::mt19937 c(52);
    synthesizeTexture(first, pointersTo(patches), 4, 4, a);
    synthesizeTexture(second, pointersTo(patches), 4, 4, b);
    synthesizeTexture(other, pointersTo(patches), 4, 4, c);
    EXPECT_EQ(first.width(), 64u);
    EXPECT_EQ(first.height(), 64u);
    EXPECT_TRUE(samePixels(first, second));
    EXPECT_FALSE(samePixels(first, other));

    // Border 0: the quilted canvas itself.
    Texture plain(64, 64, 1, 3);
    // Generator a has already advanced, so the seed is used again on a new one.
    std::mt19937 d(51);
    synthesizeTexture(plain, pointersTo(patches), 4, 0, d);
    EXPECT_EQ(plain.width(), 64u);
    // Its top-left tile, short of the overlaps of the next tiles, is a
    // patch: nothing was cut away.
    EXPECT_TRUE(
        std::any_of(patches.begin(), patches.end(), [&](const Texture& p) { return isMirrorOf(plain, 0, 0, p, 8); }));
}

TEST(SynthesizeTextureTest, RefusesImpossibleOverlaps)
{
    const auto one = flakePatches(3, 1, 1);
    const auto twelve = flakePatches(3, 12, 1);
    struct Case
    {
        const std::deque<Texture>* patches;
        std::int32_t overlap;
        const char* message;
    };
    const std::deque<Texture> none;
    // No patches fail first. Patch size 1 gets the default overlap max(1 / 3, 1) = 1, as large as
    // the patch, and overlap 12 equals patch size 12; both would leave a step of 0.
    for (const Case& c : {Case{&none, -1, "Cannot synthesize flake texture from no input patches"},
                          Case{&one, -1, "Patch overlap too large"}, Case{&twelve, 12, "Patch overlap too large"}}) {
        Texture output(16, 16, 1, 3);
        std::mt19937 generator(1);
        try {
            synthesizeTexture(output, pointersTo(*c.patches), c.overlap, -1, generator);
            // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Patches cut from a smooth field (sines of 25 to 55 pixels), so that
// neighbouring pixels differ little and unrelated ones much.
std::deque<Texture> smoothPatches(std::uint32_t seed)
{
    std::mt19937 engine(seed);
    // Scales raw engine output instead of using a standard distribution, whose results may differ
    // between libraries. The values run from 0 to 0.99999.
    auto unit = [&] { return static_cast<float>(engine() % 100000) / 100000.0f; };
    struct Wave
    {
        float kx, ky, phase;
    };
    std::vector<Wave> waves;
    for (int i = 0; i < 4; ++i) {
        const float angle = 6.2831853f * unit();
        // k is 2π over the wavelength. At the shortest, 25 pixels, one wave changes by at most
        // about 0.25 from one pixel to the next.
        const float k = 6.2831853f / (25.0f + 30.0f * unit());
        waves.push_back({k * std::cos(angle), k * std::sin(angle), 6.2831853f * unit()});
    }
    std::deque<Texture> patches;
    // Each patch is a 12 × 12 window at a random place of the same field, so patches are smooth
    // inside but mostly unrelated to each other.
    for (int i = 0; i < 40; ++i) {
        const float ox = 400.0f * unit();
        const float oy = 400.0f * unit();
        Texture patch(12, 12, 1, 1);
        for (std::uint64_t y = 0; y < 12; ++y)
            for (std::uint64_t x = 0; x < 12; ++x) {
                float v = 0.0f;
                for (const Wave& w : waves)
                    v += std::sin(w.kx * (ox + x) + w.ky * (oy + y) + w.phase);
                patch(x, y, 0, 0) = v;
            }
        patches.push_back(std::move(patch));
    }
    return patches;
}

struct EdgeDifferences
{
    double wrap = 0.0;
    double interior = 0.0;
};

// Mean absolute difference of horizontally and vertically adjacent pixels,
// across the wrap edges and inside.
EdgeDifferences edgeDifferences(const Texture& t)
{
    const std::uint64_t w = t.width();
    const std::uint64_t h = t.height();
    EdgeDifferences d;
    // The second term swaps the coordinates to cover vertical neighbours in the same loop, which
    // holds only for square textures.
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x + 1 < w; ++x)
            d.interior += std::abs(t(x + 1, y, 0, 0) - t(x, y, 0, 0)) + std::abs(t(y, x + 1, 0, 0) - t(y, x, 0, 0));
    for (std::uint64_t i = 0; i < w; ++i)
        d.wrap += std::abs(t(0, i, 0, 0) - t(w - 1, i, 0, 0)) + std::abs(t(i, 0, 0, 0) - t(i, h - 1, 0, 0));
    // Turns the sums into means over the pairs visited: 2 · 512 · 511 inside and 2 · 512 across
    // the edges for a 512-pixel texture.
    d.interior /= 2.0 * h * (w - 1);
    d.wrap /= 2.0 * w;
    return d;
}

TEST(SynthesizeTextureTest, BinTexturesJoinAcrossTheirWrapEdgesUnlikeAPlainQuilt)
{
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        const auto patches = smoothPatches(seed);
        Texture tileable(512, 512, 1, 1);
        Texture plain(512, 512, 1, 1);
        std::mt19937 a(seed);
        std::mt19937 b(seed);
        // Equal seeds do not give equal quilts here: border 4 widens the canvas to 520 pixels and
        // 65 columns against 64, so the draws fall on other tiles. Only the edge statistics are
        // compared.
        synthesizeTexture(tileable, pointersTo(patches), 4, 4, a);
        synthesizeTexture(plain, pointersTo(patches), 4, 0, b);
        const EdgeDifferences t = edgeDifferences(tileable);
        const EdgeDifferences p = edgeDifferences(plain);
        EXPECT_LE(t.wrap, 1.5 * t.interior) << "seed " << seed;
        // The lower bound on the plain quilt shows that the measure does detect unmatched edges;
        // without it the check above could pass for any texture.
        EXPECT_GE(p.wrap, 3.0 * p.interior) << "seed " << seed;
    }
}

// Fits one model per channel over all patches of a set; the stride of 3 picks a single channel
// from the interleaved pixels. The set only points at the patches, so the deque must outlive it.
PatchSetWithModels withModels(const std::deque<Texture>& patches, const HistogramAdjustmentMethod& method)
{
    PatchSetWithModels set;
    set.patches = pointersTo(patches);
    for (std::uint64_t c = 0; c < 3; ++c) {
        KELMIRO::utils::Histogram histogram;
        histogram.reset(method.binCount(), -0.5f, 1.5f);
        for (const Texture& patch : patches)
            histogram.add(patch.data() + c, patch.width() * patch.height(), 3);
        set.models.push_back(method.fitModel(histogram));
    }
    return set;
}

TEST(SynthesizeInterpolatedTextureTest, CandidatesAndSetsAreChecked)
{
    const NormalDistribAdjustmentMethod method(4.0f);
    const auto lowerPatches = flakePatches(30, 12, 1);
    const auto upperPatches = flakePatches(30, 12, 2, 0.5f);
    const PatchSetWithModels sets[2] = {withModels(lowerPatches, method), withModels(upperPatches, method)};
    const float weights[2] = {0.75f, 0.25f};

    Texture output(48, 48, 1, 3);
    std::mt19937 generator(1);
    // The valid run comes first and checks only the shape of the output. The empty prefix keeps
    // the model files from being written.
    synthesizeInterpolatedTexture(output, sets, weights, 2, method, 4, 3, generator, {});
    EXPECT_EQ(output.width(), 48u);
    EXPECT_EQ(output.channels(), 3u);

    struct Case
    {
        std::size_t setCount;
        std::int32_t candidates;
        std::uint64_t channels;
        const char* message;
    };
    // Zero sets are refused before any set is read, zero candidates leave no region to paste, and
    // four output channels do not fit patches with three.
    for (const Case& c : {Case{0, 3, 3, "Empty input textures in interpolation"}, Case{2, 0, 3, "No best patch found"},
                          Case{2, 3, 4, "Channel count mismatch in interpolation"}}) {
        Texture target(48, 48, 1, c.channels);
        std::mt19937 g(1);
        try {
            synthesizeInterpolatedTexture(target, sets, weights, c.setCount, method, 4, c.candidates, g, {});
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

} // namespace
} // namespace KELMIRO::fitting::carpaint::texsynth
