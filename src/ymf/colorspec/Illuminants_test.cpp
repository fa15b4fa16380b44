/*
 * Checks the illuminant table against independent data: each spectrum is integrated with the 1931
 * observer and must land on its listed white point. Further cases cover unset and added
 * illuminants, equal energy, the library's own sampling and the list of observers. Illuminants are
 * selected by enumeration index, so the order of the names is tested along with the values.
 */
#include "ymf/colorspec/Illuminants.h"

#include "vk/color/CIETables.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using ymf::resource::CIEIlluminant;
using ymf::resource::CIEIlluminantBase;
using ymf::resource::CIEObserver;
using ymf::resource::CIEObserverBase;

// An index without a name leaves the illuminant empty, which the tests of unset values rely on.
CIEIlluminant illuminantOf(int index)
{
    CIEIlluminant illuminant;
    illuminant.assign(static_cast<CIEIlluminantBase::value_type>(index));
    return illuminant;
}

std::string unknownIlluminantText(const CIEIlluminant& illuminant)
{
    try {
        ymf::resource::illuminantWhitePoint(illuminant);
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    // This text matches no expected message, so a missing exception fails the comparison in the
    // caller.
    return "(no exception)";
}

TEST(Illuminants, SpectraIntegratedAgainstThe1931ObserverMeetTheirWhitePoints)
{
    const vk::SpectrumArray cmf = vk::getCIEXYZ_1931();
    struct Case { const char* name; double tolerance; };
    // The fluorescent spectra, with their narrow mercury lines, land up to
    // 2e-4 from their published white points on this grid.
    const Case cases[] = {
        {"A", 1e-4},    {"D50", 1e-4}, {"D55", 1e-4},  {"D65", 1e-4},  {"D75", 1e-4},
        {"E", 1e-4},    {"FL1", 3e-4}, {"FL2", 3e-4},  {"FL4", 3e-4},  {"FL7", 3e-4},
        {"FL8", 3e-4},  {"FL11", 3e-4}, {"FL12", 3e-4},
    };
    for (int index = 0; index < 13; ++index) {
        const CIEIlluminant illuminant = illuminantOf(index);
        const Case& c = cases[index];
        // Ties the row to its index by name and stops the test if they disagree, before a white
        // point is compared with the wrong illuminant. Widening char by char is enough because the
        // names are plain ASCII.
        ASSERT_EQ(illuminant.wstring(), std::wstring(c.name, c.name + std::char_traits<char>::length(c.name)));

        vk::Spectrum spectrum;
        ymf::resource::illuminantSpectrum(illuminant, cmf.wavelengths(), spectrum);
        ASSERT_EQ(spectrum.getWavelengths(), cmf.wavelengths()) << c.name;
        // Multiplies the three rows of colour-matching values by the spectrum to get X, Y and Z.
        // Summing in double keeps rounding well below the tolerances.
        const Eigen::Vector3d xyz = cmf.values().cast<double>() * spectrum.getValues().cast<double>();
        const vk::Chromaticity white = ymf::resource::illuminantWhitePoint(illuminant);
        // Dividing by X + Y + Z removes the overall scale, so the relative spectrum needs no
        // normalising and the constant grid step cancels.
        EXPECT_NEAR(xyz.x() / xyz.sum(), white.x(), c.tolerance) << c.name;
        EXPECT_NEAR(xyz.y() / xyz.sum(), white.y(), c.tolerance) << c.name;
    }
}

TEST(Illuminants, WhitePointsOfNamedIlluminants)
{
    struct Case { int index; float x, y; };
    const Case cases[] = {
        {0, 0.4476f, 0.4074f}, {3, 0.3127f, 0.3290f}, {5, 1.0f / 3.0f, 1.0f / 3.0f},
        {7, 0.3721f, 0.3753f}, {12, 0.4370f, 0.4044f},
    };
    // Exact equality works because the table holds the same float constants and nothing is
    // computed from them.
    for (const auto& c : cases)
        EXPECT_EQ(ymf::resource::findIlluminantWhitePoint(illuminantOf(c.index)), vk::Chromaticity(c.x, c.y))
            << c.index;
}

TEST(Illuminants, UnsetAndAddedIlluminantsHaveNoWhitePointOrSpectrum)
{
    const CIEIlluminant unset;
    EXPECT_FALSE(ymf::resource::findIlluminantWhitePoint(unset));
    // An unset illuminant has an empty name, so the message ends after the space.
    EXPECT_EQ(unknownIlluminantText(unset), "Unknown illuminant ");
    vk::Spectrum spectrum;
    EXPECT_THROW(ymf::resource::illuminantSpectrum(unset, Eigen::VectorXf(), spectrum), std::runtime_error);

    // Index 13 is one past the last predefined illuminant. It is tried before the new name below
    // is added, since that name takes this index.
    EXPECT_TRUE(illuminantOf(13).empty());
    EXPECT_TRUE(illuminantOf(-1).empty());

    // The name holds a letter outside ASCII to show its replacement by '?' in the message.
    const CIEIlluminant added(std::wstring(L"D93 \u00c4"));
    ASSERT_NE(added.entry(), nullptr);
    // Expects to be the first name added in this process; another one added earlier would shift
    // the index.
    EXPECT_EQ(added.entry()->index, 13);
    EXPECT_FALSE(ymf::resource::findIlluminantWhitePoint(added));
    EXPECT_EQ(unknownIlluminantText(added), "Unknown illuminant D93 ?");
    EXPECT_THROW(ymf::resource::illuminantSpectrum(added, Eigen::VectorXf(), spectrum), std::runtime_error);
}

TEST(Illuminants, EqualEnergyIsOneOnTheAskedWavelengths)
{
    const CIEIlluminant e = illuminantOf(5);
    ASSERT_EQ(e.wstring(), L"E");
    // Starts with four samples of 9 so that a result which kept or extended old data would be
    // noticed.
    vk::Spectrum spectrum(std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}, std::vector<float>{9.0f, 9.0f, 9.0f, 9.0f});

    ymf::resource::illuminantSpectrum(e, Eigen::VectorXf(), spectrum);
    EXPECT_EQ(spectrum, vk::Spectrum(std::vector<float>{360.0f, 830.0f}, std::vector<float>{1.0f, 1.0f}));

    // The spectrum now holds the two default samples, and the call must replace them with the
    // three asked for.
    const Eigen::Vector3f wavelengths(400.0f, 500.0f, 600.0f);
    ymf::resource::illuminantSpectrum(e, wavelengths, spectrum);
    EXPECT_EQ(spectrum, vk::Spectrum(std::vector<float>{400.0f, 500.0f, 600.0f}, std::vector<float>{1.0f, 1.0f, 1.0f}));
}

TEST(Illuminants, WithoutWavelengthsTheLibrarySamplingIsKept)
{
    vk::Spectrum spectrum;
    ymf::resource::illuminantSpectrum(illuminantOf(0), Eigen::VectorXf(), spectrum);
    EXPECT_EQ(spectrum, vk::getCIEIlluminantSpectrum(vk::CIEIlluminant::A));
    // Index 7 is the illuminant named FL2, which the library calls F2.
    ymf::resource::illuminantSpectrum(illuminantOf(7), Eigen::VectorXf(), spectrum);
    EXPECT_EQ(spectrum, vk::getCIEIlluminantSpectrum(vk::CIEIlluminant::F2));
}

TEST(Observers, ThreeByIndexAndUnsetOtherwise)
{
    const wchar_t* names[] = {L"CIE1931_2Degree", L"CIE1960_10Degree", L"CIE2006"};
    // Runs past both ends of the list: -2, -1, 3 and 4 must leave the observer unset.
    for (int index = -2; index < 5; ++index) {
        CIEObserver observer;
        observer.assign(static_cast<CIEObserverBase::value_type>(index));
        if (index >= 0 && index < 3)
            EXPECT_EQ(observer.wstring(), names[index]) << index;
        else
            EXPECT_TRUE(observer.empty()) << index;
    }
}

} // namespace
