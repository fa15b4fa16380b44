/*
 * Checks the per-sample records that the encoder stores: their weights, directions, angles, colour
 * values and direction numbers. Small helpers build tuples from angles in degrees, which go in
 * through addSamples, while addSample is called directly where channel count or storage layout
 * matters. Results are read back through getSamples and the source colour specification lookup,
 * both of which depend on what was stored before. The expected numbers follow from simple geometry
 * with view and light on opposite sides of the normal.
 */
#include "fitting/carpaint/CarPaintEncoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fitting/testing/FittingTesting.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"

namespace KELMIRO::fitting::carpaint::v2 {
namespace {

using brdffitting::BrdfInputTuples;
using fitting::testing::tuple;

std::array<float, 3> direction(float thetaDegrees, float phiDegrees)
{
    // Spherical angles to a unit vector with z as the normal: 30° and azimuth 0° give about (0.5,
    // 0, 0.87).
    const float t = thetaDegrees * 3.14159265f / 180.0f;
    const float p = phiDegrees * 3.14159265f / 180.0f;
    return {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
}

// A point-light tuple whose light lies opposite the view at the given angle
// from the mirror direction; values (1, 2, 3) with mean 2 unless given.
BrdfInputTuples<float>::Tuple sample(float viewTheta, float lightTheta, float value = 2.0f)
{
    return tuple(direction(viewTheta, 0), direction(lightTheta, 180), value, {value * 0.5f, value, value * 1.5f});
}

// Samples are measured against the saturation limit, so the default of 100 leaves the usual value
// of 2 usable while a value of 500 exceeds it.
BrdfInputTuples<float> samplesOf(const std::vector<BrdfInputTuples<float>::Tuple>& tuples, float saturation = 100.0f)
{
    BrdfInputTuples<float> samples(saturation);
    samples.setTuples(tuples);
    return samples;
}

std::vector<float> storedWeights(const CarPaintEncoder& encoder)
{
    std::vector<float> weights;
    for (const auto& record : encoder.getSamples())
        weights.push_back(record.weight);
    return weights;
}

TEST(CarPaintSampleRecordsTest, SmallSetsBalanceFarAndNearSamples)
{
    CarPaintEncoder encoder({}, L"");
    // Two samples near the mirror direction and one whose half vector lies
    // 35° off the normal (z 0.82, far).
    encoder.addSamples(samplesOf({sample(30, 30), sample(35, 30), sample(70, 0)}), ymf::resource::colorSpecSRGB_E());
    // Each group ends up with a total weight of 3, the sample count: two near samples get 3 / 2 =
    // 1.5 each, the single far one gets 3 / 1 = 3.
    EXPECT_EQ(storedWeights(encoder), (std::vector<float>{1.5f, 1.5f, 3.0f}));

    // The store accumulates over loadings, so it is emptied to keep the three earlier records out
    // of the next comparison.
    encoder.resetSamples();
    encoder.addSamples(samplesOf({sample(30, 30), sample(35, 30)}), ymf::resource::colorSpecSRGB_E());
    EXPECT_EQ(storedWeights(encoder), (std::vector<float>{1.0f, 1.0f})) << "one group only";

    std::vector<BrdfInputTuples<float>::Tuple> many;
    // Even numbers give a near sample and odd ones a far sample, 50 of each, so both groups are
    // present and only the size of the set prevents balancing.
    for (int i = 0; i < 100; ++i)
        many.push_back(sample(i % 2 ? 70.0f : 30.0f, i % 2 ? 0.0f : 30.0f));
    encoder.resetSamples();
    encoder.addSamples(samplesOf(many), ymf::resource::colorSpecSRGB_E());
    EXPECT_EQ(storedWeights(encoder), std::vector<float>(100, 1.0f)) << "100 samples are not balanced";
}

TEST(CarPaintSampleRecordsTest, RecordsCarryValuesColoursAndDirectionNumbers)
{
    CarPaintEncoder encoder({}, L"");
    // The second sample is saturated (weight 0): not stored, but its new view
    // direction takes a number.
    encoder.addSamples(samplesOf({sample(30, 30), sample(50, 30, 500.0f), sample(60, 30), sample(30, 45)}),
                       ymf::resource::colorSpecSRGB_E());
    const auto& records = encoder.getSamples();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].viewIndex, 0);
    // The views 30°, 50° and 60° are numbered 0, 1 and 2. Number 1 went to the saturated sample,
    // so the numbers of stored records may have gaps.
    EXPECT_EQ(records[1].viewIndex, 2);
    EXPECT_EQ(records[2].viewIndex, 0) << "same view direction, same number";
    EXPECT_EQ(records[0].lightIndex, 0);
    EXPECT_EQ(records[2].lightIndex, 1);

    const auto& r = records[0];
    EXPECT_FLOAT_EQ(r.meanValue, 2.0f);
    ASSERT_EQ(r.numChannels(), 3u);
    EXPECT_EQ(float(r.image.data()[2]), 3.0f);
    // The channels 1, 2, 3 divided by the mean 2 give 0.5, 1, 1.5, whereas the image above keeps
    // the undivided values.
    EXPECT_FLOAT_EQ(r.colorValues[0], 0.5f);
    EXPECT_FLOAT_EQ(r.colorValues[2], 1.5f);
    EXPECT_FLOAT_EQ(r.viewDirection[0], direction(30, 0)[0]);
    // No coat: the mirror pair has its half vector on the normal.
    EXPECT_NEAR(r.thetaF, 0.0f, 1e-6f);
    // With the half vector on the normal, the angle from light to half vector is the light's own
    // 30°.
    EXPECT_NEAR(r.thetaI, 30.0f * 3.14159265f / 180.0f, 1e-5f);
    // View at 60° and light at 30° on the other side put the half vector midway, (60 − 30) / 2 =
    // 15° off the normal.
    EXPECT_NEAR(records[1].thetaF, 15.0f * 3.14159265f / 180.0f, 1e-5f);
}

TEST(CarPaintSampleRecordsTest, SourceColorSpecFollowsTheStoredChannelCount)
{
    CarPaintEncoder encoder({}, L"");
    // An encoder built with an empty map still holds one entry, sRGB under the key of 3 channels.
    ASSERT_EQ(encoder.getSourceColorSpecs().size(), 1u);
    EXPECT_EQ(encoder.getSourceColorSpecs().at(3), ymf::resource::colorSpecSRGB_E());
    EXPECT_THROW(encoder.sourceColorSpec(), std::runtime_error) << "empty store asks for key 0";

    const auto spectral = ymf::resource::makeSpectralColorSpec(std::vector<float>{400, 500, 600}, "spectral");
    encoder.addSamples(samplesOf({sample(30, 30)}), spectral);
    EXPECT_EQ(encoder.sourceColorSpec(), spectral) << "the loading replaced the entry of 3 channels";

    try {
        CarPaintEncoder other({{3, ymf::resource::colorSpecSRGB_E()}}, L"");
        // The stored image has 4 channels while the map only knows 3, so the lookup by channel
        // count finds nothing and throws.
        other.addSample(0, 0, direction(0, 0), direction(0, 0), 1.0f, KELMIRO::utils::Texture<float>(1, 1, 1, 4),
                        std::array<float, 4>{1, 1, 1, 1}.data(), 1.0f);
        other.sourceColorSpec();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot find correct source color spec in CPA2 encoder");
    }
}

TEST(CarPaintSampleRecordsTest, ValuePoolStartsANewBlockWhenFull)
{
    CarPaintEncoder encoder({}, L"");
    const float values[7] = {1, 2, 3, 4, 5, 6, 7};
    const KELMIRO::utils::Texture<float> image(1, 1, 1, 7);
    // Integer division gives the number of whole 7-value records that fit into a block; the loop
    // adds one more to force a second block.
    const std::uint64_t perBlock = CarPaintEncoder::valueBlockSize / 7;
    for (std::uint64_t i = 0; i < perBlock + 1; ++i)
        encoder.addSample(0, 0, direction(0, 0), direction(10, 180), 1.0f, image, values, 1.0f);
    const auto& records = encoder.getSamples();
    // Within a block the records lie end to end, 7 floats apart.
    EXPECT_EQ(records[perBlock - 1].colorValues, records[0].colorValues + 7 * (perBlock - 1));
    // The record that did not fit has all its values together in the new block, none split across
    // the boundary.
    EXPECT_FLOAT_EQ(records[perBlock].colorValues[6], 7.0f);
    // Read after the second block was added, this shows that pointers into the first one remain
    // valid.
    EXPECT_EQ(records[1].colorValues[0], 1.0f);
}

} // namespace
} // namespace KELMIRO::fitting::carpaint::v2
