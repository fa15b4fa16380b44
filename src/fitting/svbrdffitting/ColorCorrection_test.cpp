/*
 * Tests the colour correction from its matrices up to whole samples. The matrix tests compare each
 * mode with values worked out by hand and check the geometric properties of the rotation. The
 * sample tests build a synthetic measurement, correct one of its images and measure the mean
 * colour again in XYZ, through helpers that repeat the conversion independently. The last tests
 * cover the three ways out without a correction: null, the unchanged sample and an exception.
 */
#include "fitting/svbrdffitting/ColorCorrection.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include "fitting/testing/ImagingMeasurement.h"
#include "utils/ChannelVector.h"
#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/MeasuredColorSpecs.h"

namespace KELMIRO::fitting::svbrdffitting {
namespace {

using testing::TwoMaterialImaging;
using testing::twoMaterialMeasurement;

// The fourth diagonal entry stays 1, as in the matrices under test.
ColorCorrectionMatrix diagonalCorrection(float a, float b, float c)
{
    ColorCorrectionMatrix m = ColorCorrectionMatrix::Identity();
    m(0, 0) = a;
    m(1, 1) = b;
    m(2, 2) = c;
    return m;
}

// Puts the shift in the fourth column, where Offset stores it.
ColorCorrectionMatrix offsetCorrection(float a, float b, float c)
{
    ColorCorrectionMatrix m = ColorCorrectionMatrix::Identity();
    m(0, 3) = a;
    m(1, 3) = b;
    m(2, 3) = c;
    return m;
}

TEST(ColorCorrectionMatrix, FollowsTheModeTable)
{
    struct Case
    {
        const char* why;
        XYZColor spot;
        XYZColor image;
        std::int32_t mode;
        ColorCorrectionMatrix expected;
    };
    // Both colours have the channel sum 1, and the image colour has the length 0.6, which keeps
    // the expected factors simple.
    const XYZColor i = {0.2f, 0.4f, 0.4f};
    const XYZColor s = {0.3f, 0.3f, 0.4f};
    // Chromatic scaling expects 0.3 / 0.2 = 1.5, 0.3 / 0.4 = 0.75 and 0.4 / 0.4 = 1. The parallel
    // spot has length 1.2 against 0.6, so the scale is 0.6 · 2 + 0.4 = 1.6. The opposite spot has
    // the same length as the image colour and no rotation is applied, which leaves a scale of 1.
    // The last three cases would divide by zero without the early returns.
    const Case cases[] = {
        {"chromatic scaling keeps the channel sum", s, i, ChromaticScaling, diagonalCorrection(1.5f, 0.75f, 1.0f)},
        {"offset moves the mean onto the spot", s, i, Offset, offsetCorrection(0.1f, -0.1f, 0.0f)},
        {"identity", s, i, Identity, ColorCorrectionMatrix::Identity()},
        {"an unknown mode acts as identity", s, i, 7, ColorCorrectionMatrix::Identity()},
        {"equal colours: rotation and scale cancel", i, i, RotateAndScale, ColorCorrectionMatrix::Identity()},
        {"parallel colours: only the scale applies",
         {0.4f, 0.8f, 0.8f},
         i,
         RotateAndScale,
         diagonalCorrection(1.6f, 1.6f, 1.6f)},
        {"opposite colours: only the scale applies",
         {-0.2f, -0.4f, -0.4f},
         i,
         RotateAndScale,
         diagonalCorrection(1.0f, 1.0f, 1.0f)},
        {"a zero image colour cannot be scaled",
         s,
         {0.0f, 0.0f, 0.0f},
         RotateAndScale,
         ColorCorrectionMatrix::Identity()},
        {"a zero image channel cannot be scaled",
         s,
         {0.0f, 0.5f, 0.5f},
         ChromaticScaling,
         ColorCorrectionMatrix::Identity()},
        {"a zero spot sum cannot be scaled",
         {0.0f, 0.0f, 0.0f},
         i,
         ChromaticScaling,
         ColorCorrectionMatrix::Identity()},
    };
    for (const Case& c : cases) {
        const ColorCorrectionMatrix m = computeColorCorrectionMatrix(c.spot, c.image, c.mode);
        // isApprox compares relative to the size of the matrices; the second condition accepts a
        // small absolute difference in each entry.
        EXPECT_TRUE(m.isApprox(c.expected, 1e-5f) || (m - c.expected).cwiseAbs().maxCoeff() < 1e-6f) << c.why << "\n"
                                                                                                     << m;
        // Separately names the case in which a division by zero has left an infinity or NaN in the
        // matrix.
        EXPECT_TRUE(m.allFinite()) << c.why;
    }
}

TEST(ColorCorrectionMatrix, RotateAndScaleTurnsTheImageColourTowardsTheSpot)
{
    // The lengths are 0.6 and about 0.616, so the scale is only about 1.016 and the change comes
    // mostly from the rotation of roughly 36°.
    const XYZColor image = {0.2f, 0.4f, 0.4f};
    const XYZColor spot = {0.5f, 0.3f, 0.2f};
    const ColorCorrectionMatrix m = computeColorCorrectionMatrix(spot, image, RotateAndScale);
    // The fourth component 1 makes this the same affine product that correctImageSample writes out
    // by hand.
    const Eigen::Vector4f corrected = m * Eigen::Vector4f(image[0], image[1], image[2], 1.0f);
    const Eigen::Vector3f i(image[0], image[1], image[2]);
    const Eigen::Vector3f s(spot[0], spot[1], spot[2]);
    const Eigen::Vector3f c = corrected.head<3>();
    // Nearer in direction than before, and scaled 0.6 of the way to the
    // spot's brightness.
    EXPECT_GT(c.normalized().dot(s.normalized()), i.normalized().dot(s.normalized()));
    EXPECT_LT((c - s).norm(), (i - s).norm());
    // Exact equality holds because this row contains untouched zeros and an entry that is set to 1
    // after the scaling.
    EXPECT_EQ(m.row(3), Eigen::RowVector4f(0, 0, 0, 1));
}

TEST(RotationBetweenDirections, TurnsTheFirstDirectionOntoTheSecond)
{
    // A right angle about the z axis, a small turn, and a pair with negative components. In the
    // last two pairs the lengths differ, so the result must depend on direction alone.
    const XYZColor pairs[][2] = {
        {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
        {{0.2f, 0.4f, 0.4f}, {0.3f, 0.3f, 0.4f}},
        {{1.0f, 2.0f, 3.0f}, {-3.0f, 0.5f, 1.0f}},
    };
    for (const auto& p : pairs) {
        const ColorCorrectionMatrix r = rotationBetweenDirections(p[0], p[1]);
        const Eigen::Vector3f u = Eigen::Vector3f(p[0][0], p[0][1], p[0][2]).normalized();
        const Eigen::Vector3f v = Eigen::Vector3f(p[1][0], p[1][1], p[1][2]).normalized();
        const Eigen::Matrix3f rotation = r.topLeftCorner<3, 3>();
        EXPECT_LT((rotation * u - v).norm(), 1e-5f);
        // A matrix times its transpose giving the identity shows that lengths and angles are kept.
        // The determinant of +1 below excludes a reflection, which would pass this check as well.
        EXPECT_LT((rotation * rotation.transpose() - Eigen::Matrix3f::Identity()).norm(), 1e-5f);
        EXPECT_NEAR(rotation.determinant(), 1.0f, 1e-5f);
        EXPECT_EQ(r.row(3), Eigen::RowVector4f(0, 0, 0, 1));
        EXPECT_EQ(r.col(3), Eigen::Vector4f(0, 0, 0, 1));
    }
    // Covers a parallel, an opposite and a zero direction. The first two leave at the test of the
    // dot product; the zero direction has the dot product 0 and leaves at the test of the axis. In
    // each case the untouched identity is returned, so exact comparison works.
    for (const XYZColor& v : {XYZColor{2.0f, 4.0f, 4.0f}, XYZColor{-1.0f, -2.0f, -2.0f}, XYZColor{0, 0, 0}})
        EXPECT_EQ(rotationBetweenDirections({1.0f, 2.0f, 2.0f}, v), ColorCorrectionMatrix::Identity());
}

// The mean colour of an image sample in "XYZ,E".
XYZColor imageMeanXYZ(const vk::measurement::Sample& sample)
{
    const auto spec = ymf::resource::makeColorSpec(sample.getColorSpecification());
    // The two mode arguments equal the constants used in the correction, so both sides convert in
    // the same way.
    const auto transform = spec->transformTo(*ymf::resource::colorSpecXYZ_E(), 1, 1);
    vk::Image<float> image = sample.getValue();
    // Converts in place with three floats per pixel, so this helper needs a three-channel image.
    transform->apply(image.data(), 3, image.data() + image.elementCount(), image.data(), 3);
    const auto mean = KELMIRO::utils::channelMean(image);
    return {mean[0], mean[1], mean[2]};
}

XYZColor spotColorXYZ(const vk::measurement::Sample& spot)
{
    const auto spec = ymf::resource::makeColorSpec(spot.getColorSpecification());
    const auto transform = spec->transformTo(*ymf::resource::colorSpecXYZ_E(), 1, 1);
    // The vector is kept in a variable because apply reads through a pointer to its data.
    const Eigen::VectorXf v = spot.getValue(0, 0);
    XYZColor xyz{};
    transform->apply({v.data(), static_cast<std::size_t>(v.size())}, xyz);
    return xyz;
}

TEST(CorrectImageSample, MovesTheImageMeanOntoTheSpotColour)
{
    // sRGB-coded images, so that the conversion to XYZ and back takes part.
    TwoMaterialImaging setup;
    // These are the usual linear sRGB to XYZ coefficients, one row each for X, Y and Z.
    setup.imageSpecification = vk::MatrixT<float, 3, 3>(
        (Eigen::Matrix3f() << 0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f, 0.0722f, 0.0193f, 0.1192f, 0.9505f)
            .finished());
    const auto measurement = twoMaterialMeasurement(setup);
    const auto& image = measurement.getSample(1).pointer();
    const auto partner = findSpectralPartnerSample(measurement, *image);
    // Without a partner the correction would return null, and the dereferences below would fail.
    ASSERT_TRUE(partner);
    EXPECT_EQ(partner->getName(), image->getName());
    EXPECT_TRUE(partner->isSpectral());
    const XYZColor spot = spotColorXYZ(*partner);
    const XYZColor before = imageMeanXYZ(*image);

    const auto offset = correctImageSample(measurement, image, Offset);
    ASSERT_TRUE(offset);
    // A different pointer shows that neither colour was zero, as that case returns the image
    // sample itself.
    ASSERT_NE(offset, image);
    EXPECT_EQ(offset->getGeometry(), image->getGeometry());
    EXPECT_EQ(offset->getColorSpecification().index(), image->getColorSpecification().index());
    const XYZColor after = imageMeanXYZ(*offset);
    // The shift is spot minus mean, so the new mean is the spot colour, apart from rounding in the
    // conversions.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(after[c], spot[c], 1e-4f) << c;

    const auto scaled = correctImageSample(measurement, image, ChromaticScaling);
    const XYZColor scaledMean = imageMeanXYZ(*scaled);
    const float sumBefore = before[0] + before[1] + before[2];
    const float sumSpot = spot[0] + spot[1] + spot[2];
    // Chromatic scaling keeps the channel sum of the image; the loop below checks that each
    // channel's share of it matches the spot.
    EXPECT_NEAR(scaledMean[0] + scaledMean[1] + scaledMean[2], sumBefore, 1e-4f);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(scaledMean[c] / sumBefore, spot[c] / sumSpot, 1e-4f) << c;

    // Mode 7 only converts to XYZ and back.
    const auto unchanged = correctImageSample(measurement, image, 7);
    const vk::Image<float>& a = image->getValue();
    const vk::Image<float>& b = unchanged->getValue();
    // Equal sizes must be certain before the loop indexes both images with one counter.
    ASSERT_EQ(a.elementCount(), b.elementCount());
    for (std::uint64_t k = 0; k < a.elementCount(); ++k)
        ASSERT_NEAR(a.data()[k], b.data()[k], 1e-5f) << k;
}

TEST(CorrectImageSample, LeavesOutWhatCannotBeCorrectedAndKeepsWhatHasNoColour)
{
    TwoMaterialImaging setup;
    // Removes the spot that the image at index 1 needs as its partner.
    setup.withoutSpot = {L"45as15"};
    const auto measurement = twoMaterialMeasurement(setup);
    EXPECT_FALSE(correctImageSample(measurement, measurement.getSample(1).pointer(), RotateAndScale))
        << "no spot of the same geometry";
    // Has the geometry and values of a real image sample but the base class as its type, so the
    // first cast in the correction rejects it.
    const auto plain = std::make_shared<vk::measurement::Sample>(
        measurement.getSample(0)->getGeometry(), measurement.getSample(0)->getValue(), testing::xyzSpecification());
    EXPECT_FALSE(correctImageSample(measurement, plain, RotateAndScale)) << "not a reflectance sample";

    TwoMaterialImaging black;
    // A black spot gives a zero partner colour. The test expects the very same pointer, not an
    // equal copy.
    black.spotReflectance = 0.0f;
    const auto blackSpots = twoMaterialMeasurement(black);
    EXPECT_EQ(correctImageSample(blackSpots, blackSpots.getSample(0).pointer(), RotateAndScale),
              blackSpots.getSample(0).pointer());
    TwoMaterialImaging dark;
    // This time the image mean is zero while the spot keeps its colour.
    dark.upper = dark.lower = {0.0f, 0.0f, 0.0f};
    const auto darkImages = twoMaterialMeasurement(dark);
    EXPECT_EQ(correctImageSample(darkImages, darkImages.getSample(0).pointer(), ChromaticScaling),
              darkImages.getSample(0).pointer());
}

TEST(CorrectImageSample, RefusesImagesThatAreNotThreeChannel)
{
    // Four wavelengths, 400, 500, 600 and 700, match the four channels of the image.
    const Eigen::VectorXf wavelengths = Eigen::VectorXf::LinSpaced(4, 400.0f, 700.0f);
    auto geometry = vk::measurement::BidirectionalImageGeometry::fromCartesianCoordinates(
        {4, 4}, Eigen::Vector2d(8.0, 8.0), Eigen::Vector3d(-1, 0, 1), Eigen::Vector3d(0, 0, 1), L"45as45");
    vk::Image<float> value(4, 4, 1, 4);
    std::fill(value.data(), value.data() + value.elementCount(), 0.5f);
    auto spectralImage = std::make_shared<vk::measurement::ReflectanceSample>(
        vk::measurement::Sample::GeometryPointer(geometry), std::move(value),
        vk::measurement::ColorSpecification(wavelengths));
    // The spot shares the name of the image geometry. Without it the function would return null
    // for lack of a partner before it reached the channel check.
    const auto measurement = testing::measurementOf(
        testing::imagingInstrument(),
        {spectralImage, testing::namedSpotSample(L"45as45", Eigen::VectorXf::Constant(31, 0.5f))});
    try {
        correctImageSample(measurement, spectralImage, RotateAndScale);
        FAIL() << "a four-channel image was corrected";
    } catch (const std::invalid_argument& e) {
        // The header documents this exact text, so the whole string is compared.
        EXPECT_STREQ(e.what(), "number of elements between begin and end do not match Matrix dimension");
    }
}

} // namespace
} // namespace KELMIRO::fitting::svbrdffitting
