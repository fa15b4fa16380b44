/*
 * Checks resampling of single spectra and arrays and the two ways to build regular grids. Small
 * tables with values easy to work out by hand cover interpolation, held end values and grid ends;
 * the array test also compares each row with the same spectrum resampled alone. Sources that
 * cannot be interpolated must throw, but only when target wavelengths are asked for.
 */
#include "vk/color/Resampling.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Returning an Eigen::VectorXf copies the mapped values, so the result does not refer to the
// parameter, which is gone after the call.
Eigen::VectorXf vector(std::vector<float> values)
{
    return Eigen::Map<Eigen::VectorXf>(values.data(), static_cast<Eigen::Index>(values.size()));
}

TEST(Resampling, InterpolatesLinearlyAndHoldsTheEndValuesOutside)
{
    const vk::Spectrum source(std::vector<float>{400.0f, 500.0f, 600.0f}, std::vector<float>{1.0f, 3.0f, 2.0f});
    struct Case { float wavelength; float value; const char* why; };
    // Each target is checked against a hand-worked value, for example 575: 3 + 0.75 · (2 - 3) =
    // 2.25. The targets need not be in order: 360 comes after 600.
    const Case cases[] = {
        {400.0f, 1.0f, "first sample"},  {450.0f, 2.0f, "between first and second"},
        {500.0f, 3.0f, "inner sample"},  {575.0f, 2.25f, "between second and third"},
        {600.0f, 2.0f, "last sample"},   {360.0f, 1.0f, "below the range"},
        {830.0f, 2.0f, "above the range"},
    };
    std::vector<float> targets;
    for (const auto& c : cases)
        targets.push_back(c.wavelength);

    vk::Spectrum spectrum = source;
    vk::resample(spectrum, vector(targets));
    ASSERT_EQ(spectrum.size(), Eigen::Index(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(spectrum.getWavelengths()[Eigen::Index(i)], cases[i].wavelength) << cases[i].why;
        EXPECT_FLOAT_EQ(spectrum.getValues()[Eigen::Index(i)], cases[i].value) << cases[i].why;
    }
}

TEST(Resampling, OntoItsOwnWavelengthsKeepsTheSpectrum)
{
    vk::Spectrum spectrum(std::vector<float>{400.0f, 410.0f}, std::vector<float>{0.25f, 0.5f});
    const vk::Spectrum before = spectrum;
    // The target wavelengths come from the spectrum that is being replaced, so the call must not
    // overwrite them while it still reads them.
    vk::resample(spectrum, spectrum.getWavelengths());
    EXPECT_EQ(spectrum, before);
}

TEST(Resampling, RefusesSpectraItCannotInterpolate)
{
    // One target is enough, and needed: with none, the source is not checked.
    const Eigen::VectorXf targets = vector({500.0f});
    vk::Spectrum empty;
    EXPECT_THROW(vk::resample(empty, targets), std::invalid_argument);
    vk::Spectrum unordered(std::vector<float>{500.0f, 400.0f}, std::vector<float>{1.0f, 2.0f});
    EXPECT_THROW(vk::resample(unordered, targets), std::invalid_argument);
    // Equal neighbours would leave an interval of zero width to divide by.
    vk::Spectrum repeated(std::vector<float>{500.0f, 500.0f}, std::vector<float>{1.0f, 2.0f});
    EXPECT_THROW(vk::resample(repeated, targets), std::invalid_argument);
}

TEST(Resampling, NoWavelengthsGiveAnEmptySpectrum)
{
    vk::Spectrum spectrum(std::vector<float>{400.0f}, std::vector<float>{1.0f});
    vk::resample(spectrum, Eigen::VectorXf());
    EXPECT_TRUE(spectrum.empty());
}

} // namespace

namespace {

TEST(Resampling, ArraysResampleEveryRowAndCopiesMatchSpectra)
{
    vk::SpectrumArray spectra;
    // Three wavelengths, then two spectra.
    spectra.resize(3, 2);
    spectra.wavelengths() << 400.0f, 500.0f, 600.0f;
    // Eigen's comma initialiser fills row by row: the first spectrum is 1, 3, 2 and the second 0,
    // 10, 20.
    spectra.values() << 1.0f, 3.0f, 2.0f, 0.0f, 10.0f, 20.0f;
    const Eigen::VectorXf targets = vector({350.0f, 450.0f, 575.0f, 700.0f});

    const vk::SpectrumArray result = vk::resampled(spectra, targets);
    ASSERT_EQ(result.spectrumCount(), 2);
    EXPECT_EQ(result.wavelengths(), targets);
    for (Eigen::Index row = 0; row < 2; ++row) {
        // A row of the array has to become a column vector to serve as a spectrum's values.
        const Eigen::VectorXf values = spectra.values().row(row).transpose();
        const vk::Spectrum single = vk::resampled(vk::Spectrum(spectra.wavelengths(), values), targets);
        // Exact equality, as both forms are expected to use the same weights and arithmetic.
        EXPECT_EQ(Eigen::VectorXf(result.values().row(row).transpose()), single.getValues()) << "row " << row;
    }
    // Second spectrum at 575: 10 + 0.75 · (20 - 10) = 17.5.
    EXPECT_FLOAT_EQ(result.values()(1, 2), 17.5f);

    vk::SpectrumArray unordered = spectra;
    unordered.wavelengths() << 400.0f, 400.0f, 600.0f;
    EXPECT_THROW(vk::resampled(unordered, targets), std::invalid_argument);
}

TEST(Resampling, RegularWavelengthsIncludeTheLastOnTheGrid)
{
    struct Case { float first, last, step; Eigen::Index count; float lastValue; };
    // 380 to 730 by 2 lands on the last value, 350 / 2 + 1 = 176 samples. Ending at 731 gives the
    // same grid, since 731 lies between two steps. Equal ends give one sample.
    const Case cases[] = {
        {380.0f, 730.0f, 2.0f, 176, 730.0f},
        {380.0f, 731.0f, 2.0f, 176, 730.0f},
        {400.0f, 400.0f, 5.0f, 1, 400.0f},
        {360.0f, 830.0f, 5.0f, 95, 830.0f},
    };
    for (const auto& c : cases) {
        const Eigen::VectorXf w = vk::getRegularWavelengths(c.first, c.last, c.step);
        ASSERT_EQ(w.size(), c.count) << c.first << ".." << c.last;
        EXPECT_EQ(w[0], c.first);
        EXPECT_EQ(w[c.count - 1], c.lastValue);
    }
    EXPECT_THROW(vk::getRegularWavelengths(400.0f, 300.0f, 1.0f), std::invalid_argument);
    EXPECT_THROW(vk::getRegularWavelengths(400.0f, 500.0f, 0.0f), std::invalid_argument);
}

TEST(Resampling, RegularWavelengthsByCountSpanFirstToLast)
{
    // The std::size_t type selects the count form: 31 samples make 30 intervals of 10.
    const Eigen::VectorXf w = vk::getRegularWavelengths(400.0f, 700.0f, std::size_t{31});
    ASSERT_EQ(w.size(), 31);
    EXPECT_EQ(w[0], 400.0f);
    EXPECT_EQ(w[1], 410.0f);
    EXPECT_EQ(w[30], 700.0f);
    EXPECT_EQ(vk::getRegularWavelengths(400.0f, 400.0f, std::size_t{1}).size(), 1);
    // Other integers are a step.
    EXPECT_EQ(vk::getRegularWavelengths(400, 700, 5).size(), 61);
    EXPECT_EQ(vk::getRegularWavelengths(400.0f, 700.0f, std::size_t{0}).size(), 0);
    // Above the limit of ten million samples.
    EXPECT_THROW(vk::getRegularWavelengths(400.0f, 700.0f, std::size_t{20'000'000}), std::invalid_argument);
}

} // namespace
