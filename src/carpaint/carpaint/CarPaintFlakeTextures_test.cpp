/*
 * Checks how flake patches become lookup textures. Patches are selected by deviation, the selected
 * ones get slots in an atlas, mip levels are laid out from it, and a second texture of bytes
 * stores for each synthesis cell the slot of its patch. The fixtures keep one order: setup,
 * directions, setPatchesAndSynthTable, prepareDecoding, and only then the calls under test. Most
 * expected sizes follow from one slot for each selected patch plus one spare slot.
 */
#include "carpaint/carpaint/CarPaintBTF.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/variant/get.hpp>

#include <stdexcept>
#include <vector>

namespace KELMIRO::carpaint {
namespace {

TEST(FlakeAtlasSize, TakesTheSmallestCandidateThatHoldsTheUnits)
{
    struct Case
    {
        std::uint64_t units, unitWidth, unitHeight;
        std::pair<std::uint64_t, std::uint64_t> expected;
        const char* why;
    };
    // In the first case 224 / 16 = 14 columns and 128 / 16 = 8 rows give 112 slots for 101 units,
    // where 192 × 128 would give only 12 × 8 = 96. For 65 units, 160 × 128 gives 10 × 8 = 80.
    const Case cases[] = {
        {101, 16, 16, {224, 128}, "14 columns × 8 rows"},
        {1, 16, 16, {128, 128}, "the smallest candidate"},
        {64, 16, 16, {128, 128}, "exactly full"},
        {65, 16, 16, {160, 128}, "one more takes the next width"},
        {256, 1, 16, {128, 128}, "synthesis maps of 16 texels: two bands of 128"},
        {70000, 1, 1, {320, 224}, "a width three candidates after the height"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseAtlasSize(c.units, c.unitWidth, c.unitHeight), c.expected) << c.why;
    // Units of one texel make the count equal the texels needed, so one more than 14336 × 14336
    // shows the upper limit. The zero height must be refused too, since no number of rows can be
    // derived from it.
    EXPECT_THROW(chooseAtlasSize(14336ull * 14336 + 1, 1, 1), std::runtime_error);
    EXPECT_THROW(chooseAtlasSize(1, 1, 0), std::runtime_error);
}

// count patches of side×side texels with one channel, deviations falling with
// the index, those from `low` on below 0.5.
CarPaintBTF btfWithPatches(int count, int side, int low)
{
    CarPaintBTF btf;
    // Patch size and synthesis size are equal, so a map has a single cell. With one view and one
    // light, the table {0} below is therefore complete.
    btf.setup(1, {static_cast<std::uint64_t>(side), static_cast<std::uint64_t>(side)},
              {static_cast<std::uint64_t>(side), static_cast<std::uint64_t>(side)}, 11.8f, false);
    btf.viewDirs = btf.lightDirs = {Direction(0, 0, 1)};
    std::vector<HalfImage> images;
    for (int i = 0; i < count; ++i) {
        HalfImage& image = images.emplace_back(side, side, 1, 1);
        // Only the first texel is set, to the patch index plus one, so a value found in the atlas
        // tells which patch was copied there.
        image.data()[0] = vk::half(static_cast<float>(i + 1));
    }
    btf.setPatchesAndSynthTable(images, {0});
    btf.prepareDecoding(true, nullptr);
    // Replaced after prepareDecoding, so the selection is driven by these deviations and not by
    // any derived from the texels. With low = 100, patch 99 gets 0.901 and patch 100 gets 0.1, on
    // either side of 0.5.
    btf.patchStdDev.clear();
    for (int i = 0; i < count; ++i)
        btf.patchStdDev.push_back({i, i < low ? 1.0f - 0.001f * static_cast<float>(i) : 0.1f});
    return btf;
}

TEST(FlakeAtlas, PlacesSelectedPatchesRowByRowAndTheRestInOneSpareSlot)
{
    const CarPaintBTF btf = btfWithPatches(120, 16, 100);
    std::vector<std::int32_t> selection;
    btf.selectPatches(0.5f, selection);
    ASSERT_EQ(selection.size(), 100u);
    std::pair<std::uint64_t, std::uint64_t> size;
    std::vector<std::pair<std::int64_t, std::int64_t>> positions;
    // 100 selected patches and the spare slot make 101 units, hence the 14 columns of the size
    // test. Patch 14 wraps to the second row, and the spare slot is number 100: 100 % 14 = 2 and
    // 100 / 14 = 7.
    btf.placePatchesInAtlas(selection, size, positions);
    EXPECT_EQ(size, (std::pair<std::uint64_t, std::uint64_t>{224, 128}));
    EXPECT_EQ(positions[0], (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_EQ(positions[13], (std::pair<std::int64_t, std::int64_t>{13, 0}));
    EXPECT_EQ(positions[14], (std::pair<std::int64_t, std::int64_t>{0, 1}));
    for (int unselected = 100; unselected < 120; ++unselected)
        EXPECT_EQ(positions[static_cast<std::size_t>(unselected)], (std::pair<std::int64_t, std::int64_t>{2, 7}));

    btf.selectPatches(0.0f, selection);
    EXPECT_EQ(selection.size(), 120u);
    EXPECT_EQ(selection[7], 7);
    // No deviation reaches 2, so only the spare slot is left: the atlas falls to the smallest
    // candidate and every patch shares slot (0, 0). The vectors are reused on purpose, so results
    // of the earlier calls must not linger.
    btf.selectPatches(2.0f, selection);
    EXPECT_TRUE(selection.empty());
    btf.placePatchesInAtlas(selection, size, positions);
    EXPECT_EQ(size, (std::pair<std::uint64_t, std::uint64_t>{128, 128}));
    EXPECT_EQ(positions[5], (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

TEST(FlakeAtlas, SingleTexturePacksMipLevelsBesideEachOther)
{
    const CarPaintBTF btf = btfWithPatches(3, 16, 3);
    std::vector<HalfImage> textures;
    std::map<std::string, VariantType> values;
    btf.preparePatchTextures(textures, 0.0f, true, values);
    ASSERT_EQ(textures.size(), 1u);
    const std::uint64_t w = 128;
    const std::uint64_t h = 128;
    EXPECT_EQ(textures[0].width(), w);
    // Level 0 fills the top 128 rows and the smaller levels share a strip of half that height
    // below, which gives 192 rows.
    EXPECT_EQ(textures[0].height(), h + h / 2);
    EXPECT_EQ(boost::get<int>(values.at("NUM_MIP_LEVELS")), 5);
    // The x, y pairs run from level 0 to 4. In the strip, widths of 64, 32, 16 and 8 put the
    // levels at x = 0, 64, 96 and 112.
    EXPECT_THAT(boost::get<std::vector<float>>(values.at("btf_mip_offsets")),
                testing::ElementsAre(0, 0, 0, h, w / 2, h, 3 * w / 4, h, 7 * w / 8, h));
    EXPECT_THAT(boost::get<std::vector<int>>(values.at("btf_patch_size")), testing::ElementsAre(16, 16));
    EXPECT_THAT(boost::get<std::vector<int>>(values.at("btf_patchtex_size")), testing::ElementsAre(128, 128));
    // Patch 1 at atlas slot (1, 0): its first texel at level 0 and, averaged
    // with three zeros, at level 1.
    EXPECT_EQ(static_cast<float>(textures[0](16, 0, 0, 0)), 2.0f);
    // At level 1 a slot is 8 texels wide, so patch 1 starts at x = 8, and (2 + 0 + 0 + 0) / 4 =
    // 0.5.
    EXPECT_EQ(static_cast<float>(textures[0](8, h, 0, 0)), 0.5f);
    // The 1 × 1 level stays empty.
    EXPECT_EQ(static_cast<float>(textures[0](7 * w / 8, h, 0, 0)), 0.0f);
}

TEST(FlakeAtlas, SeparateTexturesHalveEachLevel)
{
    const CarPaintBTF btf = btfWithPatches(3, 16, 3);
    std::vector<HalfImage> textures;
    std::map<std::string, VariantType> values;
    btf.preparePatchTextures(textures, 0.0f, false, values);
    ASSERT_EQ(textures.size(), 5u);
    // A patch side of 16 gives five levels of 16, 8, 4, 2 and 1 texels, and the atlas widths halve
    // along with them: 128, 64, 32, 16, 8.
    for (std::size_t l = 0; l < 5; ++l)
        EXPECT_EQ(textures[l].width(), 128u >> l);
    EXPECT_EQ(values.size(), 1u);
    // The same averaged texel as in the single texture, but without the row offset, because level
    // 1 has its own image here.
    EXPECT_EQ(static_cast<float>(textures[1](8, 0, 0, 0)), 0.5f);
}

TEST(FlakeSynthesisTexture, OneColumnPerMapInBandsOfTheMapHeight)
{
    CarPaintBTF btf;
    btf.setup(1, {4, 4}, {16, 16}, 11.8f, false);
    btf.viewDirs.assign(16, Direction(0, 0, 1));
    btf.lightDirs.assign(16, Direction(0, 0, 1));
    std::vector<HalfImage> images;
    for (int i = 0; i < 40; ++i) {
        HalfImage& image = images.emplace_back(4, 4, 1, 1);
        image.data()[0] = vk::half(1.0f);
    }
    std::vector<std::int32_t> numbers;
    // 16 views × 16 lights make 256 maps, each of (16 / 4) × (16 / 4) = 16 cells. Starting each
    // map one patch later makes a swapped map or cell show up in the expected values.
    for (int map = 0; map < 256; ++map)
        for (int j = 0; j < 16; ++j)
            numbers.push_back((map + j) % 40);
    btf.setPatchesAndSynthTable(images, numbers);
    btf.prepareDecoding(true, nullptr);

    utils::Texture<unsigned char> texture;
    std::map<std::string, VariantType> values;
    btf.prepareSynthTexture(texture, 0.0f, values);
    ASSERT_EQ(texture.width(), 128u);
    ASSERT_EQ(texture.height(), 128u);
    EXPECT_THAT(boost::get<std::vector<int>>(values.at("btf_synthtex_size")), testing::ElementsAre(128, 128));
    // 40 + 1 units of 4 × 4 fit a 128 × 128 atlas: 31 columns per row.
    const auto expectPatch = [&](std::uint64_t x, std::uint64_t y, int patch) {
        EXPECT_EQ(texture(x, y, 0, 0), patch % 31) << x << "," << y;
        EXPECT_EQ(texture(x, y, 0, 1), patch / 31) << x << "," << y;
        EXPECT_EQ(texture(x, y, 0, 2), 0);
    };
    expectPatch(0, 0, 0);
    expectPatch(5, 3, 8);
    // Map 200 lies in the second band, as 200 - 128 = 72 gives the column, and cell 5 of that band
    // is at row 16 + 5.
    expectPatch(72, 16 + 5, (200 + 5) % 40);
}

TEST(FlakeSynthesisTexture, RefusesAtlasPositionsBeyondEightBits)
{
    CarPaintBTF btf;
    btf.setup(1, {1, 1}, {1, 1}, 11.8f, false);
    btf.viewDirs = btf.lightDirs = {Direction(0, 0, 1)};
    // Placing 70000 patches of one texel takes an atlas 320 wide, as in the size cases, so columns
    // can exceed the 255 that an unsigned char holds.
    std::vector<HalfImage> images(70000, HalfImage(1, 1, 1, 1));
    images[1].data()[0] = vk::half(1.0f);
    btf.setPatchesAndSynthTable(images, {69999});
    btf.prepareDecoding(false, nullptr);
    utils::Texture<unsigned char> texture;
    std::map<std::string, VariantType> values;
    EXPECT_THAT(
        [&] { btf.prepareSynthTexture(texture, 0.0f, values); },
        testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("does not fit the 8-bit synthesis texture")));
}

TEST(FlakeTextures, WithoutFlakesBothAreSingleZeroTexels)
{
    CarPaintBTF btf;
    btf.resetToNoFlakes(3);
    btf.prepareDecoding(true, nullptr);
    std::vector<HalfImage> patches;
    utils::Texture<unsigned char> synth;
    std::map<std::string, VariantType> values;
    btf.preparePatchTextures(patches, 0.5f, true, values);
    btf.prepareSynthTexture(synth, 0.5f, values);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].elementCount(), 3u);
    EXPECT_EQ(static_cast<float>(patches[0].data()[0]), 0.0f);
    EXPECT_EQ(synth.elementCount(), 3u);
    EXPECT_EQ(synth.data()[2], 0);
    // No entries may be written without flakes, even though a single texture with mip levels was
    // asked for.
    EXPECT_TRUE(values.empty());
}

} // namespace
} // namespace KELMIRO::carpaint
