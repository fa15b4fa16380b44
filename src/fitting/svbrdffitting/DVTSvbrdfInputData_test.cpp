/*
 * Tests the SVBRDF input on measurements put together in memory, from construction to single pixel
 * reads. Helpers of the testing namespace supply the measurements and the values to expect, while
 * the local helpers build an input, read one pixel and turn an exception into its text. The tests
 * go through plain trichromatic images, index checks and errors, spectralization from the spots,
 * images that are spectral already, refused measurements, and colour correction with the samples
 * it leaves out. An index is written as column, row, sample, sub-sample, colour type and light
 * type.
 */
#include "fitting/svbrdffitting/DVTSvbrdfInputData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "fitting/testing/ImagingMeasurement.h"
#include "utils/Progress.h"
#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/MeasuredColorSpecs.h"

namespace KELMIRO::fitting::svbrdffitting {
namespace {

using Input = DVTSvbrdfInputData<float>;
using testing::TwoMaterialImaging;
using testing::twoMaterialMeasurement;

// The local progress object may end with this function because the constructor does not use its
// argument.
std::unique_ptr<Input> inputOf(const vk::measurement::Measurement& measurement, bool spectralFit,
                               std::int32_t correction = None)
{
    const KELMIRO::utils::Progress progress;
    return std::make_unique<Input>(measurement, Input::Options{spectralFit, correction}, progress);
}

// Starts from an empty vector, so the size of the result is the number of channels the query
// delivered.
std::vector<float> radiance(const Input& input, SampleIndex index)
{
    std::vector<float> values;
    input.getRadiance(index, values);
    return values;
}

// Gives the exception's text, or "no failure" if the call returns. A missing exception thus shows
// up as a readable mismatch with the expected text instead of passing unnoticed.
std::string failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

// With the spectral fit off no spectralizer is built, so the four images stay trichromatic and the
// Spectral counts and weights are 0.
TEST(DVTSvbrdfInputData, ReadsTheImagesOfTwoMaterialsBottomRowFirst)
{
    const TwoMaterialImaging setup;
    const auto measurement = twoMaterialMeasurement(setup);
    const auto input = inputOf(measurement, false);

    EXPECT_EQ(input->getWidth(), 16u);
    EXPECT_EQ(input->getHeight(), 16u);
    EXPECT_EQ(input->getWidthMM(), 32.0f);
    EXPECT_EQ(input->getHeightMM(), 32.0f);
    EXPECT_EQ(input->getNumSamples(Any), 4u);
    EXPECT_EQ(input->getNumSamples(Point), 4u);
    EXPECT_EQ(input->getNumSamples(Area), 0u);
    EXPECT_EQ(input->getNumSubSamples(), 1u);
    EXPECT_EQ(input->countSamples(Trichromatic, Any, true), 4u);
    EXPECT_EQ(input->countSamples(Spectral, Point, false), 0u);
    EXPECT_EQ(input->countSamples(Luminance, Area, false), 0u);
    EXPECT_FALSE(input->getWavelengths().has_value()) << "trichromatic images without spectralization";
    EXPECT_FALSE(input->getMask());
    EXPECT_EQ(input->numValidPixels(), 256u);
    const SvbrdfInputData<float>& base = *input;
    EXPECT_FALSE(base.getAuxiliaryVector().has_value());
    EXPECT_FALSE(base.hasAuxiliaryFeatureA());
    EXPECT_FALSE(base.hasAuxiliaryFeatureB());
    EXPECT_FALSE(base.hasAuxiliaryFeatureC());
    EXPECT_FALSE(base.checkCapability(0.5f, Point));

    for (std::uint64_t s = 0; s < 4; ++s) {
        const vk::measurement::DirectionPair d = testing::directionsOf(setup.geometryNames[s]);
        EXPECT_EQ(input->entryNameOf({3, 5, s, 0, Trichromatic, Point}), setup.geometryNames[s]);
        // Rows count from the bottom: y = 0 is the last image row, the
        // second material; y = 15 the first.
        for (const auto& [y, albedo] : {std::pair{0u, setup.lower}, std::pair{15u, setup.upper}}) {
            const SampleIndex index{7, y, s, 0, Trichromatic, Point};
            const auto expected = testing::lambertianValue(albedo, d.light);
            const auto values = radiance(*input, index);
            ASSERT_EQ(values.size(), 3u);
            for (int c = 0; c < 3; ++c)
                EXPECT_FLOAT_EQ(values[c], expected[c]) << s << " " << y;
            EXPECT_EQ(input->getNumChannels(index), 3u);
            // The images are coded in XYZ here, so the conversion leaves the values alone and
            // luminance is the second channel exactly.
            const SampleIndex luminance{7, y, s, 0, Luminance, Point};
            EXPECT_EQ(radiance(*input, luminance), std::vector<float>{expected[1]}) << "Y of XYZ";
            EXPECT_EQ(input->getNumChannels(luminance), 1u);
            EXPECT_FALSE(input->getColorSpec(luminance));
        }
        const SampleIndex index{2, 9, s, 0, Trichromatic, Point};
        float view[3];
        input->getViewDirection(index, view);
        SampleLight light;
        input->getLight(index, light);
        ASSERT_EQ(light.directions.size(), 1u);
        EXPECT_EQ(light.intensities, std::vector<float>{1.0f});
        // The tolerance covers the narrowing from double to float and, for the light, its
        // normalization.
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(view[k], d.view[k], 1e-6);
            EXPECT_NEAR(light.directions[0][k], d.light[k], 1e-6);
        }
        EXPECT_EQ(input->getNumLightDirections(index), 1u);
        ASSERT_TRUE(input->getColorSpec(index));
        EXPECT_FALSE(input->getColorSpec(index)->isSpectral());
        EXPECT_EQ(input->getSampleWeight(index), 1.0f);
        // The weight follows hasColor, so asking the same pixel for a spectrum gives 0 and not an
        // exception.
        EXPECT_EQ(input->getSampleWeight({2, 9, s, 0, Spectral, Point}), 0.0f);
    }

    std::vector<SampleIndex> indices;
    input->collectPixelSampleIndices(4, 4, indices, false, Unspecific, Any);
    EXPECT_EQ(indices.size(), 8u) << "four geometries, trichromatic and luminance";
}

TEST(DVTSvbrdfInputData, AcceptsOnlyIndicesOfItsSamples)
{
    const auto measurement = twoMaterialMeasurement();
    const auto input = inputOf(measurement, false);
    struct Case
    {
        const char* why;
        SampleIndex index;
        // Bit 0 stands for the first kind and a mask of 0 for no restriction: 3 contains that bit
        // and is accepted, 2 lacks it and is not.
        int kindMask;
        bool valid;
    };
    // The first row is the largest valid index of four 16 × 16 images. The rejected ones go one
    // step past a limit (column 16, row 16, sample 4, sub-sample 1) or ask for a kind, light or
    // colour type that is not there.
    const Case cases[] = {
        {"a plain sample", {15, 15, 3, 0, Trichromatic, Point}, 1, true},
        {"no kind restriction", {0, 0, 0, 0, Trichromatic, Any}, 0, true},
        {"first kind among others", {0, 0, 0, 0, Luminance, Point}, 3, true},
        {"only the second kind", {0, 0, 0, 0, Trichromatic, Point}, 2, false},
        {"column outside", {16, 0, 0, 0, Trichromatic, Point}, 1, false},
        {"row outside", {0, 16, 0, 0, Trichromatic, Point}, 1, false},
        {"sample outside", {0, 0, 4, 0, Trichromatic, Point}, 1, false},
        {"no area lights", {0, 0, 0, 0, Trichromatic, Area}, 1, false},
        {"one sub-sample", {0, 0, 0, 1, Trichromatic, Point}, 1, false},
        {"no spectra", {0, 0, 0, 0, Spectral, Point}, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(input->isValidSample(c.index, c.kindMask), c.valid) << c.why;

    struct Failure
    {
        // Stored as a function so that the exception is thrown inside failureOf and not while the
        // table is built.
        std::function<void()> call;
        std::string text;
    };
    std::vector<float> values;
    Eigen::MatrixXd response;
    const Failure failures[] = {
        {[&] {
             // Column and row must lie inside the image, or isValidSample would return false
             // before it looks at the light type.
             input->isValidSample({0, 0, 0, 0, Trichromatic, 9}, 1);
         },
         "invalid light type"},
        {[&] { input->countSamples(Trichromatic, 0, false); }, "invalid light type"},
        {[&] { input->hasColor(0, 5); }, "invalid color type"},
        {[&] {
             // The pixel has to exist even for calls meant to fail, since getRadiance looks it up
             // before it tests the colour type.
             input->getRadiance({0, 0, 0, 0, Unspecific, Point}, values);
         },
         "cannot obtain radiance for unspecific color type"},
        {[&] {
             input->getRadiance({0, 0, 0, 0, Spectral, Point}, values);
         },
         "there is no sample for the given color index!"},
        {[&] {
             input->getNumChannels({0, 0, 0, 0, Spectral, Point});
         },
         "there is no sample for the given color index!"},
        {[&] {
             // Colour type 6 gets another text here than 5 gets from hasColor, because getRadiance
             // has its own default branch.
             input->getRadiance({0, 0, 0, 0, 6, Point}, values);
         },
         "the given sample index does not have a valid color type"},
        {[&] { input->getSpectralResponse(Unspecific, response); },
         "cannot obtain spectral response for unspecific color type"},
        {[&] { input->getSpectralResponse(Spectral, response); },
         "cannot obtain spectral response for the given color type"},
        {[&] { input->getSpectralResponse(0, response); }, "invalid color type"},
        {[&] {
             input->lightPositionOf({0, 0, 0, 0, Trichromatic, 4});
         },
         "the given sample index does not have a valid light type"},
        {[&] {
             // Area position 0 follows the four point positions, so entry 4 is asked for and the
             // last one is 3.
             input->entryOf({0, 0, 0, 0, Trichromatic, Area});
         },
         "invalid view/light index"},
        {[&] {
             // Sub-sample 1 would otherwise compute entry 1 × 0 + 1 = 1, a different image, so the
             // view check has to refuse it by itself.
             input->entryOf({0, 0, 0, 1, Trichromatic, Point});
         },
         "invalid view/light index"},
        {[&] {
             // The entry is valid this time, which lets the call get as far as the texel check.
             input->entryOf({0, 16, 0, 0, Trichromatic, Point});
         },
         "invalid texel index"},
        {[&] {
             std::vector<float> scratch;
             const float normal[3] = {0, 0, 1};
             // This input does not override applyClearCoat, so the base class answers.
             input->applyClearCoat(0, 0, normal, 1.5f, scratch);
         },
         "coating not supported"},
    };
    for (const Failure& f : failures)
        EXPECT_EQ(failureOf(f.call), f.text);

    input->getSpectralResponse(Trichromatic, response);
    EXPECT_EQ(response, Eigen::MatrixXd(Eigen::Vector3d(0, 1, 0)));
    input->getSpectralResponse(Luminance, response);
    EXPECT_EQ(response, Eigen::MatrixXd::Ones(1, 1));
}

TEST(DVTSvbrdfInputData, SpectralizesTrichromaticImagesFromTheSpots)
{
    const TwoMaterialImaging setup;
    const auto measurement = twoMaterialMeasurement(setup);
    const auto input = inputOf(measurement, true);

    const std::vector<float> grid = input->getWavelengths().value();
    ASSERT_EQ(grid.size(), 31u);
    EXPECT_EQ(grid.front(), 400.0f);
    EXPECT_EQ(grid.back(), 700.0f);
    EXPECT_EQ(input->countSamples(Trichromatic, Any, false), 0u);
    EXPECT_EQ(input->countSamples(Spectral, Any, false), 4u);
    EXPECT_FALSE(input->hasColor(2, Trichromatic));

    // y = 12 reads image row 16 - 1 - 12 = 3, which belongs to the upper material; hence the
    // albedo used for the expected value.
    const SampleIndex index{5, 12, 1, 0, Spectral, Point};
    const auto spec = input->getColorSpec(index);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->getName(), "spectral");
    EXPECT_EQ(input->getNumChannels(index), 31u);
    const std::vector<float> spectrum = radiance(*input, index);
    ASSERT_EQ(spectrum.size(), 31u);
    // The spectrum stands for the pixel's colour.
    const auto toXYZ = spec->transformTo(*ymf::resource::colorSpecXYZ_E(), 1, 1);
    std::array<float, 3> xyz{};
    toXYZ->apply(spectrum, xyz);
    const auto expected = testing::lambertianValue(setup.upper, testing::directionsOf(setup.geometryNames[1]).light);
    // The bound is one percent of the expected Y for all three channels, as a spectrum from a
    // lookup matches the colour approximately and not bit by bit.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(xyz[c], expected[c], 0.01f * expected[1]) << c;

    // Luminance weights over the grid: a flat spectrum of 1 has Y = 1.
    Eigen::MatrixXd response;
    input->getSpectralResponse(Spectral, response);
    ASSERT_EQ(response.rows(), 31);
    ASSERT_EQ(response.cols(), 1);
    EXPECT_NEAR(response.sum(), 1.0, 1e-3);
    EXPECT_THROW(input->getSampleSpectralResponse(index, response), std::runtime_error)
        << "trichromatic samples have no wavelengths of their own";
}

TEST(DVTSvbrdfInputData, SpectralImagesNeedNoSpectralizer)
{
    // Two spectral images on grids that overlap from 420 to 680 nm.
    const auto spectralImage = [](const std::wstring& name, float first, float last) {
        const vk::measurement::DirectionPair d = testing::directionsOf(name);
        auto geometry = vk::measurement::BidirectionalImageGeometry::fromCartesianCoordinates(
            {4, 4}, Eigen::Vector2d(4.0, 4.0), d.light, d.view, name);
        // Steps of 20 nm: 400 to 700 gives 300 / 20 + 1 = 16 points, 420 to 680 gives 14.
        const Eigen::VectorXf wavelengths
            = Eigen::VectorXf::LinSpaced(static_cast<Eigen::Index>((last - first) / 20.0f) + 1, first, last);
        vk::Image<float> value(4, 4, 1, static_cast<std::uint64_t>(wavelengths.size()));
        // The channels of a pixel are neighbours in memory, so k modulo the channel count is the
        // channel. Channel 3 thus holds 0.03 in each pixel.
        for (std::uint64_t k = 0; k < value.elementCount(); ++k)
            value.data()[k] = 0.01f * static_cast<float>(k % wavelengths.size());
        return std::make_shared<vk::measurement::ReflectanceSample>(
            vk::measurement::Sample::GeometryPointer(std::move(geometry)), std::move(value),
            vk::measurement::ColorSpecification(wavelengths));
    };
    const auto measurement
        = testing::measurementOf(testing::imagingInstrument(),
                                 {spectralImage(L"45as15", 400.0f, 700.0f), spectralImage(L"45as45", 420.0f, 680.0f)});
    // Both the spectral fit and a correction are requested, yet this measurement has no spots. It
    // works because partlyNonSpectral stays false for purely spectral images, which skips both
    // steps.
    const auto input = inputOf(measurement, true, RotateAndScale);

    const std::vector<float> grid = input->getWavelengths().value();
    // The common grid is the overlap, 420 to 680 nm in steps of 20, which makes 14 wavelengths.
    ASSERT_EQ(grid.size(), 14u);
    EXPECT_EQ(grid.front(), 420.0f);
    EXPECT_EQ(grid.back(), 680.0f);
    EXPECT_EQ(input->getNumSamples(Point), 2u) << "spectral images are not corrected";
    const SampleIndex index{1, 2, 0, 0, Spectral, Point};
    // The first image still delivers its own 16 channels; the common grid does not trim the
    // values.
    EXPECT_EQ(input->getNumChannels(index), 16u);
    const std::vector<float> values = radiance(*input, index);
    ASSERT_EQ(values.size(), 16u);
    EXPECT_EQ(values[3], 0.03f);
    EXPECT_TRUE(input->getColorSpec(index)->isSpectral());
    Eigen::MatrixXd response;
    input->getSampleSpectralResponse({0, 0, 1, 0, Spectral, Point}, response);
    EXPECT_EQ(response.rows(), 14);
    EXPECT_EQ(input->countSamples(Trichromatic, Any, false), 0u);
}

TEST(DVTSvbrdfInputData, RefusesUnsuitableMeasurements)
{
    // Spots are not spatial samples, so the constructor's filter keeps nothing and
    // collectImageSize refuses the empty list.
    const auto spotsOnly = testing::measurementOf(
        testing::imagingInstrument(), {testing::namedSpotSample(L"45as45", Eigen::VectorXf::Constant(31, 0.5f))});

    TwoMaterialImaging noSpots;
    noSpots.spotReflectance.reset();
    const auto withoutSpots = twoMaterialMeasurement(noSpots);

    // The same pixels, a millimetre width one bit wider.
    auto samples = testing::twoMaterialSamples(noSpots);
    {
        // The nextafter call below gives the smallest double above 32. Rounded to float it would
        // be 32 again, so the test needs the sizes to be compared as doubles and without
        // tolerance.
        const vk::measurement::DirectionPair d = testing::directionsOf(L"45as45");
        auto geometry = vk::measurement::BidirectionalImageGeometry::fromCartesianCoordinates(
            {16, 16}, Eigen::Vector2d(std::nextafter(32.0, 64.0), 32.0), d.light, d.view, L"45as45");
        samples.push_back(std::make_shared<vk::measurement::ReflectanceSample>(
            vk::measurement::Sample::GeometryPointer(std::move(geometry)), vk::Image<float>(16, 16, 1, 3),
            testing::xyzSpecification()));
    }
    const auto unequalSizes = testing::measurementOf(testing::imagingInstrument(), samples);

    // An image that covers only part of its geometry's pixel grid.
    auto shortImage = testing::twoMaterialSamples(noSpots);
    // Borrows the geometry of the first image, which announces 16 × 16 pixels, for a value of 16 ×
    // 8. The error therefore names 45as-15.
    shortImage.push_back(std::make_shared<vk::measurement::ReflectanceSample>(
        shortImage[0]->getGeometry(), vk::Image<float>(16, 8, 1, 3), testing::xyzSpecification()));
    const auto partial = testing::measurementOf(testing::imagingInstrument(), shortImage);

    struct Case
    {
        const vk::measurement::Measurement* measurement;
        bool spectralFit;
        std::string text;
    };
    const Case cases[] = {
        {&spotsOnly, false, "unsupported measurement: no spatial samples"},
        {&unequalSizes, false, "unsupported measurement: spatial samples must have identical size (in pixel and mm)"},
        {&withoutSpots, true,
         "unsupported measurement for spectralization / spectral fit: the measurement has no uniform spectral "
         "samples, and its image samples are not all spectral either"},
        {&partial, false, "unsupported measurement: the values of image sample 45as-15 do not match its pixel grid"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf([&] { inputOf(*c.measurement, c.spectralFit); }), c.text);

    // Missing spots are a problem for the spectral fit alone: without it the same measurement is
    // accepted.
    const auto trichromaticOnly = inputOf(withoutSpots, false);
    EXPECT_EQ(trichromaticOnly->countSamples(Trichromatic, Any, false), 4u);
}

// The mean of a sample's trichromatic values over all pixels.
std::array<float, 3> meanRadiance(const Input& input, std::uint64_t sample)
{
    // Summed as doubles so that adding up 256 pixels does not pile up float rounding; the mean is
    // narrowed at the end.
    std::array<double, 3> sum{};
    for (std::uint64_t y = 0; y < input.getHeight(); ++y)
        for (std::uint64_t x = 0; x < input.getWidth(); ++x) {
            const auto v = radiance(input, {x, y, sample, 0, Trichromatic, Point});
            for (int c = 0; c < 3; ++c)
                sum[c] += v[c];
        }
    const double n = static_cast<double>(input.getWidth() * input.getHeight());
    return {static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n), static_cast<float>(sum[2] / n)};
}

TEST(DVTSvbrdfInputData, CorrectsImagesAgainstTheirSpotsOnImagingInstruments)
{
    TwoMaterialImaging setup;
    // Takes the spot from one image of four, so that the correction has nothing to compare that
    // image with.
    setup.withoutSpot = {L"45as15"};
    const auto measurement = twoMaterialMeasurement(setup);

    const auto uncorrected = inputOf(measurement, false, None);
    const auto corrected = inputOf(measurement, false, Offset);
    // The image without a spot is left out; the others follow in order.
    ASSERT_EQ(corrected->getNumSamples(Point), 3u);
    EXPECT_EQ(corrected->countSamples(Trichromatic, Any, false), 3u);
    const std::wstring names[] = {L"45as-15", L"45as45", L"45as75"};
    for (std::uint64_t s = 0; s < 3; ++s) {
        EXPECT_EQ(corrected->entryNameOf({0, 0, s, 0, Trichromatic, Point}), names[s]);
        // A flat spot of 0.4 is 0.4 in every XYZ,E channel.
        const auto mean = meanRadiance(*corrected, s);
        // The offset should bring the mean of each image to that spot value, whatever its mean was
        // before; the bound of 0.002 leaves room for small deviations.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mean[c], 0.4f, 2e-3f) << s << " " << c;
    }
    EXPECT_EQ(uncorrected->getNumSamples(Point), 4u);
    // Half of the pixels have albedo 0.2 and half 0.6, so the first channel averages 0.5 × (0.2 +
    // 0.6) = 0.4 times the value of a surface with albedo 1.
    EXPECT_FLOAT_EQ(meanRadiance(*uncorrected, 0)[0],
                    0.5f * (0.2f + 0.6f)
                        * testing::lambertianValue({1, 1, 1}, testing::directionsOf(L"45as-15").light)[0]);

    // Other instruments are read as measured.
    const auto otherInstrument
        = testing::measurementOf(testing::multiAngleInstrument(), testing::twoMaterialSamples(setup));
    // The instrument's type decides: with the same images and the same Offset request, the image
    // without a spot stays too.
    EXPECT_EQ(inputOf(otherInstrument, false, Offset)->getNumSamples(Point), 4u);
}

TEST(DVTSvbrdfInputData, KeepsColourSpecificationsWithTheSamplesThatRemain)
{
    // The first image is XYZ without a spot, the second sRGB-coded with one:
    // after the first is left out, sample 0 is the sRGB image and must be
    // read through the sRGB conversion.
    TwoMaterialImaging xyzSetup;
    xyzSetup.geometryNames = {L"45as15"};
    xyzSetup.spotReflectance.reset();
    TwoMaterialImaging rgbSetup;
    rgbSetup.geometryNames = {L"45as45"};
    // Rows give X, Y and Z, so the second row holds the luminance weights used again below.
    const vk::MatrixT<float, 3, 3> srgb(
        (Eigen::Matrix3f() << 0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f, 0.0722f, 0.0193f, 0.1192f, 0.9505f)
            .finished());
    rgbSetup.imageSpecification = srgb;
    // The order matters: with the dropped image first, the remaining one changes its number from 1
    // to 0, and lists that had not moved along would show the XYZ specification.
    auto samples = testing::twoMaterialSamples(xyzSetup);
    for (const auto& s : testing::twoMaterialSamples(rgbSetup))
        samples.push_back(s);
    const auto measurement = testing::measurementOf(testing::imagingInstrument(), samples);

    const auto input = inputOf(measurement, false, RotateAndScale);
    ASSERT_EQ(input->getNumSamples(Point), 1u);
    EXPECT_EQ(input->entryNameOf({0, 0, 0, 0, Trichromatic, Point}), L"45as45");
    const auto spec = input->getColorSpec({0, 0, 0, 0, Trichromatic, Point});
    const auto expected = ymf::resource::makeColorSpec(vk::measurement::ColorSpecification(srgb));
    EXPECT_TRUE(spec->isEquivalent(*expected));
    // Luminance is the Y row of the sRGB matrix applied to the corrected value.
    const auto rgb = radiance(*input, {3, 3, 0, 0, Trichromatic, Point});
    const float y = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
    EXPECT_NEAR(radiance(*input, {3, 3, 0, 0, Luminance, Point})[0], y, 1e-4f);
    ColorConversionSet conversions;
    input->getColorConversions(conversions);
    // Both conversions remain although one image is gone, because the correction trims the sample
    // lists and not the set.
    EXPECT_EQ(conversions.size(), 2u);
}

} // namespace
} // namespace KELMIRO::fitting::svbrdffitting
