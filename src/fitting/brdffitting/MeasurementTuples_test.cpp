/*
 * Checks tuple collection on small synthetic measurements with the light fixed at 45 degrees in
 * most cases. Expected values are chosen so that a swapped index, a wrongly picked reference or a
 * missed reset shows up in the numbers. The cases run from reference choice and peak detection
 * over filtering, coat weighting, image pixels and colour conversion to samples that must be
 * refused. Most go through one wrapper that fixes the target to XYZ and gathers the outputs in a
 * struct.
 */
#include "fitting/brdffitting/MeasurementTuples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "brdf/testing/LibraryLogCapture.h"
#include "fitting/testing/FittingTesting.h"
#include "fitting/testing/MeasurementTesting.h"
#include "utils/Refraction.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/SampleSource.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using testing::direction;
using testing::imageSample;
using testing::measurementOf;
using testing::spotSample;
using SamplePtr = std::shared_ptr<const vk::measurement::Sample>;

// Equal channels make their mean, which becomes the tuple's value, equal to v itself.
std::vector<float> grey(float v)
{
    return {v, v, v};
}

// The starting values are ones the collector would not produce from these samples: -1 surviving
// shows a reference was left untouched, and a peak that turns from true to false shows it was
// reset.
struct References
{
    float backscatter = -1.0f;
    float specular = -1.0f;
    bool peak = true;
    std::vector<float> backscatterChannels, specularChannels;
    std::vector<std::wstring> names;
};

// By default spatial samples are skipped and no coat is applied. Passing the same References again
// is fine for names, which are cleared on each call, but references from an earlier call survive
// if no sample qualifies.
std::vector<MeasurementTuple> collect(const vk::measurement::Measurement& m, References& r, bool drop = false,
                                      bool skipSpatial = true, bool coat = false, float ior = 1.0f,
                                      bool nonRefractive = false)
{
    return collectMeasurementTuples(m, *ymf::resource::colorSpecXYZ_E(), r.backscatter, r.specular, r.peak,
                                    &r.backscatterChannels, &r.specularChannels, drop, skipSpatial, coat, ior,
                                    nonRefractive, &r.names);
}

// Light at 45 degrees on the side of negative x; views by aspecular angle.
std::array<float, 3> light45()
{
    return direction(45.0f, 180.0f);
}

TEST(MeasurementTuples, ReferencesAndPeakFollowTheMirrorAndBackscatterSamples)
{
    // A mirror sample of 0.3 among others of 0.01: the ratio 30 marks a peak.
    const auto m = measurementOf(testing::multiAngleInstrument(),
                                 {spotSample(light45(), direction(45.0f, 0.0f), grey(0.3f), L"as0"),
                                  spotSample(light45(), direction(20.0f, 0.0f), grey(0.01f), L"as25"),
                                  spotSample(light45(), direction(0.0f, 0.0f), grey(0.01f), L"as45"),
                                  spotSample(light45(), direction(30.0f, 180.0f), grey(0.01f), L"as75")});
    References r;
    const auto tuples = collect(m, r);
    ASSERT_EQ(tuples.size(), 4u);
    // The ratio alone carries this: the mirror sample's product, 0.3 × π / cos 45° = 1.33, is far
    // below 5.5.
    EXPECT_TRUE(r.peak);
    // Light and view mirror each other, so the half vector is the normal itself and no other
    // sample comes closer.
    EXPECT_FLOAT_EQ(r.specular, 0.3f);
    EXPECT_EQ(r.specularChannels, grey(0.3f));
    // The view at 30 degrees on the light's side is only 15 degrees away from the light, against
    // 45 degrees for the view along the normal.
    EXPECT_FLOAT_EQ(r.backscatter, 0.01f);
    EXPECT_EQ(r.names, (std::vector<std::wstring>{L"as0", L"as25", L"as45", L"as75"}));
    EXPECT_FLOAT_EQ(tuples[0].value, 0.3f);
    EXPECT_NEAR(tuples[0].light[0], -std::sqrt(0.5f), 1e-6f);

    // At a ratio of 10 and a mirror value below 5.5 / (π / cos 45°) no peak.
    const auto flat = measurementOf(testing::multiAngleInstrument(),
                                    {spotSample(light45(), direction(45.0f, 0.0f), grey(0.1f)),
                                     spotSample(light45(), direction(0.0f, 0.0f), grey(0.01f))});
    References f;
    collect(flat, f);
    EXPECT_FALSE(f.peak);
    // The stored product decides: 1.3 × π / cos 45° = 5.78 > 5.5 even at a low ratio.
    const auto bright = measurementOf(testing::multiAngleInstrument(),
                                      {spotSample(light45(), direction(45.0f, 0.0f), grey(1.3f)),
                                       spotSample(light45(), direction(0.0f, 0.0f), grey(0.5f))});
    References b;
    collect(bright, b);
    // The ratio is just 1.3 / 0.5 = 2.6, so only the second criterion can report the peak.
    EXPECT_TRUE(b.peak);
    // Values of 1 and more never become references, but stay tuples.
    EXPECT_FLOAT_EQ(b.specular, 0.5f);
    // The sample of 0.5 is the only one below 1 and therefore serves as both references.
    EXPECT_FLOAT_EQ(b.backscatter, 0.5f);
}

TEST(MeasurementTuples, EdgeCasesOfSelection)
{
    const auto mirror = spotSample(light45(), direction(45.0f, 0.0f), grey(0.3f), L"mirror");
    const auto other = spotSample(light45(), direction(0.0f, 0.0f), grey(0.02f), L"other");
    // Same directions as the sample before it but a different value, so the backscatter reference
    // reveals which of the two was kept.
    const auto twin = spotSample(light45(), direction(0.0f, 0.0f), grey(0.04f), L"twin");
    const auto spatial = imageSample(light45(), direction(0.0f, 0.0f), 2, 2, [](auto, auto) { return grey(0.5f); });

    References dropped;
    const auto kept = collect(measurementOf(testing::multiAngleInstrument(), {mirror, other, twin}), dropped, true);
    ASSERT_EQ(kept.size(), 2u) << "the mirror sample is left out";
    EXPECT_EQ(dropped.names, (std::vector<std::wstring>{L"other", L"twin"}));
    // Without a specular sample there is no ratio to form and the peak value stays 0.
    EXPECT_FALSE(dropped.peak);
    EXPECT_FLOAT_EQ(dropped.backscatter, 0.02f) << "ties keep the first sample";

    References onlySpatial;
    // The only sample is filtered out, so both references keep their starting value while the peak
    // flag is still reset.
    EXPECT_TRUE(collect(measurementOf(testing::multiAngleInstrument(), {spatial}), onlySpatial).empty());
    EXPECT_FLOAT_EQ(onlySpatial.backscatter, -1.0f);
    EXPECT_FLOAT_EQ(onlySpatial.specular, -1.0f);
    EXPECT_FALSE(onlySpatial.peak);
    References withSpatial;
    // With the filter off, an image sample contributes one tuple, taken from its first pixel.
    EXPECT_EQ(collect(measurementOf(testing::multiAngleInstrument(), {spatial}), withSpatial, false, false).size(), 1u);

    References noCoat;
    // The coat is switched on, yet the weight is skipped for this index. The refraction calls
    // still run and must hand back the light unchanged to the last bit, as the exact comparison
    // below demands.
    const auto raw = collect(measurementOf(testing::multiAngleInstrument(), {other}), noCoat, false, true, true, 1.0f);
    EXPECT_FLOAT_EQ(raw[0].value, 0.02f) << "an index of exactly 1 weights nothing";
    EXPECT_EQ(raw[0].light, light45()) << "and refracts nothing";
}

// The expected values come from the same interface function the collector uses, so this checks how
// transmission and cosines are combined, not the Fresnel formula itself.
TEST(MeasurementTuples, ClearCoatWeightsByTransmissionAndRefractsUnlessNonRefractive)
{
    const auto other = spotSample(light45(), direction(0.0f, 0.0f), grey(0.1f));
    const auto m = measurementOf(testing::multiAngleInstrument(), {other});
    using V = vk::MatrixT<float, 3, 1>;
    const V up(0, 0, 1);
    V refracted;
    float fView = 0, fLight = 0, ci = 0, ct = 0, u0 = 0, u1 = 0;
    // The view runs along the normal. Only its reflected share is needed, because the cosine ratio
    // is formed from the light alone.
    KELMIRO::utils::refractAtInterface(up, V(0, 0, 1), 1.0f, 1.5f, refracted, fView, u0, u1);
    KELMIRO::utils::refractAtInterface(up, V(light45().data()), 1.0f, 1.5f, refracted, fLight, ci, ct);

    References refractive;
    const auto t = collect(m, refractive, false, true, true, 1.5f, false);
    // The expectation has no lower bound of 0.05 because neither transmission comes near it at
    // these angles.
    EXPECT_NEAR(t[0].value, 0.1f * (ct / ci) / ((1 - fView) * (1 - fLight)), 1e-6f);
    // By Snell's law the sine shrinks by the index: 0.707 / 1.5 = 0.471, still on the side of
    // negative x.
    EXPECT_NEAR(t[0].light[0], -std::sqrt(0.5f) / 1.5f, 1e-6f);
    EXPECT_GT(t[0].light[2], 0.0f);

    References flat;
    // A non-refractive coat keeps the transmission weight but drops the cosine ratio and leaves
    // the directions as they are.
    const auto n = collect(m, flat, false, true, true, 1.5f, true);
    EXPECT_NEAR(n[0].value, 0.1f / ((1 - fView) * (1 - fLight)), 1e-6f);
    EXPECT_EQ(n[0].light, light45());
}

TEST(MeasurementTuples, PixelTuplesReadTheirPixelOfEveryImageSample)
{
    // The column counts in tenths and the row in hundredths, so each pixel has its own value and
    // swapped indices would show: row 1, column 2 gives 0.21, the reverse 0.12.
    const auto at
        = [](float base) { return [base](std::size_t x, std::size_t y) { return grey(base + 0.1f * x + 0.01f * y); }; };
    // The spot sample sits in the middle so that skipping it shifts the second image to tuple 1.
    const std::vector<SamplePtr> samples{imageSample(light45(), direction(0.0f, 0.0f), 3, 2, at(0.0f)),
                                         spotSample(light45(), direction(20.0f, 0.0f), grey(0.9f)),
                                         imageSample(light45(), direction(30.0f, 0.0f), 3, 2, at(0.5f))};
    const auto tuples = collectPixelTuples(samples, 1, 2, *ymf::resource::colorSpecXYZ_E());
    ASSERT_EQ(tuples.size(), 2u) << "spot samples are skipped";
    EXPECT_NEAR(tuples[0].value, 0.21f, 1e-6f) << "row 1, column 2";
    EXPECT_NEAR(tuples[1].value, 0.71f, 1e-6f);
    EXPECT_EQ(tuples[1].view, direction(30.0f, 0.0f));
    // Row 2 is the first one past an image two rows high, while column 0 is valid, so the row test
    // alone has to catch it.
    EXPECT_THROW(collectPixelTuples(samples, 2, 0, *ymf::resource::colorSpecXYZ_E()), std::out_of_range);
}

TEST(MeasurementTuples, SampleValueConvertsIntoTheTarget)
{
    // Three different channels, so a mix-up of their order would change the middle one checked
    // below.
    const auto sample = spotSample(light45(), direction(0.0f, 0.0f), {0.2f, 0.3f, 0.4f});
    const auto xyz = sampleValueInColorSpace(*sample, ymf::resource::colorSpecXYZ_E());
    EXPECT_EQ(xyz.size(), 3);
    EXPECT_FLOAT_EQ(xyz(1), 0.3f);
    const auto rgb = sampleValueInColorSpace(*sample, ymf::resource::colorSpecSRGB_E());
    EXPECT_EQ(rgb.size(), 3);
    EXPECT_GT(std::abs(rgb(0) - 0.2f), 1e-3f) << "converted, not copied";
}

TEST(MeasurementTuples, HostileSamplesFailClearly)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    References r;
    // Only std::runtime_error is caught; another exception type escapes and fails the test. The
    // text is matched as well, to tell which check refused the sample.
    const auto expectThrowWith = [&](SamplePtr sample, const std::string& text) {
        try {
            collect(measurementOf(testing::multiAngleInstrument(), {sample}), r);
            ADD_FAILURE() << "no error for " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
        }
    };
    expectThrowWith(spotSample(light45(), direction(0.0f, 0.0f), {0.1f, nan, 0.1f}), "not finite");
    // Two values against a specification of three channels.
    expectThrowWith(spotSample(light45(), direction(0.0f, 0.0f), {0.1f, 0.2f}), "values per pixel");
    // A plain geometry has no directions to offer, so the error arises when the light is asked
    // for, before the image is looked at.
    auto noDirections = std::make_shared<vk::measurement::ReflectanceSample>(
        vk::measurement::Sample::GeometryPointer(std::make_shared<vk::measurement::Geometry>(L"plain")),
        vk::Image<float>(1, 1, 1, 3), testing::xyzSpecification());
    expectThrowWith(noDirections, "has no illumination source");
    // Light and view along the normal take this sample past the horizon test, so the empty image
    // is what stops it.
    auto empty = std::make_shared<vk::measurement::ReflectanceSample>(
        vk::measurement::Sample::GeometryPointer(vk::measurement::BidirectionalSpotGeometry::fromCartesianCoordinates(
            Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0, 0, 1), nullptr)),
        vk::Image<float>(), testing::xyzSpecification());
    expectThrowWith(empty, "holds no values");
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
