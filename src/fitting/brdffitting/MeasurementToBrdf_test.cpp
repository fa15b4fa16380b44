/*
 * Tests the choice of fit in fitMeasurementToBrdf and the results of the fits behind it. Most
 * tests evaluate a BRDF model with known parameters to make samples, run the fit on them and
 * compare the recovered maps with the known values. Others feed hand-made readings through the
 * sphere, single-angle and gloss paths, or check refusals by return value, log text or exception
 * message. The imaging tests do the same for small pictures and look at single pixels of the
 * fitted maps.
 */
#include "fitting/brdffitting/MeasurementToBrdf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "brdf/Svbrdf.h"
#include "brdf/testing/LibraryLogCapture.h"
#include "fitting/brdffitting/DV6xMeasurementFit.h"
#include "fitting/brdffitting/MultiAngleFits.h"
#include "fitting/testing/FittingTesting.h"
#include "fitting/testing/ImagingMeasurement.h"
#include "fitting/testing/MeasurementTesting.h"
#include "utils/Progress.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/measurement/DV6xDeviceDescription.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/resource/Resource.h"

#include <numbers>

namespace KELMIRO::fitting::brdffitting {
namespace {

using testing::direction;
using testing::measurementOf;
using testing::sampleOf;
using testing::spotSample;
using Geometries = std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>>;
using SamplePtr = std::shared_ptr<const vk::measurement::Sample>;
using vk::measurement::SphereDeviceDescription;

// (view, light) pairs like a multi-angle instrument's: lights at 15, 45 and
// 65 degrees, views in the plane and out of it.
// Views all around a light at 45 degrees, and more around one at 15.
Geometries hemisphereViews(std::size_t count)
{
    // Two lights, five view angles and five azimuths give 50 pairs, with all 25 of the 45 degree
    // light first. A count of 22 or 23 therefore sees that one light only: four full rings of
    // views plus two or three views at 70 degrees.
    Geometries all;
    for (float lightTheta : {45.0f, 15.0f})
        for (float viewTheta : {10.0f, 25.0f, 40.0f, 55.0f, 70.0f})
            for (float phi : {0.0f, 40.0f, 90.0f, 180.0f, 270.0f})
                all.emplace_back(direction(viewTheta, phi), direction(lightTheta, 180.0f));
    // The min keeps resize from growing the list, which would append pairs of zero directions.
    all.resize(std::min(count, all.size()));
    return all;
}

Geometries multiAngleGeometries(std::size_t count)
{
    // Three lights times eleven views in the plane, plus three views out of it, make 36 pairs, so
    // asking for 100 returns them all. A count of 20 leaves the eleven pairs at 45 degrees and
    // nine at 15.
    Geometries all;
    for (float lightTheta : {45.0f, 15.0f, 65.0f})
        for (float viewTheta : {-60.0f, -30.0f, -15.0f, 0.0f, 10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f, 70.0f})
            all.emplace_back(direction(std::abs(viewTheta), viewTheta < 0 ? 180.0f : 0.0f),
                             direction(lightTheta, 180.0f));
    for (float phi : {60.0f, 120.0f, 240.0f})
        all.emplace_back(direction(40.0f, phi), direction(45.0f, 180.0f));
    all.resize(std::min(count, all.size()));
    return all;
}

// The true parameters behind the synthetic samples. An empty fresnel stands for a model that takes
// none; modelValue then passes a null pointer.
struct Known
{
    int modelId;
    std::vector<float> lobe, fresnel, diffuse, specular;
};

// Evaluates the model for one light and view over a surface facing +z. The diffuse colour is an
// argument of its own, so that a test can vary it from pixel to pixel while lobe, fresnel and
// specular stay those of k; its length also sets the number of channels.
std::vector<float> modelValue(const brdf::LambertBasedBrdfModel<float>& model, const Known& k,
                              const std::array<float, 3>& light, const std::array<float, 3>& view,
                              const std::vector<float>& diffuse)
{
    const float normal[3] = {0, 0, 1};
    std::vector<float> channels(diffuse.size());
    model.evaluateSampleBatch(channels.data(), channels.size(), normal, 0.0f, diffuse.data(), k.specular.data(),
                              k.lobe.data(), k.fresnel.empty() ? nullptr : k.fresnel.data(), light.data(), view.data(),
                              1.0f, nullptr, nullptr);
    return channels;
}

std::vector<SamplePtr> syntheticSamples(const Known& k, const Geometries& geometries)
{
    // The holder is needed only for its model object. Using the library's own model means that an
    // exact solution exists for a fit of the same model.
    brdf::svbrdf holder;
    holder.createBrdfModel(brdf::BrdfModelInfo::fromModelId(k.modelId), 0);
    std::vector<SamplePtr> samples;
    for (const auto& [view, light] : geometries)
        samples.push_back(spotSample(light, view, modelValue(*holder.brdfModel, k, light, view, k.diffuse)));
    return samples;
}

void expectWithin(const std::vector<float>& actual, const std::vector<float>& expected, float relative,
                  const char* what)
{
    // Stops this helper before the loop could read past the shorter vector. The calling test
    // carries on.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    // The tolerance scales with the expected value, so an expected 0 allows no deviation at all.
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], relative * std::abs(expected[i])) << what << " " << i;
}

std::shared_ptr<const vk::measurement::DeviceDescription> dv6x()
{
    return std::make_shared<vk::measurement::DV6xDeviceDescription>(L"DV61");
}

DizaravFitSettings cxfSettings()
{
    // The spatialFitter of 2 has no effect until a test also sets spatialFit, because the dispatch
    // asks for both.
    DizaravFitSettings s;
    s.f0 = -1.0f;
    s.useDV6xFit = true;
    s.spatialFitter = 2;
    return s;
}

TEST(MeasurementToBrdf, MultiAngleGgxIsRecovered)
{
    const Known known{45, {0.2f}, {0.04f}, {0.3f, 0.4f, 0.5f}, {1.0f, 0.9f, 0.8f}};
    const auto m = measurementOf(testing::multiAngleInstrument(), syntheticSamples(known, multiAngleGeometries(100)));
    DizaravFitSettings settings;
    // A positive F0 is taken as given, so the fit has only lobe, diffuse and specular to recover.
    settings.f0 = 0.04f;
    brdf::svbrdf s;
    KELMIRO::utils::testing::BasicRecordingListener<KELMIRO::utils::ProgressListener> listener;
    ASSERT_TRUE(fitMeasurementToBrdf(m, nullptr, s, ymf::resource::colorSpecXYZ_E(), settings,
                                     KELMIRO::utils::Progress(&listener)));
    expectWithin(testing::mapValues(s, "lobe"), known.lobe, 0.03f, "roughness");
    expectWithin(testing::mapValues(s, "diffuse"), known.diffuse, 0.02f, "diffuse");
    expectWithin(testing::mapValues(s, "specular"), known.specular, 0.02f, "specular");
    EXPECT_EQ(testing::mapValues(s, "fresnel"), std::vector<float>{0.04f}) << "a given F0 is kept";
    // Compared exactly: the single fit reports these three steps and nothing in between.
    EXPECT_EQ(listener.progress, (std::vector<double>{0.2, 0.8, 1.0}));
}

TEST(MeasurementToBrdf, MultiAngleViewOnTheHorizonCarriesNoReflectance)
{
    // An r75as-15 view lies exactly along the surface; whatever the
    // instrument read there, the fit recovers the paint the other
    // geometries show, with a coat and without.
    const Known known{45, {0.2f}, {0.04f}, {0.3f, 0.4f, 0.5f}, {1.0f, 0.9f, 0.8f}};
    auto samples = syntheticSamples(known, multiAngleGeometries(100));
    // The view (1, 0, 0) has no component along the normal. The grey 0.3 read there does not
    // follow from the known paint, so it would pull the fit away if it were used.
    samples.push_back(spotSample(direction(75.0f, 180.0f), {1.0f, 0.0f, 0.0f}, {0.3f, 0.3f, 0.3f}, L"r75as-15"));
    const auto m = measurementOf(testing::multiAngleInstrument(), samples);
    // An index of 1 means no coat and 1.5 adds one, so both ways through the fit meet the horizon
    // view.
    for (const float ior : {1.0f, 1.5f}) {
        SCOPED_TRACE(ior);
        DizaravFitSettings settings;
        settings.f0 = 0.04f;
        settings.ior = ior;
        // The reference is the same fit without the horizon sample. Agreement within 1e-4 shows
        // that the extra sample carried no weight.
        brdf::svbrdf plain;
        ASSERT_TRUE(fitMeasurementToBrdf(
            measurementOf(testing::multiAngleInstrument(), syntheticSamples(known, multiAngleGeometries(100))), nullptr,
            plain, ymf::resource::colorSpecXYZ_E(), settings, KELMIRO::utils::Progress()));
        brdf::svbrdf s;
        ASSERT_TRUE(
            fitMeasurementToBrdf(m, nullptr, s, ymf::resource::colorSpecXYZ_E(), settings, KELMIRO::utils::Progress()));
        for (const char* map : {"lobe", "diffuse", "specular"})
            expectWithin(testing::mapValues(s, map), testing::mapValues(plain, map), 1e-4f, map);
        // The samples were computed without a coat, so the known parameters are the right answer
        // only for an index of 1. With a coat the reference fit is the only yardstick.
        if (ior == 1.0f) {
            expectWithin(testing::mapValues(s, "lobe"), known.lobe, 0.03f, "roughness");
            expectWithin(testing::mapValues(s, "diffuse"), known.diffuse, 0.02f, "diffuse");
            expectWithin(testing::mapValues(s, "specular"), known.specular, 0.02f, "specular");
        }
    }
}

TEST(MeasurementToBrdf, MultiAngleFitsF0WhenNoneIsGiven)
{
    const Known known{45, {0.2f}, {0.04f}, {0.3f, 0.4f, 0.5f}, {1.0f, 0.9f, 0.8f}};
    const auto m = measurementOf(testing::multiAngleInstrument(),
                                 syntheticSamples(known, multiAngleGeometries(100)));
    DizaravFitSettings settings;
    settings.f0 = -1.0f;
    brdf::svbrdf s;
    brdf::testing::LibraryLogCapture log;
    ASSERT_TRUE(fitMeasurementToBrdf(m, nullptr, s, ymf::resource::colorSpecXYZ_E(), settings,
                                     KELMIRO::utils::Progress()));
    // The log shows the starting value, which the inequality below needs: an F0 still at exactly
    // 0.1 would mean that it was never fitted.
    EXPECT_NE(log.text().find("; specular init=[0.1 0.1 0.1]"), std::string::npos) << log.text();
    const auto f0 = testing::mapValues(s, "fresnel");
    ASSERT_EQ(f0.size(), 1u);
    EXPECT_NE(f0[0], 0.1f) << "F0 starts at 0.1 and is fitted";
    // An absolute tolerance, so anything from 0.02 to 0.06 passes. F0 is held less tightly here
    // than the colours are in the tests above.
    EXPECT_NEAR(f0[0], 0.04f, 0.02f);
}

TEST(MeasurementToBrdf, DV6xWardLobeIsRecovered)
{
    // The two counts sit on either side of the switch between models. Up to 22 tuples the DV6x fit
    // is expected to use model 8 with one lobe value, and from 23 on model 12 with two.
    for (std::size_t count : {22u, 23u}) {
        const int modelId = count > 22 ? 12 : 8;
        Known known{modelId, {}, {}, {0.2f, 0.25f, 0.3f}, {0.5f, 0.5f, 0.5f}};
        // Both lobe values are equal, so the two models describe the same isotropic surface and
        // differ only in how many numbers they store.
        known.lobe = modelId == 8 ? std::vector<float>{0.15f} : std::vector<float>{0.15f, 0.15f};
        const auto m = measurementOf(dv6x(), syntheticSamples(known, hemisphereViews(count)));
        brdf::svbrdf s;
        brdf::testing::LibraryLogCapture log;
        ASSERT_TRUE(fitMeasurementToBrdf(m, nullptr, s, ymf::resource::colorSpecXYZ_E(), cxfSettings(),
                                         KELMIRO::utils::Progress()));
        EXPECT_EQ(s.modelInfo, brdf::BrdfModelInfo::fromModelId(modelId)) << count << " tuples";
        expectWithin(testing::mapValues(s, "lobe"), known.lobe, 0.03f, "Ward lobe");
        expectWithin(testing::mapValues(s, "diffuse"), known.diffuse, 0.03f, "diffuse");
        EXPECT_NE(log.text().find(" ;specular init=["), std::string::npos);
        EXPECT_NE(log.text().find("Finished fitting: diffuse=["), std::string::npos);
    }
}

TEST(MeasurementToBrdf, DV6xGlossPeakBecomesANonRefractiveCoat)
{
    std::vector<SamplePtr> samples;
    const auto light = direction(45.0f, 180.0f);
    // Light and view lie 45 degrees to either side of the normal, so this is the mirror direction.
    // Its 0.3 is thirty times the 0.01 of the other views, a peak that the fit answers with a
    // coat.
    samples.push_back(spotSample(light, direction(45.0f, 0.0f), {0.3f, 0.3f, 0.3f}));
    for (float theta : {-30.0f, 0.0f, 20.0f, 70.0f, 75.0f})
        samples.push_back(
            spotSample(light, direction(std::abs(theta), theta < 0 ? 180.0f : 0.0f), {0.01f, 0.01f, 0.01f}));
    // With dropSpecularSamples the mirror reading is left out and only the flat 0.01 readings
    // remain, so no coat may appear.
    for (bool drop : {false, true}) {
        auto settings = cxfSettings();
        settings.dropSpecularSamples = drop;
        brdf::svbrdf s;
        brdf::testing::LibraryLogCapture log;
        ASSERT_TRUE(fitMeasurementToBrdf(measurementOf(dv6x(), samples), nullptr, s, ymf::resource::colorSpecXYZ_E(),
                                         settings, KELMIRO::utils::Progress()));
        EXPECT_EQ(s.hasClearCoat, !drop) << log.text();
        if (!drop) {
            EXPECT_EQ(testing::mapValues(s, "clearcoat_ior"), std::vector<float>{1.5f});
            EXPECT_EQ(s.clearCoatSpec.transmissionModel, ymf::TransmissionModel::NonRefractiveDirac);
        }
    }
}

TEST(MeasurementToBrdf, PerPixelColoursLandInTheirPixels)
{
    const Known known{45, {0.2f}, {0.04f}, {0.3f, 0.3f, 0.3f}, {1.0f, 1.0f, 1.0f}};
    const auto geometries = multiAngleGeometries(100);
    auto samples = syntheticSamples(known, geometries);
    brdf::svbrdf holder;
    holder.createBrdfModel(brdf::BrdfModelInfo::fromModelId(45), 0);
    const auto pixelDiffuse = [](std::size_t x, std::size_t y) {
        // Red rises with x (0.1, 0.3, 0.5) and green with y (0.2, 0.3), so no two pixels share a
        // colour and swapped or flipped axes would show up below.
        return std::vector<float>{0.1f + 0.2f * x, 0.2f + 0.1f * y, 0.3f};
    };
    // Every fourth of the 36 geometries also gets a 3 by 2 image, nine images in all. The spot
    // samples before them cover all the geometries and carry the uniform colour of known.
    for (std::size_t g = 0; g < geometries.size(); g += 4) {
        const auto& [view, light] = geometries[g];
        samples.push_back(testing::imageSample(light, view, 3, 2, [&, view = view, light = light](auto x, auto y) {
            return modelValue(*holder.brdfModel, known, light, view, pixelDiffuse(x, y));
        }));
    }
    DizaravFitSettings settings;
    settings.f0 = 0.04f;
    settings.spatialFit = true; // with spatialFitter 0: the single fit, then per pixel
    brdf::svbrdf s;
    KELMIRO::utils::testing::BasicRecordingListener<KELMIRO::utils::ProgressListener> listener;
    ASSERT_TRUE(fitMeasurementToBrdf(measurementOf(testing::multiAngleInstrument(), samples), nullptr, s,
                                     ymf::resource::colorSpecXYZ_E(), settings, KELMIRO::utils::Progress(&listener)));
    const auto& diffuse = s.textures.at("diffuse")->front();
    ASSERT_EQ(diffuse.width(), 3u);
    ASSERT_EQ(diffuse.height(), 2u);
    for (std::size_t y = 0; y < 2; ++y)
        for (std::size_t x = 0; x < 3; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(diffuse(x, y, 0, c), pixelDiffuse(x, y)[c], 0.02f * pixelDiffuse(x, y)[c])
                    << "pixel " << x << ", " << y << " channel " << c;
    // The fourth entry comes to 0.7, halfway through the stretch from 0.4 to 1. The steps are
    // scaled from partial ranges, hence the comparison within 1e-12 rather than an exact one.
    const std::vector<double> expected{0.2, 0.3, 0.4, 0.4 + 0.6 * 0.5, 1.0};
    ASSERT_EQ(listener.progress.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(listener.progress[i], expected[i], 1e-12);
    const auto& resource = s.parameterResource(ymf::semanticIndex(ymf::ResourceSemantic::DiffuseColor));
    // The test images count 2 mm per pixel, so 3 by 2 pixels make 6 by 4 mm.
    EXPECT_DOUBLE_EQ(resource->getPhysicalWidth(), 6.0);
    EXPECT_DOUBLE_EQ(resource->getPhysicalHeight(), 4.0);
}

TEST(MeasurementToBrdf, SpherePairAndSingleAngleReadings)
{
    const std::vector<float> albedo{0.3f, 0.4f, 0.5f};
    const auto spex = sampleOf(SphereDeviceDescription::createD8Spex(nullptr), albedo);
    // The specular-included reading lies 0.05 above the excluded one in every channel. That
    // surplus has to end up in the specular map, while the excluded reading becomes the diffuse
    // colour.
    const auto spin = sampleOf(SphereDeviceDescription::createD8Spin(nullptr), {0.35f, 0.45f, 0.55f});
    const auto sphere = std::make_shared<SphereDeviceDescription>();
    brdf::svbrdf pair;
    ASSERT_TRUE(fitMeasurementToBrdf(measurementOf(sphere, {spin, spex}), nullptr, pair,
                                     ymf::resource::colorSpecXYZ_E(), DizaravFitSettings(),
                                     KELMIRO::utils::Progress()));
    expectWithin(testing::mapValues(pair, "diffuse"), albedo, 1e-4f, "sphere pair diffuse");
    EXPECT_GT(testing::mapValues(pair, "specular")[0], 0.0f);
    // Two included readings make only half a pair, so even the one that was found is not returned.
    EXPECT_EQ(findSpherePair(measurementOf(sphere, {spin, spin})).specularIncluded, nullptr);

    // Only specular-included readings: fitted as the last reflectance sample.
    brdf::svbrdf single;
    // The 0.9 reading comes first as a decoy: if the first sample counted instead of the last, the
    // diffuse check would fail.
    ASSERT_TRUE(fitMeasurementToBrdf(
        measurementOf(sphere, {sampleOf(SphereDeviceDescription::createD8Spin(nullptr), {0.9f, 0.9f, 0.9f}), spin}),
        nullptr, single, ymf::resource::colorSpecXYZ_E(), DizaravFitSettings(), KELMIRO::utils::Progress()));
    expectWithin(testing::mapValues(single, "diffuse"), {0.35f, 0.45f, 0.55f}, 1e-6f, "the last reading");
    // No gloss sample is present, so the specular coefficient is the default 0 of the settings.
    EXPECT_EQ(testing::mapValues(single, "specular"), std::vector<float>(3, 0.0f));

    // A single-angle instrument never pairs; its last reading counts.
    const auto singleAngle = std::make_shared<vk::measurement::SingleAngleDeviceDescription>();
    const auto light = direction(45.0f, 180.0f), view = direction(0.0f, 0.0f);
    brdf::svbrdf last;
    // The sphere reading and the 0.9 spot reading come before the one that counts. Although spex
    // has a sphere geometry, the instrument decides, so no pair is looked for.
    ASSERT_TRUE(fitMeasurementToBrdf(
        measurementOf(singleAngle,
                      {spex, spotSample(light, view, {0.9f, 0.9f, 0.9f}), spotSample(light, view, albedo)}),
        nullptr, last, ymf::resource::colorSpecXYZ_E(), DizaravFitSettings(), KELMIRO::utils::Progress()));
    // A Lambertian surface lit at 45 degrees reads albedo times cos 45 / pi, here about 0.225.
    // Dividing the reading by that factor gives the fitted diffuse value, so 0.3 becomes about
    // 1.33.
    const float d0 = std::sqrt(0.5f) / std::numbers::pi_v<float>;
    expectWithin(testing::mapValues(last, "diffuse"), {0.3f / d0, 0.4f / d0, 0.5f / d0}, 1e-5f, "the last of several");
}

TEST(MeasurementToBrdf, GlossReadingGivesTheLobe)
{
    struct Case
    {
        float gloss;
        std::optional<float> roughness, coefficient;
    };
    // The rows cover an ordinary high gloss, a gloss of 1 (0.4 - 0.03 = 0.37), a low one held at
    // roughness 1, and the two inputs that give no lobe. For those the expected values are empty
    // as well.
    const Case cases[] = {
        {100.0f, 0.01f, 1.0f / 60.0f},
        {1.0f, 0.37f, 0.05f - 1.0f / 300.0f},
        {0.01f, 1.0f, 0.05f - 0.1f / 300.0f},
        {0.0f, std::nullopt, std::nullopt},
        {std::numeric_limits<float>::quiet_NaN(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto lobe = ggxLobeFromGloss(c.gloss);
        // Both sides must agree on whether there is a lobe at all; only then may the optionals be
        // dereferenced below.
        ASSERT_EQ(lobe.has_value(), c.roughness.has_value()) << c.gloss;
        if (lobe) {
            EXPECT_NEAR(lobe->roughness, *c.roughness, 1e-6f) << c.gloss;
            EXPECT_NEAR(lobe->specularCoefficient, *c.coefficient, 1e-6f) << c.gloss;
        }
    }
    // A 20° gloss reading warns and converts all the same.
    const auto gloss20 = vk::measurement::GlossSample::fromGlossValue(
        100.0f, vk::measurement::GlossGeometry::fromGlossAngle(20.0, nullptr),
        vk::measurement::getASTM_D523SystemResponse());
    brdf::testing::LibraryLogCapture log;
    const auto lobe = ggxLobeFromGlossSample(*gloss20);
    ASSERT_TRUE(lobe);
    EXPECT_NEAR(lobe->roughness, 0.01f, 1e-6f);
    // The two escaped bytes are the UTF-8 form of the degree sign. A hex escape runs on as long as
    // hex digits follow, and the full stop after it ends it here.
    EXPECT_NE(log.text().find("Gloss sample geometry is 20\xc2\xb0. Gloss to GGX lobe conversion assumes"),
              std::string::npos)
        << log.text();
}

TEST(MeasurementToBrdf, DispatchRefusals)
{
    brdf::svbrdf s;
    {
        // The block limits this log capture to the first case; the last case below opens its own.
        brdf::testing::LibraryLogCapture log;
        EXPECT_FALSE(fitMeasurementToBrdf(measurementOf(testing::multiAngleInstrument(), {}), nullptr, s,
                                          ymf::resource::colorSpecXYZ_E(), DizaravFitSettings(),
                                          KELMIRO::utils::Progress()));
        EXPECT_NE(log.text().find("No measurement samples found for Svbrdf fitting!"), std::string::npos);
    }
    const auto light = direction(45.0f, 180.0f), view = direction(0.0f, 0.0f);
    const auto reading = spotSample(light, view, {0.1f, 0.1f, 0.1f});
    // The plain base class matches none of the instrument checks, so the dispatch falls through to
    // its final false.
    EXPECT_FALSE(fitMeasurementToBrdf(measurementOf(std::make_shared<vk::measurement::DeviceDescription>(), {reading}),
                                      nullptr, s, ymf::resource::colorSpecXYZ_E(), DizaravFitSettings(),
                                      KELMIRO::utils::Progress()))
        << "an instrument of another kind";

    const auto gloss = vk::measurement::GlossSample::fromGlossValue(
        90.0f, vk::measurement::GlossGeometry::fromGlossAngle(60.0, nullptr),
        vk::measurement::getASTM_D523SystemResponse());
    // Caught by hand rather than with EXPECT_THROW so that the message can be compared too.
    // ADD_FAILURE is reached only when nothing was thrown.
    try {
        fitMeasurementToBrdf(measurementOf(std::make_shared<vk::measurement::SingleAngleDeviceDescription>(), {gloss}),
                             nullptr, s, ymf::resource::colorSpecXYZ_E(), DizaravFitSettings(),
                             KELMIRO::utils::Progress());
        ADD_FAILURE() << "no error without a reflectance sample";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BRDF to measurement fitting expected a reflectance sample");
    }

    // A DV6x instrument without useDV6xFit takes the multi-angle fit (GGX).
    const Known known{45, {0.2f}, {0.04f}, {0.3f, 0.4f, 0.5f}, {1.0f, 0.9f, 0.8f}};
    // The first 20 geometries span two light angles, 45 and 15 degrees, which is enough here for
    // the multi-angle fit to succeed.
    const auto dvMeasurement = measurementOf(dv6x(), syntheticSamples(known, multiAngleGeometries(20)));
    brdf::svbrdf multi;
    DizaravFitSettings importer;
    importer.f0 = 0.04f;
    ASSERT_TRUE(fitMeasurementToBrdf(dvMeasurement, nullptr, multi, ymf::resource::colorSpecXYZ_E(), importer,
                                     KELMIRO::utils::Progress()));
    EXPECT_EQ(multi.modelInfo, brdf::BrdfModelInfo::fromModelId(45));

    // A spatial fit needs images: a clear error without them.
    auto spatial = cxfSettings();
    // Has to be switched off, or the DV6x branch would take the measurement before the spatial
    // settings are looked at.
    spatial.useDV6xFit = false;
    spatial.spatialFit = true;
    EXPECT_THROW(fitMeasurementToBrdf(dvMeasurement, nullptr, multi, ymf::resource::colorSpecXYZ_E(), spatial,
                                      KELMIRO::utils::Progress()),
                 std::runtime_error);

    // Only image samples: no usable tuple, false with an error log.
    const auto image = testing::imageSample(light, view, 2, 2, [](auto, auto) { return std::vector<float>(3, 0.1f); });
    // The default settings ask for no spatial fit, so the images cannot stand in for the spot
    // readings that the single fit needs.
    brdf::testing::LibraryLogCapture log;
    EXPECT_FALSE(fitMeasurementToBrdf(measurementOf(testing::multiAngleInstrument(), {image}), nullptr, multi,
                                      ymf::resource::colorSpecXYZ_E(), DizaravFitSettings(),
                                      KELMIRO::utils::Progress()));
    EXPECT_NE(log.text().find("No usable measurement samples"), std::string::npos);
}

TEST(MeasurementToBrdf, ImagingMeasurementOfTwoMaterialsFitsSpatially)
{
    // The image geometries of the DVT44: lights at 15, 45 and 75 degrees.
    // Lit from one angle only, a Lambertian pixel measures just albedo ·
    // (normal · light), and each pipeline's normal initialisation would pick
    // its own normal, hence its own albedo, from that family.
    testing::TwoMaterialImaging setup;
    setup.geometryNames = {L"15as-15", L"15as15", L"15as45", L"45as-15", L"45as15", L"75as-15"};
    setup.spotReflectance.reset();
    const vk::measurement::Measurement m = testing::twoMaterialMeasurement(setup);
    // Fitter 1 is the per-pixel pipeline and 2 the clustered one. Both must recover the same two
    // albedos within 2 percent.
    for (const int fitter : {1, 2}) {
        SCOPED_TRACE(fitter == 1 ? "per pixel" : "clustered");
        DizaravFitSettings settings;
        settings.spatialFit = true;
        settings.spatialFitter = fitter;
        brdf::svbrdf s;
        ::testing::internal::CaptureStdout();
        // The result is held until stdout has been released again; asserting inside the capture
        // could leave the test with the capture still running.
        const bool fitted
            = fitMeasurementToBrdf(m, nullptr, s, ymf::resource::colorSpecXYZ_E(), settings, KELMIRO::utils::Progress());
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(fitted);
        EXPECT_EQ(s.modelInfo, brdf::BrdfModelInfo::fromModelId(45));
        EXPECT_EQ(s.physicalSize.first, 32.0);
        const auto& resource = s.parameterResource(ymf::semanticIndex(ymf::ResourceSemantic::DiffuseColor));
        // Stops the test before the layers are reached through a null pointer.
        ASSERT_TRUE(resource);
        const KELMIRO::utils::Texture<float>& diffuse = resource->getLayers().at(0)->at(0);
        ASSERT_EQ(diffuse.width(), setup.size);
        ASSERT_EQ(diffuse.height(), setup.size);
        // The maps start at the bottom image row.
        for (const std::size_t row : {std::size_t(1), setup.size / 2 - 2, setup.size / 2 + 1, setup.size - 2}) {
            // Map row r shows image row size - 1 - r. With a size of 16, for example, row 1 is
            // image row 14 and belongs to the lower material, while row 14 is image row 1 and
            // belongs to the upper. The two rows at the border between the materials are not
            // sampled.
            const std::array<float, 3>& albedo = setup.size - 1 - row < setup.size / 2 ? setup.upper : setup.lower;
            for (const std::size_t x : {std::size_t(0), setup.size / 2, setup.size - 1})
                for (std::size_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(diffuse(x, row, 0, c), albedo[c], 0.02f * albedo[c])
                        << "x " << x << " row " << row << " channel " << c;
        }
    }
    // Spectral clustering is refused before any work.
    DizaravFitSettings clustered;
    clustered.spatialFit = true;
    clustered.spatialFitter = 2;
    brdf::svbrdf s;
    try {
        // The same settings that just worked with an XYZ target must fail with a spectral one, so
        // the target alone causes the refusal.
        fitMeasurementToBrdf(m, nullptr, s, ymf::resource::makeSpectralColorSpec(testing::spotWavelengths(), "spectral"), clustered,
                             KELMIRO::utils::Progress());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Spectral clustering is not supported");
    }
}

TEST(MeasurementToBrdf, ImagingViewOnTheHorizonCarriesNoReflectance)
{
    // Beside images lit from 15, 45 and 75 degrees, one viewed exactly along
    // the surface (r75as-15) that shows another material altogether: what
    // an image reads there is no reflectance of the surface.
    testing::TwoMaterialImaging setup;
    setup.geometryNames = {L"15as-15", L"15as15", L"15as45", L"45as-15", L"45as15", L"75as15"};
    setup.spotReflectance.reset();
    testing::TwoMaterialImaging other = setup;
    // Both halves get the same strong magenta, far from a plausible reading of the real surface,
    // so any weight given to this image would shift the fitted colours.
    other.upper = other.lower = {0.9f, 0.05f, 0.9f};
    auto samples = testing::twoMaterialSamples(setup);
    samples.push_back(testing::namedImageSample(L"75as-15", other));
    // Guards the premise of the test: if the view were even slightly above the surface, the image
    // would be a legitimate reading and the checks below would prove nothing.
    ASSERT_EQ(testing::directionsOf(L"75as-15").view.z(), 0.0);
    const vk::measurement::Measurement m = measurementOf(testing::imagingInstrument(), samples);
    for (const int fitter : {1, 2}) {
        SCOPED_TRACE(fitter == 1 ? "per pixel" : "clustered");
        DizaravFitSettings settings;
        settings.spatialFit = true;
        settings.spatialFitter = fitter;
        brdf::svbrdf s;
        ::testing::internal::CaptureStdout();
        const bool fitted = fitMeasurementToBrdf(m, nullptr, s, ymf::resource::colorSpecXYZ_E(), settings,
                                                 KELMIRO::utils::Progress());
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(fitted);
        const auto& resource = s.parameterResource(ymf::semanticIndex(ymf::ResourceSemantic::DiffuseColor));
        ASSERT_TRUE(resource);
        const KELMIRO::utils::Texture<float>& diffuse = resource->getLayers().at(0)->at(0);
        ASSERT_EQ(diffuse.height(), setup.size);
        // One row near each end of the map in the middle column is enough, as each lies well
        // inside one of the two materials.
        for (const std::size_t row : {std::size_t(1), setup.size - 2}) {
            const std::array<float, 3>& albedo = setup.size - 1 - row < setup.size / 2 ? setup.upper : setup.lower;
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(diffuse(setup.size / 2, row, 0, c), albedo[c], 0.02f * albedo[c])
                    << "row " << row << " channel " << c;
        }
    }
}

TEST(MeasurementToBrdf, ImageSamplesOfDifferentSizesAreRefused)
{
    const auto light = direction(45.0f, 180.0f), view = direction(0.0f, 0.0f);
    const auto pixels = [](auto, auto) { return std::vector<float>(3, 0.1f); };
    const auto m = measurementOf(
        testing::multiAngleInstrument(),
        {testing::imageSample(light, view, 2, 2, pixels), testing::imageSample(light, view, 3, 2, pixels)});
    // The heights agree and only the widths differ, 2 against 3, so a mismatch in one dimension
    // already has to be refused.
    EXPECT_THROW(collectImageSamples(m), std::runtime_error);
    // Two wide and three high, so that exchanged width and height could not pass. The width in
    // millimetres again follows from 2 mm per pixel.
    const auto one = collectImageSamples(
        measurementOf(testing::multiAngleInstrument(), {testing::imageSample(light, view, 2, 3, pixels)}));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->widthPixel, 2u);
    EXPECT_EQ(one->heightPixel, 3u);
    EXPECT_DOUBLE_EQ(one->widthMM, 4.0);
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
