#include "vk/measurement/MultiAngleDevices.h"

#include "vk/measurement/BidirectionalGeometry.h"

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
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        EXPECT_EQ(c.device->getName(), c.name);
        std::size_t spots = 0, images = 0;
        for (const auto& geometry : c.device->getGeometries()) {
            const auto* bidirectional = dynamic_cast<const BidirectionalGeometry*>(geometry.get());
            ASSERT_NE(bidirectional, nullptr);
            // The name says the angles.
            const auto directions
                = BidirectionalGeometry::convertThetaAspecularStringToCartesian(geometry->getName().substr(1));
            ASSERT_TRUE(directions.has_value());
            EXPECT_LT((directions->light - bidirectional->getLightDirection()).norm(), 1e-9);
            EXPECT_LT((directions->view - bidirectional->getViewDirection()).norm(), 1e-9);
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
    const HGTOrvanoxDeviceDescription orvanox(L"1", 478, 371);
    EXPECT_EQ(orvanox.getImageWidth(), 478u);
    EXPECT_EQ(orvanox.getImageHeight(), 371u);
    const auto* image = dynamic_cast<const ImageGeometry*>(orvanox.getGeometries().back().get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getWidthPixel(), 478u);
    EXPECT_EQ(image->getHeightPixel(), 371u);
    EXPECT_NEAR(image->getWidthMM() / image->getHeightMM(), 478.0 / 371.0, 1e-9);
}

TEST(MultiAngleDevicesTest, FamilyModelNames)
{
    EXPECT_EQ(DVTxDeviceDescription::getModelName(DVTxInstrumentTypeBase::DVT44), L"DVT44");
    EXPECT_EQ(DVTxDeviceDescription::getModelName(DVTxInstrumentTypeBase::QuikordXI), L"QuikordXI");
    EXPECT_EQ(DV2CDeviceDescription::getModelName(DV2CInstrumentTypeBase::HGTColvane), L"HGT Colvane");
    EXPECT_EQ(DV2DeviceDescription::getModelName(25, 5), L"Quikord GO 5");
    EXPECT_EQ(DV2DeviceDescription::getModelName(3, 5), L"DV2-3");
}

} // namespace
} // namespace vk::measurement
