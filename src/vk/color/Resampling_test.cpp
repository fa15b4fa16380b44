#include "vk/color/Resampling.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

Eigen::VectorXf vector(std::vector<float> values)
{
    return Eigen::Map<Eigen::VectorXf>(values.data(), static_cast<Eigen::Index>(values.size()));
}

TEST(Resampling, InterpolatesLinearlyAndHoldsTheEndValuesOutside)
{
    const vk::Spectrum source(std::vector<float>{400.0f, 500.0f, 600.0f}, std::vector<float>{1.0f, 3.0f, 2.0f});
    struct Case { float wavelength; float value; const char* why; };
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
    vk::resample(spectrum, spectrum.getWavelengths());
    EXPECT_EQ(spectrum, before);
}

TEST(Resampling, RefusesSpectraItCannotInterpolate)
{
    const Eigen::VectorXf targets = vector({500.0f});
    vk::Spectrum empty;
    EXPECT_THROW(vk::resample(empty, targets), std::invalid_argument);
    vk::Spectrum unordered(std::vector<float>{500.0f, 400.0f}, std::vector<float>{1.0f, 2.0f});
    EXPECT_THROW(vk::resample(unordered, targets), std::invalid_argument);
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
