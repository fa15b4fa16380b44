/*
 * Exercises the device table, the default image size, the two sample filters and their combination
 * in downstripMeasurement. The measurements are built from samples whose names state their angles,
 * so the expected survivors can be read from the sample lists. The filters change their argument
 * in place, which is why later checks depend on earlier calls or start again from a copy.
 */
#include "fitting/carpaint/VirtualDevices.h"

#include <gtest/gtest.h>

#include "brdf/testing/LibraryLogCapture.h"
#include "fitting/carpaint/testing/CarPaintMeasurements.h"
#include "vk/measurement/MultiAngleDevices.h"

namespace KELMIRO::fitting::carpaint::v2 {
namespace {

using carpaint::testing::namedImage;
using carpaint::testing::namedSpot;
using fitting::testing::measurementOf;
using fitting::testing::multiAngleInstrument;

// Keeps the order of the samples, so comparing the result also checks that filtering does not
// reorder them.
std::vector<std::wstring> namesOf(const vk::measurement::Measurement& measurement)
{
    std::vector<std::wstring> names;
    for (const auto& sample : measurement)
        names.push_back(sample->getName());
    return names;
}

TEST(VirtualDevicesTest, SevenDevicesFoundByNameInAnyCase)
{
    const auto& devices = supportedVirtualDevices();
    // Has to stop the test on failure, because the loop below uses devices.size() to index the
    // seven expected names.
    ASSERT_EQ(devices.size(), 7u);
    const std::wstring expected[]
        = {L"DVT44",       L"Vemko DV61", L"Vemko DV61 (unofficial geometries)", L"QuikordXI", L"Quikord GO 5",
           L"HGT Colvane", L"HGT Orvanox"};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i]->name(), expected[i]);
        // An upper-case spelling such as "VEMKO DV61" must find the same entry as the exact name.
        std::wstring shouted = expected[i];
        for (wchar_t& c : shouted)
            c = std::towupper(c);
        const auto description = findVirtualDevice(shouted, L"7", std::nullopt);
        ASSERT_TRUE(description);
        // The DV61 descriptions carry no geometry list of their own.
        EXPECT_EQ(description->getGeometries().empty(), i == 1 || i == 2);
        EXPECT_EQ(description->getSerialNumber(), L"7");
        EXPECT_TRUE(devices[i]->matches(description));
    }
    // One character off is enough to miss: names are compared whole.
    EXPECT_FALSE(findVirtualDevice(L"DVT45", L"", std::nullopt));
    // Matches by name alone, since the object is of the general multi-angle class.
    EXPECT_TRUE(devices[0]->matches(std::make_shared<vk::measurement::MultiAngleDeviceDescription>(L"", L"dvt44")));
    // Entry 5 is the HGT Colvane, which has neither the class nor the name of the DVT44.
    EXPECT_FALSE(devices[0]->matches(devices[5]->createDescription(L"", std::nullopt)));
}

TEST(VirtualDevicesTest, OrvanoxImagesDefaultTo478By371)
{
    // The cast gives null when the lookup finds a device of another class, so the ASSERT_TRUE
    // below checks both the lookup and the type.
    const auto made = [](const DeviceOptions& options) {
        return std::dynamic_pointer_cast<vk::measurement::HGTOrvanoxDeviceDescription>(
            findVirtualDevice(L"hgt orvanox", L"(unknown)", options));
    };
    ASSERT_TRUE(made(std::nullopt));
    EXPECT_EQ(made(std::nullopt)->getImageWidth(), 478u);
    EXPECT_EQ(made(std::nullopt)->getImageHeight(), 371u);
    EXPECT_EQ(made(std::make_pair(640u, 480u))->getImageWidth(), 640u);
}

TEST(VirtualDevicesTest, HighlightSamplesUpToTenDegreesGo)
{
    auto measurement
        = measurementOf(multiAngleInstrument(),
                        {namedSpot(45, 10, {1, 1, 1}), namedSpot(45, 10.01, {1, 1, 1}), namedSpot(45, -9.99, {1, 1, 1}),
                         namedSpot(45, -25, {1, 1, 1}), namedSpot(15, 0, {1, 1, 1})});
    // The samples at 10, -9.99 and 0 degrees go: the limit itself counts as highlight, and so does
    // either side of it.
    EXPECT_EQ(dropHighlightSamples(measurement, 10.0), 3u);
    EXPECT_EQ(namesOf(measurement), (std::vector<std::wstring>{L"r45as10.01", L"r45as-25"}));
    // A second run finds nothing more to remove and leaves the list as it is.
    EXPECT_EQ(dropHighlightSamples(measurement, 10.0), 0u);
}

TEST(VirtualDevicesTest, DeviceGeometriesMatchByKindAndExactName)
{
    const vk::measurement::HGTColvaneDeviceDescription colvane(L"");
    // r45as45 is an image geometry of the Colvane, r45as25 only a spot.
    auto measurement
        = measurementOf(multiAngleInstrument(),
                        {namedSpot(45, 25, {1, 1, 1}), namedImage(45, 25, 2, 2, 1.0f), namedImage(45, 45, 2, 2, 1.0f),
                         namedSpot(45, 45, {1, 1, 1}), namedSpot(45, 30, {1, 1, 1})});
    // The image at r45as25 goes because the device has only a spot of that name, and the spot at
    // r45as30 because the device has none. The spot and the image at 45 degrees both stay.
    EXPECT_EQ(keepSamplesOfDevice(measurement, colvane), 2u);
    ASSERT_EQ(measurement.getSampleCount(), 3u);
    EXPECT_FALSE(measurement.getSample(0)->isSpatial());
    EXPECT_TRUE(measurement.getSample(1)->isSpatial());
    EXPECT_FALSE(measurement.getSample(2)->isSpatial());
    EXPECT_EQ(keepSamplesOfDevice(measurement, colvane), 0u);
}

TEST(VirtualDevicesTest, DownstripReducesToTheTargetDevice)
{
    const auto original = measurementOf(multiAngleInstrument(),
                                        {namedSpot(45, 5, {1, 1, 1}), namedSpot(45, 25, {1, 1, 1}),
                                         namedSpot(45, 30, {1, 1, 1}), namedSpot(15, 80, {1, 1, 1})});
    // removeHighlightSamples is not set here, so the first part relies on its default being on.
    SamplePreparationOptions options;
    options.targetDevice = L"quikord go 5";
    auto measurement = original;
    brdf::testing::LibraryLogCapture log;
    downstripMeasurement(measurement, options);
    EXPECT_EQ(namesOf(measurement), std::vector<std::wstring>{L"r45as25"});
    EXPECT_NE(log.text().find("Removed 1 highlight samples from measurement."), std::string::npos);
    // The message quotes the device as the caller typed it, not as the table spells it. The two
    // samples are r45as30 and r15as80.
    EXPECT_NE(log.text().find("Removed 2 samples in order to match geometries of virtual device 'quikord go 5'"),
              std::string::npos);
    // The copy was reduced, not the original, which the later parts reuse.
    EXPECT_EQ(original.getSampleCount(), 4u);

    // With both steps off the measurement has to come through whole.
    options.targetDevice.clear();
    options.removeHighlightSamples = false;
    measurement = original;
    downstripMeasurement(measurement, options);
    EXPECT_EQ(measurement.getSampleCount(), 4u);

    options.targetDevice = L"Nonexistent 3000";
    options.removeHighlightSamples = true;
    // Caught by hand rather than with EXPECT_THROW so that the message can be checked too.
    try {
        downstripMeasurement(measurement, options);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported target constraint device");
    }
    // Of the four samples r45as5 is gone, although the call ended in an exception.
    EXPECT_EQ(measurement.getSampleCount(), 3u) << "the highlight step ran first";

    // Without a geometry list the device is refused before any sample goes.
    options.targetDevice = L"vemko dv61";
    // With the highlight step off, a count of four at the end shows that the device step removed
    // nothing.
    options.removeHighlightSamples = false;
    measurement = original;
    try {
        downstripMeasurement(measurement, options);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("'vemko dv61'"), std::string::npos) << e.what();
    }
    EXPECT_EQ(measurement.getSampleCount(), 4u);
}

} // namespace
} // namespace KELMIRO::fitting::carpaint::v2
