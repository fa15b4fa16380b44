/*
 * Runs the three colour steps on tiny in-memory maps and compares the results with values worked
 * out by hand. Helpers build constant maps, single pixels and a mask that leaves out one pixel;
 * most tests then give the step a default converter and call exec. Masked pixels hold values that
 * would change the result if they were measured. Other tests cover refusals and their messages,
 * and the same output at different thread counts.
 */
#include "fitting/svbrdffitting/ColorAdjustmentSteps.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <omp.h>

#include "fitting/testing/InMemoryInputData.h"

namespace color_adjustment_steps_test {

using namespace KELMIRO::fitting::svbrdffitting;
using KELMIRO::fitting::testing::InMemoryInputData;
using Data = FittingStep<float>::FittingData;
using Texture = KELMIRO::utils::Texture<float>;

// All entries share one light, because the tests vary only the values and the weight.
InMemoryInputData::Entry entry(std::vector<float> values, float weight = 1.0f)
{
    InMemoryInputData::Entry e;
    e.light = InMemoryInputData::pointLight({0.0f, 0.0f, 1.0f});
    e.values = std::move(values);
    e.weight = weight;
    return e;
}

// The number of values in texel sets the channel count, so a single value makes the one-channel
// map that the refusal test needs.
boost::shared_ptr<Texture> map(std::uint64_t w, std::uint64_t h, std::vector<float> texel)
{
    auto t = boost::make_shared<Texture>(w, h, 1, texel.size());
    KELMIRO::utils::fillTexels(*t, texel);
    return t;
}

// v must not have more values than the map has channels.
void setPixel(Texture& t, std::uint64_t x, std::uint64_t y, std::vector<float> v)
{
    for (std::uint64_t c = 0; c < v.size(); ++c)
        t(x, y, 0, c) = v[c];
}

// Returns all channels, so that EXPECT_EQ can show a pixel was left exactly as it was.
std::vector<float> pixel(const Texture& t, std::uint64_t x, std::uint64_t y)
{
    std::vector<float> v;
    for (std::uint64_t c = 0; c < t.channels(); ++c)
        v.push_back(t(x, y, 0, c));
    return v;
}

// Every pixel is valid except the one at x, y.
std::shared_ptr<vk::Image<float>> maskOut(std::uint64_t w, std::uint64_t h, std::uint64_t x, std::uint64_t y)
{
    auto mask = std::make_shared<vk::Image<float>>(w, h, 1, 1);
    std::fill(mask->data(), mask->data() + mask->elementCount(), 1.0f);
    (*mask)(x, y, 0, 0) = 0.0f;
    return mask;
}

template <class Step> void giveConverter(Step& step)
{
    // Brightness is the channel mean; colours leave the working space unchanged.
    step.colorConverter = boost::make_shared<ColorConverter<float>>();
}

TEST(FactorizeFresnelStep, FactorIsTheMeanValidSpecularBrightnessCappedAtOne)
{
    InMemoryInputData input(2, 1, 0, 0);
    input.mask = maskOut(2, 1, 1, 0);
    // Only pixel 0 may count. If the masked 0.5 were included, the first mean would be 0.375
    // instead of 0.25. The second pair exercises the cap: 1.3 becomes factor 1.
    for (const auto& [brightness, factor] : std::vector<std::pair<float, float>>{{0.25f, 0.25f}, {1.3f, 1.0f}}) {
        Data data;
        data.specular = map(2, 1, {brightness, brightness, brightness});
        // The masked pixel counts neither in the mean nor escapes the division.
        setPixel(*data.specular, 1, 0, {0.5f, 0.5f, 0.5f});
        data.fresnel = map(2, 1, {0.9f, 0.8f, 0.7f});
        auto step = boost::make_shared<FactorizeFresnelStep<float>>();
        giveConverter(*step);
        step->exec(input, data, nullptr);
        // Two pixels of three channels make six values; they start out unequal, so a value the
        // fill missed would show.
        for (float v : std::vector<float>(data.fresnel->data(), data.fresnel->data() + 6))
            EXPECT_FLOAT_EQ(v, factor);
        EXPECT_FLOAT_EQ((*data.specular)(0, 0, 0, 1), brightness / factor);
        EXPECT_FLOAT_EQ((*data.specular)(1, 0, 0, 2), 0.5f / factor);
        EXPECT_EQ(step->statistics().runs, 1);
    }
}

// There are two ways to have nothing to factor out: first a mean of 0 from a black pixel, then a
// count of 0 because the only pixel is masked.
TEST(FactorizeFresnelStep, BlackSpecularOrNoValidPixelChangesNothing)
{
    InMemoryInputData input(1, 1, 0, 0);
    Data data;
    data.specular = map(1, 1, {0, 0, 0});
    data.fresnel = map(1, 1, {0.4f});
    FactorizeFresnelStep<float> step;
    giveConverter(step);
    step.exec(input, data, nullptr);
    EXPECT_FLOAT_EQ((*data.fresnel)(0, 0, 0, 0), 0.4f);

    input.mask = maskOut(1, 1, 0, 0);
    // The specular value is now above zero, so only the mask can keep the step from factoring it
    // out.
    setPixel(*data.specular, 0, 0, {0.2f, 0.2f, 0.2f});
    step.exec(input, data, nullptr);
    EXPECT_FLOAT_EQ((*data.fresnel)(0, 0, 0, 0), 0.4f);
    EXPECT_FLOAT_EQ((*data.specular)(0, 0, 0, 0), 0.2f);

    FactorizeFresnelStep<float> withoutConverter;
    EXPECT_THROW(withoutConverter.exec(input, data, nullptr), std::runtime_error);
}

TEST(FactorizeFresnelStep, SameResultAtAnyThreadCount)
{
    // 53 rows divide evenly by neither 2 nor 8, so the threads get blocks of different sizes.
    const std::uint64_t w = 37, h = 53;
    InMemoryInputData input(w, h, 0, 0);
    auto run = [&](int threads) {
        Data data;
        data.specular = map(w, h, {0, 0, 0});
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x) {
                // Scattered values between 0.001 and about 0.703 make the rounding of the sum
                // depend on the order of addition. The mean stays below 1, so the specular map
                // really is divided.
                const float v = 0.001f + 0.7f * static_cast<float>((x * 7919 + y * 104729) % 1000) / 997.0f;
                setPixel(*data.specular, x, y, {v, v * 0.3f, v * 1.1f});
            }
        data.fresnel = map(w, h, {1});
        FactorizeFresnelStep<float> step;
        giveConverter(step);
        // The thread count outlives this call, so the earlier setting is put back for later tests.
        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        step.exec(input, data, nullptr);
        omp_set_num_threads(previous);
        return std::vector<float>(data.specular->data(), data.specular->data() + data.specular->elementCount());
    };
    // The vectors are compared exactly, without tolerance, since even the last bit must not depend
    // on the number of threads.
    const auto one = run(1);
    EXPECT_EQ(one, run(2));
    EXPECT_EQ(one, run(8));
}

TEST(IntegralCorrectionStep, ScalesByTheWeightedRatiosInsideTheOpenInterval)
{
    InMemoryInputData input(3, 1, 4, 0);
    input.mask = maskOut(3, 1, 2, 0);
    // Pixel 0: ratios 1.2 (weight 1), 0.9 (weight 3), 0.5 and 1.5 (ignored).
    // Pixel 1: its only usable weight is 1e-6, too small. Pixel 2 is masked.
    const float pointBrightness[4] = {1.2f, 0.9f, 0.5f, 1.5f};
    const float weights[4] = {1.0f, 3.0f, 5.0f, 5.0f};
    for (std::uint64_t x = 0; x < 3; ++x)
        for (std::uint64_t s = 0; s < 4; ++s) {
            const float b = x == 1 ? 1.0f : pointBrightness[s];
            // Each colour sample gets a luminance sample that differs only in colour type, which
            // is how the step pairs them. The colour entry keeps the default weight 1; using that
            // by mistake would give 1.05 for pixel 0 instead of 0.975.
            input.add({x, 0, s, 0, Trichromatic, Point}, entry({b, b, b}));
            input.add({x, 0, s, 0, Luminance, Point}, entry({1.0f}, x == 1 ? 1e-6f : weights[s]));
        }
    Data data;
    data.diffuse = map(3, 1, {0.2f, 0.3f, 0.4f});
    data.specular = map(3, 1, {0.1f, 0.1f, 0.1f});
    data.sheen = map(3, 1, {0.5f, 0.5f, 0.5f});
    IntegralCorrectionStep<float> step(nullptr);
    giveConverter(step);
    step.exec(input, data, nullptr);
    // This is 3.9 / 4 = 0.975, so the first diffuse channel goes from 0.2 to 0.195.
    const float f = (1.2f * 1.0f + 0.9f * 3.0f) / 4.0f;
    const std::vector<float> corrected{0.2f * f, 0.3f * f, 0.4f * f};
    for (std::uint64_t c = 0; c < 3; ++c) {
        EXPECT_NEAR((*data.diffuse)(0, 0, 0, c), corrected[c], 1e-6);
        EXPECT_NEAR((*data.specular)(0, 0, 0, c), 0.1f * f, 1e-6);
    }
    EXPECT_EQ(pixel(*data.diffuse, 1, 0), (std::vector<float>{0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(pixel(*data.diffuse, 2, 0), (std::vector<float>{0.2f, 0.3f, 0.4f}));
    // Without a sheen lobe in the model the sheen map stays.
    EXPECT_EQ(pixel(*data.sheen, 0, 0), (std::vector<float>{0.5f, 0.5f, 0.5f}));
}

// The specular map has one channel and no converter is set at first, so both faults are present at
// once and the converter message must come first.
TEST(ColorAdjustmentSteps, RefuseWithoutConverterOrTrichromaticMaps)
{
    InMemoryInputData input(1, 1, 0, 0);
    Data data;
    data.diffuse = map(1, 1, {0.2f, 0.2f, 0.2f});
    data.specular = map(1, 1, {0.2f});
    // The reference is left empty on purpose: the checks on converter and channels must fire
    // before the step looks at it.
    auto reference = boost::make_shared<Data>();
    const auto expectText = [&](FittingStep<float>& step, const std::string& text) {
        try {
            step.exec(input, data, nullptr);
            // FAIL returns from the enclosing function, which works here because the lambda
            // returns void.
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), text);
        }
    };
    IntegralCorrectionStep<float> correction(nullptr);
    ScaleColorByIntegralStep<float> scaling(reference);
    expectText(correction, "Color converter not set!");
    expectText(scaling, "Color converter not set!");
    giveConverter(correction);
    giveConverter(scaling);
    expectText(correction, "Fitting step requires trichromatic data!");
    expectText(scaling, "Fitting step requires trichromatic data!");
    EXPECT_FLOAT_EQ((*data.diffuse)(0, 0, 0, 0), 0.2f);
}

// Each case has its own pixel in a single row, and one extra pixel at the end is masked.
TEST(ScaleColorByIntegralStep, ScalesToTheReferenceAndFadesLargeIncreasesToGrey)
{
    struct Case
    {
        std::vector<float> colour;
        float reference;
        std::vector<float> expected;
    };
    // Brightness is the channel mean.
    const std::vector<Case> cases{
        {{0.1f, 0.2f, 0.3f}, 0.3f, {0.15f, 0.3f, 0.45f}}, // k 1.5
        {{0.05f, 0.1f, 0.15f}, 0.45f, {0.3375f, 0.45f, 0.5625f}}, // k 4.5: 2.25 c + 0.225
        {{0.0f, 0.0f, 0.0f}, 0.3f, {0.0f, 0.0f, 0.0f}}, // I 0: k 1
        {{0.01f, 0.02f, 0.03f}, 0.15f, {0.15f, 0.15f, 0.15f}}, // k 7.5: grey
        {{0.4f, 0.2f, 0.3f}, 0.15f, {0.2f, 0.1f, 0.15f}}, // k 0.5
    };
    const std::uint64_t n = cases.size();
    InMemoryInputData input(n + 1, 1, 0, 0);
    input.mask = maskOut(n + 1, 1, n, 0);
    Data data;
    data.diffuse = map(n + 1, 1, {0.1f, 0.1f, 0.1f});
    data.specular = map(n + 1, 1, {0.1f, 0.1f, 0.1f});
    data.sheen = map(n + 1, 1, {0.1f, 0.1f, 0.1f});
    auto reference = boost::make_shared<Data>();
    // Only channel 0 of a reference map may be read; the 9s in the others would spoil the result
    // if they were used.
    reference->diffuse = map(n + 1, 1, {1.0f, 9.0f, 9.0f});
    reference->specular = map(n + 1, 1, {0.2f, 9.0f, 9.0f});
    for (std::uint64_t x = 0; x < n; ++x) {
        setPixel(*data.diffuse, x, 0, cases[x].colour);
        (*reference->diffuse)(x, 0, 0, 0) = cases[x].reference;
    }
    ScaleColorByIntegralStep<float> step(reference);
    giveConverter(step);
    step.exec(input, data, nullptr);
    for (std::uint64_t x = 0; x < n; ++x) {
        for (std::uint64_t c = 0; c < 3; ++c) {
            EXPECT_NEAR((*data.diffuse)(x, 0, 0, c), cases[x].expected[c], 1e-6) << "case " << x;
            // Specular goes from 0.1 to 0.2, so k is 2 and the fade has begun, but a grey colour
            // stays grey and lands on the reference.
            EXPECT_NEAR((*data.specular)(x, 0, 0, c), 0.2f, 1e-6);
            // The reference has no sheen: black, so the sheen goes black too.
            EXPECT_NEAR((*data.sheen)(x, 0, 0, c), 0.0f, 1e-6);
        }
    }
    // Without the mask this pixel would have k 10 and turn to grey 1, and its sheen would turn
    // black.
    EXPECT_EQ(pixel(*data.diffuse, n, 0), (std::vector<float>{0.1f, 0.1f, 0.1f}));
    EXPECT_EQ(pixel(*data.sheen, n, 0), (std::vector<float>{0.1f, 0.1f, 0.1f}));
}

} // namespace color_adjustment_steps_test
