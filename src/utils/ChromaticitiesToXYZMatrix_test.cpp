/*
 * Checks the matrix against known sRGB values, that the input chromaticities are kept, and that
 * unusable primaries are refused.
 */
#include "utils/ChromaticitiesToXYZMatrix.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using KELMIRO::utils::chromaticitiesToXYZMatrix;
using vk::Chromaticity;

TEST(ChromaticitiesToXYZMatrix, SRGBWithD65GivesTheKnownMatrixAndKeepsItsChromaticities)
{
    const vk::Primaries primaries{Chromaticity(0.64f, 0.33f), Chromaticity(0.30f, 0.60f), Chromaticity(0.15f, 0.06f)};
    const Chromaticity white(0.3127f, 0.3290f);
    const auto space = chromaticitiesToXYZMatrix(primaries, white);

    // The reference is rounded to four decimals, hence the tolerance of 1e-4 below.
    const double expected[3][3] = {
        {0.4124, 0.3576, 0.1805},
        {0.2126, 0.7152, 0.0722},
        {0.0193, 0.1192, 0.9505},
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(space.toXYZ(r, c), expected[r][c], 1e-4) << "row " << r << " column " << c;
    // The chromaticities are stored, not recomputed, so they must compare exactly equal.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(space.colorSpace.primaries[i], primaries[i]) << "primary " << i;
    EXPECT_EQ(space.colorSpace.whitePoint, white);
}

TEST(ChromaticitiesToXYZMatrix, RefusesDegenerateChromaticities)
{
    // Three identical primaries span no triangle, so no invertible matrix can be built from them.
    const Chromaticity p(0.3f, 0.3f);
    EXPECT_THROW(chromaticitiesToXYZMatrix({p, p, p}, Chromaticity(0.3127f, 0.3290f)), std::invalid_argument);
}

} // namespace
