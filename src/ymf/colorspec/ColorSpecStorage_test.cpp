/*
 * Exercises the storage of colour specifications by writing them to a temporary file, reopening it
 * and comparing what is read back with the original objects. Reopening matters because it forces
 * the content to come from the file rather than from the cache filled while writing. Other tests
 * build nodes by hand with contradictory, incomplete or oversized content and check the logged
 * text along with the result. The matrix tests need no file: they pass maps of named matrices
 * straight to the interpretation function.
 */
#include "ymf/colorspec/ColorSpecStorage.h"

#include "vk/color/MatrixColorTransform.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>
#include <Eigen/LU>
#include <hdf5.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ymf;
using namespace ymf::resource;
using ymf::node_testing::TemporaryYmfFile;
using ymf::testing::CapturedLog;
using Chromaticity = YmfColorSpecNode::Chromaticity;

constexpr YmfVersion version100{1, 0, 0};
constexpr YmfVersion version161{1, 6, 1};

// Column-vector form of a made-up RGB space (not sRGB, not XYZ).
vk::MatrixT<float, 3, 3> someRgbToXyz()
{
    vk::MatrixT<float, 3, 3> m;
    // Eigen's comma initialisation fills row by row, so a channel is a column: red goes to (0.5,
    // 0.25, 0.05). The rows add up to 0.95, 1 and 1, which is where equal amounts of all three
    // channels end up.
    m << 0.5f, 0.3f, 0.15f, 0.25f, 0.65f, 0.1f, 0.05f, 0.1f, 0.85f;
    return m;
}

// Looks the node up without creating the collection, and gives null if either is missing. The
// tests call it after a reopen to get the node of the newly opened file instead of using an
// earlier pointer.
YmfColorSpecNode* colorSpecNode(YmfFile& file, const std::string& name)
{
    auto* specs = file.findColorSpecs();
    return specs != nullptr ? dynamic_cast<YmfColorSpecNode*>(specs->getChild(name)) : nullptr;
}

void expectNear(const Chromaticity& xy, float x, float y)
{
    EXPECT_NEAR(xy[0], x, 1e-6f);
    EXPECT_NEAR(xy[1], y, 1e-6f);
}

// Follows one named space through the file: a repeated write, the raw datasets after reopening,
// and finally the rebuilt object.
TEST(ColorSpecStorage, SRGBEIsStoredOnceWithChromaticitiesAndXyzMatrixInStorageOrder)
{
    TemporaryYmfFile file;
    const auto& srgb = colorSpecSRGB_E();
    YmfColorSpecNode* first = srgb->writeToFile(&file.file(), version100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getPath(), "/com.vemko.ColorSpecs/sRGB,E");
    // The second write must return the same node, without a suffixed duplicate.
    EXPECT_EQ(srgb->writeToFile(&file.file(), version100), first);

    file.reopen(true, false);
    YmfColorSpecNode* node = colorSpecNode(file.file(), "sRGB,E");
    ASSERT_NE(node, nullptr);
    // The missing "Type" is what marks the node as non-spectral when it is read.
    EXPECT_FALSE(node->hasDataset("Type"));
    EXPECT_FALSE(node->hasDataset("Version"));
    EXPECT_EQ(node->getObserver(), CIEObserver::CIE1931_2Degree);
    Chromaticity xy{};
    ASSERT_TRUE(node->readRedPrimary(xy));
    expectNear(xy, 0.64f, 0.33f);
    ASSERT_TRUE(node->readGreenPrimary(xy));
    expectNear(xy, 0.30f, 0.60f);
    ASSERT_TRUE(node->readBluePrimary(xy));
    expectNear(xy, 0.15f, 0.06f);
    ASSERT_TRUE(node->readWhitePoint(xy));
    // White point E has equal amounts of X, Y and Z, hence 1/3 for both coordinates.
    expectNear(xy, 1.0f / 3.0f, 1.0f / 3.0f);

    // One row per input channel: the first row is where red goes in XYZ.
    std::map<std::string, YmfColorSpecNode::ColorMatrix> matrices;
    ASSERT_TRUE(node->readColorMatrices(matrices));
    ASSERT_EQ(matrices.size(), 1u);
    // The numbers can be checked by hand: each column, such as 0.496921 + 0.339090 + 0.163989,
    // adds up to 1, the white point E. The first row gives red's x as 0.496921 / 0.776439 = 0.64,
    // matching the primary above.
    const float expected[9]
        = {0.496921f, 0.256225f, 0.023293f, 0.339090f, 0.678179f, 0.113030f, 0.163989f, 0.065596f, 0.863677f};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(matrices["XYZ"][i], expected[i], 2e-6f) << i;

    // This first read after reopening builds the object from the datasets, so the comparisons
    // below test the stored content and not the object that was written.
    const auto read = readColorSpecOfNode(node, false);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getName(), "sRGB,E");
    EXPECT_TRUE(read->isEquivalent(*srgb));
    EXPECT_TRUE(read->isFuzzyEqual(*srgb));
    // Answered from the cache from now on.
    EXPECT_EQ(readColorSpecOfNode(node, false), read);
}

// Two different spaces compete for one name. The test covers the suffix given on writing, its
// removal on reading, and the search that finds each node again.
TEST(ColorSpecStorage, OtherSpecificationsOfATakenNameGetSuffixedNodesAndReadBackUnderTheName)
{
    TemporaryYmfFile file;
    // Spaces by their chromaticities, which the library has no names for.
    const auto srgbCustom = makeColorSpecFromMatrix(someRgbToXyz(), true, "custom");
    vk::MatrixT<float, 3, 3> other = someRgbToXyz();
    // Moves red from x = 0.5 / 0.8 = 0.625 to 0.6 / 0.9 = 0.667, far enough for the two spaces not
    // to be equivalent.
    other(0, 0) = 0.6f;
    const auto otherCustom = makeColorSpecFromMatrix(other, true, "custom");
    // The name has to survive construction, because the suffix appears only if both specifications
    // really ask for "custom".
    ASSERT_EQ(otherCustom->getName(), "custom");
    ASSERT_FALSE(otherCustom->isEquivalent(*srgbCustom));

    YmfColorSpecNode* first = srgbCustom->writeToFile(&file.file(), version100);
    YmfColorSpecNode* second = otherCustom->writeToFile(&file.file(), version100);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->getName(), "custom");
    EXPECT_EQ(second->getName(), "custom_1");

    file.reopen(false, false);
    const auto read = readColorSpecOfNode(colorSpecNode(file.file(), "custom_1"), false);
    ASSERT_NE(read, nullptr);
    // The node is called "custom_1", but the specification gets its name back without the suffix.
    EXPECT_EQ(read->getName(), "custom");
    EXPECT_TRUE(read->isEquivalent(*otherCustom));
    EXPECT_FALSE(read->isEquivalent(*srgbCustom));

    // The reopened file knows neither object; the search finds their nodes.
    EXPECT_EQ(otherCustom->writeToFile(&file.file(), version100)->getName(), "custom_1");
    // Writing in the opposite order to the first time shows that a node is chosen by its content
    // and not by the sequence of writes.
    EXPECT_EQ(srgbCustom->writeToFile(&file.file(), version100)->getName(), "custom");
}

// Covers a space known only by its matrix, where small rounding differences between saving and
// reading would make the stored node look like a different specification.
TEST(ColorSpecStorage, AMatrixOnlySpecificationReadsBackAsItselfAndKeepsItsNode)
{
    TemporaryYmfFile file;
    const auto byMatrix = makeColorSpecFromMatrix(someRgbToXyz(), false, "matrix");
    ASSERT_NE(byMatrix, nullptr);
    YmfColorSpecNode* node = byMatrix->writeToFile(&file.file(), version100);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getName(), "matrix");

    // Two rounds are run because the second one starts from a file that was already saved again
    // after a reopen, so a drift that builds up from save to save would show.
    for (int save = 0; save < 2; ++save) {
        file.reopen(false, false);
        const auto read = readColorSpecOfNode(colorSpecNode(file.file(), "matrix"), false);
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(read->isEquivalent(*byMatrix)) << save;
        // Equivalence is checked in both directions, since writeToFile asks the stored object
        // about the one being written and the other direction does not follow by itself.
        EXPECT_TRUE(byMatrix->isEquivalent(*read)) << save;
        // Each save after reopening finds the node again.
        EXPECT_EQ(read->writeToFile(&file.file(), version100)->getName(), "matrix") << save;
        EXPECT_EQ(byMatrix->writeToFile(&file.file(), version100)->getName(), "matrix") << save;
    }
    // Comparing the whole list of names also catches an additional "matrix_1" that the lookups by
    // name would miss.
    EXPECT_EQ(file.file().findColorSpecs()->childNames(), std::vector<std::string>{"matrix"});
}

TEST(ColorSpecStorage, ANodeOfAHigherVersionIsNeverReused)
{
    TemporaryYmfFile file;
    YmfColorSpecNode* node = colorSpecSRGB_E()->writeToFile(&file.file(), version100);
    ASSERT_NE(node, nullptr);
    // Raises the version by hand while the content stays the same, so the version alone can be the
    // reason for not reusing the node.
    node->setVersion(YmfVersion{1, 7, 0}, false, false);

    // With 1.0.0 accepted, neither the known node nor the search may return "sRGB,E". The search
    // passes over it and finds "sRGB,E_1" free.
    YmfColorSpecNode* again = colorSpecSRGB_E()->writeToFile(&file.file(), version100);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getName(), "sRGB,E_1");
    // Accepting 1.7.0 finds the first node again.
    file.file().uncacheColorSpec(again->getPath());
    // With 1.7.0 as the limit the first node's version is no longer above it, so the plain name,
    // which is tried before any suffix, matches.
    EXPECT_EQ(colorSpecSRGB_E()->writeToFile(&file.file(), YmfVersion{1, 7, 0})->getName(), "sRGB,E");
}

// Writes the same object under two version limits, first below and then at the version that
// spectral specifications require.
TEST(ColorSpecStorage, SpectralSpecificationsNeedVersion161)
{
    TemporaryYmfFile file;
    const auto spectral = makeSpectralColorSpec(std::vector<float>{400.0f, 500.0f, 600.0f}, "spectral");
    {
        CapturedLog log;
        EXPECT_EQ(spectral->writeToFile(&file.file(), version100), nullptr);
        EXPECT_TRUE(log.contains("warning|Color spec 'spectral' not written to Ymf file: Ymf 1.0.0 does not support "
                                 "spectral color specs (requires version 1.6.1)."));
    }
    // The refused write must not leave an empty collection behind, which holds because the version
    // is checked before the collection is requested.
    EXPECT_EQ(file.file().findColorSpecs(), nullptr);

    YmfColorSpecNode* node = spectral->writeToFile(&file.file(), version161);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getVersion(), version161);
    file.reopen(true, false);
    node = colorSpecNode(file.file(), "spectral");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->readStringOr("Type", ""), "Spectral");
    // Asks for a default reconstruction on purpose: for a spectral node the flag must not change
    // the result, which still has to equal the original.
    const auto read = readColorSpecOfNode(node, true);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->isSpectral());
    EXPECT_TRUE(read->isEqual(*spectral));
}

// The node has the spectral type but no wavelengths. The read has to return an invalid object
// instead of an empty pointer, so that a caller can still see which kind of specification was
// stored.
TEST(ColorSpecStorage, SpectralNodeWithoutWavelengthsReadsAsInvalidSpectralSpecification)
{
    TemporaryYmfFile file;
    auto* node = file.file().getColorSpecs(true)->createChild<YmfColorSpecNode>("spectral_2", false);
    ASSERT_NE(node, nullptr);
    node->writeString("Type", L"Spectral");
    node->setVersion(version161, false, false);
    CapturedLog log;
    const auto read = readColorSpecOfNode(node, false);
    ASSERT_NE(read, nullptr);
    // The object carries the shortened name, while the warning below shows the full node name
    // "spectral_2", which identifies the node in the file.
    EXPECT_EQ(read->getName(), "spectral");
    EXPECT_TRUE(read->isSpectral());
    EXPECT_FALSE(read->isValid());
    EXPECT_TRUE(log.contains("warning|Invalid spectral color spec 'spectral_2' encountered in Ymf file: Missing "
                             "wavelengths specification."));
}

TEST(ColorSpecStorage, ReadTrichromaticColorSpaceOfNoNodeIsTheIdentity)
{
    // A null node gives an empty specification, and the identity is returned before the target is
    // used.
    EXPECT_TRUE(readTrichromaticColorSpace(nullptr, *colorSpecXYZ_E()).isIdentity());
}

// Copies the matrix memory unchanged, as the reading code does in the other direction. The values
// thus arrive in the order in which the file keeps them, one group of three per input channel.
YmfColorSpecNode::ColorMatrix storageOrder(const vk::MatrixT<float, 3, 3>& columnVectorForm)
{
    YmfColorSpecNode::ColorMatrix values{};
    std::copy(columnVectorForm.data(), columnVectorForm.data() + 9, values.begin());
    return values;
}

// Starts from zero so that an empty transform yields a matrix that fails the comparison, instead
// of a null pointer being followed.
vk::MatrixT<float, 3, 3> matrixOf(const std::shared_ptr<const vk::MatrixColorTransform>& transform)
{
    vk::MatrixT<float, 3, 3> m = vk::MatrixT<float, 3, 3>::Zero();
    if (transform)
        transform->getMatrix(m);
    return m;
}

// Checks the interpretation of matrix names directly: first a named space with and without "XYZ"
// beside it, then a table of conflicts and accepted repetitions.
TEST(ColorSpecStorage, ColorMatricesAreInterpretedByName)
{
    const vk::MatrixT<float, 3, 3> rgbToXyz = someRgbToXyz();
    // The inverse of toXYZ leads from XYZ into sRGB,D65. Multiplied from the left onto rgbToXyz it
    // gives a matrix from the made-up space into sRGB,D65, which the interpretation has to carry
    // back to XYZ.
    const vk::MatrixT<float, 3, 3> xyzToSrgbD65 = parseColorSpace("sRGB,D65", true)->toXYZ.inverse();
    std::shared_ptr<const vk::MatrixColorTransform> xyz;
    std::shared_ptr<const vk::MatrixColorTransform> system;

    // A matrix into a named space is carried on to XYZ; "XYZ" agrees.
    {
        CapturedLog log;
        interpretColorMatrices(xyz, system,
                               {{"XYZ", storageOrder(rgbToXyz)}, {"sRGB,D65", storageOrder(xyzToSrgbD65 * rgbToXyz)}},
                               "prefix: ");
        EXPECT_TRUE(matrixOf(xyz).isApprox(rgbToXyz, 1e-6f));
        EXPECT_EQ(system, nullptr);
        // The product and its way back to XYZ bring rounding differences, so an empty log shows
        // that the comparison tolerates them.
        EXPECT_EQ(log.text(), "");
    }
    // Only the named space takes part: it alone gives the XYZ matrix.
    interpretColorMatrices(xyz, system, {{"sRGB,D65", storageOrder(xyzToSrgbD65 * rgbToXyz)}}, "prefix: ");
    // The tolerance is ten times wider than above, because here the result itself has passed
    // through an inverse and two products instead of being taken from "XYZ".
    EXPECT_TRUE(matrixOf(xyz).isApprox(rgbToXyz, 1e-5f));

    // One row of the table: the input matrices, which of the two results must be set, and the
    // expected warning, where an empty text means that nothing may be logged.
    struct Case
    {
        std::map<std::string, YmfColorSpecNode::ColorMatrix> matrices;
        bool xyzSet;
        bool systemSet;
        std::string warning;
    };
    vk::MatrixT<float, 3, 3> otherSystem = rgbToXyz;
    // Changes green's Y from 0.65 to 0.9. That alters the matrix and also the chromaticities:
    // green's x drops from 0.3 / 1.05 = 0.286 to 0.3 / 1.3 = 0.231, so the same matrix serves both
    // kinds of conflict.
    otherSystem(1, 1) = 0.9f;
    // The map's order decides who comes first: "cRGB" precedes "system", so the warning names
    // "system". Likewise "XYZ" is taken before "xyz", and the warning names the latter.
    const std::vector<Case> cases = {
        {{{"cRGB", storageOrder(rgbToXyz)}, {"system", storageOrder(rgbToXyz)}}, false, true, ""},
        {{{"cRGB", storageOrder(rgbToXyz)}, {"system", storageOrder(otherSystem)}},
         false,
         true,
         "warning|prefix: Color matrix 'system': Inconsistent redefinition of system color matrix. Ignored."},
        {{{"Bogus", storageOrder(rgbToXyz)}},
         false,
         false,
         "warning|prefix: Color matrix name 'Bogus' unknown. Ignored."},
        {{{"XYZ", storageOrder(rgbToXyz)}, {"xyz", storageOrder(otherSystem * 2.0f)}},
         true,
         false,
         "warning|prefix: Color matrix 'xyz': Inconsistent definition w.r.t. XYZ color matrix. Ignored."},
        // Scaled, the same colour space: consistent.
        {{{"XYZ", storageOrder(rgbToXyz)}, {"xyz", storageOrder(rgbToXyz * 2.0f)}}, true, false, ""},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        // The two pointers still hold the previous row's results, so the table also relies on the
        // function clearing them before it starts.
        interpretColorMatrices(xyz, system, c.matrices, "prefix: ");
        EXPECT_EQ(xyz != nullptr, c.xyzSet) << c.warning;
        EXPECT_EQ(system != nullptr, c.systemSet) << c.warning;
        if (c.systemSet) {
            // Exact equality is intended: the matrix accepted first is kept unchanged, even after
            // a conflicting or scaled one has followed.
            EXPECT_EQ(matrixOf(system), rgbToXyz);
        }
        if (c.xyzSet) {
            EXPECT_EQ(matrixOf(xyz), rgbToXyz);
        }
        if (c.warning.empty()) {
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_TRUE(log.contains(c.warning)) << log.text();
        }
    }
}

// Writes raw content below a new colour-spec node.
class HostileNode : public ::testing::Test
{
protected:
    YmfColorSpecNode* make(const std::string& name)
    {
        return file.file().getColorSpecs(true)->createChild<YmfColorSpecNode>(name, false);
    }
    // Writes floats of arbitrary shape directly as a dataset, so a test can store shapes that a
    // ColorMatrix of nine values cannot express. The product of dims has to match the number of
    // values.
    static void writeFloats(YmfBaseNode& node, const std::string& name, const std::vector<float>& values,
                            std::vector<hsize_t> dims)
    {
        node.writeDataset(name, values.data(), H5T_NATIVE_FLOAT, sizeof(float), static_cast<int>(dims.size()),
                          dims.data());
    }
    // GoogleTest builds a new fixture for each test, so every test starts with its own file and no
    // nodes of another.
    TemporaryYmfFile file;
};

// Combines valid primaries and a white point with matrices that cannot be used, and expects the
// specification to survive with three channels while the problems are logged.
TEST_F(HostileNode, SystemMatrixBesideAProjectionIsIgnoredWithAWarning)
{
    YmfColorSpecNode* node = make("odd");
    ASSERT_TRUE(node->setObserver(CIEObserver::CIE1931_2Degree, false));
    ASSERT_TRUE(node->setPrimaries({0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}, false));
    ASSERT_TRUE(node->setWhitePoint({0.3127f, 0.3290f}, false));
    ASSERT_TRUE(node->setColorMatrix("system", storageOrder(someRgbToXyz()), true, false));
    // The group with the matrices is looked up only after setColorMatrix has stored one, so that
    // there is a group to find.
    auto* matrices = dynamic_cast<YmfRegularNode*>(node->getChild("com.vemko.ColorMatrices"));
    ASSERT_NE(matrices, nullptr);
    // A 4 by 4 dataset has 16 values instead of the nine of a colour matrix. The next one has the
    // right shape, but its name is no colour space, so it gets as far as the name check.
    writeFloats(*matrices, "XYZ", std::vector<float>(16, 0.25f), {4, 4});
    writeFloats(*matrices, "Named", std::vector<float>(9, 0.25f), {3, 3});

    CapturedLog log;
    const auto read = readColorSpecOfNode(node, false);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->channelCount(), 3u);
    EXPECT_TRUE(log.contains("warning|Ymf color spec 'odd': Color matrix name 'Named' unknown. Ignored."));
    EXPECT_TRUE(log.contains("warning|Ymf color spec 'odd': Unexpected system color matrix encountered (target color "
                             "space unknown). Ignored."));
}

// Puts several kinds of damaged nodes into one file, reopens it and reads each of them. For
// "method" the only demand is that nothing is thrown; the other two must also give a usable
// object.
TEST_F(HostileNode, DamagedContentReadsWithoutThrowingInBoundedMemory)
{
    // A method without illuminant and half a set of chromaticities.
    YmfColorSpecNode* methodOnly = make("method");
    ASSERT_TRUE(methodOnly->setTristimulusMethod(TristimulusMethod::Default, false));
    ASSERT_TRUE(methodOnly->setPrimaries({0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}, false));
    // An unknown kind reads as non-spectral.
    YmfColorSpecNode* unknownType = make("unknown");
    unknownType->writeString("Type", L"Hyperspectral");
    ASSERT_TRUE(unknownType->setObserver(CIEObserver::CIE1931_2Degree, false));

    // Wavelengths declaring 2^40 floats of which the file holds none.
    YmfColorSpecNode* huge = make("huge");
    huge->writeString("Type", L"Spectral");
    huge->setVersion(version161, false, false);
    {
        // 2^40 floats would take 4 TiB of memory, far above the limit of 2^20 values. The dataset
        // is created with HDF5 directly, because only its extent is declared and there are no
        // values to pass.
        const hsize_t dims[1] = {hsize_t{1} << 40};
        const hsize_t chunk[1] = {1024};
        const hid_t space = H5Screate_simple(1, dims, nullptr);
        const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
        // Chunked storage lets HDF5 declare this extent without reserving space for it, as chunks
        // that have not been written need not exist in the file.
        H5Pset_chunk(creation, 1, chunk);
        const hid_t dataset = H5Dcreate2(huge->getGroupId(), "Wavelengths", H5T_NATIVE_FLOAT, space, H5P_DEFAULT,
                                         creation, H5P_DEFAULT);
        ASSERT_GE(dataset, 0);
        // The handles are closed before the reopen below, since HDF5 keeps a file open as long as
        // identifiers of its objects remain open.
        H5Dclose(dataset);
        H5Pclose(creation);
        H5Sclose(space);
    }

    file.reopen(true, false);
    CapturedLog log;
    for (const char* name : {"method", "unknown", "huge"}) {
        YmfColorSpecNode* node = colorSpecNode(file.file(), name);
        ASSERT_NE(node, nullptr) << name;
        EXPECT_NO_THROW(readColorSpecOfNode(node, false)) << name;
    }
    const auto unknown = readColorSpecOfNode(colorSpecNode(file.file(), "unknown"), false);
    ASSERT_NE(unknown, nullptr);
    EXPECT_FALSE(unknown->isSpectral());
    // Spectral reads do not enter the cache, so this goes through the size check a second time.
    const auto hugeSpec = readColorSpecOfNode(colorSpecNode(file.file(), "huge"), false);
    ASSERT_NE(hugeSpec, nullptr);
    EXPECT_TRUE(hugeSpec->isSpectral());
    // No wavelengths means no channels: the declared size has left no trace in the object.
    EXPECT_EQ(hugeSpec->channelCount(), 0u);
    EXPECT_TRUE(log.contains("warning|Invalid spectral color spec 'huge' encountered in Ymf file: Missing wavelengths "
                             "specification."));
}

} // namespace
