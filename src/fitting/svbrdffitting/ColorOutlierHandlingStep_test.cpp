/*
 * Checks the colour outlier rules on maps of a few pixels whose results can be worked out by hand,
 * and compares thread counts on a larger filled map. Small helpers build constant maps, overwrite
 * single pixels and assemble a step with a plain converter; a test then switches on its rules,
 * runs exec and reads back the maps, which the step changes in place. References are passed as
 * shared pointers, so a test can alter one between two runs of the same step. Refused input shows
 * up as the text of the thrown error.
 */
#include "fitting/svbrdffitting/ColorOutlierHandlingStep.h"

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <omp.h>

#include "fitting/testing/InMemoryInputData.h"

namespace color_outlier_handling_step_test {

using namespace KELMIRO::fitting::svbrdffitting;
using KELMIRO::fitting::testing::InMemoryInputData;
using Data = FittingStep<float>::FittingData;
using Texture = KELMIRO::utils::Texture<float>;
using Step = ColorOutlierHandlingStep<float>;
using Triple = std::array<float, 3>;

// The length of the texel sets the channel count: {0.9f} gives a one-channel map, {1, 1, 1} a
// trichromatic one.
boost::shared_ptr<Texture> map(std::uint64_t w, std::uint64_t h, std::vector<float> texel)
{
    auto t = boost::make_shared<Texture>(w, h, 1, texel.size());
    KELMIRO::utils::fillTexels(*t, texel);
    return t;
}

// Needs a map with at least three channels; further channels and all other pixels keep their
// values.
void setPixel(Texture& t, std::uint64_t x, std::uint64_t y, Triple v)
{
    for (std::uint64_t c = 0; c < 3; ++c)
        t(x, y, 0, c) = v[c];
}

// The tolerance is absolute: wide enough for float rounding near 1, yet far below the dark test
// values around 0.0005, so a wrongly changed dark colour still fails.
void expectPixel(const Texture& t, std::uint64_t x, std::uint64_t y, Triple expected, const std::string& why)
{
    for (std::uint64_t c = 0; c < 3; ++c)
        EXPECT_NEAR(t(x, y, 0, c), expected[c], 2e-6f) << why << ", channel " << c;
}

// Diffuse and specular maps of w × h grey texels.
Data colours(std::uint64_t w, std::uint64_t h, float diffuse, float specular)
{
    // Sheen, Fresnel and alpha stay unset, which the step accepts; a test that needs one of them
    // adds it afterwards.
    Data data;
    data.diffuse = map(w, h, {diffuse, diffuse, diffuse});
    data.specular = map(w, h, {specular, specular, specular});
    return data;
}

// Luminance is the channel mean; colours stay as they are in the working space.
boost::shared_ptr<Step> makeStep(Step::Config config, boost::shared_ptr<Data> integral = {},
                                 boost::shared_ptr<Data> cluster = {}, int threads = 1, bool fresnelLimits = false)
{
    auto step = boost::make_shared<Step>(std::move(integral), std::move(cluster), threads, fresnelLimits, config);
    // The constructor takes no converter, and exec refuses to run until this member is set.
    step->colorConverter = boost::make_shared<ColorConverter<float>>();
    return step;
}

Step::Config allRules()
{
    Step::Config c;
    c.desaturateDarkSpecular = c.desaturateDarkDiffuse = c.neutralizeOpposingSpecularHue = true;
    c.conserveEnergy = c.conserveEnergyCapSpecular = c.limitToIntegralResult = c.matchClusterColors = true;
    // With thresholds left at 0 the cluster match would stay off in spite of its flag.
    c.diffuseColorThreshold = c.specularColorThreshold = 1.0f;
    return c;
}

// Only std::runtime_error is turned into text; another exception type passes through and fails the
// calling test.
std::string errorText(Step& step, InMemoryInputData& input, Data& data)
{
    try {
        step.exec(input, data, nullptr);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(ColorOutlierHandlingStep, RefusesMissingConverterAndNonTrichromaticMaps)
{
    InMemoryInputData input(2, 1, 0, 0);
    Data data = colours(2, 1, 0.9f, 0.9f);
    // Built directly, because makeStep would install a converter and hide the first error.
    Step bare(nullptr, nullptr, 1, false, allRules());
    EXPECT_EQ(errorText(bare, input, data), "Color converter not set!");

    auto step = makeStep(allRules());
    data.specular = map(2, 1, {0.9f});
    EXPECT_EQ(errorText(*step, input, data), "Fitting step requires trichromatic data!");
    // The specular map gets its three channels back, so the one-channel sheen is the sole cause of
    // the next refusal.
    data.specular = map(2, 1, {0.9f, 0.9f, 0.9f});
    data.sheen = map(2, 1, {0.9f});
    EXPECT_EQ(errorText(*step, input, data), "Fitting step requires trichromatic data!");
    // After three refused runs the diffuse map still holds its fill value.
    EXPECT_FLOAT_EQ((*data.diffuse)(0, 0, 0, 0), 0.9f);
}

TEST(ColorOutlierHandlingStep, RefusesMapsAndReferencesSmallerThanTheDiffuseMap)
{
    InMemoryInputData input(3, 2, 0, 0);
    // Builds fresh maps per call, so one defect cannot leak into the next check. The reference
    // pointer is passed by reference and handed to the step only after spoil has run, and it
    // serves as both integral and cluster reference. The input is captured by reference, so a mask
    // set later affects later calls.
    const auto run = [&](const std::function<void(Data&, boost::shared_ptr<Data>&)>& spoil) {
        Data data = colours(3, 2, 0.5f, 0.5f);
        auto reference = boost::make_shared<Data>(colours(3, 2, 0.5f, 0.5f));
        spoil(data, reference);
        auto step = makeStep(allRules(), reference, reference);
        return errorText(*step, input, data);
    };
    // The unspoiled maps must pass; otherwise the messages below would not prove that the single
    // defect caused them.
    EXPECT_EQ(run([](Data&, auto&) {}), "no error");
    // One row short of the 3 × 2 diffuse map: an optional map is held to the same size once it is
    // present.
    EXPECT_EQ(run([](Data& d, auto&) { d.fresnel = map(3, 1, {1}); }), "Color outlier handling needs maps of one size");
    EXPECT_EQ(run([](Data& d, auto&) {
                  d.specular = map(2, 2, {1, 1, 1});
              }),
              "Color outlier handling needs maps of one size");
    EXPECT_EQ(run([](Data&, auto& r) {
                  r->specular = map(3, 1, {1, 1, 1});
              }),
              "Color outlier handling needs reference results of the maps' size");
    // A reference without a diffuse map is refused like one that is too small, whereas a missing
    // reference sheen is accepted.
    EXPECT_EQ(run([](Data&, auto& r) { r->diffuse.reset(); }),
              "Color outlier handling needs reference results of the maps' size");
    // The mask falls under the same size rule and the same message as the fitted maps.
    input.mask = std::make_shared<vk::Image<float>>(1, 1, 1, 1);
    EXPECT_EQ(run([](Data&, auto&) {}), "Color outlier handling needs maps of one size");
}

TEST(ColorOutlierHandlingStep, MaskedPixelKeepsItsColoursUnderEveryRule)
{
    InMemoryInputData input(2, 1, 0, 0);
    // Only pixel 0 is marked with 1 below; pixel 1 keeps the image's initial value and is expected
    // to count as masked.
    auto mask = std::make_shared<vk::Image<float>>(2, 1, 1, 1);
    (*mask)(0, 0, 0, 0) = 1.0f;
    input.mask = mask;
    // Both colours would trigger rules: 0.0004 is dark enough to be greyed, and 0.9 overshoots the
    // reference 0.01 by about 0.95 - 0.1 = 0.85 in square roots. Unchanged values at pixel 1
    // therefore come from the mask.
    Data data = colours(2, 1, 0.0004f, 0.9f);
    auto reference = boost::make_shared<Data>(colours(2, 1, 0.01f, 0.01f));
    makeStep(allRules(), reference, reference)->exec(input, data, nullptr);
    expectPixel(*data.diffuse, 1, 0, {0.0004f, 0.0004f, 0.0004f}, "masked diffuse");
    expectPixel(*data.specular, 1, 0, {0.9f, 0.9f, 0.9f}, "masked specular");
    // The valid pixel's specular overshoot was capped at the reference.
    expectPixel(*data.specular, 0, 0, {0.01f, 0.01f, 0.01f}, "valid specular");
}

TEST(ColorOutlierHandlingStep, IntegralOvershootCapsAllThreeColours)
{
    InMemoryInputData input(3, 1, 0, 0);
    // Overshoot is measured between square roots: at pixels 0 and 2 it is 0.6 - 0.2 = 0.4, above
    // the 0.25 limit, so diffuse and sheen are capped along with the specular.
    Data data = colours(3, 1, 0.5f, 0.36f);
    setPixel(*data.diffuse, 2, 0, {0.3f, -0.3f, 0.0f}); // luminance 0
    data.sheen = map(3, 1, {0.5f, 0.5f, 0.5f});
    auto reference = boost::make_shared<Data>(colours(3, 1, 0.2f, 0.04f));
    // Square-root difference 0.2 at pixel 1: below the 0.25 limit.
    setPixel(*reference->specular, 1, 0, {0.16f, 0.16f, 0.16f});
    // The mean of this texel is 0.5, equal to the fitted sheen, so a cap by luminance would change
    // nothing; the expected 0.1 can only come from channel 0.
    reference->sheen = map(3, 1, {0.1f, 0.7f, 0.7f}); // the first channel counts

    Step::Config config;
    config.limitToIntegralResult = true;
    auto step = makeStep(config, reference);
    step->exec(input, data, nullptr);
    expectPixel(*data.diffuse, 0, 0, {0.2f, 0.2f, 0.2f}, "diffuse capped");
    expectPixel(*data.specular, 0, 0, {0.04f, 0.04f, 0.04f}, "specular capped");
    expectPixel(*data.sheen, 0, 0, {0.1f, 0.1f, 0.1f}, "sheen capped");
    expectPixel(*data.diffuse, 1, 0, {0.5f, 0.5f, 0.5f}, "difference 0.2");
    expectPixel(*data.specular, 1, 0, {0.36f, 0.36f, 0.36f}, "difference 0.2");
    // No scale factor can bring a colour of luminance 0 to the reference luminance, so the
    // expected result is black instead of a division by zero.
    expectPixel(*data.diffuse, 2, 0, {0.0f, 0.0f, 0.0f}, "luminance 0 becomes black");
    EXPECT_EQ(step->statistics().runs, 1u);

    // A reference without sheen caps the sheen at black; data without a
    // sheen map gets none.
    reference->sheen.reset();
    // The maps are now 1 × 1 while the reference stays 3 × 1: a reference may be larger than the
    // maps, just not smaller.
    Data again = colours(1, 1, 0.5f, 0.36f);
    again.sheen = map(1, 1, {0.5f, 0.5f, 0.5f});
    InMemoryInputData one(1, 1, 0, 0);
    step->exec(one, again, nullptr);
    expectPixel(*again.sheen, 0, 0, {0.0f, 0.0f, 0.0f}, "sheen without reference");
    Data noSheen = colours(1, 1, 0.5f, 0.36f);
    step->exec(one, noSheen, nullptr);
    // Capping must not create a sheen map as a side effect.
    EXPECT_FALSE(noSheen.sheen);
    expectPixel(*noSheen.specular, 0, 0, {0.04f, 0.04f, 0.04f}, "no sheen map");

    // Without a reference the rule is skipped.
    Data unchanged = colours(1, 1, 0.5f, 0.36f);
    makeStep(config)->exec(one, unchanged, nullptr);
    expectPixel(*unchanged.specular, 0, 0, {0.36f, 0.36f, 0.36f}, "no reference");
}

TEST(ColorOutlierHandlingStep, EnergyConservationReadsFresnelAndAlphaMaps)
{
    struct Case
    {
        const char* why;
        bool cap;
        bool fresnelLimits;
        bool withMaps;
        Triple diffuse, specular;
    };
    // d = (0.8, 0.2, 0.2), s = (1.5, 0.3, 0.1), F = 0.5, alpha = 0.5.
    const Case cases[] = {
        {"no cap", false, false, true, {0.8f, 0.2f, 0.2f}, {1.2f, 0.24f, 0.08f}},
        {"cap at 1", true, false, true, {0.8f, 0.2f, 0.2f}, {1.0f, 0.2f, 0.1f / 1.5f}},
        {"cap at F, then F counts as 1", true, true, true, {0.8f, 0.2f, 0.2f}, {0.5f, 0.1f, 0.1f / 3.0f}},
        // F = alpha = 1: channel 0 holds 0.8 + 1.5; the diffuse stays, the
        // specular shrinks to (1 - 0.8) / 1.5 of itself.
        {"no maps: F and alpha 1", false, false, false, {0.8f, 0.2f, 0.2f}, {0.2f, 0.04f, 0.2f / 15.0f}},
    };
    InMemoryInputData input(1, 1, 0, 0);
    for (const auto& c : cases) {
        Data data = colours(1, 1, 0, 0);
        setPixel(*data.diffuse, 0, 0, {0.8f, 0.2f, 0.2f});
        setPixel(*data.specular, 0, 0, {1.5f, 0.3f, 0.1f});
        if (c.withMaps) {
            // The second channel differs on purpose: reading 0.9 instead of 0.5 would shrink the
            // specular much further than expected.
            data.fresnel = map(1, 1, {0.5f, 0.9f});
            data.alpha = map(1, 1, {0.5f});
        }
        // Just one of the two flags is set, so the capping variant has to work without
        // conserveEnergy.
        Step::Config config;
        (c.cap ? config.conserveEnergyCapSpecular : config.conserveEnergy) = true;
        makeStep(config, {}, {}, 1, c.fresnelLimits)->exec(input, data, nullptr);
        expectPixel(*data.diffuse, 0, 0, c.diffuse, c.why);
        expectPixel(*data.specular, 0, 0, c.specular, c.why);
    }
}

TEST(ColorOutlierHandlingStep, ClusterColourMatchReplacesColoursFarFromTheReference)
{
    InMemoryInputData input(4, 1, 0, 0);
    // Returns the same maps on each call, which lets the last check rebuild the original values
    // for comparison.
    const auto base = [] {
        Data data = colours(4, 1, 0.4f, 0.3f);
        data.sheen = map(4, 1, {0.3f, 0.3f, 0.3f});
        setPixel(*data.diffuse, 0, 0, {0.4f, 0.1f, 0.1f}); // red against a grey reference
        setPixel(*data.specular, 1, 0, {0.5f, 0.3f, 0.1f}); // orange against a blue reference
        setPixel(*data.diffuse, 3, 0, {0.3f, -0.3f, 0.0f}); // luminance 0
        return data;
    };
    // The reference diffuse is half as bright as the fitted grey 0.4. Pixel 1 must still match, so
    // the comparison has to be made at equal luminance.
    auto reference = boost::make_shared<Data>(colours(4, 1, 0.2f, 0.0f));
    for (std::uint64_t x = 0; x < 4; ++x)
        setPixel(*reference->specular, x, 0, {0.1f, 0.2f, 0.3f});
    // Reference luminance 0: the replacement is the reference colour as it is.
    setPixel(*reference->diffuse, 3, 0, {0.5f, -0.5f, 0.0f});
    reference->sheen = map(4, 1, {0.2f, 0.1f, 0.0f});

    Step::Config config;
    config.matchClusterColors = true;
    config.diffuseColorThreshold = 5.0f;
    config.specularColorThreshold = 5.0f;
    Data data = base();
    makeStep(config, {}, reference)->exec(input, data, nullptr);
    // Pixel 0: a diffuse outlier makes specular and sheen outliers too; each
    // takes the reference colour at its own luminance (0.2, 0.3, 0.3); the
    // sheen, three times as bright as its reference, is a quarter grey.
    expectPixel(*data.diffuse, 0, 0, {0.2f, 0.2f, 0.2f}, "diffuse outlier");
    // The reference (0.1, 0.2, 0.3) has luminance 0.2 and the target is 0.3: a ratio of 1.5, which
    // scales the colour without any grey.
    expectPixel(*data.specular, 0, 0, {0.15f, 0.3f, 0.45f}, "specular follows");
    // Ratio 0.3 / 0.1 = 3 scales the reference to (0.6, 0.3, 0); a quarter of grey 0.3 then gives
    // 0.75 · 0.6 + 0.075 = 0.525 in channel 0.
    expectPixel(*data.sheen, 0, 0, {0.525f, 0.3f, 0.075f}, "sheen follows");
    // Pixel 1: only the specular colour differs; the sheen follows it.
    expectPixel(*data.diffuse, 1, 0, {0.4f, 0.4f, 0.4f}, "brighter grey matches");
    expectPixel(*data.specular, 1, 0, {0.15f, 0.3f, 0.45f}, "specular outlier");
    expectPixel(*data.sheen, 1, 0, {0.525f, 0.3f, 0.075f}, "sheen of a specular outlier");
    // Pixel 2: grey specular against the blue reference, far beyond 5.
    expectPixel(*data.specular, 2, 0, {0.15f, 0.3f, 0.45f}, "grey specular");
    expectPixel(*data.diffuse, 3, 0, {0.5f, -0.5f, 0.0f}, "reference luminance 0");

    // Both thresholds 0: nothing changes.
    config.diffuseColorThreshold = config.specularColorThreshold = 0.0f;
    Data untouched = base();
    makeStep(config, {}, reference)->exec(input, untouched, nullptr);
    const Data original = base();
    // Exact equality over 4 pixels × 3 channels: with the match off, even a rounding change would
    // count as a failure.
    for (auto t : {&Data::diffuse, &Data::specular, &Data::sheen})
        for (std::uint64_t i = 0; i < 12; ++i)
            EXPECT_EQ(((untouched.*t)->data())[i], ((original.*t)->data())[i]);
}

TEST(ColorOutlierHandlingStep, RescaleAndColourHelpers)
{
    using namespace colorOutliers;
    const Triple r{0.1f, 0.2f, 0.3f};
    // The scaled colour is (0.45, 0.9, 1.35), and averaging it with 0.9 gives the expected triple.
    // The grey share rises linearly as (ratio - 1.5) / 6: 0.25 at 3, 0.5 here and 1 at 7.5, where
    // the loop expects pure grey 1.5.
    const Triple blended = rescale(r, 0.2f, 0.9f); // ratio 4.5: half-way to grey
    const Triple expected{0.675f, 0.9f, 1.125f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(blended[k], expected[k], 1e-6f);
        EXPECT_EQ(rescale(r, 0.0f, 0.9f)[k], r[k]);
        EXPECT_NEAR(rescale(r, 0.2f, 0.2f * 7.5f)[k], 1.5f, 1e-6f);
    }
    // Grey and black have no hue, and black has no value to divide by; both must give plain zeros,
    // not NaN.
    EXPECT_EQ(rgbToHsv({0.5f, 0.5f, 0.5f}), (Triple{0.0f, 0.0f, 0.5f}));
    EXPECT_EQ(rgbToHsv({0.0f, 0.0f, 0.0f}), (Triple{0.0f, 0.0f, 0.0f}));
    // With red largest the raw angle is 60 · (0 - 0.5) = -30 degrees, which has to wrap to 330.
    EXPECT_NEAR(rgbToHsv({1.0f, 0.0f, 0.5f})[0], 330.0f, 1e-4f);
    EXPECT_NEAR(rgbToHsv({0.0f, 1.0f, 0.0f})[0], 120.0f, 1e-4f);
    EXPECT_NEAR(rgbToHsv({0.0f, 0.5f, 1.0f})[0], 210.0f, 1e-4f);
    EXPECT_NEAR(rgbToHsv({0.0f, 0.5f, 1.0f})[1], 1.0f, 1e-6f);

    EXPECT_EQ(deltaE94({50, 10, 10}, {50, 10, 10}), 0.0f);
    // Lightness differences count unweighted. The chroma and hue checks below divide by 1 + 0.045
    // · C and 1 + 0.015 · C with the chroma C = 10 of the reference, so swapping the arguments
    // would change the chroma result.
    EXPECT_NEAR(deltaE94({50, 0, 0}, {53, 0, 0}), 3.0f, 1e-5f);
    // Pure chroma change from C1 = 10 to C2 = 20: 10 / 1.45.
    EXPECT_NEAR(deltaE94({50, 10, 0}, {50, 20, 0}), 10.0f / 1.45f, 1e-4f);
    // Pure hue change at C = 10: the chord length 10·√2 over 1.15.
    EXPECT_NEAR(deltaE94({50, 10, 0}, {50, 0, 10}), 10.0f * std::sqrt(2.0f) / 1.15f, 1e-4f);
}

TEST(ColorOutlierHandlingStep, DarkColoursTurnGrey)
{
    InMemoryInputData input(3, 1, 0, 0);
    Data data = colours(3, 1, 0, 0);
    const Triple dark{0.001f, 0.0005f, 0.0f}; // luminance 0.0005
    const Triple halfway{0.006f, 0.003f, 0.0f}; // luminance 0.003
    const Triple bright{0.012f, 0.006f, 0.0f}; // luminance 0.006
    for (auto* t : {data.diffuse.get(), data.specular.get()}) {
        setPixel(*t, 0, 0, dark);
        setPixel(*t, 1, 0, halfway);
        setPixel(*t, 2, 0, bright);
    }
    Step::Config config;
    config.desaturateDarkDiffuse = true;
    makeStep(config)->exec(input, data, nullptr);
    expectPixel(*data.diffuse, 0, 0, {0.0005f, 0.0005f, 0.0005f}, "diffuse fully grey");
    // At luminance 0.003 colour and grey mix equally: (0.006 + 0.003) / 2 = 0.0045. The luminance
    // itself stays the same.
    expectPixel(*data.diffuse, 1, 0, {0.0045f, 0.003f, 0.0015f}, "diffuse half-way");
    expectPixel(*data.diffuse, 2, 0, bright, "diffuse above 0.005");
    expectPixel(*data.specular, 0, 0, dark, "specular rule off");

    // The same maps can be reused because the first run left the specular untouched.
    config.desaturateDarkSpecular = true;
    config.desaturateDarkDiffuse = false;
    makeStep(config)->exec(input, data, nullptr);
    expectPixel(*data.specular, 0, 0, {0.0005f, 0.0005f, 0.0005f}, "specular fully grey");
    expectPixel(*data.specular, 1, 0, {0.0045f, 0.003f, 0.0015f}, "specular half-way");
    expectPixel(*data.specular, 2, 0, bright, "specular above 0.005");
}

TEST(ColorOutlierHandlingStep, OpposingSpecularHueTurnsGrey)
{
    struct Case
    {
        const char* why;
        Triple diffuse, specular, expected;
    };
    // The 165 degree case tests the wrap-around: the specular hue is 240 - 45 = 195, and its
    // distance to red at 0 must be taken the short way, 360 - 195. The half-weight case mixes (0,
    // 0.1, 0.1) equally with its mean 0.2 / 3, giving 0.1 / 3 in channel 0.
    const Case cases[] = {
        {"opposite hue, saturated, luminance 0.01", {0.03f, 0, 0}, {0, 0.1f, 0.1f}, {0.2f / 3, 0.2f / 3, 0.2f / 3}},
        {"165 degrees", {0.03f, 0, 0}, {0.0f, 0.75f, 1.0f}, {1.75f / 3, 1.75f / 3, 1.75f / 3}},
        {"hue 60 degrees apart", {0.03f, 0, 0}, {0.1f, 0.1f, 0}, {0.1f, 0.1f, 0}},
        {"diffuse saturation 0.05", {0.1f, 0.095f, 0.095f}, {0, 0.1f, 0.1f}, {0, 0.1f, 0.1f}},
        {"diffuse luminance 0.004", {0.012f, 0, 0}, {0, 0.1f, 0.1f}, {0, 0.1f, 0.1f}},
        // Luminance 0.0075 weighs the blend by a half.
        {"half weight", {0.0225f, 0, 0}, {0, 0.1f, 0.1f}, {0.1f / 3, 0.1f / 3 + 0.05f, 0.1f / 3 + 0.05f}},
    };
    InMemoryInputData input(1, 1, 0, 0);
    for (const auto& c : cases) {
        Data data = colours(1, 1, 0, 0);
        setPixel(*data.diffuse, 0, 0, c.diffuse);
        setPixel(*data.specular, 0, 0, c.specular);
        Step::Config config;
        config.neutralizeOpposingSpecularHue = true;
        makeStep(config)->exec(input, data, nullptr);
        expectPixel(*data.specular, 0, 0, c.expected, c.why);
        // The diffuse colour only steers this rule and must come out unchanged.
        expectPixel(*data.diffuse, 0, 0, c.diffuse, c.why);
    }
}

// Fails on a negative first working-space value.
class PickyConverter : public ColorConverter<float>
{
public:
    // Gives the test a failure in the middle of the pixel loop, for one chosen pixel; other
    // colours get the normal luminance.
    float toIntensity(std::vector<float>& colour) const override
    {
        if (colour[0] < 0.0f)
            throw std::runtime_error("negative colour");
        return ColorConverter<float>::toIntensity(colour);
    }
};

TEST(ColorOutlierHandlingStep, RowErrorsAreCollectedUnderTheRegionName)
{
    InMemoryInputData input(2, 3, 0, 0);
    Data data = colours(2, 3, 0.5f, 0.5f);
    setPixel(*data.diffuse, 1, 1, {-1.0f, 0.0f, 0.0f});
    Step::Config config;
    config.desaturateDarkDiffuse = true;
    // One thread makes the row order predictable, which the check on row 0 relies on; makeStep is
    // bypassed because it would install the plain converter.
    auto step = boost::make_shared<Step>(nullptr, nullptr, 1, false, config);
    step->colorConverter = boost::make_shared<PickyConverter>();
    EXPECT_EQ(errorText(*step, input, data), "Detect Outliers: negative colour");
    // The row before the failing one was processed; later rows were skipped.
    expectPixel(*data.diffuse, 0, 0, {0.5f, 0.5f, 0.5f}, "row 0");
    setPixel(*data.diffuse, 1, 1, {0.5f, 0.5f, 0.5f});
    // The same step runs again after the pixel is repaired, so an error collected in one run must
    // not survive into the next.
    EXPECT_EQ(errorText(*step, input, data), "no error");
}

TEST(ColorOutlierHandlingStep, SameResultAtAnyThreadCount)
{
    // Neither size divides evenly by 2 or 8, so threads get unequal shares of the rows.
    const std::uint64_t w = 37, h = 53;
    InMemoryInputData input(w, h, 0, 0);
    // Repeatable scattered values from 0.0005 to about 0.902, so dark and bright colours both
    // occur.
    const auto value = [](std::uint64_t x, std::uint64_t y, std::uint64_t c) {
        return 0.0005f + 0.9f * static_cast<float>((x * 7919 + y * 104729 + c * 15485863) % 1000) / 997.0f;
    };
    // The salt keeps counting across pixels and maps, so the three maps differ; the start values
    // 0, 7 and 13 set the data and the two references apart.
    const auto fill = [&](Data& d, std::uint64_t salt) {
        for (auto* t : {d.diffuse.get(), d.specular.get(), d.sheen.get()})
            for (std::uint64_t y = 0; y < h; ++y)
                for (std::uint64_t x = 0; x < w; ++x, ++salt)
                    setPixel(*t, x, y, {value(x, y, salt), value(x, y, salt + 1), value(x, y, salt + 2)});
    };
    const auto run = [&](int threads) {
        Data data = colours(w, h, 0, 0);
        data.sheen = map(w, h, {0, 0, 0});
        fill(data, 0);
        // A thread count of 0 is a marker for this lambda alone: it returns the filled diffuse map
        // before any step runs.
        if (threads == 0)
            return std::vector<float>(data.diffuse->data(), data.diffuse->data() + data.diffuse->elementCount());
        auto integral = boost::make_shared<Data>(colours(w, h, 0, 0));
        integral->sheen = map(w, h, {0, 0, 0});
        fill(*integral, 7);
        auto cluster = boost::make_shared<Data>(colours(w, h, 0, 0));
        cluster->sheen = map(w, h, {0, 0, 0});
        fill(*cluster, 13);
        // The OpenMP thread count is process-wide, so it is saved and put back to keep a change
        // made during the run from reaching later tests.
        const int previous = omp_get_max_threads();
        makeStep(allRules(), integral, cluster, threads)->exec(input, data, nullptr);
        omp_set_num_threads(previous);
        std::vector<float> all(data.diffuse->data(), data.diffuse->data() + data.diffuse->elementCount());
        for (const auto* t : {data.specular.get(), data.sheen.get()})
            all.insert(all.end(), t->data(), t->data() + t->elementCount());
        return all;
    };
    const auto one = run(1);
    const auto before = run(0); // the diffuse map as filled
    // Proves that the rules changed something; otherwise equal results would say nothing. The
    // diffuse values come first in the joined vector, so its front part is compared.
    EXPECT_NE(std::vector<float>(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(before.size())), before);
    // Compared bit for bit, without tolerance: a pixel's result must not depend on which thread
    // handles it.
    EXPECT_EQ(one, run(2));
    EXPECT_EQ(one, run(8));
}

} // namespace color_outlier_handling_step_test
