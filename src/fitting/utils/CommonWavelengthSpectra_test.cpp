/*
 * Checks which samples the collection takes, in what row order, and on which wavelength grid they
 * end up. Small helpers build spot samples and wrap them in a measurement; one test uses equal
 * grids with unsuitable samples mixed in, the other two differing grids.
 */
#include "fitting/utils/CommonWavelengthSpectra.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "fitting/testing/MeasurementTesting.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/color/CommonWavelengths.h"
#include "vk/color/Resampling.h"

namespace common_wavelength_spectra_test {

using KELMIRO::fitting::utils::collectSpectraOnCommonWavelengths;
using SamplePtr = std::shared_ptr<const vk::measurement::Sample>;

SamplePtr spot(std::vector<float> wavelengths, std::vector<float> values)
{
    return vk::measurement::ReflectanceSample::fromReflectanceFactor(
        vk::Spectrum(wavelengths, values),
        vk::measurement::BidirectionalSpotGeometry::fromCartesianCoordinates({0, 0, 1}, {0, 0.6, 0.8}, nullptr));
}

std::shared_ptr<const vk::measurement::Measurement> measurementOf(const std::vector<SamplePtr>& samples)
{
    return std::make_shared<vk::measurement::Measurement>(KELMIRO::fitting::testing::measurementOf(
        std::make_shared<vk::measurement::MultiAngleDeviceDescription>(), samples));
}

TEST(CommonWavelengthSpectra, SharedGridStaysAndOtherSamplesAreLeftOut)
{
    // All four pixels hold the same values, yet the image is still expected to be left out.
    const auto image = KELMIRO::fitting::testing::imageSample({0, 0, 1}, {0, 0.6f, 0.8f}, 2, 2,
                                                              [](std::size_t, std::size_t) {
                                                                  return std::vector<float>{1, 1, 1};
                                                              });
    const auto xyz = KELMIRO::fitting::testing::spotSample({0, 0, 1}, {0, 0.6f, 0.8f}, {0.3f, 0.3f, 0.3f});
    // The unsuitable samples sit between the two spectral ones, so the test also shows that rows
    // count collected samples, not positions in the measurement: the fourth sample lands in row 1.
    const auto result = collectSpectraOnCommonWavelengths(
        measurementOf({spot({400, 500, 600}, {1, 2, 3}), image, xyz, spot({400, 500, 600}, {4, 5, 6})}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->wavelengths, (std::vector<float>{400, 500, 600}));
    ASSERT_EQ(result->spectra.rows(), 2);
    EXPECT_EQ(result->spectra.row(0), Eigen::RowVector3f(1, 2, 3));
    EXPECT_EQ(result->spectra.row(1), Eigen::RowVector3f(4, 5, 6));

    // With no suitable sample at all the result is an empty optional, not a matrix without rows.
    EXPECT_FALSE(collectSpectraOnCommonWavelengths(measurementOf({image, xyz})));
}

TEST(CommonWavelengthSpectra, DifferentGridsMeetOnTheirCommonGrid)
{
    // The grids overlap from 420 to 500 but neither contains the other: 400 is only in the coarse
    // one, 420 only in the fine one.
    const vk::Spectrum coarse(std::vector<float>{400, 450, 500, 550, 600, 650, 700},
                              std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f});
    const vk::Spectrum fine(std::vector<float>{420, 430, 440, 450, 460, 470, 480, 490, 500},
                            std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9});
    const auto result = collectSpectraOnCommonWavelengths(measurementOf(
        {spot({400, 450, 500, 550, 600, 650, 700}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}),
         spot({420, 430, 440, 450, 460, 470, 480, 490, 500}, {1, 2, 3, 4, 5, 6, 7, 8, 9})}));
    ASSERT_TRUE(result);
    const Eigen::VectorXf grid = vk::getCommonWavelengths(coarse.getWavelengths(), fine.getWavelengths());
    // This must stop the test on a mismatch, because the Map below reads grid.size() floats
    // straight from the vector's memory.
    ASSERT_EQ(Eigen::Index(result->wavelengths.size()), grid.size());
    EXPECT_EQ(Eigen::Map<const Eigen::VectorXf>(result->wavelengths.data(), grid.size()), grid);
    // Exact float equality is fair here, since the expected values come from the same resampling
    // call on the same input.
    EXPECT_EQ(result->spectra.row(0).transpose(), vk::resampled(coarse, grid).getValues());
    EXPECT_EQ(result->spectra.row(1).transpose(), vk::resampled(fine, grid).getValues());
}

} // namespace common_wavelength_spectra_test
