/*
 * Checks the percentile projection on a tiny in-memory input of two pixels, where expected values
 * can be worked out by hand. One pixel has usable samples and the other has only samples of weight
 * 0, so the tests cover interpolation as well as the empty case. Further tests cover flagged
 * samples, the mask and the error messages.
 */
#include "fitting/svbrdffitting/AppSpaceProjection.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fitting/testing/InMemoryInputData.h"

namespace app_space_projection_test {

namespace ft = KELMIRO::fitting::testing;
using namespace KELMIRO::fitting::svbrdffitting;

// Pixel (0, 0): five luminance and colour samples 1..5 (green doubled, blue
// with one non-positive value); pixel (1, 0): samples of weight 0 only.
std::unique_ptr<ft::InMemoryInputData> input()
{
    auto in = std::make_unique<ft::InMemoryInputData>(2, 1, 5, 0);
    // Deliberately out of order: interpolating the first two unsorted values at 0.1 would give 2.2
    // instead of 1.4.
    const float values[5] = {3, 1, 5, 2, 4};
    for (std::uint64_t s = 0; s < 5; ++s) {
        ft::InMemoryInputData::Entry lum;
        lum.values = {values[s]};
        in->add({0, 0, s, 0, Luminance, Point}, lum);
        ft::InMemoryInputData::Entry rgb;
        rgb.values = {values[s], 2 * values[s], values[s] - 1};
        in->add({0, 0, s, 0, Trichromatic, Point}, rgb);
        lum.weight = 0.0f;
        in->add({1, 0, s, 0, Luminance, Point}, lum);
        rgb.weight = 0.0f;
        in->add({1, 0, s, 0, Trichromatic, Point}, rgb);
    }
    return in;
}

TEST(AppSpaceProjection, PercentilesInterpolateTheSortedPositiveValues)
{
    const auto in = input();
    AppSpaceProjectionSettings two;
    two.percentileCount = 2;
    const auto lum = projectToAppearanceSpace(*in, Luminance, Point, two, nullptr, {});
    ASSERT_EQ(lum.channels(), 2u);
    // The sorted values are 1 to 5. Percentile 0.1 gives rank 4 * 0.1 = 0.4, between 1 and 2;
    // percentile 0.6 gives rank 2.4, hence 0.6 * 3 + 0.4 * 4 = 3.4.
    EXPECT_FLOAT_EQ(lum(0, 0, 0, 0), 1.4f);
    EXPECT_FLOAT_EQ(lum(0, 0, 0, 1), 3.4f);
    EXPECT_EQ(lum(1, 0, 0, 0), 0.0f);
    EXPECT_EQ(lum(1, 0, 0, 1), 0.0f);

    const auto rgb = projectToAppearanceSpace(*in, Trichromatic, Point, AppSpaceProjectionSettings(), nullptr, {});
    // Seven default percentiles times three channels.
    ASSERT_EQ(rgb.channels(), 21u);
    // Channel 3 is percentile 0.18333 of red: h = 4 · 0.18333.
    EXPECT_NEAR(rgb(0, 0, 0, 3), 1.0f + 4.0f * (0.1f + 0.5f / 6.0f), 1e-5f);
    // Channel 1 is the lowest percentile of green, twice the luminance result of 1.4.
    EXPECT_NEAR(rgb(0, 0, 0, 1), 2.8f, 1e-5f);
    // Blue 0..4: the 0 never counts, leaving 1..4.
    EXPECT_NEAR(rgb(0, 0, 0, 2), 1.3f, 1e-5f);
    // Channel 20 is 6 * 3 + 2, the highest percentile of blue. Its rank is 3 * 0.6 + 1 = 2.8 in 0
    // to 4, which interpolates to 2.8.
    EXPECT_NEAR(rgb(0, 0, 0, 20), 2.8f, 1e-5f);
    for (std::uint64_t c = 0; c < 21; ++c)
        EXPECT_EQ(rgb(1, 0, 0, c), 0.0f);
}

TEST(AppSpaceProjection, ExcludedSamplesAndMaskedPixelsAreLeftOut)
{
    auto in = input();
    in->flagSample({0, 0, 2, 0, Luminance, Point}); // the 5
    AppSpaceProjectionSettings s;
    s.percentileCount = 2;
    s.excludeInvalid = true;
    auto lum = projectToAppearanceSpace(*in, Luminance, Point, s, nullptr, {});
    // Without the 5, the values 1 to 4 remain and the rank spans 3 steps instead of 4.
    EXPECT_FLOAT_EQ(lum(0, 0, 0, 1), 1.0f + 3.0f * 0.6f);

    auto mask = std::make_shared<vk::Image<float>>(2, 1, 1, 1);
    in->mask = mask; // all zero
    lum = projectToAppearanceSpace(*in, Luminance, Point, s, nullptr, {});
    EXPECT_EQ(lum(0, 0, 0, 0), 0.0f);
}

TEST(AppSpaceProjection, RefusesUnsupportedSettings)
{
    const auto in = input();
    // Returns the error text, or "no error" when nothing is thrown, so a missing exception shows
    // up as a failed comparison.
    const auto message = [&](std::int32_t colorType, AppSpaceProjectionSettings s) {
        try {
            projectToAppearanceSpace(*in, colorType, Point, s, nullptr, {});
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message(Unspecific, {}), "Arbitrary color type not supported yet in appearance space projection!");
    EXPECT_EQ(message(7, {}), "Unknown color type in appearance space projection!");
    AppSpaceProjectionSettings strategy;
    strategy.strategy = 1;
    // Luminance is a valid color type, so the call gets past the channel count and reaches the
    // strategy check.
    EXPECT_EQ(message(Luminance, strategy), "Unsupported appearance space projection strategy!");
    AppSpaceProjectionSettings one;
    one.percentileCount = 1;
    EXPECT_EQ(message(Luminance, one), "appearance space projection needs at least 2 percentiles");
}

} // namespace app_space_projection_test
