/*
 * Checks the tabulated colour data through its public getters: range, step and shape of each
 * table, then single samples against known numbers, and last the refusal of unknown illuminants.
 * Counts are asserted before the last sample is indexed, so a table of the wrong length ends the
 * test instead of being read out of bounds.
 */
#include "vk/color/CIETables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

struct Row { float wavelength; double x, y, z; };

// Finds the sample by its wavelength and compares the three rows there; a wavelength that is not
// tabulated is a failure, not a silent pass.
void expectRow(const vk::SpectrumArray& table, const Row& row)
{
    for (Eigen::Index i = 0; i < table.wavelengthCount(); ++i) {
        // Exact comparison works because whole nanometres are exact in float.
        if (table.wavelengths()[i] != row.wavelength)
            continue;
        const double expected[3] = {row.x, row.y, row.z};
        // The tolerance is relative, about 5e-7 for 0.512, so tiny values are checked as strictly
        // as large ones. An expected 0 would have to match exactly.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(table.values()(c, i), expected[c], expected[c] * 1e-6) << row.wavelength << " nm, row " << c;
        return;
    }
    ADD_FAILURE() << "no sample at " << row.wavelength << " nm";
}

TEST(CIETables, ObserversCoverTheirPublishedRangesAndSteps)
{
    struct Case { const char* name; vk::SpectrumArray table; float first, last; Eigen::Index count; };
    // Both ends count: (830 - 360) / 5 + 1 = 95 samples at 5 nm, and 830 - 390 + 1 = 441 at 1 nm.
    const Case cases[] = {
        {"1931", vk::getCIEXYZ_1931(), 360.0f, 830.0f, 95},
        {"1964", vk::getCIEXYZ_1960(), 360.0f, 830.0f, 95},
        {"2006", vk::getCIEXYZ_2006(), 390.0f, 830.0f, 441},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.table.spectrumCount(), 3) << c.name;
        ASSERT_EQ(c.table.wavelengthCount(), c.count) << c.name;
        EXPECT_EQ(c.table.wavelengths()[0], c.first) << c.name;
        EXPECT_EQ(c.table.wavelengths()[c.count - 1], c.last) << c.name;
        EXPECT_EQ(c.table.values().cols(), c.count) << c.name;
    }
}

TEST(CIETables, ObserversHoldThePublishedValues)
{
    const vk::SpectrumArray cie1931 = vk::getCIEXYZ_1931();
    // 555 nm is column 39, where ȳ peaks at 1; 360 nm is column 0. Values read in the wrong
    // storage order would not line up with these rows.
    expectRow(cie1931, {555.0f, 0.5120501, 1.0, 0.005749999});
    expectRow(cie1931, {360.0f, 0.0001299, 0.000003917, 0.0006061});

    const vk::SpectrumArray cie2006 = vk::getCIEXYZ_2006();
    // At 1 nm from 390, the samples at 500 and 600 nm are columns 110 and 210.
    expectRow(cie2006, {390.0f, 3.769647e-3, 4.146161e-4, 1.847260e-2});
    expectRow(cie2006, {500.0f, 2.461588e-3, 0.3483536, 0.2376753});
    expectRow(cie2006, {600.0f, 1.151033, 0.6918553, 3.549661e-5});
}

TEST(CIETables, TessaronClassicIsFifteenReflectances)
{
    const vk::SpectrumArray patches = vk::getTessaronClassic();
    ASSERT_EQ(patches.spectrumCount(), 15);
    ASSERT_EQ(patches.wavelengthCount(), 95);
    EXPECT_EQ(patches.wavelengths()[0], 360.0f);
    EXPECT_EQ(patches.wavelengths()[94], 830.0f);
    // A reflectance is the share of light sent back, so it stays within 0 and 1.
    EXPECT_GE(patches.values().minCoeff(), 0.0f);
    EXPECT_LE(patches.values().maxCoeff(), 1.0f);
    // First and last value of the first and of the ninth (strong red) patch.
    EXPECT_FLOAT_EQ(patches.values()(0, 0), 0.12f);
    EXPECT_FLOAT_EQ(patches.values()(0, 94), 0.46f);
    EXPECT_FLOAT_EQ(patches.values()(8, 0), 0.069f);
    EXPECT_FLOAT_EQ(patches.values()(8, 94), 0.836f);
}

TEST(CIETables, IlluminantsAreTabulatedOnIncreasingWavelengths)
{
    struct Case { vk::CIEIlluminant illuminant; float first, last; Eigen::Index count; };
    // 300 to 830 nm gives 531 samples at 1 nm and 107 at 5 nm; 380 to 780 nm at 5 nm gives 81.
    const Case cases[] = {
        {vk::CIEIlluminant::A, 300.0f, 830.0f, 531},   {vk::CIEIlluminant::D65, 300.0f, 830.0f, 107},
        {vk::CIEIlluminant::D75, 300.0f, 830.0f, 107}, {vk::CIEIlluminant::D50, 380.0f, 780.0f, 81},
        {vk::CIEIlluminant::D55, 380.0f, 780.0f, 81},  {vk::CIEIlluminant::F1, 380.0f, 780.0f, 81},
        {vk::CIEIlluminant::F2, 380.0f, 780.0f, 81},   {vk::CIEIlluminant::F4, 380.0f, 780.0f, 81},
        {vk::CIEIlluminant::F7, 380.0f, 780.0f, 81},   {vk::CIEIlluminant::F8, 380.0f, 780.0f, 81},
        {vk::CIEIlluminant::F11, 380.0f, 780.0f, 81},  {vk::CIEIlluminant::F12, 380.0f, 780.0f, 81},
    };
    for (const auto& c : cases) {
        const vk::Spectrum spectrum = vk::getCIEIlluminantSpectrum(c.illuminant);
        const int id = static_cast<int>(c.illuminant);
        ASSERT_EQ(spectrum.size(), c.count) << id;
        EXPECT_EQ(spectrum.getWavelengths()[0], c.first) << id;
        EXPECT_EQ(spectrum.getWavelengths()[c.count - 1], c.last) << id;
        EXPECT_GT(spectrum.getValues().maxCoeff(), 0.0f) << id;
    }
}

TEST(CIETables, DaylightD75FollowsTheBasisAt7504K)
{
    // At 560 nm S1 and S2 vanish, so every daylight illuminant is 100 there;
    // at 300 nm the basis is (0.04, 0.02, 0) and M1 = 0.145 at 7504 K.
    const vk::Spectrum d75 = vk::getCIEIlluminantSpectrum(vk::CIEIlluminant::D75);
    // Index 52 is 300 + 52 * 5 = 560 nm.
    EXPECT_FLOAT_EQ(d75.getValues()[52], 100.0f);
    EXPECT_EQ(d75.getWavelengths()[52], 560.0f);
    // S0 + M1 * S1 + M2 * S2 with S2 = 0 gives 0.0429.
    EXPECT_NEAR(d75.getValues()[0], 0.04 + 0.145 * 0.02, 1e-6);
}

TEST(CIETables, RefusesAnIlluminantWithoutTable)
{
    // 8 lies in the gap between F12 = 7 and D55 = 10. The enum's underlying type is int, so these
    // casts are well defined and reach the throw.
    EXPECT_THROW(vk::getCIEIlluminantSpectrum(static_cast<vk::CIEIlluminant>(8)), std::invalid_argument);
    EXPECT_THROW(vk::getCIEIlluminantSpectrum(static_cast<vk::CIEIlluminant>(-1)), std::invalid_argument);
}

} // namespace
