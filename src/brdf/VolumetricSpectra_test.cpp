/*
 * Checks that two coefficient colours end up on the same wavelengths with their meaning kept.
 * Spectral inputs are ramps whose value equals the wavelength, so the expected result can be read
 * off the grid. Tri-chromatic inputs are spectralised and projected back through the same sRGB
 * spec, then compared with the channels they started from. Inputs that cannot be spectralised must
 * throw with the exact message.
 */
#include "brdf/VolumetricSpectra.h"

#include "vk/color/ColorTransform.h"
#include "vk/color/CommonWavelengths.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"

#include <gtest/gtest.h>

#include <span>
#include <stdexcept>
#include <string>

namespace volumetric_spectra_test {

using namespace KELMIRO::translucency;
using ymf::resource::UniformColor;

// Values that rise by one per nanometre, so resampling is exact.
UniformColor ramp(float first, float last, float step)
{
    const Eigen::VectorXf wavelengths = vk::getRegularWavelengths(first, last, step);
    return UniformColor(vk::Spectrum(wavelengths, wavelengths));
}

UniformColor rgb(float r, float g, float b)
{
    return UniformColor(r, g, b, ymf::resource::colorSpecSRGB_E());
}

// The size is asserted first so that the loop cannot index past a shorter spectrum. A failed
// ASSERT leaves only this helper; the calling test goes on.
void expectRamp(const vk::Spectrum& spectrum, const Eigen::VectorXf& wavelengths)
{
    ASSERT_EQ(spectrum.getWavelengths().size(), wavelengths.size());
    for (Eigen::Index i = 0; i < wavelengths.size(); ++i) {
        EXPECT_FLOAT_EQ(spectrum.getWavelengths()[i], wavelengths[i]);
        EXPECT_NEAR(spectrum.getValues()[i], wavelengths[i], 1e-3f);
    }
}

// The spectrum seen through the spec again, channel by channel.
Eigen::Vector3f projected(const vk::Spectrum& spectrum)
{
    const auto transform = ymf::resource::colorSpecSRGB_E()->fromSpectral(spectrum.getWavelengths(), 0);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // Without a transform the result stays zero.
    EXPECT_TRUE(transform);
    Eigen::Vector3f out = Eigen::Vector3f::Zero();
    if (transform)
        transform->apply(std::span<const float>(spectrum.getValues().data(), spectrum.getValues().size()),
                         std::span<float>(out.data(), 3));
    return out;
}

TEST(VolumetricSpectra, SpectralColoursMeetOnTheGridTheOtherContains)
{
    const Eigen::VectorXf narrow = vk::getRegularWavelengths(400.0f, 700.0f, 10.0f);
    {
        // The first grid contains the second, so the first is cut down to 400 to 700 nm: (700 -
        // 400) / 10 + 1 = 31 samples.
        const auto [a, s] = toCommonSpectra(ramp(380.0f, 730.0f, 10.0f), ramp(400.0f, 700.0f, 10.0f));
        expectRamp(a, narrow);
        expectRamp(s, narrow);
        EXPECT_EQ(a.size(), 31);
    }
    {
        // The reverse case: the second grid is both wider and finer, and it is the one resampled.
        const auto [a, s] = toCommonSpectra(ramp(400.0f, 700.0f, 10.0f), ramp(380.0f, 730.0f, 5.0f));
        expectRamp(a, narrow);
        expectRamp(s, narrow);
    }
    {
        // The grids interleave (400, 410 ... against 405, 415 ...), so neither contains the other
        // and both colours have to be resampled.
        const Eigen::VectorXf common = vk::getCommonWavelengths(vk::getRegularWavelengths(400.0f, 700.0f, 10.0f),
                                                                vk::getRegularWavelengths(405.0f, 695.0f, 10.0f));
        const auto [a, s] = toCommonSpectra(ramp(400.0f, 700.0f, 10.0f), ramp(405.0f, 695.0f, 10.0f));
        expectRamp(a, common);
        expectRamp(s, common);
    }
}

TEST(VolumetricSpectra, TrichromaticColoursAreSpectralisedOnTheOthersWavelengths)
{
    const UniformColor absorption = rgb(0.2f, 0.5f, 0.8f);
    const UniformColor scattering = rgb(1.0f, 0.5f, 0.25f);
    // Compares after a round trip because many spectra project to the same three channels; the
    // tolerance of 0.02 leaves room for an inexact reconstruction.
    const auto check = [](const vk::Spectrum& spectrum, const UniformColor& color, const Eigen::VectorXf& grid) {
        ASSERT_EQ(spectrum.getWavelengths(), grid);
        const Eigen::Vector3f back = projected(spectrum);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(back[c], color[c], 0.02f) << "channel " << c;
    };

    const Eigen::VectorXf regular = vk::getRegularWavelengths(400.0f, 700.0f, 10.0f);
    const auto [a, s] = toCommonSpectra(absorption, scattering);
    check(a, absorption, regular);
    check(s, scattering, regular);

    // The range and the step of 20 nm differ from the default grid, so falling back to 400, 410
    // ... 700 nm would fail the check.
    const UniformColor spectral = ramp(380.0f, 720.0f, 20.0f);
    const auto [a2, s2] = toCommonSpectra(absorption, spectral);
    check(a2, absorption, spectral.toSpectrum().getWavelengths());
    // Swapping which argument is spectral reaches the other mixed branch.
    const auto [a3, s3] = toCommonSpectra(spectral, scattering);
    check(s3, scattering, spectral.toSpectrum().getWavelengths());
}

TEST(VolumetricSpectra, SpectralisingRefusesWhatItCannotReconstruct)
{
    const Eigen::VectorXf grid = vk::getRegularWavelengths(400.0f, 700.0f, 10.0f);
    struct Case
    {
        UniformColor color;
        std::string expected;
    };
    // The ramp has four samples (400, 500, 600, 700), one more than the limit of three channels.
    // The colour without values passes that limit and fails later, when its channel count is
    // compared with the transform's inputs.
    const Case cases[] = {
        {ramp(400.0f, 700.0f, 100.0f), "Volumetric coefficients must either be spectral or tri-chromatic"},
        {UniformColor::withoutValues(ymf::resource::colorSpecXYZ_E()),
         "Failed to spectralize tri-chromatic volumetric coefficients"},
    };
    for (const Case& c : cases) {
        try {
            spectralizeCoefficients(c.color, grid);
            // Reached only when nothing was thrown, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << "spectralised";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.expected);
        }
    }
}

} // namespace volumetric_spectra_test
