/*
 * Tests the classification, combination and gray check on small measurements built in memory. The
 * helpers at the top make one sample of each kind, and measurement() joins them with an
 * instrument. The first test runs a table of shapes against the representation types, the second
 * follows names, copies and errors through combineMeasurements, and the third probes the tolerance
 * of isGrayImage. Spectral and image values hardly matter outside the gray test, since the
 * predicates look at classes, counts and flags.
 */
#include "import/MeasurementKinds.h"

#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/TransmittanceSample.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace KELMIRO::import {
namespace {

using namespace vk::measurement;

// The 31 points from 400 to 700 lie 10 apart, and each has the same value.
vk::Spectrum flatSpectrum(float value = 0.5f)
{
    return vk::Spectrum(Eigen::VectorXf::LinSpaced(31, 400.0f, 700.0f), Eigen::VectorXf::Constant(31, value));
}

// The name goes in through the geometry and is what the sample's getName returns; the combination
// test depends on that.
std::shared_ptr<const Sample> spot(const std::wstring& name)
{
    return ReflectanceSample::fromReflectanceFactor(
        flatSpectrum(), BidirectionalSpotGeometry::fromCartesianCoordinates(Eigen::Vector3d(0.5, 0, -0.866),
                                                                            Eigen::Vector3d(0, 0, 1), nullptr, name));
}

// Built from a three-channel image and a matrix instead of a spectrum, which makes it a
// reflectance sample that is not spectral. The pixel values are left unset because only the kind
// is asked for.
std::shared_ptr<const Sample> trichromaticSpot(const std::wstring& name)
{
    vk::Image<float> value(1, 1, 1, 3);
    auto geometry = BidirectionalSpotGeometry::fromCartesianCoordinates(Eigen::Vector3d(0.5, 0, -0.866),
                                                                        Eigen::Vector3d(0, 0, 1), nullptr, name);
    return std::make_shared<ReflectanceSample>(Sample::GeometryPointer(std::move(geometry)), std::move(value),
                                               vk::MatrixT<float, 3, 3>(vk::MatrixT<float, 3, 3>::Identity()));
}

// Neither a reflectance nor a transmittance sample, so it spoils the multi-angle shape but
// completes the single-angle gloss one.
std::shared_ptr<const Sample> gloss()
{
    return std::make_shared<GlossSample>(50.0f, GlossGeometry::fromGlossAngle(60.0, nullptr),
                                         getASTM_D523SystemResponse());
}

// Both variants are reflectance samples and differ only in the geometry, which is what separates a
// specular pair from two backings.
std::shared_ptr<const Sample> sphereReflectance(bool specularExcluded)
{
    auto geometry = specularExcluded ? SphereDeviceDescription::createD8Spex(nullptr)
                                     : SphereDeviceDescription::createD8Spin(nullptr);
    return ReflectanceSample::fromReflectanceFactor(flatSpectrum(), std::move(geometry));
}

std::shared_ptr<const Sample> sphereTransmittance()
{
    return std::make_shared<TransmittanceSample>(flatSpectrum(), SphereDeviceDescription::createT0(nullptr));
}

// The default name "M" is the suffix the combination test expects on copied samples; pass an empty
// name for a measurement that leaves sample names alone.
std::shared_ptr<Measurement> measurement(std::shared_ptr<const DeviceDescription> device,
                                         std::initializer_list<std::shared_ptr<const Sample>> samples,
                                         std::wstring name = L"M")
{
    auto result = std::make_shared<Measurement>(Measurement::InstrumentPointer(std::move(device)), std::move(name));
    for (const auto& sample : samples)
        result->addSample(Measurement::SamplePointer(sample));
    return result;
}

TEST(MeasurementKindsTest, RepresentationsByMeasurementShape)
{
    const auto dvt = std::make_shared<DVT44DeviceDescription>(L"1");
    const auto sphere = std::make_shared<SphereDeviceDescription>();
    const auto single = std::make_shared<SingleAngleDeviceDescription>();
    struct Case
    {
        const char* what;
        std::shared_ptr<Measurement> measurement;
        bool svbrdf, vudUrira2, volumetric;
    };
    // Rows 0, 7 and 8 are used by index after the loop, so a new row belongs at the end, or the
    // indices must move with it.
    const Case cases[] = {
        {"multi-angle", measurement(dvt, {spot(L"a"), spot(L"b")}), true, true, false},
        {"multi-angle with gloss", measurement(dvt, {spot(L"a"), spot(L"b"), gloss()}), false, false, false},
        {"one multi-angle sample", measurement(dvt, {spot(L"a")}), false, false, false},
        {"single-angle", measurement(single, {spot(L"a")}), true, false, false},
        {"single-angle gloss", measurement(single, {spot(L"a"), gloss()}), true, false, false},
        {"sphere specular pair", measurement(sphere, {sphereReflectance(true), sphereReflectance(false)}), true,
         false, false},
        {"sphere two backings", measurement(sphere, {sphereReflectance(true), sphereReflectance(true)}), false, false,
         true},
        {"sphere transmittance",
         measurement(sphere, {sphereReflectance(true), sphereReflectance(true), sphereTransmittance(),
                              sphereTransmittance()}),
         false, false, true},
        {"sphere three samples",
         measurement(sphere, {sphereReflectance(true), sphereReflectance(true), sphereTransmittance()}), false,
         false, false},
        {"no samples", measurement(dvt, {}), false, false, false},
    };
    using Type = ymf::RepresentationTypeBase;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(supportsRepresentation(Type::SVBRDF, *c.measurement), c.svbrdf);
        EXPECT_EQ(supportsRepresentation(Type::VudUrira2, *c.measurement), c.vudUrira2);
        EXPECT_EQ(supportsRepresentation(Type::Volumetric, *c.measurement), c.volumetric);
        // The empty type and Layered are refused for each shape in the table, so they have no
        // column of their own.
        EXPECT_FALSE(supportsRepresentation(ymf::RepresentationType(), *c.measurement));
        EXPECT_FALSE(supportsRepresentation(Type::Layered, *c.measurement));
    }
    // Row 7 has two samples of each kind and gives (2, 2). Row 8 has two and one, but its odd
    // total of three gives (0, 0) instead of (2, 1).
    EXPECT_EQ(countSphereSamples(*cases[7].measurement), std::make_pair(std::size_t(2), std::size_t(2)));
    EXPECT_EQ(countSphereSamples(*cases[8].measurement), std::make_pair(std::size_t(0), std::size_t(0)));

    EXPECT_TRUE(hasSpectralSample(*cases[0].measurement));
    // The same kind of geometry as in row 0, so only the missing spectrum makes the answer false.
    EXPECT_FALSE(hasSpectralSample(*measurement(dvt, {trichromaticSpot(L"a")})));
    EXPECT_FALSE(isSpatialMultiAngleMeasurement(*cases[0].measurement));
}

TEST(MeasurementKindsTest, CombinationNamesCopiesAndFilters)
{
    const auto dvt = std::make_shared<DVT44DeviceDescription>(L"1");
    // A plain Sample with no name, to cover the case where the copy is called after its
    // measurement alone.
    auto unnamed = std::make_shared<Sample>(flatSpectrum(), BidirectionalSpotGeometry::fromCartesianCoordinates(
                                                                Eigen::Vector3d(0.5, 0, -0.866),
                                                                Eigen::Vector3d(0, 0, 1), nullptr, L""));
    const auto first = measurement(dvt, {spot(L"A"), unnamed});
    // A second device object made with the same argument "1": the instruments must match by
    // isSameDevice, not by address. The empty measurement name makes sample "B" keep its name.
    const auto second = measurement(std::make_shared<DVT44DeviceDescription>(L"1"), {spot(L"B")}, L"");

    const auto combined = combineMeasurements({first, second}, nullptr, L"C");
    EXPECT_EQ(combined->getName(), L"C");
    // Compares addresses: the result shares the first measurement's instrument instead of copying
    // it.
    EXPECT_EQ(&combined->getInstrument(), &first->getInstrument());
    ASSERT_EQ(combined->getSampleCount(), 3u);
    EXPECT_EQ(combined->getSample(0)->getName(), L"A/M");
    EXPECT_EQ(combined->getSample(1)->getName(), L"M");
    EXPECT_EQ(combined->getSample(2)->getName(), L"B");
    // Copies: the inputs keep their names.
    EXPECT_NE(combined->getSample(0).get(), first->getSample(0).get());
    EXPECT_EQ(first->getSample(0)->getName(), L"A");
    EXPECT_EQ(first->getSample(1)->getName(), L"");
    // The copy must keep its concrete class, or the predicates would no longer recognise it as a
    // reflectance sample.
    EXPECT_NE(dynamic_cast<const ReflectanceSample*>(combined->getSample(0).get()), nullptr);

    // The filter lets one of the three samples through by its original name.
    const auto onlyB = combineMeasurements(
        {first, second}, [](const Sample& sample) { return sample.getName() == L"B"; }, L"");
    ASSERT_EQ(onlyB->getSampleCount(), 1u);

    const auto other = measurement(std::make_shared<DVT44DeviceDescription>(L"2"), {spot(L"A")});
    // The device made with "2" stands once at the end and once at the front. In the second list it
    // becomes the reference, and the error then comes from the measurement that follows it.
    for (const auto& list : {std::vector<std::shared_ptr<const Measurement>>{first, other},
                             std::vector<std::shared_ptr<const Measurement>>{other, first, second}}) {
        try {
            combineMeasurements(list, nullptr, L"");
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "cannot combine samples from different instruments");
        }
    }
    try {
        // The empty list has no first instrument to start from, so it must throw instead of
        // returning an empty measurement.
        combineMeasurements({}, nullptr, L"");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot combine samples of empty measurement list");
    }
}

TEST(MeasurementKindsTest, GrayImages)
{
    // 2 by 2 pixels with 3 channels make 12 elements, and the loop moves one pixel per step of 3.
    vk::Image<float> image(2, 2, 1, 3);
    for (std::uint64_t i = 0; i < image.elementCount(); i += 3) {
        image.data()[i] = 0.5f;
        image.data()[i + 1] = 0.5f;
        image.data()[i + 2] = 0.75f;
    }
    // The third channel is 0.25 away from the first, and these values are exact in binary, so this
    // checks that the limit itself is included; 0.2 is just too small.
    EXPECT_TRUE(isGrayImage(image, 0.25f));
    EXPECT_FALSE(isGrayImage(image, 0.2f));
    // Element 4 is the second channel of the second pixel. NaN must fail even with a tolerance
    // that would accept the other values.
    image.data()[4] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(isGrayImage(image, 1.0f));
    EXPECT_TRUE(isGrayImage(vk::Image<float>(2, 2, 1, 1), 0.0f));
    // An image without data is not gray, although no pixel contradicts it.
    EXPECT_FALSE(isGrayImage(vk::Image<float>(), 1.0f));
}

} // namespace
} // namespace KELMIRO::import
