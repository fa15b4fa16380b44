/*
 * Checks the decoded statistics end to end on material files in a temporary folder, and the light
 * and sample layouts directly. A fixture test first writes its file; compute then opens it again,
 * selects the first material and runs the computation under the name "Name". The cases cover a
 * missing item, SVBRDFs whose maps match or differ in size, and a car paint without maps. The two
 * sampling tests need no file and pin the layouts by chosen elements.
 */
#include "materials/DecodedStatisticsComputation.h"

#include "carpaint/cpa2/CarPaintData.h"
#include "materials/YmfMaterialHandler.h"
#include "materials/testing/SvbrdfMaterialFiles.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/resource/TreeViewItems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace Libraries::Materials::Descriptor {
namespace {

namespace fs = boost::filesystem;

class DecodedStatisticsTest : public ::testing::Test
{
protected:
    fs::path path() const { return folder.path() / "material.ymf"; }

    // A file whose material "m" holds what `write` stores.
    void writeFile(const std::function<void(ymf::YmfMaterialNode&)>& write)
    {
        ymf::YmfFile file(vk::widePath(path()), true, false, false);
        ymf::YmfMaterialNode* material = file.getMaterials(true)->create("m", false);
        // A failed ASSERT leaves only writeFile, before the callback runs; the calling test
        // carries on.
        ASSERT_NE(material, nullptr);
        write(*material);
        // Closed before compute opens the same path for reading.
        file.close();
    }

    void writeSvbrdf(const testing::GreySvbrdf& spec) { testing::writeSvbrdfMaterialFile(path(), spec); }

    DecodedStatistics compute()
    {
        // The handler stays in scope during the whole computation, so the item it created is not
        // used after it is gone.
        Files::YmfMaterialHandler handler(path(), true, true);
        EXPECT_TRUE(handler.selectFirstMaterial(false));
        return computeDecodedStatistics(std::wstring(L"Name"), handler.createMaterialItem(false));
    }

    // GoogleTest builds a new fixture object for each test, so no test sees the file of another.
    vk::testing::TemporaryFolder folder;
};

void expectNoMapSizes(const DecodedStatistics& s)
{
    EXPECT_FALSE(s.getDiffuseMapWidth() || s.getDiffuseMapHeight() || s.getDiffuseMapGeometricUnit());
    // From here on the width stands for both sides, because computeMapSizes writes them together.
    // The unit is checked as well, so a unit reported without a size also fails.
    EXPECT_FALSE(s.getSpecularMapWidth() || s.getSpecularMapGeometricUnit());
    EXPECT_FALSE(s.getNormalMapWidth() || s.getNormalMapGeometricUnit());
    EXPECT_FALSE(s.getDisplacementMapWidth() || s.getDisplacementMapGeometricUnit());
    EXPECT_FALSE(s.getAlphaMapWidth() || s.getAlphaMapGeometricUnit());
    EXPECT_FALSE(s.getRoughnessMapWidth() || s.getRoughnessMapGeometricUnit());
}

TEST_F(DecodedStatisticsTest, WithoutAnItemOnlyTheNameIsSet)
{
    // A null item returns before a decoder is created, so this test writes no file.
    const DecodedStatistics s = computeDecodedStatistics(std::wstring(L"Paint"), nullptr);
    EXPECT_EQ(s.materialName, std::optional<std::wstring>(L"Paint"));
    EXPECT_FALSE(s.getDominantColorLabD65() || s.getDominantColorRgbD65() || s.getDominantColorRgbD50());
    EXPECT_FALSE(s.getDisplacementGeometricUnit() || s.getDisplacementMaxValue());
    EXPECT_FALSE(s.getSizeGeometricUnit() || s.getWidth() || s.getHeight());
    expectNoMapSizes(s);

    // A missing name stays an empty optional and does not turn into an empty string.
    EXPECT_FALSE(computeDecodedStatistics(std::nullopt, nullptr).materialName);
}

TEST_F(DecodedStatisticsTest, SvbrdfGivesSizeDepthRangeAndANeutralGrey)
{
    // The width of 15 is below the 20 mm window, so the colour is sampled over the whole material.
    writeSvbrdf({.widthMM = 15.0, .heightMM = 40.0, .heights = std::make_pair(0.2f, 0.5f)});
    const DecodedStatistics statistics = compute();

    EXPECT_EQ(statistics.materialName, std::optional<std::wstring>(L"Name"));
    ASSERT_TRUE(statistics.getSizeGeometricUnit());
    EXPECT_EQ(statistics.getSizeGeometricUnit()->wstring(), L"mm");
    EXPECT_EQ(statistics.getWidth(), std::optional<float>(15.0f));
    EXPECT_EQ(statistics.getHeight(), std::optional<float>(40.0f));
    ASSERT_TRUE(statistics.getDisplacementGeometricUnit());
    EXPECT_EQ(statistics.getDisplacementGeometricUnit()->wstring(), L"um");
    ASSERT_TRUE(statistics.getDisplacementMaxValue());
    // (0.5 - 0.2) * 1000, with a tolerance for float rounding.
    EXPECT_NEAR(*statistics.getDisplacementMaxValue(), 300.0f, 0.01f);
    // Every map covers the whole material.
    expectNoMapSizes(statistics);

    ASSERT_TRUE(statistics.dominantColor);
    const Color3 xyz = *statistics.dominantColor;
    EXPECT_GT(xyz[1], 0.0f);
    const Color3 lab = *statistics.getDominantColorLabD65();
    EXPECT_GT(lab[0], 0.0f);
    // a and b near 0 show that the grey stays neutral on the way from XYZ to Lab under D65.
    EXPECT_NEAR(lab[1], 0.0f, 0.01f);
    EXPECT_NEAR(lab[2], 0.0f, 0.01f);
}

TEST_F(DecodedStatisticsTest, AFlatHeightMapHasNoDepthAndASmallerMapItsOwnSize)
{
    writeSvbrdf({.widthMM = 30.0,
                 .heightMM = 30.0,
                 .heights = std::make_pair(0.4f, 0.4f),
                 .diffuseSize = std::make_pair(10.0, 20.0)});
    const DecodedStatistics statistics = compute();

    // Equal bounds must give a stored 0, not an unset value: the map exists, it just has no depth.
    EXPECT_EQ(statistics.getDisplacementMaxValue(), std::optional<float>(0.0f));
    EXPECT_EQ(statistics.getWidth(), std::optional<float>(30.0f));
    // 10 x 20 differs from the 30 x 30 material and is therefore recorded, while the specular map
    // below matches it and stays unset.
    EXPECT_EQ(statistics.getDiffuseMapWidth(), std::optional<float>(10.0f));
    EXPECT_EQ(statistics.getDiffuseMapHeight(), std::optional<float>(20.0f));
    ASSERT_TRUE(statistics.getDiffuseMapGeometricUnit());
    EXPECT_EQ(statistics.getDiffuseMapGeometricUnit()->wstring(), L"mm");
    EXPECT_FALSE(statistics.getSpecularMapWidth());
}

TEST_F(DecodedStatisticsTest, ACarPaintGetsOnlyItsSizeAndColour)
{
    writeFile([](ymf::YmfMaterialNode& material) {
        KELMIRO::cpa2::CarPaintData paint;
        paint.model = 0;
        paint.diffuse = 0.2f;
        paint.numLobes = 1;
        paint.lobes[0] = {0.5f, 0.2f, 0.04f};
        paint.colorTable.resize(4, 2, 1, 3);
        paint.colorTable.fill(0.5f);
        paint.colorTable.colorSpec = ymf::resource::colorSpecSRGB_E();
        // The flakes give the paint its physical size.
        paint.flakes.initialize(8, 8, 0.5f, 1, 1, 1, 1, ymf::resource::colorSpecSRGB_E());
        // Has the same 8 x 8 size that the flakes were initialised with.
        vk::Image<vk::half> patch(8, 8, 1, 3);
        std::fill_n(patch.data(), patch.elementCount(), vk::half(0.25f));
        paint.flakes.setPatch(0, 0, patch);
        // The throw ends the whole test, whereas an ASSERT would only leave the lambda and let the
        // test go on with an incomplete file.
        if (paint.writeToYmf(&material, "", nullptr) == nullptr)
            throw std::runtime_error("paint not written");
    });
    const DecodedStatistics statistics = compute();

    ASSERT_TRUE(statistics.getWidth());
    // The size comes out of the flake data, so only its being positive is checked.
    EXPECT_GT(*statistics.getWidth(), 0.0f);
    EXPECT_TRUE(statistics.getHeight());
    EXPECT_TRUE(statistics.getDominantColorLabD65());
    // Without an SVBRDF model neither the depth nor the map sizes are computed, yet size and
    // colour are.
    EXPECT_FALSE(statistics.getDisplacementMaxValue() || statistics.getDisplacementGeometricUnit());
    expectNoMapSizes(statistics);
}

TEST(DominantColorSampling, LightsCircleAt45Degrees)
{
    const auto lights = detail::dominantColorLightDirections();
    ASSERT_EQ(lights.size(), 128u);
    // Sine and cosine of 45 degrees are equal, so one value serves for the height and for the
    // radius of the circle.
    const float s = std::sqrt(0.5f);
    EXPECT_NEAR(lights[0][0], 0.0f, 1e-6f);
    EXPECT_NEAR(lights[0][1], -s, 1e-6f);
    // Light 32 lies a quarter turn after light 0, as 32 * 360 / 128 = 90 degrees; this pins the
    // sense of rotation too.
    EXPECT_NEAR(lights[32][0], s, 1e-6f);
    EXPECT_NEAR(lights[32][1], 0.0f, 1e-6f);
    for (const auto& d : lights) {
        EXPECT_NEAR(d[2], s, 1e-6f);
        EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0f, 1e-5f);
    }
}

TEST(DominantColorSampling, TheCentralWindowNeedsBothSidesAbove20mm)
{
    struct Case
    {
        float width, height;
        std::array<float, 2> first, last;
    };
    // A width of exactly 20 still uses the whole material, because the comparison is strict. For
    // 40 x 80 the window starts at 10 and 30 mm, giving 0.25 and 0.375 first and about 0.734 and
    // 0.617 last.
    const Case cases[] = {
        {15.0f, 40.0f, {0.0f, 0.0f}, {31.0f / 32.0f, 31.0f / 32.0f}},
        {20.0f, 40.0f, {0.0f, 0.0f}, {31.0f / 32.0f, 31.0f / 32.0f}},
        {40.0f,
         80.0f,
         {10.0f / 40.0f, 30.0f / 80.0f},
         {(10.0f + 20.0f * 31.0f / 32.0f) / 40.0f, (30.0f + 20.0f * 31.0f / 32.0f) / 80.0f}},
    };
    for (const Case& c : cases) {
        const auto positions = detail::dominantColorSamplePositions(c.width, c.height);
        // Fatal, since the front, back and index reads below need the elements to exist.
        ASSERT_EQ(positions.size(), 1024u);
        EXPECT_NEAR(positions.front()[0], c.first[0], 1e-6f) << c.width << " x " << c.height;
        EXPECT_NEAR(positions.front()[1], c.first[1], 1e-6f) << c.width << " x " << c.height;
        EXPECT_NEAR(positions.back()[0], c.last[0], 1e-6f) << c.width << " x " << c.height;
        EXPECT_NEAR(positions.back()[1], c.last[1], 1e-6f) << c.width << " x " << c.height;
        // Columns run inner.
        EXPECT_EQ(positions[1][1], positions[0][1]);
    }
}

} // namespace
} // namespace Libraries::Materials::Descriptor
