#include "import/CxFImporter.h"

#include "cxf/testing/CxF3Schema.h"
#include "measurement/CxFAdaptors.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"

#include <boost/filesystem/fstream.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace cxf_importer_test {

using KELMIRO::import::CxF_importer;
using vk::measurement::Measurement;

Measurement panel(const std::wstring& name, float value)
{
    const auto instrument = std::make_shared<vk::measurement::MultiAngleDeviceDescription>(L"Maker", L"Model X", L"42");
    Measurement measurement(Measurement::InstrumentPointer(instrument), name);
    const auto geometry = vk::measurement::BidirectionalSpotGeometry::fromThetaAspecularCoordinates(
        {45.0, 15.0, {}}, std::make_shared<const vk::measurement::geometry::DiscAperture>(2.0));
    const vk::Spectrum spectrum(std::vector<float>{400.0f, 410.0f, 420.0f}, std::vector<float>{value, value, value});
    measurement.addSample(
        Measurement::SamplePointer(vk::measurement::ReflectanceSample::fromReflectanceFactor(spectrum, geometry)));
    return measurement;
}

class CxFFiles : public ::testing::Test
{
protected:
    boost::filesystem::path writeCxF(int version, const std::string& name)
    {
        const auto writer = KELMIRO::cxf::CxFWriteAdaptor::create(version);
        writer->addMeasurement(panel(L"Panel B", 0.25f));
        writer->addMeasurement(panel(L"Panel A", 0.5f));
        const auto path = folder.path() / name;
        writer->writeFile(path.wstring());
        if (version == KELMIRO::cxf::CxF3)
            EXPECT_EQ(cxfrt::testing::cxf3SchemaErrorsOfFile(path.string()), std::vector<std::string>{}) << path;
        return path;
    }

    vk::testing::TemporaryFolder folder;
    CxF_importer importer;
};

TEST_F(CxFFiles, BothVersionsYieldTheAdaptorsMeasurementsInItsOrder)
{
    EXPECT_EQ(importer.name(), L"CxF");
    EXPECT_EQ(importer.fileExtension(), L"cxf");
    EXPECT_FALSE(importer.takesDirectory());
    // The extension is not looked at.
    for (const auto& path : {writeCxF(0, "two.cxf"), writeCxF(1, "three.txt")}) {
        const auto source = importer.openMeasurementSource(path);
        ASSERT_NE(source, nullptr) << path;
        ASSERT_EQ(source->measurementCount(), 2u) << path;
        EXPECT_EQ(source->measurement(0)->getName(), L"Panel B") << path;
        EXPECT_EQ(source->measurement(1)->getName(), L"Panel A") << path;
        try {
            source->measurement(2);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid measurement index");
        }
    }
}

TEST_F(CxFFiles, OtherFilesGiveNoSource)
{
    const auto text = folder.path() / "notes.cxf";
    boost::filesystem::ofstream(text) << "SampleName;MeasurementGeometry;400nm\n";
    EXPECT_EQ(importer.openMeasurementSource(text), nullptr);
    EXPECT_EQ(importer.openMeasurementSource(folder.path() / "missing.cxf"), nullptr);
}

} // namespace cxf_importer_test
