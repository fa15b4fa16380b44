/*
 * Checks the descriptions of multi-angle instruments against expected values: model names, the
 * number of spot and image geometries, pixel sizes and lookup by geometry name. The first test
 * walks each device's list and compares the directions of every geometry with the angles parsed
 * from its name. The later ones fetch spot and image geometries separately, since one name can
 * stand for both. The last test builds samples on those geometries and asks which wavelengths a
 * list of them shares.
 */
#include "vk/measurement/MultiAngleDevices.h"

#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace vk::measurement {
namespace {

TEST(MultiAngleDevicesTest, ModelNamesAndGeometryLists)
{
    struct Case
    {
        std::shared_ptr<FixedGeometryDeviceDescription> device;
        std::wstring name;
        std::size_t spots, images;
    };
    const Case cases[] = {
        {std::make_shared<DVT44DeviceDescription>(L"1"), L"Vemko DVT44", 12, 6},
        {std::make_shared<QuikordXIDeviceDescription>(L"1"), L"Vemko QuikordXI", 12, 0},
        {std::make_shared<DV2DeviceDescription>(DV2DeviceDescription::quikordGO, L"1", 5), L"Vemko Quikord GO 5", 5, 0},
        {std::make_shared<HGTColvaneDeviceDescription>(L"1"), L"HGT Colvane", 11, 6},
        {std::make_shared<HGTOrvanoxDeviceDescription>(L"1", 478, 371), L"HGT Orvanox", 11, 6},
        {std::make_shared<Vardeen2BetaDeviceDescription>(L"1"), L"Vemko Vardeen2 Beta", 11, 0},
    };
    for (const Case& c : cases) {
        // Copying wide characters one by one into a narrow string works here because the names in
        // the table are plain ASCII.
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        EXPECT_EQ(c.device->getName(), c.name);
        std::size_t spots = 0, images = 0;
        for (const auto& geometry : c.device->getGeometries()) {
            // A failed ASSERT leaves the whole test function, so the devices after this one in the
            // table are then not checked.
            const auto* bidirectional = dynamic_cast<const BidirectionalGeometry*>(geometry.get());
            ASSERT_NE(bidirectional, nullptr);
            // The name says the angles.
            const auto directions
                = BidirectionalGeometry::convertThetaAspecularStringToCartesian(geometry->getName().substr(1));
            // The first character is dropped before parsing, so r45as-15 is read as 45as-15. The
            // result is an optional and has to hold a value before the two comparisons dereference
            // it.
            ASSERT_TRUE(directions.has_value());
            // The length of the difference vector is compared rather than the components for
            // equality, which leaves room for rounding in the conversion from angles.
            EXPECT_LT((directions->light - bidirectional->getLightDirection()).norm(), 1e-9);
            EXPECT_LT((directions->view - bidirectional->getViewDirection()).norm(), 1e-9);
            // The image kind is tried first, so a geometry is counted once at most. One that is
            // neither kind adds to neither total.
            if (dynamic_cast<const ImageGeometry*>(geometry.get()))
                ++images;
            else if (dynamic_cast<const BidirectionalSpotGeometry*>(geometry.get()))
                ++spots;
        }
        EXPECT_EQ(spots, c.spots);
        EXPECT_EQ(images, c.images);
    }
}

TEST(MultiAngleDevicesTest, OrvanoxImagesTakeTheGivenResolution)
{
    // Width and height differ, so a description that swapped them would fail here.
    const HGTOrvanoxDeviceDescription orvanox(L"1", 478, 371);
    EXPECT_EQ(orvanox.getImageWidth(), 478u);
    EXPECT_EQ(orvanox.getImageHeight(), 371u);
    // The last entry of the list has to be an image geometry. For a spot the cast gives null and
    // the assertion ends the test before the pointer is used.
    const auto* image = dynamic_cast<const ImageGeometry*>(orvanox.getGeometries().back().get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getWidthPixel(), 478u);
    EXPECT_EQ(image->getHeightPixel(), 371u);
    // Equal ratios in millimetres and in pixels mean square pixels: 478 / 371 is about 1.288 on
    // both sides.
    EXPECT_NEAR(image->getWidthMM() / image->getHeightMM(), 478.0 / 371.0, 1e-9);
}

TEST(MultiAngleDevicesTest, FamilyModelNames)
{
    EXPECT_EQ(DVTxDeviceDescription::getModelName(DVTxInstrumentTypeBase::DVT44), L"DVT44");
    EXPECT_EQ(DVTxDeviceDescription::getModelName(DVTxInstrumentTypeBase::QuikordXI), L"QuikordXI");
    EXPECT_EQ(DV2CDeviceDescription::getModelName(DV2CInstrumentTypeBase::HGTColvane), L"HGT Colvane");
    // The second number shows up in the name for type 25 but not for type 3, which becomes DV2-3
    // although 5 is passed as well.
    EXPECT_EQ(DV2DeviceDescription::getModelName(25, 5), L"Quikord GO 5");
    EXPECT_EQ(DV2DeviceDescription::getModelName(3, 5), L"DV2-3");
}

TEST(MultiAngleDevicesTest, SpotAndImageGeometriesOfOneNameAreFoundByKind)
{
    const DVT44DeviceDescription dvt;
    const HGTColvaneDeviceDescription colvane;
    const HGTOrvanoxDeviceDescription orvanox(L"", 640, 512);
    // An ASSERT inside the lambda returns from the lambda only, so a missing image for one device
    // does not keep the others from being checked.
    const auto checkImage = [](const std::shared_ptr<const ImageGeometry>& image, std::size_t width,
                               std::size_t height) {
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->getName(), L"r45as-15");
        EXPECT_EQ(image->getWidthPixel(), width);
        EXPECT_EQ(image->getHeightPixel(), height);
    };
    checkImage(dvt.getImageGeometry(L"r45as-15"), 480, 360);
    checkImage(colvane.getImageGeometry(L"r45as-15"), 400, 320);
    checkImage(orvanox.getImageGeometry(L"r45as-15"), 640, 512);
    // Same name as the images above; the method called, not the name, decides which kind comes
    // back.
    const auto spot = dvt.getSpectralGeometry(L"r45as-15");
    ASSERT_NE(spot, nullptr);
    EXPECT_FALSE(spot->getRows() > 1);
    EXPECT_NE(colvane.getSpectralGeometry(L"r15as-5"), nullptr);
    // Spots without an image, and names the instruments lack.
    EXPECT_EQ(dvt.getImageGeometry(L"r45as110"), nullptr);
    EXPECT_EQ(dvt.getSpectralGeometry(L"r15as-5"), nullptr);
    // Lookup respects case: the Colvane has an image r45as-15, as checked above, but none under
    // the upper-case spelling.
    EXPECT_EQ(colvane.getImageGeometry(L"R45AS-15"), nullptr);

    // Reflectance white maps to the equal-energy white.
    for (const auto& matrix : {dvt.getImageColorSpaceToXYZ(), colvane.getImageColorSpaceToXYZ()}) {
        // Multiplying by a vector of ones sums each row, so every row of the matrix has to add up
        // to 1 within the tolerance.
        const Eigen::Vector3f white = matrix * Eigen::Vector3f::Ones();
        EXPECT_NEAR(white.x(), 1.0f, 1e-4f);
        EXPECT_NEAR(white.y(), 1.0f, 1e-4f);
        EXPECT_NEAR(white.z(), 1.0f, 1e-4f);
        EXPECT_EQ(getNumberOfChannels(ColorSpecification(matrix)), 3u);
    }
}

TEST(MultiAngleDevicesTest, OrvanoxResolutions)
{
    struct Case
    {
        std::uint64_t width, height;
        bool valid;
    };
    // Both limits are inclusive and apply to each side alone: 255 x 300 fails on its width, 4097 x
    // 512 likewise. A height of 2 to the power 31 no longer fits a signed 32-bit integer, so it
    // also shows that large values are not wrapped into the valid range.
    const Case cases[] = {{10, 10, false},    {255, 300, false},  {256, 256, true},  {640, 512, true},
                          {4096, 4096, true}, {4097, 512, false}, {512, 1u << 31, false}};
    for (const Case& c : cases)
        EXPECT_EQ(HGTOrvanoxDeviceDescription::isValidOrvanoxResolution(c.width, c.height), c.valid)
            << c.width << " x " << c.height;
}

TEST(MultiAngleDevicesTest, CommonWavelengthsOfSpectralSamples)
{
    const DVT44DeviceDescription dvt;
    const auto spot = dvt.getSpectralGeometry(L"r45as-15");
    const auto image = dvt.getImageGeometry(L"r45as-15");
    // The count includes both ends: 31 points from 400 to 700 leave 30 steps of 10.
    const auto spectral = [&](float first, float last, std::size_t count) {
        const Eigen::VectorXf wavelengths = Eigen::VectorXf::LinSpaced(Eigen::Index(count), first, last);
        return ReflectanceSample::fromReflectanceFactor(
            Spectrum(wavelengths, Eigen::VectorXf::Constant(Eigen::Index(count), 0.5f)), spot);
    };
    // The image has to be 480 x 360, the DVT44 pixel grid, or the factory throws.
    const auto rgb = ReflectanceSample::fromReflectanceFactor(vk::Image<float>(480, 360, 1, 3),
                                                              dvt.getImageColorSpaceToXYZ(), image);
    const auto list = [](std::initializer_list<std::shared_ptr<const Sample>> samples) {
        Measurement::SampleList result;
        for (const auto& sample : samples)
            result.emplace_back(sample);
        return result;
    };
    const Measurement::SampleList mixed = list({rgb, spectral(400, 700, 31), spectral(400, 700, 31)});
    // With false, the colour image, which has no wavelengths, is passed over and the two equal
    // spectral grids give all 31 points. With true, the same list yields an empty result.
    const Eigen::VectorXf common = getCommonWavelengths(mixed, false);
    ASSERT_EQ(common.size(), 31);
    EXPECT_FLOAT_EQ(common[0], 400.0f);
    EXPECT_FLOAT_EQ(common[30], 700.0f);
    EXPECT_EQ(getCommonWavelengths(mixed, true).size(), 0);
    EXPECT_EQ(getCommonWavelengths(list({rgb}), false).size(), 0);
    EXPECT_EQ(getCommonWavelengths(list({}), false).size(), 0);
    // Differing grids meet on their overlap.
    const Eigen::VectorXf overlap = getCommonWavelengths(list({spectral(400, 700, 31), spectral(500, 800, 31)}),
                                                            false);
    // The ranges 400 to 700 and 500 to 800 share 500 to 700. Only these bounds are checked, not
    // the number of points, and the result must not be empty before its ends are read.
    ASSERT_GT(overlap.size(), 0);
    EXPECT_GE(overlap[0], 500.0f);
    EXPECT_LE(overlap[overlap.size() - 1], 700.0f);
}

} // namespace
} // namespace vk::measurement
