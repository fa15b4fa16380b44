/*
 * Tests the channel configurations, the fixed-capacity render spectra built on them, and the
 * colour difference computed from such values. Configurations come first, since the later tests
 * use them to say what each channel means. Spectra are then converted to and from spectra and
 * colours, combined and resampled, with the refused combinations checked by their messages. The
 * expected numbers are mostly small enough to follow by hand.
 */
#include "translucency/ColorDifference.h"
#include "translucency/RenderSpectrum.h"
#include "translucency/SpectralConfig.h"

#include "vk/color/Spectrum.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/resource/UniformColor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using namespace KELMIRO::translucency;

// Shared by many tests: channel i lies at 400 + 10 i, so channel 15 is at 550.
const SpectralConfig visible31{false, 31, 400.0f, 700.0f};

std::vector<float> used(const RenderSpectrum& s)
{
    // Only the channels in use; the array behind them is longer and padded with zeros.
    return {s.values.begin(), s.values.begin() + s.numChannels};
}

TEST(SpectralConfig, WavelengthsOfOneAndManyChannels)
{
    EXPECT_EQ((SpectralConfig{false, 1, 550.0f, 550.0f}.wavelengths()), std::vector<float>{550.0f});
    const std::vector<float> w = visible31.wavelengths();
    ASSERT_EQ(w.size(), 31u);
    for (int i = 0; i < 31; ++i) {
        EXPECT_NEAR(w[i], 400.0f + 10.0f * i, 1e-3f);
    }
}

TEST(SpectralConfig, ChannelAndReducedConfigurations)
{
    EXPECT_EQ(visible31.channelConfig(2), (SpectralConfig{false, 1, 420.0f, 420.0f}));
    // For XYZ the index itself, 2 for Z, lands in the first wavelength.
    EXPECT_EQ((SpectralConfig{true, 3, 0, 0}.channelConfig(2)), (SpectralConfig{true, 1, 2.0f, 0.0f}));

    // 31 / 2 rounds up to 16, and each end moves in by half of the spacing 10.
    EXPECT_EQ(visible31.reducedResolution(2.0), (SpectralConfig{false, 16, 405.0f, 695.0f}));
    EXPECT_EQ(visible31.reducedResolution(1.0), visible31);
    EXPECT_EQ(visible31.reducedResolution(0.5), visible31);
    // 31 / 31 leaves one channel, placed at the middle of 400 and 700.
    EXPECT_EQ(visible31.reducedResolution(31.0), (SpectralConfig{false, 1, 550.0f, 550.0f}));
    EXPECT_EQ((SpectralConfig{true, 3, 0, 0}.reducedResolution(3.0)), (SpectralConfig{true, 3, 0, 0}));
}

TEST(RenderSpectrum, OneChannelXYZSelectsY)
{
    const std::vector<float> wavelengths{400, 500, 600, 700};
    const vk::Spectrum flat(wavelengths, std::vector<float>{1, 1, 1, 1});
    const RenderSpectrum all(flat, SpectralConfig{true, 3, 0, 0});
    // The 1 in the first wavelength selects Y, so the value must equal channel 1 of the full XYZ
    // result.
    const RenderSpectrum y(flat, SpectralConfig{true, 1, 1.0f, 0.0f});
    ASSERT_EQ(all.numChannels, 3);
    ASSERT_EQ(y.numChannels, 1);
    EXPECT_FLOAT_EQ(y[0], all[1]);

    const ymf::resource::UniformColor color(flat);
    const RenderSpectrum fromColor = makeRenderSpectrum(color, SpectralConfig{true, 1, 1.0f, 0.0f});
    // The tolerance is relative, a thousandth of Y.
    EXPECT_NEAR(fromColor[0], y[0], 1e-3f * y[0]);
}

TEST(RenderSpectrum, SpectralConversionsAndTheirErrors)
{
    const SpectralConfig grid{false, 4, 400.0f, 700.0f};
    // Rises from 0 to 3 over 300 nm, so the grid at 400, 500, 600 and 700 reads 0, 1, 2, 3 with
    // mean 6 / 4 = 1.5.
    const vk::Spectrum ramp(std::vector<float>{400, 700}, std::vector<float>{0, 3});
    const RenderSpectrum s(ramp, grid);
    EXPECT_EQ(used(s), (std::vector<float>{0, 1, 2, 3}));
    EXPECT_FLOAT_EQ(s.mean(), 1.5f);
    // An empty spectrum has mean 0, not the NaN of a division by zero.
    EXPECT_EQ(RenderSpectrum().mean(), 0.0f);

    const ymf::resource::UniformColor color = s.toUniformColor(grid);
    EXPECT_TRUE(color.isSpectral());
    EXPECT_EQ(used(makeRenderSpectrum(color, grid)), used(s));
    EXPECT_EQ(s.toSpectrum(grid).getValues().size(), 4);

    // Returns the text of the error, or a marker when nothing is thrown. Other exception types
    // pass through and fail the test.
    const auto message = [](auto call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // Four channels against a configuration of 31.
    EXPECT_EQ(message([&] { s.toUniformColor(visible31); }), "Spectral config does not match spectrum");
    EXPECT_EQ(message([&] {
                  RenderSpectrum(3, 1.0f).toSpectrum(SpectralConfig{true, 3, 0, 0});
              }),
              "Currently, conversion XYZ -> spectrum unsupported");
    const ymf::resource::UniformColor xyz(1.0f, 1.0f, 1.0f, ymf::resource::colorSpecXYZ_E());
    EXPECT_EQ(message([&] { makeRenderSpectrum(xyz, grid); }),
              "Currently, conversion color -> spectrum in translucency lib unsupported");
    EXPECT_EQ(message([&] {
                  resampleSpectrum(s, SpectralConfig{true, 3, 0, 0}, grid);
              }),
              "Spectral resampling not allowed for XYZ values");
    // Here the source configuration is the wrong one: it claims 31 channels for a spectrum of 4.
    EXPECT_EQ(message([&] { resampleSpectrum(s, visible31, grid); }), "Source config does not match in resampling");

    // A one-channel XYZ colour does not fit "XYZ,E".
    EXPECT_EQ(message([&] {
                  RenderSpectrum(1, 1.0f).toUniformColor(SpectralConfig{true, 1, 1.0f, 0.0f});
              }),
              "Color spec and channel count do not match");
    EXPECT_EQ(RenderSpectrum(3, 1.0f).toUniformColor(SpectralConfig{true, 3, 0, 0}).getColorSpec()->getName(), "XYZ,E");
}

TEST(RenderSpectrum, RefusesMoreThan36Channels)
{
    // 36 is the last accepted count. The limit must hold on each way to a spectrum tried here: by
    // count, from a spectrum, from a colour and by resampling.
    EXPECT_NO_THROW(RenderSpectrum(36, 0.0f));
    EXPECT_THROW(RenderSpectrum(37, 0.0f), std::runtime_error);
    const SpectralConfig tooMany{false, 37, 400.0f, 760.0f};
    const vk::Spectrum flat(std::vector<float>{400, 760}, std::vector<float>{1, 1});
    EXPECT_THROW(RenderSpectrum(flat, tooMany), std::runtime_error);
    EXPECT_THROW(makeRenderSpectrum(ymf::resource::UniformColor(flat), tooMany), std::runtime_error);
    EXPECT_THROW(resampleSpectrum(RenderSpectrum(31, 1.0f), visible31, tooMany), std::runtime_error);
}

TEST(RenderSpectrum, ArithmeticOverTheLeftCount)
{
    RenderSpectrumT<double> a(3, 4.0);
    const RenderSpectrumT<double> b(3, 1.0);
    EXPECT_EQ((a - b)[2], 3.0);
    // 4 · 1 + 1 = 5.
    EXPECT_EQ((a * b + b)[0], 5.0);
    EXPECT_EQ(a.sqrt()[1], 2.0);
    EXPECT_EQ(a.divideBy(8.0)[0], 0.5);
    // Still 4 in each channel: sqrt and divideBy returned new spectra and left this one alone.
    const RenderSpectrum narrowed(a);
    EXPECT_EQ(narrowed.numChannels, 3);
    EXPECT_EQ(narrowed[1], 4.0f);
    a.fill(0.0);
    EXPECT_TRUE(a.isZero());
    EXPECT_EQ(a.values[3], 0.0); // unused values stay 0
    const float factors[3] = {1, 2, 3};
    RenderSpectrum c(3, 2.0f);
    c *= factors;
    EXPECT_EQ(c[2], 6.0f);
    // The left operand has 2 channels, so the third of the right one is ignored.
    EXPECT_EQ((RenderSpectrum(2, 1.0f) + RenderSpectrum(3, 1.0f)).numChannels, 2);
}

TEST(RenderSpectrum, GeneratedValuesInChannelOrderAndZerosBeyond)
{
    // Covers the empty spectrum, a small one, and the two counts at the upper limit.
    for (const int count : {0, 3, 35, 36}) {
        std::vector<int> calls;
        const RenderSpectrum s = RenderSpectrum::generate(count, [&](int i) {
            calls.push_back(i);
            // i + 1 rather than i, so that channel 0 differs from the zeros of unused channels.
            return static_cast<float>(i + 1);
        });
        EXPECT_EQ(s.numChannels, count);
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < maxRenderChannels; ++i) {
            EXPECT_EQ(s.values[i], i < count ? static_cast<float>(i + 1) : 0.0f) << count << " " << i;
            if (i < count) {
                // The generator function is called once per channel in ascending order, which
                // matters for callers whose function has state.
                EXPECT_EQ(calls[i], i);
            }
        }
    }
    EXPECT_THROW(RenderSpectrum::generate(37, [](int) { return 1.0f; }), std::runtime_error);
    EXPECT_THROW(RenderSpectrum::generate(-1, [](int) { return 1.0f; }), std::runtime_error);
}

TEST(RenderSpectrum, ResamplesByOverlappingBands)
{
    RenderSpectrum s(31, 0.0f);
    for (int i = 0; i < 31; ++i) {
        s[i] = static_cast<float>(i);
    }
    // Equal source and target grids must give back the values exactly.
    EXPECT_EQ(used(resampleSpectrum(s, visible31, visible31)), used(s));

    // Two 20 nm bands each cover one whole and two half source bands.
    const RenderSpectrum coarse = resampleSpectrum(s, visible31, SpectralConfig{false, 2, 410.0f, 430.0f});
    // The band 400 to 420 takes 5 nm of channel 0, 10 of channel 1 and 5 of channel 2: (0 · 5 + 1
    // · 10 + 2 · 5) / 20 = 1. The next band gives (2 · 5 + 3 · 10 + 4 · 5) / 20 = 3.
    EXPECT_FLOAT_EQ(coarse[0], 1.0f);
    EXPECT_FLOAT_EQ(coarse[1], 3.0f);
    // A band reaching below the source range averages the overlap only.
    const RenderSpectrum wide = resampleSpectrum(s, visible31, SpectralConfig{false, 2, 390.0f, 430.0f});
    // The spacing of 40 makes the band 370 to 410, while the source begins at 395. That leaves 10
    // nm of channel 0 and 5 of channel 1, divided by 15 and not by 40.
    EXPECT_NEAR(wide[0], (0.0 * 10 + 1.0 * 5) / 15, 1e-6);

    // A single source channel has no spacing to form bands from; its value goes to every target
    // channel.
    const RenderSpectrum spread
        = resampleSpectrum(RenderSpectrum(1, 0.5f), SpectralConfig{false, 1, 550, 550}, visible31);
    EXPECT_EQ(spread.numChannels, 31);
    EXPECT_EQ(spread[30], 0.5f);
    const RenderSpectrum single = resampleSpectrum(s, visible31, SpectralConfig{false, 1, 555.0f, 555.0f});
    // 555 lies halfway between channel 15 at 550 and channel 16 at 560.
    EXPECT_NEAR(single[0], 15.5f, 1e-4f);
}

TEST(ColorDifference, LabAndCIE94)
{
    const std::array<float, 3> white{0.9505f, 1.0f, 1.089f};
    const std::array<float, 3> lab = xyzToLab(white[0], white[1], white[2], white);
    // The reference white itself has lightness 100 and no chroma.
    EXPECT_NEAR(lab[0], 100.0f, 1e-4f);
    EXPECT_NEAR(lab[1], 0.0f, 1e-4f);
    EXPECT_NEAR(lab[2], 0.0f, 1e-4f);

    const ColorDifference spectral(visible31, {1.0f, 1.0f, 1.0f});
    // Row 1 is Y: its weights sum to 1, so a spectrum of ones has Y = 1.
    EXPECT_NEAR(spectral.matrix().row(1).sum(), 1.0f, 1e-5f);
    std::vector<float> grey(31, 0.5f), darker(31, 0.4f);
    EXPECT_EQ(spectral.deltaE(grey.data(), grey.data(), 31), 0.0);
    // Greys differ in lightness only: ΔE94 = ΔL*.
    const float l1 = xyzToLab(0.5f, 0.5f, 0.5f, {1, 1, 1})[0];
    const float l2 = xyzToLab(0.4f, 0.4f, 0.4f, {1, 1, 1})[0];
    EXPECT_NEAR(spectral.deltaE(grey.data(), darker.data(), 31), l1 - l2, 2e-2);
    // The count must match the 31 channels of the configuration.
    EXPECT_THROW(spectral.deltaE(grey.data(), darker.data(), 30), std::invalid_argument);

    const ColorDifference xyz(SpectralConfig{true, 3, 0, 0}, white);
    const float a[3] = {0.2f, 0.3f, 0.4f};
    // Only X differs, which changes chroma but not lightness.
    const float b[3] = {0.25f, 0.3f, 0.4f};
    EXPECT_EQ(xyz.deltaE(a, a, 3), 0.0);
    EXPECT_GT(xyz.deltaE(a, b, 3), 1.0);
    // Zero chroma on both sides: no hue difference.
    const float w1[3] = {white[0], white[1], white[2]};
    const float w2[3] = {white[0] * 0.5f, white[1] * 0.5f, white[2] * 0.5f};
    const float lw = xyzToLab(w2[0], w2[1], w2[2], white)[0];
    // Half the white in all three values keeps the neutral hue, with lightness 116 · cbrt(0.5) -
    // 16, about 76.07, so the difference is about 23.93.
    EXPECT_NEAR(xyz.deltaE(w1, w2, 3), 100.0 - lw, 1e-3);
}

} // namespace
