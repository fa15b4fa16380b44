/*
 * Checks loading of the shared state and reading of the component matrices against small materials
 * built in the test. One fixture template writes either class of factorised BTF with values that
 * encode matrix, row and column, so a record filled from the wrong place is noticed. The first
 * tests cover the layout of the records, the caching of the direction tables, the texture origin
 * and the sources of the colour matrix. The later ones damage one piece of a good material at a
 * time and expect a refusal with a fitting log line. Matrices are read only after a successful
 * load, which supplies the counts they are checked against.
 */
#include "decode/MatFac.h"

#include "utils/ProgressListener.h"
#include "utils/logging/testing/LogCapture.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/ColorSpecStorage.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/nodes/InterpolationTableStorage.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfChunkedDataNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfSamplerNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace KELMIRO::decode {
namespace {

using ymf::node_testing::SmallMaterial;
using Records = std::vector<FactorizedBtfDataFloat>;

// Keeps the reported fractions in the order they arrive, so a test can look at the first, the
// last, or find that nothing was reported.
class RecordingProgress : public utils::ProgressListener
{
public:
    bool isCanceled() const override { return false; }
    void setProgress(double fraction) override { fractions.push_back(fraction); }
    void setActionText(const std::wstring&) override { }
    void log(const std::wstring&) override { }

    std::vector<double> fractions;
};

// The value the test stores at (row, column) of a matrix: distinct per
// matrix, so a record read from the wrong chunk shows.
float storedValue(int matrix, std::uint64_t row, std::uint64_t column)
{
    // Row and column stay clear of each other because the matrices have fewer than 10 columns, and
    // of the matrix number because they have at most 20 rows. Row 3, column 1 of matrix 110 is
    // 110031, and values of this size are exact in a float, so tests can compare them for
    // equality.
    return static_cast<float>(matrix * 1000 + row * 10 + column);
}

// Stores the rows one after another, with element (r, c) at r * columns + c. `matrix` is the
// number that goes into the values; it has no part in where the data is stored.
void writeMatrix(ymf::YmfBaseNode& node, const std::string& name, int matrix, hsize_t rows, hsize_t columns)
{
    std::vector<float> values(rows * columns);
    for (hsize_t r = 0; r < rows; ++r)
        for (hsize_t c = 0; c < columns; ++c)
            values[r * columns + c] = storedValue(matrix, r, c);
    const hsize_t dims[2] = {rows, columns};
    node.writeDataset(name, values.data(), H5T_NATIVE_FLOAT, sizeof(float), 2, dims);
}

// A factorised BTF of the given class in material "M": views and lights at
// the normal and on a ring at 45 degrees, a 4 x 2 texel grid and per chunk a
// PCA node "F/<channel>_<chunk>" whose matrices fit all of that.
template <class Node>
class FactorizedMaterial
{
public:
    // Views and lights differ in number, so counts that were swapped would show. Their product,
    // 20, is the row count that the tests of the full matrix expect.
    static constexpr int views = 4;
    static constexpr int lights = 5;
    static constexpr int texels = 8;
    static constexpr bool perView = std::is_same_v<Node, ymf::YmfDpvfNode>;

    // Writes the directions first, then the chunks, then the table that maps channel and chunk to
    // a location. Failures are reported with EXPECT, because fatal assertions cannot be used in a
    // constructor.
    FactorizedMaterial()
    {
        node = material.addRepresentation<Node>();
        std::vector<ymf::YmfChunkedDataNode::View> viewList;
        // The first direction is the normal and the others share one polar angle of pi/4. The last
        // value steps by 2 for views and by 1.5 for lights and stays below 2 pi, so no two of them
        // coincide.
        for (int v = 0; v < views; ++v)
            viewList.push_back({v + 1, 0.0f, v == 0 ? 0.0f : std::numbers::pi_v<float> / 4, 2.0f * v});
        std::vector<ymf::YmfChunkedDataNode::Light> lightList;
        for (int l = 0; l < lights; ++l)
            lightList.push_back({l + 1, 0, 0.0f, 0.0f, l == 0 ? 0.0f : std::numbers::pi_v<float> / 4, 1.5f * l});
        EXPECT_TRUE(node->setViews(viewList));
        EXPECT_TRUE(node->setLights(lightList));

        std::vector<std::string> locations;
        std::vector<ymf::ChannelChunkPair> pairs;
        for (int c = 0; c < 3; ++c) {
            // One chunk per channel serves the full matrix; the per-view class gets one for each
            // view.
            for (int k = 0; k < (perView ? views : 1); ++k) {
                const std::string location = "F/" + std::to_string(c) + "_" + std::to_string(k);
                auto* chunk = dynamic_cast<ymf::YmfPcaCompressedDataNode*>(
                    ymf::getDataNodeAtPath(&material.materialResources(), location, false));
                if (chunk == nullptr) {
                    // The folder is created for the first chunk and reused by the later ones.
                    auto* folder = material.materialResources().getChild("F");
                    if (folder == nullptr)
                        folder = material.materialResources().createChild(
                            "F", ymf::YmfResourceCollectionNode::typeName(), false);
                    // Drops the leading "F/", because the child is created inside that folder:
                    // "F/1_0" becomes "1_0".
                    chunk = folder->createChild<ymf::YmfPcaCompressedDataNode>(location.substr(2), true);
                }
                // Y gets another component count than U and V, so mixed-up channels show in the
                // record sizes. Both counts meet the minimum of four that U and V need in the full
                // matrix.
                const int components = c == 0 ? 6 : 5;
                // Angular matrices are numbered c * 10 + k and spatial ones 100 higher, so channel
                // 2, chunk 3 holds matrices 23 and 123. The tests name the expected matrices by
                // these numbers.
                writeMatrix(*chunk, "MatrixU", c * 10 + k, perView ? lights : views * lights, components);
                writeMatrix(*chunk, "MatrixSxV", 100 + c * 10 + k, texels, components);
                locations.push_back(location);
                pairs.emplace_back(c, k);
            }
        }
        EXPECT_TRUE(ymf::getChunkLookupOperator(node, true)->writeChannelChunkPairs(locations, pairs));
    }

    // Gives null when the chunk does not exist. The tests use the result unchecked, so they must
    // ask for chunks the constructor has written.
    ymf::YmfPcaCompressedDataNode* chunk(int channel, int index)
    {
        return dynamic_cast<ymf::YmfPcaCompressedDataNode*>(ymf::getDataNodeAtPath(
            &material.materialResources(), "F/" + std::to_string(channel) + "_" + std::to_string(index), false));
    }

    // The default target is XYZ, so the colour matrix in the state can be compared directly with a
    // matrix from the channels to XYZ.
    bool load(MatFac& state, const ymf::TextureOrigin& origin = ymf::TextureOrigin::TOP_LEFT,
              utils::ProgressListener* progress = nullptr,
              const boost::shared_ptr<const ymf::resource::ColorSpec>& target = xyz())
    {
        return state.load(*node, target, origin, progress);
    }

    bool read(const MatFac& state, Records& records)
    {
        return perView ? readDpvfMatrices(state, *node, records) : readDfmfMatrices(state, *node, records);
    }

    // Stops after a failed load. A forgery may be caught by either step, and its log text tells
    // which one it was.
    bool loadAndRead()
    {
        MatFac state;
        Records records;
        return load(state) && read(state, records);
    }

    static boost::shared_ptr<const ymf::resource::ColorSpec> xyz()
    {
        return ymf::resource::nonSpectralColorSpecXYZ_E();
    }

    // Owns the file that `node` belongs to. After the material is reopened the pointer has to be
    // fetched again.
    SmallMaterial material;
    Node* node = nullptr;
};

using DfmfMaterial = FactorizedMaterial<ymf::YmfDfmfNode>;
using DpvfMaterial = FactorizedMaterial<ymf::YmfDpvfNode>;

// `angular` and `spatial` are matrix numbers as the fixture assigns them. A fatal failure in here
// leaves this helper, not the calling test.
void expectRecord(const FactorizedBtfDataFloat& record, int angular, int spatial, std::uint64_t angularRows,
                  std::uint64_t components)
{
    ASSERT_EQ(record.firstRows, angularRows);
    ASSERT_EQ(record.secondRows, 8u);
    ASSERT_EQ(record.componentCount, components);
    // The last element shows that the matrix was read to its end: for matrix 0 with 20 rows and 6
    // components it is 19 * 10 + 5 = 195.
    EXPECT_EQ(record.firstRow(angularRows - 1)[components - 1], storedValue(angular, angularRows - 1, components - 1));
    // An inner element off the diagonal shows that rows and columns were not exchanged.
    EXPECT_EQ(record.secondRow(3)[1], storedValue(spatial, 3, 1));
}

// Each record has 4 * 5 = 20 angular rows, and the matrix numbers 0, 10 and 20 tell the channels
// apart.
TEST(MatFac, DfmfMatricesComeOnePerChannel)
{
    DfmfMaterial fixture;
    MatFac state;
    ASSERT_TRUE(fixture.load(state));
    EXPECT_EQ(state.viewCount, 4u);
    EXPECT_EQ(state.lightCount, 5u);
    EXPECT_TRUE(state.decorrelation.empty());
    Records records;
    ASSERT_TRUE(readDfmfMatrices(state, *fixture.node, records));
    ASSERT_EQ(records.size(), 3u);
    expectRecord(records[0], 0, 100, 20, 6);
    expectRecord(records[1], 10, 110, 20, 5);
    expectRecord(records[2], 20, 120, 20, 5);
}

TEST(MatFac, DpvfMatricesComeViewByViewWithChannelsInside)
{
    DpvfMaterial fixture;
    MatFac state;
    ASSERT_TRUE(fixture.load(state));
    Records records;
    ASSERT_TRUE(readDpvfMatrices(state, *fixture.node, records));
    ASSERT_EQ(records.size(), 12u);
    for (int v = 0; v < 4; ++v)
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE("view " + std::to_string(v) + ", channel " + std::to_string(c));
            // View 2, channel 1 is record 7 and must hold matrices 12 and 112. A layout with the
            // views inside the channels would put another matrix there.
            expectRecord(records[3 * v + c], c * 10 + v, 100 + c * 10 + v, 5, c == 0 ? 6 : 5);
        }
}

TEST(MatFac, TablesAreBuiltOnceAndCachedInTheFile)
{
    // The first load has to build both tables, the second one has to find them in the reopened
    // file.
    DfmfMaterial fixture;
    RecordingProgress building;
    MatFac first;
    ASSERT_TRUE(fixture.load(first, ymf::TextureOrigin::TOP_LEFT, &building));
    ASSERT_FALSE(building.fractions.empty());
    // The first report belongs to the view table, which fills the lower half of the range; the
    // light table then ends it at 1.
    EXPECT_LE(building.fractions.front(), 0.5);
    EXPECT_DOUBLE_EQ(building.fractions.back(), 1.0);
    EXPECT_FALSE(first.viewTable.interpolateToZero);
    EXPECT_TRUE(first.lightTable.interpolateToZero);
    ASSERT_FALSE(first.viewTable.entries.empty());

    fixture.material.reopen();
    // Reopening ends the life of the old node, so it is fetched anew before it is used.
    fixture.node = dynamic_cast<ymf::YmfDfmfNode*>(fixture.material.materialNode().getRepresentation(0));
    ymf::HemisphereLUTCollection* cache = ymf::getHemisphereLUTs(fixture.node, false);
    ASSERT_NE(cache, nullptr);
    EXPECT_NE(dynamic_cast<ymf::YmfHemisphereLUTNode*>(cache->getChild("ViewHemisphere")), nullptr);
    EXPECT_NE(dynamic_cast<ymf::YmfHemisphereLUTNode*>(cache->getChild("LightHemisphere")), nullptr);
    RecordingProgress reading;
    MatFac second;
    ASSERT_TRUE(fixture.load(second, ymf::TextureOrigin::TOP_LEFT, &reading));
    // Silence proves that the cache was used, because building a table would have reported
    // progress.
    EXPECT_TRUE(reading.fractions.empty());
    EXPECT_EQ(second.viewTable.entries.size(), first.viewTable.entries.size());
    EXPECT_EQ(second.lightTable.entries.size(), first.lightTable.entries.size());
}

TEST(MatFac, FlipVTellsWhetherTheStoredOriginDiffersFromTheRequestedOne)
{
    const struct
    {
        ymf::TextureOrigin stored;
        ymf::TextureOrigin requested;
        bool flipV;
    } cases[] = {
        {ymf::TextureOrigin::TOP_LEFT, ymf::TextureOrigin::BOTTOM_LEFT, true},
        {ymf::TextureOrigin::BOTTOM_LEFT, ymf::TextureOrigin::TOP_LEFT, true},
        {ymf::TextureOrigin::TOP_LEFT, ymf::TextureOrigin::TOP_LEFT, false},
        {ymf::TextureOrigin::BOTTOM_LEFT, ymf::TextureOrigin::BOTTOM_LEFT, false},
    };
    DfmfMaterial fixture;
    for (const auto& c : cases) {
        // The origin is set on the first chunk, yet the load must see it as the origin of the
        // representation.
        ASSERT_TRUE(fixture.chunk(0, 0)->setTextureOrigin(c.stored));
        // A new state for each case. Its `flipV` starts as true, so the cases that expect false
        // show that the load sets it.
        MatFac state;
        ASSERT_TRUE(fixture.load(state, c.requested));
        EXPECT_EQ(state.flipV, c.flipV);
    }
}

TEST(MatFac, ColourMatrixIsTheStoredDecorrelationElseTheDefaultOne)
{
    DfmfMaterial fixture;
    // Written in lower case; the load matches the variant without regard to case and stores the
    // library's own item.
    fixture.node->writeString("Variant", L"sqrty");
    MatFac state;
    ASSERT_TRUE(fixture.load(state));
    EXPECT_EQ(state.decorrelation, ymf::decorrelatingTransformItem(0));
    // Default: decorrelated to sRGB with equal-energy white, then to XYZ.
    vk::MatrixT<float, 3, 3> toRgb;
    // Repeats the default coefficients instead of calling the code under test, which keeps them in
    // an unnamed namespace.
    toRgb.col(0) << 1.0f, 1.0f, 1.0f;
    toRgb.col(1) << 0.0f, -0.21482f, 2.12798f;
    toRgb.col(2) << 1.28033f, -0.38059f, 0.0f;
    const vk::MatrixT<float, 3, 3> expected = ymf::resource::colorSpaceSRGB_E().toXYZ * toRgb;
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(state.yuvToRgb[i], expected.data()[i], 1e-4f) << i;

    // A stored matrix is column-major like the result.
    const float stored[9] = {0.9f, 0.1f, 0.0f, 0.2f, 0.8f, 0.1f, 0.0f, 0.3f, 0.7f};
    // Nine values in one dimension. The matrix is not symmetric, so reading it in row-major order
    // would fail the comparison.
    const hsize_t nine = 9;
    fixture.node->writeDataset("DecorrelatingTransform", stored, H5T_NATIVE_FLOAT, sizeof(float), 1, &nine);
    MatFac withStored;
    ASSERT_TRUE(fixture.load(withStored));
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(withStored.yuvToRgb[i], stored[i], 1e-4f) << i;
}

TEST(MatFac, YuvColourSpecificationOfTheFirstChunkOverridesTheStoredMatrix)
{
    DfmfMaterial fixture;
    // Row-major, channels to XYZ.
    const ymf::YmfColorSpecNode::ColorMatrix toXYZ = {0.5f, 0.1f, 0.0f, 0.2f, 0.6f, 0.1f, 0.0f, 0.3f, 0.9f};
    // The name is in lower case although the load looks for "YUV", so this also covers the
    // comparison without regard to case.
    auto* spec = fixture.material.file().getColorSpecs(true)->create("yuv", false);
    ASSERT_NE(spec, nullptr);
    ASSERT_TRUE(spec->setColorMatrix("XYZ", toXYZ, true, true));
    // Links the first chunk to the specification by name; the load consults no other chunk for it.
    fixture.chunk(0, 0)->writeNarrowString("RColorSpec", "yuv");
    // An identity as the losing source gives a result that is easy to tell from the
    // specification's matrix.
    const float ignored[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const hsize_t nine = 9;
    fixture.node->writeDataset("DecorrelatingTransform", ignored, H5T_NATIVE_FLOAT, sizeof(float), 1, &nine);
    MatFac state;
    ASSERT_TRUE(fixture.load(state));
    // How the stored matrix reads is the colour library's business; the
    // load must take that specification's matrix, not the identity.
    const vk::MatrixT<float, 3, 3> expected =
        ymf::resource::readTrichromaticColorSpace(spec, *DfmfMaterial::xyz());
    // Guards the test itself: if the expected matrix were close to the identity, the comparison
    // below could not tell which source was used.
    ASSERT_GT((expected - vk::MatrixT<float, 3, 3>::Identity()).cwiseAbs().maxCoeff(), 0.1f);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(state.yuvToRgb[i], expected.data()[i], 1e-5f) << i;
}

TEST(MatFac, UsableComponentCountOfDfmfRecords)
{
    DfmfMaterial fixture;
    MatFac state;
    Records records;
    ASSERT_TRUE(fixture.load(state) && readDfmfMatrices(state, *fixture.node, records));
    // Records of 6 and of 5 components both give 4 for this argument, so the count need not be the
    // stored number of components.
    EXPECT_EQ(records[0].usableComponentCount(36), 4u);
    EXPECT_EQ(records[1].usableComponentCount(36), 4u);
}

// One forged piece of stored data per case; each must fail the load or the
// matrix read cleanly.
template <class Fixture>
struct HostileCase
{
    const char* why;
    // Changes a complete material in place, before it is loaded for the first time.
    std::function<void(Fixture&)> forge;
    const char* logged; // part of the error line
};

// Runs each case on two fresh materials, so no forgery or cached table carries over to the next.
// The first one stays untouched and must load; without that a broken fixture would look like a
// successful refusal.
template <class Fixture>
void expectEveryForgeryRefused(const std::vector<HostileCase<Fixture>>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Fixture fixture;
        ASSERT_TRUE(fixture.loadAndRead()) << "the unforged material loads";
        Fixture forged;
        c.forge(forged);
        // Capture begins after the forging, so the text searched below comes from the load and the
        // matrix read, not from the damage done before.
        const testing::LogCapture log{testing::allRecords()};
        EXPECT_FALSE(forged.loadAndRead());
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
}

// Writes zeros in the given shape. These cases are decided by shapes alone, so the values do not
// matter.
void writeFloats(ymf::YmfBaseNode& node, const std::string& name, std::vector<hsize_t> dims)
{
    hsize_t count = 1;
    for (hsize_t d : dims)
        count *= d;
    const std::vector<float> zeros(count, 0.0f);
    node.writeDataset(name, zeros.data(), H5T_NATIVE_FLOAT, sizeof(float), static_cast<int>(dims.size()),
                      dims.data());
}

// Stores a small view table of two lines and four entries, with `index` in the last entry. The
// load takes it from the cache instead of building one. The fixture has 4 views, so 0 to 3 are
// valid and the cases with 4 and -1 must fail the index check.
void forgeCachedViewTable(ymf::YmfRepresentationNode* node, std::int32_t index)
{
    utils::HemisphereLerpLUT table;
    table.resolution = 2;
    // Each line has two entries, the first starting at entry 0 and the second at entry 2, which
    // uses up the four entries exactly.
    table.lines = {{0, 2, 0}, {0, 2, 2}};
    table.entries.resize(4);
    table.entries[3].indices = {0, index, 1};
    auto* cached = ymf::getHemisphereLUTs(node, true)->create("ViewHemisphere", true);
    utils::writeInterpolationTable(table, cached);
}

TEST(MatFac, ForgedDfmfDataIsRefused)
{
    using F = DfmfMaterial;
    expectEveryForgeryRefused<F>({
        {"no chunk lookup operator",
         [](F& f) { f.node->getResources(false)->removeChild("Chunks"); }, "Incompatible YmfChunkLookupOperatorNode"},
        {"two channels",
         [](F& f) {
             // The pair for channel 0 stays, so the load still succeeds and the refusal comes from
             // the matrix read, which demands three channels.
             ymf::getChunkLookupOperator(f.node, false)->writeChannelChunkPairs({"F/0_0", "F/1_0"}, {{0, 0}, {1, 0}});
         }, "YmfDfmfNode corrupt"},
        {"no resource for channel 0",
         [](F& f) {
             // Channel 5 takes the place of channel 0. There are still three pairs, but the lookup
             // of channel 0, chunk 0 finds nothing, which stops the load before any matrix is
             // read.
             ymf::getChunkLookupOperator(f.node, false)
                 ->writeChannelChunkPairs({"F/1_0", "F/1_0", "F/2_0"}, {{5, 0}, {1, 0}, {2, 0}});
         }, "No resource for channel 0"},
        {"chunk location names nothing",
         [](F& f) {
             // The bad location belongs to channel 1. The load looks up channel 0 alone, so this
             // is found when the matrices are read.
             ymf::getChunkLookupOperator(f.node, false)
                 ->writeChannelChunkPairs({"F/0_0", "F/9_9", "F/2_0"}, {{0, 0}, {1, 0}, {2, 0}});
         }, "no PCA compressed data"},
        {"chunk is plain data",
         [](F& f) {
             // The location exists here, but the node has another type than the PCA data that is
             // required.
             SmallMaterial::addData(f.material.materialResources(), "Plain", 2, 2);
             ymf::getChunkLookupOperator(f.node, false)
                 ->writeChannelChunkPairs({"F/0_0", "Plain", "F/2_0"}, {{0, 0}, {1, 0}, {2, 0}});
         }, "no PCA compressed data"},
        {"MatrixU missing", [](F& f) { f.chunk(1, 0)->removeDataset("MatrixU"); }, "expected 2D datasets"},
        {"MatrixSxV one-dimensional", [](F& f) { writeFloats(*f.chunk(2, 0), "MatrixSxV", {40}); }, "expected 2D datasets"},
        {"MatrixU rows are not views x lights", [](F& f) { writeFloats(*f.chunk(0, 0), "MatrixU", {19, 6}); }, "rows, the directions need 20"},
        {"component counts differ", [](F& f) { writeFloats(*f.chunk(0, 0), "MatrixSxV", {8, 5}); }, "same number of components"},
        {"U with three components",
         [](F& f) {
             // Both matrices shrink to three components, so they still agree with each other and
             // pass the check of the single chunk. What remains to refuse them is the minimum for
             // U and V.
             writeFloats(*f.chunk(1, 0), "MatrixU", {20, 3});
             writeFloats(*f.chunk(1, 0), "MatrixSxV", {8, 3});
         }, "U and V need at least 4 components"},
        {"channels of different texel counts", [](F& f) { writeFloats(*f.chunk(2, 0), "MatrixSxV", {6, 5}); }, "different numbers of texels"},
        {"declared size far beyond the stored data",
         [](F& f) {
             // Declares 100 million floats, about 400 MB, and passes no data. The size check has
             // to refuse this before the buffers are allocated.
             const hsize_t dims[2] = {20'000'000, 5};
             f.chunk(2, 0)->writeDataset("MatrixSxV", nullptr, H5T_NATIVE_FLOAT, sizeof(float), 2, dims);
         }, "larger than the stored data"},
        {"cached view table indexes a missing view", [](F& f) { forgeCachedViewTable(f.node, 4); }, "Hemisphere tables do not fit"},
        {"cached view table with a negative index", [](F& f) { forgeCachedViewTable(f.node, -1); }, "Hemisphere tables do not fit"},
        {"cached view table whose lines overrun its entries",
         [](F& f) {
             // Index 1 is valid, so the forged lines are the one thing wrong with this table.
             forgeCachedViewTable(f.node, 1);
             auto* cached = ymf::getHemisphereLUTs(f.node, false)->get("ViewHemisphere");
             // The second line now starts at entry 3 and has two entries, which reaches 5 where
             // the table has 4. The reader then leaves the table empty, and the load tells this
             // from a table stored empty by the "Lines" dataset.
             const std::int32_t lines[6] = {0, 2, 0, 0, 2, 3};
             const hsize_t dims[2] = {2, 3};
             cached->writeDataset("Lines", lines, H5T_NATIVE_INT32, sizeof(std::int32_t), 2, dims);
         }, "Cached hemisphere table 'ViewHemisphere' is corrupt"},
        {"decorrelating transform of eight values",
         [](F& f) { writeFloats(*f.node, "DecorrelatingTransform", {8}); }, "DecorrelatingTransform must hold 9"},
    });
}

// Covers the rules that are special to one chunk per view: the chunk count of each channel and a
// row for each light. The checks shared with the other class are mostly left to the test above.
TEST(MatFac, ForgedDpvfDataIsRefused)
{
    using F = DpvfMaterial;
    expectEveryForgeryRefused<F>({
        {"a view without its chunk",
         [](F& f) {
             std::vector<std::string> locations;
             std::vector<ymf::ChannelChunkPair> pairs;
             auto* chunks = ymf::getChunkLookupOperator(f.node, false);
             chunks->readChannelChunkPairs(locations, pairs);
             // The pairs were written channel by channel, so the last one is channel 2, view 3.
             // Channel 2 is left with 3 chunks for 4 views, while channels 0 and 1 still pass.
             locations.pop_back();
             pairs.pop_back();
             chunks->writeChannelChunkPairs(locations, pairs);
         }, "channel 2 has 3 chunks"},
        {"more views than chunks",
         [](F& f) {
             std::vector<ymf::YmfChunkedDataNode::View> views;
             f.node->getViews(views);
             // Repeats the last view, which makes 5 views for 4 chunks. Channel 0 is the first to
             // be compared and already fails.
             views.push_back(views.back());
             f.node->setViews(views);
         }, "has 4 chunks"},
        {"MatrixU rows are not the lights", [](F& f) { writeFloats(*f.chunk(1, 2), "MatrixU", {20, 5}); }, "rows, the directions need 5"},
        {"views of different texel counts", [](F& f) { writeFloats(*f.chunk(0, 3), "MatrixSxV", {9, 6}); }, "different numbers of texels"},
    });
}

TEST(MatFac, SpectralTargetIsRefused)
{
    DfmfMaterial fixture;
    MatFac state;
    const auto spectral = ymf::resource::makeSpectralColorSpec(std::vector<float>{450.0f, 550.0f, 650.0f}, "s");
    // A target with three wavelengths is still spectral, so having three channels is not enough to
    // be accepted.
    EXPECT_FALSE(fixture.load(state, ymf::TextureOrigin::TOP_LEFT, nullptr, spectral));
    // A null target is refused in the same way and must not be dereferenced.
    EXPECT_FALSE(fixture.load(state, ymf::TextureOrigin::TOP_LEFT, nullptr, nullptr));
}

} // namespace
} // namespace KELMIRO::decode
