/*
 * Tests how the kinds of sample classify and return what they are given. Spectral spots, colour
 * images, integral values and gloss values are built, and the queries on their value and colour
 * specification are compared with the input. Copies are made through the virtual copy method to
 * see that the class survives. The last test covers measurements that could not be read and keep a
 * name and an error instead.
 */
#include "vk/measurement/ReflectanceSample.h"

#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/TransmittanceSample.h"
#include "vk/measurement/UnsupportedMeasurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

using vk::measurement::GlossGeometry;
using vk::measurement::GlossSample;
using vk::measurement::ReflectanceSample;
using vk::measurement::Sample;
using vk::measurement::TransmittanceSample;

// Each call makes a new geometry object, so two samples built from separate calls do not share a
// pointer.
std::shared_ptr<const vk::measurement::BidirectionalSpotGeometry> spotGeometry()
{
    return vk::measurement::BidirectionalSpotGeometry::fromPolarCoordinates(
        15.0, 0.0, 45.0, 180.0, std::make_shared<const vk::measurement::geometry::DiscAperture>(2.0), L"45as15");
}

const vk::Spectrum threeBands(std::vector<float>{400.0f, 410.0f, 420.0f}, std::vector<float>{0.1f, 0.2f, 0.3f});

TEST(SampleKinds, SpectralSpotSamplesHoldTheSpectrum)
{
    const auto reflectance = ReflectanceSample::fromReflectanceFactor(threeBands, spotGeometry());
    EXPECT_TRUE(reflectance->isUniform());
    EXPECT_TRUE(reflectance->isSpectral());
    EXPECT_FALSE(reflectance->isTrichromatic());
    EXPECT_EQ(reflectance->getWavelengths(), threeBands.getWavelengths());
    EXPECT_EQ(reflectance->getValueAsReflectanceFactor(0, 0), threeBands.getValues());
    // No name was set, so the sample answers with the name of its geometry.
    EXPECT_EQ(reflectance->getName(), L"45as15");
    EXPECT_FALSE(reflectance->hasExplicitName());

    const std::shared_ptr<const Sample> transmittance = std::make_shared<TransmittanceSample>(threeBands, spotGeometry());
    const auto copy = transmittance->copy();
    // The copy is made through a pointer to the base class, so the cast succeeds only if
    // TransmittanceSample overrides copy.
    EXPECT_NE(dynamic_cast<const TransmittanceSample*>(copy.get()), nullptr);
    EXPECT_EQ(copy->getValue(0, 0), threeBands.getValues());
    // A copy shares the geometry with its source rather than duplicating it.
    EXPECT_EQ(copy->getGeometry(), transmittance->getGeometry());
    EXPECT_NE(dynamic_cast<const ReflectanceSample*>(reflectance->copy().get()), nullptr);
    EXPECT_THROW(ReflectanceSample::fromReflectanceFactor(threeBands, nullptr), std::invalid_argument);
}

TEST(SampleKinds, ReflectanceImagesRoundTripThroughTheirFactors)
{
    const auto geometry = vk::measurement::BidirectionalImageGeometry::fromCartesianCoordinates(
        {3, 2}, Eigen::Vector2d(6.0, 4.0), Eigen::Vector3d(-1, 0, 1), Eigen::Vector3d(0, 0, 1), L"45as45");
    vk::Image<float> values(3, 2, 1, 3);
    // The 3 x 2 x 1 x 3 image has 18 elements, filled with 0 to 0.85 in steps of 0.05. Since all
    // differ, a changed order would be noticed.
    for (std::uint64_t k = 0; k < values.elementCount(); ++k)
        values.data()[k] = 0.05f * static_cast<float>(k);
    const vk::measurement::ColorSpecification xyz = vk::MatrixT<float, 3, 3>(vk::MatrixT<float, 3, 3>::Identity());
    const auto sample = ReflectanceSample::fromReflectanceFactor(values, xyz, geometry);
    // The answer comes from the rows and columns of the geometry, not from the size of the image.
    EXPECT_TRUE(sample->isSpatial());
    EXPECT_TRUE(sample->isTrichromatic());
    EXPECT_FALSE(sample->isIntegral());
    EXPECT_EQ(sample->getName(), L"45as45");
    const vk::Image<float> factors = sample->getValueAsReflectanceFactor();
    // The counts must agree first, because std::equal reads as many elements from the second image
    // as the first one has.
    ASSERT_EQ(factors.elementCount(), values.elementCount());
    EXPECT_TRUE(std::equal(values.data(), values.data() + values.elementCount(), factors.data()));

    // Width and height are swapped: the number of pixels is right, but the grid is not.
    EXPECT_THROW(ReflectanceSample::fromReflectanceFactor(vk::Image<float>(2, 3, 1, 3), xyz, geometry),
                 std::invalid_argument);
    EXPECT_THROW(ReflectanceSample::fromReflectanceFactor(values, xyz, nullptr), std::invalid_argument);

    // A spectrum as colour specification describes a single channel, however many wavelengths it
    // has; hence the value with one element.
    const Sample integral(Sample::GeometryPointer(std::shared_ptr<const vk::measurement::Geometry>(spotGeometry())),
                          vk::Image<float>(1, 1, 1, 1), threeBands);
    EXPECT_TRUE(integral.isIntegral());
}

TEST(SampleKinds, ImagesAndColourMatricesAreNotUniformSpectra)
{
    const Sample::GeometryPointer geometry{std::shared_ptr<const vk::measurement::Geometry>(spotGeometry())};
    // The constructor does not compare the image with the geometry, so a 2 x 2 image can sit on a
    // spot geometry. isUniform looks at the image and sees four pixels, while isSpectral looks
    // only at the three wavelengths.
    const Sample image(geometry, vk::Image<float>(2, 2, 1, 3), threeBands.getWavelengths());
    EXPECT_FALSE(image.isUniform());
    EXPECT_TRUE(image.isSpectral());

    const Sample trichromatic(geometry, vk::Image<float>(1, 1, 1, 3),
                              vk::MatrixT<float, 3, 3>(vk::MatrixT<float, 3, 3>::Identity()));
    EXPECT_TRUE(trichromatic.isTrichromatic());
    EXPECT_FALSE(trichromatic.isSpectral());
    // A colour matrix has no wavelengths, and the getter answers with an empty vector instead of
    // throwing.
    EXPECT_EQ(trichromatic.getWavelengths().size(), 0);
}

TEST(SampleKinds, GlossSampleCarriesItsValueAndSystemResponse)
{
    const auto response = vk::measurement::getASTM_D523SystemResponse();
    ASSERT_EQ(response.size(), 81);
    EXPECT_EQ(response.getWavelengths()[0], 380.0f);
    // The response is scaled so that its peak is 1.
    EXPECT_FLOAT_EQ(response.getValues().maxCoeff(), 1.0f);
    EXPECT_GE(response.getValues().minCoeff(), 0.0f);

    const auto gloss = GlossSample::fromGlossValue(
        87.5f, GlossGeometry::fromGlossAngle(60.0, std::make_shared<const vk::measurement::geometry::DiscAperture>(2.0)),
        response);
    EXPECT_EQ(gloss->getGlossValue(), 87.5f);
    EXPECT_NEAR(gloss->getGlossGeometry().getGlossAngle(), 60.0, 1e-9);
    // The system response is held as a spectrum, not as a list of wavelengths, so the sample
    // counts as integral rather than spectral.
    EXPECT_FALSE(gloss->isSpectral());
    EXPECT_TRUE(gloss->isUniform());
    EXPECT_EQ(std::get<vk::Spectrum>(gloss->getColorSpecification()), response);
    EXPECT_EQ(std::dynamic_pointer_cast<GlossSample>(gloss->copy())->getGlossValue(), 87.5f);
}

TEST(SampleKinds, UnsupportedMeasurementKeepsNameAndReason)
{
    const vk::measurement::UnsupportedMeasurement fromText(L"m", "Failed to identify instrument");
    EXPECT_EQ(fromText.getName(), L"m");
    EXPECT_EQ(fromText.getMessage(), "Failed to identify instrument");
    // A reason given as text is also available as an exception, so callers can rethrow it either
    // way.
    EXPECT_THROW(std::rethrow_exception(fromText.getException()), std::runtime_error);

    const vk::measurement::UnsupportedMeasurement fromOther(L"n", std::make_exception_ptr(42));
    // The stored exception is an int, which has no message to take over, so a fixed text stands
    // in.
    EXPECT_EQ(fromOther.getMessage(), "unknown error");
    EXPECT_THROW(vk::measurement::UnsupportedMeasurement(L"x", std::exception_ptr()), std::invalid_argument);
}

} // namespace
