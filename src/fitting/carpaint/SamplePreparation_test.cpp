/*
 * Checks how named reflectance samples are reweighted for the BRDF fit and for the colour table,
 * and how a virtual flake image joins a measurement. The first tests build samples and a parallel
 * list of names from one spot measurement, run a weighting function on them and read the weights
 * back by geometry name. Both weighting functions change the samples in place, so each case starts
 * from a freshly built set. The remaining tests work on measurements directly and check copying,
 * repeated calls and the casts to image geometries.
 */
#include "fitting/carpaint/SamplePreparation.h"

#include <gtest/gtest.h>

#include <map>

#include "brdf/testing/LibraryLogCapture.h"
#include "fitting/brdffitting/MeasurementTuples.h"
#include "fitting/carpaint/testing/CarPaintMeasurements.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::carpaint::v2 {
namespace {

using carpaint::testing::namedImage;
using carpaint::testing::namedSpot;
using fitting::testing::measurementOf;
using fitting::testing::multiAngleInstrument;

// Samples and names run in parallel: names[i] belongs to the i-th record, so neither may be
// reordered or shortened alone.
struct Weighted
{
    brdffitting::BrdfInputTuples<float> samples{100.0f};
    std::vector<std::wstring> names;

    // Follows the linked colour records in step with the index and takes channel 0 as the weight
    // of the whole sample. A name that occurred twice would keep only the last weight, so a
    // measurement read this way has to hold each geometry once.
    std::map<std::wstring, float> weights() const
    {
        std::map<std::wstring, float> result;
        const brdffitting::SampleRecord* r = samples.firstColorRecord();
        for (std::uint64_t i = 0; i < samples.numSamples(); ++i, r = r->next)
            result[names[i]] = r->channels()[0].weight;
        return result;
    }
};

// Every name of interest once, the angles saying the half-vector angle
// (half the aspecular angle): r45as13 lies at 6.5°, r45as14.0002 at 7° as
// closely as single precision resolves an angle there.
Weighted allGeometries()
{
    std::vector<std::shared_ptr<const vk::measurement::Sample>> samples;
    // Around the 7° limit, 13 / 2 = 6.5 and 5 / 2 = 2.5 fall inside, while 14.0002 / 2 = 7.0001
    // and 15 / 2 = 7.5 stay outside.
    const std::pair<double, double> angles[] = {{45, 45},  {45, 15}, {45, -15}, {45, 13}, {45, 14.0002}, {45, 110},
                                                {15, -15}, {15, -5}, {15, 15},  {15, 45}, {15, 80}};
    for (const auto& [illumination, aspecular] : angles)
        samples.push_back(namedSpot(illumination, aspecular, {0.3f, 0.3f, 0.3f}));
    Weighted result;
    // The last argument receives the names while the samples are built, which is what lets
    // weights() match them by index.
    result.samples = brdffitting::makeBrdfInputTuples(measurementOf(multiAngleInstrument(), samples),
                                                      *ymf::resource::colorSpecXYZ_E(), 100.0f, true, false, 1.0f,
                                                      false, &result.names);
    return result;
}

TEST(SamplePreparationTest, BrdfWeightsFollowTheRulesInOrder)
{
    struct Case
    {
        const char* why;
        bool trichromatic;
        std::map<std::wstring, float> expected;
    };
    // The default balance and scale give r45as15 (1 + 0.7) · 0.5 = 0.85 and r45as-15 (1 − 0.7) ·
    // 0.5 = 0.15. Neither gets the near-highlight factor as well, since their half angle is 7.5°.
    const Case cases[] = {
        {"spectral instrument",
         false,
         {{L"r45as45", 5.0f},
          {L"r45as15", 0.85f},
          {L"r45as-15", 0.15f},
          {L"r45as13", 0.01f},
          {L"r45as14.0002", 1.0f},
          {L"r45as110", 1.0f},
          {L"r15as-15", 1.0f},
          {L"r15as-5", 0.01f},
          {L"r15as15", 1.0f},
          {L"r15as45", 1.0f},
          {L"r15as80", 1.0f}}},
        {"trichromatic instrument: r15 samples lose weight, r15as-5 all of it",
         true,
         {{L"r45as45", 5.0f},
          {L"r45as15", 0.85f},
          {L"r45as-15", 0.15f},
          {L"r45as13", 0.01f},
          {L"r45as14.0002", 1.0f},
          {L"r45as110", 1.0f},
          {L"r15as-15", 1.0f},
          {L"r15as-5", 0.0f},
          {L"r15as15", 0.5f},
          {L"r15as45", 0.5f},
          {L"r15as80", 0.5f}}},
    };
    for (const Case& c : cases) {
        Weighted w = allGeometries();
        brdf::testing::LibraryLogCapture log;
        weightSamplesForBrdfFit(w.samples, SamplePreparationOptions(), c.trichromatic, w.names);
        const auto weights = w.weights();
        for (const auto& [name, weight] : c.expected)
            EXPECT_NEAR(weights.at(name), weight, 1e-6f) << c.why << ": " << std::string(name.begin(), name.end());
        // Only r15as-5 on the trichromatic instrument ends at 0, which leaves 10 of 11 samples
        // counted. A weight of 0.01 still counts.
        EXPECT_EQ(w.samples.numWeightedSamples(), c.trichromatic ? 10u : 11u) << c.why;
        // The two are r45as13 and r15as-5.
        EXPECT_NE(log.text().find("Reduced reliability of 2 near highlight samples for BRDF fit."), std::string::npos);
        if (c.trichromatic) {
            // The message counts the r15 samples matched, not the weights changed: r15as-15 is
            // among the five although it keeps weight 1.
            EXPECT_NE(log.text().find("Reduced weight of 5 r15 trichromatic samples for BRDF fit."), std::string::npos);
        }
    }
}

TEST(SamplePreparationTest, SparseHeuristicNeedsBothNeighboursOfTheHighlight)
{
    std::vector<std::shared_ptr<const vk::measurement::Sample>> samples
        = {namedSpot(45, 15, {0.3f, 0.3f, 0.3f}), namedSpot(45, 45, {0.3f, 0.3f, 0.3f})};
    Weighted w;
    w.samples = brdffitting::makeBrdfInputTuples(measurementOf(multiAngleInstrument(), samples),
                                                 *ymf::resource::colorSpecXYZ_E(), 100.0f, true, false, 1.0f, false,
                                                 &w.names);
    SamplePreparationOptions options;
    // With the boost off and 15° outside the near-highlight limit, a changed r45as15 would point
    // to the heuristic, which must stay out because r45as-15 is absent.
    options.boostR45as45 = false;
    brdf::testing::LibraryLogCapture log;
    weightSamplesForBrdfFit(w.samples, options, false, w.names);
    EXPECT_FLOAT_EQ(w.weights().at(L"r45as15"), 1.0f);
    EXPECT_EQ(log.text().find("Adjusted weight"), std::string::npos);
}

TEST(SamplePreparationTest, ColorTableLosesHighlightAndTrichromaticR15Samples)
{
    struct Case
    {
        const char* why;
        bool trichromatic, keepR15, removeR15as80;
        std::vector<std::wstring> zero;
    };
    // Each list names the geometries that must end at 0. Those not listed must keep 1, so the
    // factors of the BRDF fit, such as the 5 for r45as45, must not show up here.
    const Case cases[] = {
        {"spectral instrument: only near-highlight samples", false, false, true, {L"r45as13", L"r15as-5"}},
        {"all five r15 go, whatever removeR15as80 says",
         true,
         false,
         false,
         {L"r45as13", L"r15as-5", L"r15as-15", L"r15as15", L"r15as45", L"r15as80"}},
        {"r15 kept but r15as80", true, true, true, {L"r45as13", L"r15as-5", L"r15as80"}},
        {"r15 kept entirely", true, true, false, {L"r45as13", L"r15as-5"}},
    };
    for (const Case& c : cases) {
        Weighted w = allGeometries();
        SamplePreparationOptions options;
        options.keepR15ForColorTable = c.keepR15;
        options.removeR15as80ForColorTable = c.removeR15as80;
        filterSamplesForColorTable(w.samples, options, c.trichromatic, w.names);
        for (const auto& [name, weight] : w.weights()) {
            const bool zero = std::find(c.zero.begin(), c.zero.end(), name) != c.zero.end();
            EXPECT_EQ(weight, zero ? 0.0f : 1.0f) << c.why << ": " << std::string(name.begin(), name.end());
        }
        // With all r15 samples removed, six zeros leave 11 − 6 = 5 weighted samples. r15as-5 falls
        // under two rules but is counted once.
        EXPECT_EQ(w.samples.numWeightedSamples(), 11u - c.zero.size()) << c.why;
    }
}

TEST(SamplePreparationTest, ScalingByNameNeedsANamePerSample)
{
    Weighted w = allGeometries();
    // Ten names now face eleven samples, and the call has to throw instead of passing over the
    // sample without a name.
    w.names.pop_back();
    EXPECT_THROW(w.samples.scaleWeightsByName(w.names, {{L"r45as45", 2.0f}}), std::out_of_range);
    w = allGeometries();
    // The result counts samples whose name is in the table: the factor 1 counts although it
    // changes nothing, the unknown name does not.
    EXPECT_EQ(w.samples.scaleWeightsByName(w.names, {{L"r45as45", 1.0f}, {L"r15as15", 2.0f}, {L"none", 3.0f}}), 2u);
}

TEST(SamplePreparationTest, VirtualFlakeSampleIsCopiedOnceFromR15as45)
{
    auto measurement = measurementOf(multiAngleInstrument(), {namedImage(15, 45, 4, 3, 0.25f)});
    SamplePreparationOptions options;
    addVirtualFlakeSample(measurement, options);
    ASSERT_EQ(measurement.getSampleCount(), 2u);
    const auto [geometry, sample] = findImageReflectanceSample(measurement.getSamplesByGeometryName(L"r15as-45"));
    ASSERT_TRUE(sample);
    EXPECT_EQ(geometry->getWidthPixel(), 4u);
    EXPECT_EQ(geometry->getHeightPixel(), 3u);
    EXPECT_DOUBLE_EQ(geometry->getWidthMM(), 2.0);
    // Pixels and size come from the source image, but the directions must be those of the target
    // name, at −45 instead of 45.
    const auto expected = carpaint::testing::directionsOf(15, -45);
    EXPECT_LT((geometry->getViewDirection() - expected.view).norm(), 1e-9);
    EXPECT_LT((geometry->getLightDirection() - expected.light).norm(), 1e-9);
    // Pixel (3, 2) is the last of the 4 × 3 image, so a copy that stopped early would show here.
    EXPECT_FLOAT_EQ(sample->getValue(3, 2)(1), 0.25f);

    addVirtualFlakeSample(measurement, options);
    EXPECT_EQ(measurement.getSampleCount(), 2u) << "no second virtual sample";

    // An image under another geometry does not stand in for r15as45: the call warns and adds
    // nothing.
    auto withoutSource = measurementOf(multiAngleInstrument(), {namedImage(45, 45, 4, 3, 0.25f)});
    brdf::testing::LibraryLogCapture log;
    addVirtualFlakeSample(withoutSource, options);
    EXPECT_EQ(withoutSource.getSampleCount(), 1u);
    EXPECT_NE(log.text().find("Could not find source sample to create virtual target sample from"), std::string::npos);

    // The source is present this time, so only the option can prevent the copy.
    options.addVirtualFlakeSample = false;
    auto switchedOff = measurementOf(multiAngleInstrument(), {namedImage(15, 45, 4, 3, 0.25f)});
    addVirtualFlakeSample(switchedOff, options);
    EXPECT_EQ(switchedOff.getSampleCount(), 1u);
}

TEST(SamplePreparationTest, OnlySharedImageGeometriesCast)
{
    // A plain local object has no shared pointer owning it, which is the case the cast must
    // refuse.
    const auto d = carpaint::testing::directionsOf(15, 45);
    const vk::measurement::BidirectionalImageGeometry unowned({2, 2}, Eigen::Vector2d(1, 1), d.light, d.view,
                                                              L"r15as45", {});
    try {
        sharedImageGeometry(unowned);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "trying to cast non-shared geometry r15as45");
    }
    EXPECT_FALSE(asImageReflectanceSample(namedSpot(15, 45, {1, 1, 1})).second) << "a spot is no flake image";
}

} // namespace
} // namespace KELMIRO::fitting::carpaint::v2
