/*
 * Checks what a camera node stores for its region of interest, colour matrices and response
 * children. Writes go through the node, and the storage tests then reopen the file and fetch the
 * nodes again, so that the checks run against what the file holds. The remaining tests cover
 * refusals: bounds that would overflow, children of the wrong class and files opened read-only.
 */
#include "ymf/nodes/YmfScannerNodes.h"

#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <H5Tpublic.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace ymf;
using ymf::node_testing::TemporaryYmfFile;

// The inclusive columns 10 to 109 are 100 wide, so the stored right bound is 110 and 110 - 10
// gives the width directly; likewise 219 becomes 220 for 200 rows.
TEST(YmfCameraNode, RoiStoresTheRightAndBottomBoundsExclusive)
{
    TemporaryYmfFile file;
    auto* camera = file.root().createChild<YmfCameraNode>("camera", false);
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(camera->setRoi(10, 20, 109, 219));

    file.reopen(true, false);
    camera = dynamic_cast<YmfCameraNode*>(file.root().getChild("camera"));
    ASSERT_NE(camera, nullptr);
    std::vector<hsize_t> shape;
    ASSERT_TRUE(camera->readDatasetShape("Roi", shape));
    EXPECT_EQ(shape, std::vector<hsize_t>{4});
    std::array<std::int32_t, 4> stored{};
    ASSERT_TRUE(camera->readDataset("Roi", stored.data(), 4, H5T_NATIVE_INT32));
    EXPECT_EQ(stored, (std::array<std::int32_t, 4>{10, 20, 110, 220}));
    // Flags of 1 and an empty datatype tag belong to the stored form: the writer clears the tags
    // and sets the flags after writing the numbers.
    EXPECT_EQ(camera->getFlags("Roi"), 1);
    EXPECT_TRUE(camera->readDatatypeTag("Roi").empty());
}

TEST(YmfCameraNode, RoiWhoseExclusiveBoundOverflowsIsRefused)
{
    constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max();
    TemporaryYmfFile file;
    auto* camera = file.root().createChild<YmfCameraNode>("camera", false);
    ASSERT_NE(camera, nullptr);
    // Adding 1 to the largest integer would overflow, so either bound is refused before anything
    // is written, and no "Roi" appears.
    EXPECT_FALSE(camera->setRoi(0, 0, largest, 5));
    EXPECT_FALSE(camera->setRoi(0, 0, 5, largest));
    EXPECT_FALSE(camera->hasDataset("Roi"));
    // The last bound that fits: largest - 1 is stored as largest.
    EXPECT_TRUE(camera->setRoi(0, 0, largest - 1, largest - 1));
}

TEST(YmfCameraNode, ColorMatricesReplaceEarlierOnesInNameOrder)
{
    TemporaryYmfFile file;
    auto* camera = file.root().createChild<YmfCameraNode>("camera", false);
    ASSERT_NE(camera, nullptr);
    // Stores a matrix of nine zeros whose name is absent from the next call, so it must be gone
    // afterwards.
    ASSERT_TRUE(camera->setColorMatrices({{"Z", {}}}));

    const std::array<float, 9> a{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::array<float, 9> b{0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
    // Given in the opposite order on purpose: the map sorts by name, and "toRGB" comes before
    // "toXYZ" because R precedes X, so it is written first.
    ASSERT_TRUE(camera->setColorMatrices({{"toXYZ", b}, {"toRGB", a}}));

    file.reopen(true, false);
    camera = dynamic_cast<YmfCameraNode*>(file.root().getChild("camera"));
    ASSERT_NE(camera, nullptr);
    YmfBaseNode* matrices = camera->getChild("com.vemko.ColorMatrices");
    ASSERT_NE(matrices, nullptr);
    EXPECT_EQ(matrices->getTypeName(), "com.vemko.Regular");
    std::vector<std::string> names;
    matrices->getDatasetNames(names, true);
    EXPECT_EQ(names, (std::vector<std::string>{"toRGB", "toXYZ"})) << "creation order is name order";
    for (const auto& [name, expected] : {std::pair{"toRGB", a}, std::pair{"toXYZ", b}}) {
        SCOPED_TRACE(name);
        std::vector<hsize_t> shape;
        ASSERT_TRUE(matrices->readDatasetShape(name, shape));
        EXPECT_EQ(shape, (std::vector<hsize_t>{3, 3}));
        std::array<float, 9> stored{};
        ASSERT_TRUE(matrices->readDataset(name, stored.data(), 9, H5T_NATIVE_FLOAT));
        EXPECT_EQ(stored, expected);
        EXPECT_EQ(matrices->getFlags(name), 1);
    }
}

TEST(YmfCameraNode, ColorMatrixNamesStayInsideTheContainer)
{
    TemporaryYmfFile file;
    YmfBaseNode* victim = file.root().createChild("victim", YmfRegularNode::typeName(), false);
    ASSERT_NE(victim, nullptr);
    const float kept[2] = {7.0f, 8.0f};
    const hsize_t two[1] = {2};
    // Two values in one dimension, so that a 3 x 3 matrix landing here would show in the shape.
    victim->writeDataset("Data", kept, H5T_NATIVE_FLOAT, sizeof(float), 1, two);
    auto* camera = file.root().createChild<YmfCameraNode>("camera", false);
    ASSERT_NE(camera, nullptr);

    const std::array<float, 9> a{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // HDF5 reads a slash as a path separator, a leading one as the root and "." as the current
    // group. Used unescaped, such names could address objects outside the container or the
    // container itself.
    const YmfCameraNode::ColorMatrices forged{{"/Escaped", a}, {"/victim/Data", a}, {"../up", a}, {".", a}};
    // Succeeds because the names are escaped, not rejected.
    ASSERT_TRUE(camera->setColorMatrices(forged));

    file.reopen(true, false);
    EXPECT_FALSE(file.root().hasDataset("Escaped"));
    victim = file.root().getChild("victim");
    ASSERT_NE(victim, nullptr);
    std::vector<hsize_t> shape;
    ASSERT_TRUE(victim->readDatasetShape("Data", shape));
    EXPECT_EQ(shape, std::vector<hsize_t>{2}) << "the other node's data is untouched";
    YmfBaseNode* matrices = file.root().getChild("camera")->getChild("com.vemko.ColorMatrices");
    ASSERT_NE(matrices, nullptr);
    std::vector<std::string> names;
    matrices->getDatasetNames(names, false);
    // As many datasets as matrices means that no two names became the same one after escaping.
    EXPECT_EQ(names.size(), forged.size());
    // A slash taken as a separator could have left intermediate groups here.
    EXPECT_EQ(matrices->numChildren(), 0u);
    for (const std::string& name : names) {
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        std::array<float, 9> stored{};
        ASSERT_TRUE(matrices->readDataset(name, stored.data(), 9, H5T_NATIVE_FLOAT)) << name;
        // All four matrices hold the same values, so the check need not know how each name was
        // escaped.
        EXPECT_EQ(stored, a);
    }
}

TEST(YmfCameraNode, ResponseChildrenAreFoundOnlyInTheirOwnClass)
{
    TemporaryYmfFile file;
    auto* camera = file.root().createChild<YmfCameraNode>("camera", false);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->getResponseCurves(false), nullptr);
    EXPECT_EQ(camera->getSpectralResponse(false), nullptr);
    // Takes the expected name with a plain class; the search goes by class as well as name and so
    // finds nothing.
    camera->createChild("com.vemko.SpectralResponse", YmfRegularNode::typeName(), false);
    EXPECT_EQ(findSpectralResponse(camera), nullptr);

    YmfResponseCurveEnumerationNode* curves = camera->getResponseCurves(true);
    ASSERT_NE(curves, nullptr);
    EXPECT_EQ(curves->getTypeName(), "com.vemko.Enumeration<com.vemko.ResponseCurve>");
    // Creation yields a node of the right class although the name was already in use, and the
    // search then returns that node.
    YmfSpectrumArrayNode* response = camera->getSpectralResponse(true);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(findSpectralResponse(camera), response);
    EXPECT_EQ(camera->getResponseCurves(false), curves);
}

// A read-only file makes the setters return false whatever it already holds. Comparing stored
// values alone would report success for the repeated rectangle, so the writer also checks whether
// the node is writable.
TEST(YmfCameraNode, ReadOnlyFileRefusesRoiAndMatrices)
{
    TemporaryYmfFile file;
    auto* camera = file.root().createChild<YmfCameraNode>("camera", false);
    ASSERT_TRUE(camera->setRoi(1, 2, 3, 4));
    file.reopen(true, false);
    camera = dynamic_cast<YmfCameraNode*>(file.root().getChild("camera"));
    ASSERT_NE(camera, nullptr);

    // Must exist before the refused calls, whose warning it is to catch.
    ymf::testing::CapturedLog log;
    EXPECT_FALSE(camera->setRoi(1, 2, 3, 4)) << "even when the stored values are the same";
    // No container exists yet and none can be created, so the setter stops before it removes or
    // writes a dataset.
    EXPECT_FALSE(camera->setColorMatrices({{"toXYZ", {}}}));
    EXPECT_EQ(camera->getResponseCurves(true), nullptr);
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    EXPECT_FALSE(camera->hasChild("com.vemko.ColorMatrices"));
}

} // namespace
