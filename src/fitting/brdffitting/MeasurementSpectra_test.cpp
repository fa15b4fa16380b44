/*
 * Tests storeMeasurementSpectra on a small made-up measurement whose samples hit its different
 * paths. One test reads the nodes back through the node classes while the file is open. The other
 * stores the same measurement twice, closes the file and inspects it with the h5dump tool, so that
 * the layout on disk is checked independently of those classes.
 */
#include "fitting/brdffitting/MeasurementSpectra.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hdf5.h>

#include "fitting/testing/MeasurementTesting.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "ymf/core/NodeNames.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

namespace measurement_spectra_test {

using KELMIRO::fitting::brdffitting::storeMeasurementSpectra;
using SamplePtr = std::shared_ptr<const vk::measurement::Sample>;

// Builds a one-pixel reflectance sample with a channel for each value. An empty values list leaves
// the image empty, which is how a sample without readings is made.
std::shared_ptr<vk::measurement::Sample> spectralSample(const std::wstring& name, std::vector<float> wavelengths,
                                                        std::vector<float> values)
{
    auto geometry = vk::measurement::BidirectionalSpotGeometry::fromCartesianCoordinates(
        {0, 0, 1}, {0, 0.5, 0.866}, nullptr, name);
    vk::Image<float> value;
    if (!values.empty()) {
        value.resize(1, 1, 1, values.size());
        // With a single pixel the buffer holds just the channel values in order, so a flat copy
        // fills it.
        std::copy(values.begin(), values.end(), value.data());
    }
    // The map only views the parameter's memory; assigning it to a VectorXf copies the numbers, so
    // the grid stays valid after the vector is gone.
    Eigen::VectorXf grid = Eigen::Map<Eigen::VectorXf>(wavelengths.data(), static_cast<Eigen::Index>(wavelengths.size()));
    return std::make_shared<vk::measurement::ReflectanceSample>(
        vk::measurement::Sample::GeometryPointer(std::move(geometry)), std::move(value), grid);
}

std::shared_ptr<const vk::measurement::Measurement> specimen()
{
    // Five samples, of which three are stored. The second repeats a name, "top/down" holds the
    // HDF5 path separator and so needs escaping, "dark" has wavelengths but no values, and "xyz"
    // is a spot sample without wavelengths.
    const std::vector<SamplePtr> samples{
        spectralSample(L"r45as15", {400, 500, 600}, {0.1f, 0.2f, 0.3f}),
        spectralSample(L"r45as15", {400, 500, 600}, {9, 9, 9}), // same name: skipped
        spectralSample(L"top/down", {400, 700}, {0.5f, 0.6f}),
        spectralSample(L"dark", {400, 500}, {}),
        KELMIRO::fitting::testing::spotSample({0, 0, 1}, {0, 0.6f, 0.8f}, {0.2f, 0.2f, 0.2f}, L"xyz"),
    };
    return std::make_shared<vk::measurement::Measurement>(KELMIRO::fitting::testing::measurementOf(
        std::make_shared<vk::measurement::MultiAngleDeviceDescription>(), samples));
}

std::vector<float> floatsOf(ymf::YmfBaseNode& node, const std::string& dataset)
{
    std::vector<float> values(node.datasetSize(dataset));
    // A failed read is recorded without stopping the test; the zero-filled vector is then returned
    // and compared as usual.
    EXPECT_TRUE(node.readDataset(dataset, values.data(), values.size(), H5T_NATIVE_FLOAT));
    return values;
}

std::string h5dump(const std::string& arguments, const std::wstring& path)
{
    // Folding stderr into the pipe puts h5dump's own error text into the output that the
    // assertions print on failure.
    const std::string command
        = "h5dump " + arguments + " '" + std::string(path.begin(), path.end()) + "' 2>&1";
    // If popen fails the pointer is null: the loop ends at once, the output is empty and pclose is
    // not called.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
        output += buffer;
    return output;
}

TEST(MeasurementSpectra, StoresEachSpectralSampleOnceUnderItsEscapedName)
{
    ymf::node_testing::TemporaryYmfFile file;
    ymf::YmfResourceCollectionNode* collection = storeMeasurementSpectra(specimen(), file.root());
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(collection->getName(), "specimen");

    const std::string slashName = ymf::escapeNodeName(L"top/down");
    // The names are expected in sorted order, not in the order stored, which was r45as15,
    // top/down, dark.
    EXPECT_EQ(collection->childNames(), (std::vector<std::string>{"dark", "r45as15", slashName}));
    auto* first = dynamic_cast<ymf::YmfSpectrumNode*>(collection->getChild("r45as15"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(floatsOf(*first, "Wavelengths"), (std::vector<float>{400, 500, 600}));
    // Values of 0.1 to 0.3 rather than 9 show that the first of the two equally named samples was
    // kept.
    EXPECT_EQ(floatsOf(*first, "Data"), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    ymf::YmfBaseNode* dark = collection->getChild("dark");
    ASSERT_NE(dark, nullptr);
    EXPECT_TRUE(dark->hasDataset("Wavelengths"));
    EXPECT_FALSE(dark->hasDataset("Data"));
    EXPECT_EQ(storeMeasurementSpectra(nullptr, file.root()), nullptr);
}

TEST(MeasurementSpectra, SecondStoreGetsACounterAndPlainFloatDatasets)
{
    // The shell returns non-zero when it cannot find the tool, and the test is then skipped, not
    // failed.
    if (std::system("command -v h5dump > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "h5dump (hdf5-tools) is not installed";
    vk::testing::TemporaryFolder folder;
    const std::wstring path = vk::widePath(folder.path() / "spectra.ymf");
    {
        ymf::YmfFile file(path, true, false, false);
        ASSERT_TRUE(file.isOpen());
        ASSERT_NE(storeMeasurementSpectra(specimen(), *file.getRoot()), nullptr);
        ymf::YmfResourceCollectionNode* second = storeMeasurementSpectra(specimen(), *file.getRoot());
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->getName(), "specimen_1");
        // Closed before h5dump opens the same path, so that a separate process sees the finished
        // file.
        file.close();
    }
    const std::string wavelengths = h5dump("-d /specimen_1/r45as15/Wavelengths", path);
    EXPECT_NE(wavelengths.find("H5T_IEEE_F32LE"), std::string::npos) << wavelengths;
    // One dimension whose current and maximum extent are both 3, so the dataset has a fixed size.
    EXPECT_NE(wavelengths.find("SIMPLE { ( 3 ) / ( 3 ) }"), std::string::npos) << wavelengths;
    EXPECT_NE(wavelengths.find("400, 500, 600"), std::string::npos) << wavelengths;
    // Datatype tags would show up as attributes of the dataset, so none may be printed after
    // clearDatatypeTags.
    EXPECT_EQ(wavelengths.find("ATTRIBUTE"), std::string::npos) << wavelengths;
    const std::string data = h5dump("-d /specimen_1/r45as15/Data", path);
    EXPECT_NE(data.find("0.1, 0.2, 0.3"), std::string::npos) << data;
    EXPECT_EQ(data.find("ATTRIBUTE"), std::string::npos) << data;
    // With -A h5dump prints the attributes and leaves out the data, which is enough to find the
    // node's type name.
    const std::string group = h5dump("-g /specimen_1/r45as15 -A", path);
    EXPECT_NE(group.find("com.vemko.Spectrum"), std::string::npos) << group;
}

} // namespace measurement_spectra_test
