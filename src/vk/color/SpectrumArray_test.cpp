/*
 * Checks the shapes and contents of a spectrum array after construction, resizing, assignment and
 * a change of its row count. Most cases start from filled(), whose values depend on row and
 * column, so a row that moved or a stale value shows up. Refused counts are checked by the type of
 * exception they raise.
 */
#include "vk/color/SpectrumArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Gives spectrum s at wavelength w the value base + 100 s + w, so entries differ from one another
// as long as there are at most 100 wavelengths. With base 1, row 2, column 3 holds 204.
vk::SpectrumArray filled(Eigen::Index wavelengths, Eigen::Index spectra, float base)
{
    vk::SpectrumArray array;
    array.resize(wavelengths, spectra);
    // Resizing left the wavelengths at zero; four of them become 400, 500, 600 and 700.
    array.wavelengths().setLinSpaced(wavelengths, 400.0f, 700.0f);
    for (Eigen::Index s = 0; s < spectra; ++s)
        for (Eigen::Index w = 0; w < wavelengths; ++w)
            array.values()(s, w) = base + float(s * 100 + w);
    return array;
}

TEST(SpectrumArray, ResizeGivesZerosOfTheNewShapeEvenWhenTheShapeStays)
{
    struct Case { Eigen::Index wavelengths, spectra; const char* why; };
    const Case cases[] = {
        {4, 3, "same shape"},
        {31, 2, "other shape"},
        {0, 5, "no wavelengths"},
        {0, 0, "empty"},
    };
    for (const auto& c : cases) {
        // A fresh array with nonzero contents for each case, so that zeros found afterwards must
        // come from resize, also where the shape stays 4 x 3.
        vk::SpectrumArray array = filled(4, 3, 1.0f);
        array.resize(c.wavelengths, c.spectra);
        EXPECT_EQ(array.wavelengthCount(), c.wavelengths) << c.why;
        EXPECT_EQ(array.spectrumCount(), c.spectra) << c.why;
        EXPECT_EQ(array.values().cols(), c.wavelengths) << c.why;
        // A tolerance of 0 asks for exact zeros; Eigen's default would let tiny leftovers pass.
        EXPECT_TRUE(array.wavelengths().isZero(0.0f)) << c.why;
        EXPECT_TRUE(array.values().isZero(0.0f)) << c.why;
    }
}

TEST(SpectrumArray, MadeForACountOfSpectraOverTheWavelengths)
{
    std::vector<float> wavelengths(31);
    for (std::size_t i = 0; i < wavelengths.size(); ++i)
        wavelengths[i] = 400.0f + 10.0f * static_cast<float>(i);
    struct Case { const std::vector<float> wavelengths; std::int64_t count; };
    // The last case has no wavelengths but four spectra: the overflow division is skipped and the
    // result is a 4 x 0 matrix that still reports four rows.
    const Case cases[] = {{wavelengths, 3}, {wavelengths, 0}, {{}, 4}};
    for (const auto& c : cases) {
        const vk::SpectrumArray array(c.wavelengths, c.count);
        ASSERT_EQ(array.wavelengthCount(), static_cast<Eigen::Index>(c.wavelengths.size()));
        for (std::size_t i = 0; i < c.wavelengths.size(); ++i)
            EXPECT_EQ(array.wavelengths()[static_cast<Eigen::Index>(i)], c.wavelengths[i]);
        EXPECT_EQ(array.spectrumCount(), c.count);
        EXPECT_EQ(array.values().cols(), static_cast<Eigen::Index>(c.wavelengths.size()));
        EXPECT_TRUE(array.values().isZero(0.0f));
    }
}

TEST(SpectrumArray, MadeForANegativeOrOverflowingCountIsRefused)
{
    const std::vector<float> wavelengths(31, 500.0f);
    EXPECT_THROW(vk::SpectrumArray(wavelengths, -1), std::invalid_argument);
    // The sign is tested before the wavelengths are looked at, so an empty list does not let a
    // negative count through.
    EXPECT_THROW(vk::SpectrumArray({}, -1), std::invalid_argument);
    // count x 31 exceeds the largest signed 64-bit number.
    EXPECT_THROW(vk::SpectrumArray(wavelengths, std::numeric_limits<std::int64_t>::max() / 31 + 1), std::bad_alloc);
    // Fits 64 bits, but no memory holds it.
    EXPECT_THROW(vk::SpectrumArray(wavelengths, std::numeric_limits<std::int64_t>::max() / 64), std::bad_alloc);
}

TEST(SpectrumArray, ResizeRefusesNegativeCounts)
{
    vk::SpectrumArray array = filled(2, 2, 0.0f);
    EXPECT_THROW(array.resize(-1, 2), std::invalid_argument);
    EXPECT_THROW(array.resize(2, -1), std::invalid_argument);
}

TEST(SpectrumArray, AssignmentCopiesWavelengthsAndValuesInTheSourceShape)
{
    const vk::SpectrumArray source = filled(5, 2, 0.5f);
    vk::SpectrumArray target = filled(3, 7, 9.0f);
    target = source;
    EXPECT_EQ(target.wavelengths(), source.wavelengths());
    EXPECT_EQ(target.values(), source.values());
    // Row 1, column 4 was filled as 0.5 + 1 * 100 + 4, which also shows that the row layout
    // survived the change from 7 x 3 to 2 x 5.
    EXPECT_EQ(target.values()(1, 4), 0.5f + 104.0f);

    target.values()(0, 0) = -1.0f;
    EXPECT_EQ(source.values()(0, 0), 0.5f) << "the copy owns its values";

    // Goes through a reference to reach the self-assignment branch; the -1 written above must
    // still be there.
    const vk::SpectrumArray& alias = target;
    target = alias;
    EXPECT_EQ(target.values()(0, 0), -1.0f);
}

TEST(SpectrumArray, ConservativeResizeKeepsLeadingSpectraAndZeroFillsNewOnes)
{
    vk::SpectrumArray grown = filled(4, 2, 1.0f);
    grown.conservativeResizeSpectra(3);
    ASSERT_EQ(grown.spectrumCount(), 3);
    EXPECT_EQ(grown.wavelengthCount(), 4);
    // Compared with a newly filled array, because the original contents of grown are gone by now.
    EXPECT_EQ(grown.values().topRows(2), filled(4, 2, 1.0f).values());
    EXPECT_TRUE(grown.values().row(2).isZero());

    vk::SpectrumArray shrunk = filled(4, 3, 1.0f);
    shrunk.conservativeResizeSpectra(1);
    ASSERT_EQ(shrunk.spectrumCount(), 1);
    EXPECT_EQ(shrunk.values().row(0), filled(4, 3, 1.0f).values().row(0));
    EXPECT_THROW(shrunk.conservativeResizeSpectra(-1), std::invalid_argument);
}

} // namespace
