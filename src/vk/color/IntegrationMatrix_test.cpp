#include "vk/color/IntegrationMatrix.h"

#include <gtest/gtest.h>

namespace {

TEST(IntegrationMatrix, RowsAreWavelengthsWeightedByTheirCells)
{
    vk::SpectrumArray spectra;
    spectra.resize(4, 2);
    spectra.wavelengths() << 400, 410, 430, 460;
    spectra.values() << 1, 1, 1, 1,
                        1, 2, 3, 4;

    // Cells end halfway to the neighbours: 10, 15, 25; the outer ones reach
    // as far outward as inward (10 and 30) or end at the range (5 and 15).
    const Eigen::MatrixXf open = vk::rectangularIntegrationMatrix(spectra);
    ASSERT_EQ(open.rows(), 4);
    ASSERT_EQ(open.cols(), 2);
    EXPECT_EQ(open.col(0), Eigen::Vector4f(10, 15, 25, 30));
    EXPECT_EQ(open.col(1), Eigen::Vector4f(10, 30, 75, 120));

    const Eigen::MatrixXf clipped = vk::rectangularIntegrationMatrix(spectra, true);
    EXPECT_EQ(clipped.col(0), Eigen::Vector4f(5, 15, 25, 15));

    vk::SpectrumArray single;
    single.resize(1, 3);
    single.wavelengths() << 550;
    single.values() << 2, 3, 4;
    EXPECT_EQ(vk::rectangularIntegrationMatrix(single), Eigen::RowVector3f(2, 3, 4));
}

} // namespace
