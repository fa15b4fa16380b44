/*
 * Checks the data, uniform, colour and spectrum nodes against files written to temporary storage,
 * and with them the writers, the axis permutation and the mip-map export. A typical test creates a
 * node, stores numbered values through it or through a raw dataset writer, often reopens the file,
 * fetches the node again by name and compares what it reads. Since a value equals its storage
 * position, a swapped axis shows up as a wrong number and not just as a wrong size. Refusal tests
 * also look at the log, or at buffers and children that must stay as they were. The image data
 * tests go past the node classes and inspect the closed file through plain HDF5.
 */
#include "ymf/nodes/YmfDataNodes.h"

#include "utils/Texture.h"
#include "vk/image/Image.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/nodes/testing/NodeDatasets.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace ymf;
using ymf::node_testing::TemporaryYmfFile;
using ymf::node_testing::writeFloats;
using Texture = KELMIRO::utils::Texture<float>;

// 0, 1, 2, ... in storage order, so every value tells where it was stored.
std::vector<float> ramp(std::size_t count)
{
    std::vector<float> values(count);
    // A float holds whole numbers exactly up to 2^24. The largest array here has 144 values, so no
    // two positions share a value and exact comparison is valid.
    std::iota(values.begin(), values.end(), 0.0f);
    return values;
}

// The row-major index of a multi-index in an array of the given extents.
std::size_t storedIndex(const std::vector<hsize_t>& shape, const std::vector<std::uint64_t>& at)
{
    // Works from the outermost axis inwards: for shape {4, 6, 3} and index {1, 2, 0} the running
    // value is 1, then 1 * 6 + 2 = 8, then 8 * 3 + 0 = 24.
    std::size_t index = 0;
    for (std::size_t k = 0; k < shape.size(); ++k)
        index = index * shape[k] + at[k];
    return index;
}

// A texture whose values count up from start in its own storage order; image(2, 2, 1, 1, 7.0f)
// holds 7, 8, 9, 10. Tests that only need recognisable content compare it through valuesOf.
Texture image(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t channels, float start)
{
    Texture result(width, height, depth, channels);
    std::iota(result.data(), result.data() + result.elementCount(), start);
    return result;
}

// Copies the values in storage order without the extents, so two images of different shape but
// equal content compare equal. Tests that care about the shape check it separately.
std::vector<float> valuesOf(const vk::Image<float>& image)
{
    return {image.data(), image.data() + image.elementCount()};
}

// One stored shape and the image it must be read as. The extents and source are written out by
// hand for each row, so the expectation does not depend on the layout logic under test.
struct ShapeCase
{
    const char* why;
    std::vector<hsize_t> shape;
    std::vector<std::wstring> layout;
    bool fold;
    // The extents expected of the image that is read, with width first, while shape lists the
    // stored axes outermost first.
    std::uint64_t width, height, depth, channels;
    // The stored multi-index that pixel (x, y, z, c) comes from.
    std::function<std::vector<std::uint64_t>(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t)> source;
};

// Each case stores a ramp and checks each pixel against the position it must come from. Extents
// alone would not do: a reader that mixed up two axes could still report the right sizes.
TEST(YmfDataNode, ReadsDataAsAnImageInTheAxisOrderOfItsLayout)
{
    // In the folded cases channel 4 splits into layer 4 / 3 = 1 and channel 4 % 3 = 1. For shape
    // {2, 4, 6, 3}, pixel (2, 1) therefore comes from stored index {1, 1, 2, 1}, which is value
    // ((1 * 4 + 1) * 6 + 2) * 3 + 1 = 97.
    const ShapeCase cases[] = {
        {"rows, columns, channels without a layout", {4, 6, 3}, {}, false, 6, 4, 1, 3,
         [](auto x, auto y, auto, auto c) { return std::vector<std::uint64_t>{y, x, c}; }},
        {"a layout that stores columns first", {6, 4, 3}, {L"U", L"V", L"R,G,B"}, false, 6, 4, 1, 3,
         [](auto x, auto y, auto, auto c) { return std::vector<std::uint64_t>{x, y, c}; }},
        {"rank 4 keeps layers outermost", {2, 4, 6, 3}, {}, false, 6, 4, 2, 3,
         [](auto x, auto y, auto z, auto c) { return std::vector<std::uint64_t>{z, y, x, c}; }},
        {"rank 4 folded: channel 3z + c", {2, 4, 6, 3}, {}, true, 6, 4, 1, 6,
         [](auto x, auto y, auto, auto c) { return std::vector<std::uint64_t>{c / 3, y, x, c % 3}; }},
        {"an extra axis between rows and columns, folded", {4, 2, 6, 3}, {L"V", L"Index", L"U", L"R,G,B"}, true,
         6, 4, 1, 6, [](auto x, auto y, auto, auto c) { return std::vector<std::uint64_t>{y, c / 3, x, c % 3}; }},
        {"rank 2 is one channel", {4, 6}, {}, false, 6, 4, 1, 1,
         [](auto x, auto y, auto, auto) { return std::vector<std::uint64_t>{y, x}; }},
        {"rank 1 is the channels of one pixel", {5}, {}, false, 1, 1, 1, 5,
         [](auto, auto, auto, auto c) { return std::vector<std::uint64_t>{c}; }},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.why);
        TemporaryYmfFile file;
        auto* data = file.root().createChild<YmfDataNode>("data", false);
        ASSERT_NE(data, nullptr);
        hsize_t count = 1;
        for (hsize_t extent : c.shape)
            count *= extent;
        const std::vector<float> stored = ramp(count);
        writeFloats(*data, "Data", c.shape, stored);
        // Without this call the node has no layout and the default axis order applies, which is
        // what the cases with an empty list test.
        if (!c.layout.empty()) {
            ASSERT_TRUE(data->setLayout(c.layout));
        }

        vk::Image<float> read;
        ASSERT_TRUE(data->readImage(read, 0, c.fold));
        // The extents are asserted before the loops, which index the image by the expected extents
        // and would run outside it if it were smaller.
        ASSERT_EQ(read.width(), c.width);
        ASSERT_EQ(read.height(), c.height);
        ASSERT_EQ(read.depth(), c.depth);
        ASSERT_EQ(read.channels(), c.channels);
        for (std::uint64_t z = 0; z < c.depth; ++z)
            for (std::uint64_t y = 0; y < c.height; ++y)
                for (std::uint64_t x = 0; x < c.width; ++x)
                    for (std::uint64_t ch = 0; ch < c.channels; ++ch)
                        ASSERT_EQ(read(x, y, z, ch), stored[storedIndex(c.shape, c.source(x, y, z, ch))])
                            << x << "," << y << "," << z << "," << ch;
        // Only the first case passes this condition, so the literal 6 and 4 are its columns and
        // rows. The default passed is 0, so a right answer can't be the fallback.
        if (c.shape.size() == 3 && c.layout.empty()) {
            EXPECT_EQ(data->widthPixels(0, true), 6u);
            EXPECT_EQ(data->heightPixels(0, true), 4u);
        }
    }
}

// The refusal has three parts: a false result, a warning that names the dataset and the node's
// path, and an output image that is not touched.
TEST(YmfDataNode, RefusesInconsistentShapesWithAWarning)
{
    struct Case
    {
        const char* why;
        std::vector<hsize_t> shape;
        std::vector<std::wstring> layout;
        const char* message;
    };
    const Case cases[] = {
        {"no rows", {0, 6, 3}, {}, "has an empty axis"},
        {"no columns", {4, 0, 3}, {}, "has an empty axis"},
        {"no channels", {4, 6, 0}, {}, "has an empty axis"},
        {"a layout of other length", {4, 6, 3}, {L"V", L"U"}, "does not match its layout of 2 axes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TemporaryYmfFile file;
        auto* data = file.root().createChild<YmfDataNode>("data", false);
        ASSERT_NE(data, nullptr);
        writeFloats(*data, "Data", c.shape, {});
        if (!c.layout.empty()) {
            ASSERT_TRUE(data->setLayout(c.layout));
        }

        const ymf::testing::CapturedLog log;
        // Filled beforehand with 7 to 10, so that clearing or resizing the image before the
        // refusal would be noticed below.
        vk::Image<float> read = image(2, 2, 1, 1, 7.0f);
        EXPECT_FALSE(data->readImage(read, 0, false));
        EXPECT_TRUE(log.contains("warning|Image data \"Data\" of /data"));
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_EQ(valuesOf(read), (std::vector<float>{7, 8, 9, 10})) << "the image is left as it was";
    }
}

// Rank 5 has one axis more than layers, rows, columns and channels can take. Folding makes it
// readable: two axes become rows and columns and the other three multiply to 2 * 2 * 2 = 8
// channels. Level 1 is refused on the same data that level 0 has just delivered.
TEST(YmfDataNode, RefusesRankFiveWithoutFoldingAndLevelsAboveZero)
{
    TemporaryYmfFile file;
    auto* data = file.root().createChild<YmfDataNode>("data", false);
    ASSERT_NE(data, nullptr);
    writeFloats(*data, "Data", {2, 2, 2, 2, 2}, ramp(32));
    vk::Image<float> read;
    EXPECT_FALSE(data->readImage(read, 0, false));
    ASSERT_TRUE(data->readImage(read, 0, true));
    EXPECT_EQ(read.channels(), 8u);
    EXPECT_FALSE(data->readImage(read, 1, true));
}

// A uniform node holds either a scalar or a short list, and which readers answer depends on the
// number of values: one value serves readScalar but is no colour, three values serve
// readUniformColor but are no scalar.
TEST(YmfUniformNode, AnswersFromAScalarOrAListOfValues)
{
    TemporaryYmfFile file;
    auto* resources = file.root().getFileResources(true);
    ASSERT_NE(resources, nullptr);
    auto* scalar = resources->createChild<YmfUniformNode>("scalar", false);
    ASSERT_NE(scalar, nullptr);
    ASSERT_TRUE(scalar->writeUniformScalar(0.5f));
    auto* colour = resources->createChild<YmfUniformNode>("colour", false);
    ASSERT_NE(colour, nullptr);
    ASSERT_TRUE(colour->writeUniformValues({0.2f, 0.4f, 0.6f}));
    // The nodes are looked up by name after reopening, so the answers come from the file and not
    // from objects that were just written to. The casts also check that the stored type brings
    // back the same class.
    file.reopen(true, false);
    resources = file.root().findFileResources();
    scalar = dynamic_cast<YmfUniformNode*>(resources->getChild("scalar"));
    colour = dynamic_cast<YmfUniformNode*>(resources->getChild("colour"));
    ASSERT_NE(scalar, nullptr);
    ASSERT_NE(colour, nullptr);

    float value = 0.0f;
    EXPECT_TRUE(scalar->readScalar(&value));
    EXPECT_EQ(value, 0.5f);
    std::vector<float> values;
    EXPECT_TRUE(scalar->readValues(values));
    EXPECT_EQ(values, std::vector<float>{0.5f});
    EXPECT_EQ(scalar->dataRank(), 1);
    EXPECT_EQ(scalar->dimension(0), 1u);
    // Starts with three entries, so a final size of 1 shows that readTextures replaces the list
    // and does not append to it.
    std::vector<Texture> textures(3);
    ASSERT_TRUE(scalar->readTextures(textures, false));
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0].width() * textures[0].height() * textures[0].channels(), 1u);
    float rgb[3] = {0, 0, 0};
    EXPECT_FALSE(scalar->readUniformColor(rgb));

    ASSERT_TRUE(colour->readUniformColor(rgb));
    EXPECT_EQ(std::vector<float>(rgb, rgb + 3), (std::vector<float>{0.2f, 0.4f, 0.6f}));
    EXPECT_FALSE(colour->readScalar(&value));
    EXPECT_EQ(colour->dimension(0), 3u);
    EXPECT_EQ(colour->dimension(1), 0u);
    EXPECT_FALSE(colour->isSpatial());
    // The default of 7 must be ignored: a node without spatial extent answers 1 pixel and 0 mm
    // whatever the caller offers.
    EXPECT_EQ(colour->widthPixels(7, false), 1u);
    EXPECT_EQ(colour->widthMM(7.0f, false), 0.0f);
    EXPECT_TRUE(colour->getTextureOrigin(TextureOrigin(TextureOrigin::TOP_LEFT), false).empty());
    vk::Image<float> read;
    EXPECT_FALSE(colour->readImage(read, 0, false));
}

// The two colour nodes keep their numbers under different names: "Values" for three components,
// "Data" beside "Wavelengths" for a spectrum. Neither stands in for the other, so the spectrum
// gives no three-component colour.
TEST(YmfColorNode, TrichromaticAndSpectrumAnswerFromTheirOwnDatasets)
{
    TemporaryYmfFile file;
    auto* resources = file.root().getFileResources(true);
    auto* trichromatic = resources->createChild<YmfTrichromaticColorNode>("rgb", false);
    auto* spectrum = resources->createChild<YmfSpectrumNode>("spectrum", false);
    ASSERT_NE(trichromatic, nullptr);
    ASSERT_NE(spectrum, nullptr);
    const std::uint16_t halves[3] = {0x3800, 0x3c00, 0x4000}; // 0.5, 1, 2
    const hsize_t three = 3;
    // Written as half floats to check both the storage query and the conversion on reading. The
    // three values are powers of two, exact in either format, so they can be compared without a
    // tolerance.
    trichromatic->writeHalfDataset("Values", halves, 1, &three);
    writeFloats(*spectrum, "Wavelengths", {3}, {400, 500, 600});
    writeFloats(*spectrum, "Data", {3}, {0.1f, 0.2f, 0.3f});

    EXPECT_TRUE(trichromatic->isStoredAsHalf());
    vk::Image<float> level0;
    vk::Image<float> level3;
    ASSERT_TRUE(trichromatic->readImage(level0, 0, false));
    // Unlike a data node, which refuses levels above zero, this node gives its one pixel for
    // whichever level is asked.
    ASSERT_TRUE(trichromatic->readImage(level3, 3, false));
    EXPECT_EQ(valuesOf(level0), (std::vector<float>{0.5f, 1.0f, 2.0f}));
    EXPECT_EQ(valuesOf(level3), valuesOf(level0));
    float value = 0;
    EXPECT_FALSE(trichromatic->readScalar(&value));
    EXPECT_EQ(trichromatic->dimension(0), 3u);

    std::vector<float> wavelengths;
    std::vector<float> values;
    ASSERT_TRUE(spectrum->readSpectrum(wavelengths, values));
    EXPECT_EQ(wavelengths, (std::vector<float>{400, 500, 600}));
    EXPECT_EQ(values, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_TRUE(spectrum->isSpectral());
    EXPECT_FALSE(spectrum->isStoredAsHalf());
    float rgb[3];
    EXPECT_FALSE(spectrum->readUniformColor(rgb));

    const ymf::testing::CapturedLog log;
    // The file is still writable here, so the refusal comes from the node: a colour has no
    // physical size, and no "WidthMM" dataset may be left behind.
    EXPECT_FALSE(spectrum->setWidthMM(10.0f));
    EXPECT_FALSE(spectrum->hasDataset("WidthMM"));
}

// Both nodes start as data nodes and get the same 1 x 1 image of three channels. Without the force
// flag the node is replaced by a uniform of the same name; with it, the image stays a rank-3
// dataset.
TEST(YmfResourceNodeWriters, OnePixelBecomesAUniformUnlessDataIsForced)
{
    TemporaryYmfFile file;
    auto* resources = file.root().getFileResources(true);
    ASSERT_NE(resources->createChild<YmfDataNode>("pixel", false), nullptr);
    ASSERT_NE(resources->createChild<YmfDataNode>("forced", false), nullptr);
    const std::vector<Texture> onePixel{image(1, 1, 1, 3, 1.0f)};

    // The node is fetched by name for the call and again afterwards. Writing may put a node of
    // another class in its place, so a pointer kept from before the write must not be used.
    ASSERT_TRUE(dynamic_cast<YmfResourceNode*>(resources->getChild("pixel"))->writeImages(onePixel, false, false));
    ASSERT_TRUE(dynamic_cast<YmfResourceNode*>(resources->getChild("forced"))->writeImages(onePixel, true, false));
    file.reopen(true, false);
    resources = file.root().findFileResources();

    auto* uniform = dynamic_cast<YmfUniformNode*>(resources->getChild("pixel"));
    ASSERT_NE(uniform, nullptr);
    std::vector<float> values;
    ASSERT_TRUE(uniform->readValues(values));
    EXPECT_EQ(values, (std::vector<float>{1, 2, 3}));

    auto* data = dynamic_cast<YmfDataNode*>(resources->getChild("forced"));
    ASSERT_NE(data, nullptr);
    std::vector<hsize_t> shape;
    ASSERT_TRUE(data->readDatasetShape("Data", shape));
    // Even a single pixel keeps its row and column axes when stored as data; a plain list of three
    // would have shape {3}.
    EXPECT_EQ(shape, (std::vector<hsize_t>{1, 1, 3}));
}

TEST(YmfResourceNodeWriters, WritingAnImageReplacesAUniformByADataNodeOfTheSameName)
{
    TemporaryYmfFile file;
    auto* resources = file.root().getFileResources(true);
    auto* uniform = resources->createChild<YmfUniformNode>("Color", false);
    ASSERT_NE(uniform, nullptr);
    ASSERT_TRUE(uniform->writeUniformScalar(1.0f));

    const Texture written = image(4, 3, 1, 2, 0.0f);
    // This call replaces the node it is made on, so uniform is not used again and the result is
    // looked up by name in the parent.
    ASSERT_TRUE(uniform->writeImage(written, false, false));
    auto* data = dynamic_cast<YmfDataNode*>(resources->getChild("Color"));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->getTypeName(), "com.vemko.Data");
    vk::Image<float> read;
    ASSERT_TRUE(data->readImage(read, 0, false));
    EXPECT_EQ(valuesOf(read), valuesOf(written));
}

TEST(YmfResourceNodeWriters, ReadsBackEveryWrittenImage)
{
    struct Case
    {
        const char* why;
        Texture written;
        bool asHalf;
    };
    // The half float case stores 0 to 44, well inside the range up to 2048 in which half floats
    // hold each integer, so the exact comparison below applies to it too.
    const Case cases[] = {
        {"floats", image(5, 3, 1, 3, 0.0f), false},
        {"half floats (small integers are exact)", image(5, 3, 1, 3, 0.0f), true},
        {"layers", image(3, 2, 4, 2, 0.0f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TemporaryYmfFile file;
        auto* data = file.root().getFileResources(true)->createChild<YmfDataNode>("data", false);
        ASSERT_TRUE(data->writeImage(c.written, false, c.asHalf));
        file.reopen(true, false);
        data = dynamic_cast<YmfDataNode*>(file.root().findFileResources()->getChild("data"));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->isStoredAsHalf(), c.asHalf);
        vk::Image<float> read;
        ASSERT_TRUE(data->readImage(read, 0, false));
        EXPECT_EQ(read.dimensions().elementCount(), c.written.dimensions().elementCount());
        // Layers folded into channels would leave the element count unchanged, 3 * 2 * 4 * 2 = 48
        // in the last case, so the depth is compared on its own.
        EXPECT_EQ(read.depth(), c.written.depth());
        EXPECT_EQ(valuesOf(read), valuesOf(c.written));
    }
}

// A read followed by a write must leave the dataset as it was, although the image in between has
// its axes reordered and the extra axis folded into channels. The order and the extra extents
// returned by the read carry what the write needs to undo this.
TEST(YmfResourceNodeWriters, StoresImagesBackInTheAxisOrderTheyWereReadIn)
{
    TemporaryYmfFile file;
    auto* data = file.root().getFileResources(true)->createChild<YmfDataNode>("lobes", false);
    const std::vector<hsize_t> shape{4, 2, 6, 3};
    const std::vector<float> stored = ramp(4 * 2 * 6 * 3);
    writeFloats(*data, "Data", shape, stored);
    ASSERT_TRUE(data->setLayout({L"V", L"Index", L"U", L"R,G,B"}));

    std::vector<Texture> textures;
    std::vector<int> order;
    std::vector<std::uint64_t> extraDims;
    ASSERT_TRUE(data->readTexturesWithAxes(textures, order, extraDims));
    // Entry i names the stored axis that comes i-th in the image: rows from axis 0, columns from
    // axis 2, then the extra axis 1 and the channels 3. The last two have extents 2 and 3, which
    // multiply to the 6 channels of the texture.
    EXPECT_EQ(order, (std::vector<int>{0, 2, 1, 3}));
    EXPECT_EQ(extraDims, (std::vector<std::uint64_t>{2, 3}));
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0].channels(), 6u);

    ASSERT_TRUE(data->writeImagesWithAxes(textures, order, extraDims, false));
    std::vector<hsize_t> rewrittenShape;
    ASSERT_TRUE(data->readDatasetShape("Data", rewrittenShape));
    EXPECT_EQ(rewrittenShape, shape);
    std::vector<float> rewritten(stored.size());
    ASSERT_TRUE(data->readFloatData("Data", rewritten.data(), rewritten.size()));
    EXPECT_EQ(rewritten, stored);

    // Extra extents that do not make up the channels are refused.
    EXPECT_FALSE(data->writeImageWithAxes(textures[0], order, {2, 2}, false));
}

TEST(YmfResourceNodeWriters, RefusesWhatItCannotStore)
{
    TemporaryYmfFile file;
    auto* resources = file.root().getFileResources(true);
    auto* data = resources->createChild<YmfDataNode>("data", false);
    auto* uniform = resources->createChild<YmfUniformNode>("uniform", false);
    ASSERT_TRUE(uniform->writeUniformValues({1, 2}));
    const float value = 1.0f;

    EXPECT_FALSE(data->writeData(&value, {}, true)) << "half floats need extents";
    EXPECT_FALSE(data->writeImage(vk::Image<float>(), false, false)) << "an empty image";
    EXPECT_FALSE(data->writeImages({}, false, false)) << "an empty list";
    // Compares the node pointer itself: a writer that replaced the node before it noticed the
    // unusable input would fail here.
    EXPECT_EQ(resources->getChild("data"), data) << "refusals replace nothing";
    // An empty list is not an error. It succeeds and removes the "Data" that the earlier write of
    // {1, 2} had stored.
    ASSERT_TRUE(uniform->writeUniformValues({}));
    EXPECT_FALSE(uniform->hasDataset("Data"));
}

// Each writer must pass the failure on to its caller. writeImage is tried with its second argument
// both false and true, because that argument decides how the image is stored.
TEST(YmfResourceNodeWriters, ReportFailureOnAReadOnlyFile)
{
    TemporaryYmfFile file;
    auto* data = file.root().getFileResources(true)->createChild<YmfDataNode>("data", false);
    ASSERT_NE(data, nullptr);
    file.reopen(true, false);
    data = dynamic_cast<YmfDataNode*>(file.root().findFileResources()->getChild("data"));
    ASSERT_NE(data, nullptr);

    const ymf::testing::CapturedLog log;
    EXPECT_FALSE(data->setWidthMM(3.0f));
    EXPECT_FALSE(data->setTextureOrigin(TextureOrigin(TextureOrigin::BOTTOM_LEFT)));
    EXPECT_FALSE(data->setType(resource::ResourceType(resource::ResourceType::Color), true));
    EXPECT_FALSE(data->writeImage(image(2, 2, 1, 1, 0.0f), false, false));
    EXPECT_FALSE(data->writeImage(image(2, 2, 1, 1, 0.0f), true, false));
    EXPECT_FALSE(data->writeUniformScalar(1.0f));
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    EXPECT_FALSE(data->hasDataset("WidthMM"));
}

TEST(PermuteAxes, MovesEachAxisToItsPlaceOrRefuses)
{
    const std::vector<float> source = ramp(6);
    std::vector<float> destination(6, -1.0f);

    std::vector<std::uint64_t> dims{2, 3};
    // The source rows 0 1 2 and 3 4 5 become the columns of a 3 x 2 array, so it reads 0 3, 1 4, 2
    // 5.
    ASSERT_TRUE(permuteAxes(source.data(), destination.data(), dims, {1, 0}));
    EXPECT_EQ(dims, (std::vector<std::uint64_t>{3, 2}));
    EXPECT_EQ(destination, (std::vector<float>{0, 3, 1, 4, 2, 5}));

    // Set again because the call above overwrote dims with the new extents. Here destination axis
    // 0 is source axis 2, giving extents {3, 1, 2}; the axis of length 1 does not affect the
    // order, so the values match those of the plain transposition.
    dims = {1, 2, 3};
    ASSERT_TRUE(permuteAxes(source.data(), destination.data(), dims, {2, 0, 1}));
    EXPECT_EQ(dims, (std::vector<std::uint64_t>{3, 1, 2}));
    EXPECT_EQ(destination, (std::vector<float>{0, 3, 1, 4, 2, 5}));

    struct Refusal
    {
        const char* why;
        std::vector<std::uint64_t> dims;
        std::vector<int> order;
    };
    // The first five rows break a rule about the axes or their order. In the last, 2^32 * 2^32 =
    // 2^64 is just past the largest 64-bit value and would wrap to 0; the call must refuse before
    // touching the six-element buffers.
    const Refusal refusals[] = {
        {"no axes", {}, {}},
        {"lengths differ", {2, 3}, {0}},
        {"a repeated axis", {2, 3}, {0, 0}},
        {"an axis out of range", {2, 3}, {0, 2}},
        {"an empty axis", {2, 0}, {1, 0}},
        {"a size past 64 bits", {1ull << 32, 1ull << 32}, {1, 0}},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.why);
        // The ramp has no negative values, so any element changed by a refused call would differ
        // from -1.
        std::fill(destination.begin(), destination.end(), -1.0f);
        // The function changes dims in place, so it gets a copy, and r.dims remains to compare
        // with.
        std::vector<std::uint64_t> refusedDims = r.dims;
        EXPECT_FALSE(permuteAxes(source.data(), destination.data(), refusedDims, r.order));
        EXPECT_EQ(refusedDims, r.dims);
        EXPECT_EQ(destination, std::vector<float>(6, -1.0f));
    }
}

TEST(WriteImageResource, StoresPropertiesAndLevelsBelowTheNode)
{
    TemporaryYmfFile file;
    auto* colorSpec = file.file().getColorSpecs(true)->createChild<YmfColorSpecNode>("sRGB,E", false);
    ASSERT_NE(colorSpec, nullptr);
    auto* resources = file.root().getFileResources(true);
    auto* target = resources->createChild<YmfResourceCollectionNode>("Preview", false);
    ASSERT_NE(target, nullptr);
    const std::vector<float> pixels = ramp(5 * 3 * 4);

    ASSERT_TRUE(writeImageResource(*target, pixels.data(), 5, 3, 50.0f, 30.0f, 4,
                                   resource::ResourceType(resource::ResourceType::ColorAlpha), colorSpec,
                                   TextureOrigin(TextureOrigin::BOTTOM_LEFT), true));
    file.reopen(true, false);
    target = dynamic_cast<YmfResourceCollectionNode*>(file.root().findFileResources()->getChild("Preview"));
    ASSERT_NE(target, nullptr);

    // The properties are read from the collection and not from a level. The defaults passed, 0 and
    // empty, differ from what was written, so the expected answers must have been stored.
    EXPECT_EQ(target->widthMM(0.0f, true), 50.0f);
    EXPECT_EQ(target->heightMM(0.0f, true), 30.0f);
    EXPECT_EQ(target->getType({}, true).wstring(), L"ColorAlpha");
    EXPECT_EQ(target->getTextureOrigin({}, true).wstring(), L"BOTTOM_LEFT");
    ASSERT_NE(target->getColorSpec(true), nullptr);
    EXPECT_EQ(target->getColorSpec(true)->getName(), "sRGB,E");
    // Three levels for 5 x 3: the height of 3 reaches 1 at the first halving, the width of 5 needs
    // a second one. The names are the child counts at the time each level was added, so "0" is the
    // full image.
    EXPECT_EQ(target->childNames(), (std::vector<std::string>{"0", "1", "2"}));
    auto* full = dynamic_cast<YmfDataNode*>(target->getChild("0"));
    ASSERT_NE(full, nullptr);
    vk::Image<float> read;
    ASSERT_TRUE(full->readImage(read, 0, false));
    EXPECT_EQ(valuesOf(read), pixels);
}

// The pixel pointer is null throughout, which by itself is allowed and means zeros, so each
// refusal here is due to the size or to the file.
TEST(WriteImageResource, ReportsFailureForEmptyOrOverflowingSizesAndReadOnlyFiles)
{
    TemporaryYmfFile file;
    auto* target = file.root().getFileResources(true)->createChild<YmfResourceCollectionNode>("Preview", false);
    ASSERT_NE(target, nullptr);
    const resource::ResourceType colour(resource::ResourceType::Color);

    EXPECT_FALSE(writeImageResource(*target, nullptr, 0, 3, 1.0f, 1.0f, 3, colour, nullptr, {}, true));
    EXPECT_FALSE(writeImageResource(*target, nullptr, 5, 0, 1.0f, 1.0f, 3, colour, nullptr, {}, false));
    // 2^33 × 2^33 overflows 64 bits; nothing may be allocated or written.
    EXPECT_FALSE(writeImageResource(*target, nullptr, 1ull << 33, 1ull << 33, 1.0f, 1.0f, 1, colour, nullptr, {},
                                    false));
    // The product 2^66 wraps to 0 in 64 bits, so it has to be caught before multiplying. No
    // refused call may leave a level behind.
    EXPECT_EQ(target->numChildren(), 0u);

    file.reopen(true, false);
    target = dynamic_cast<YmfResourceCollectionNode*>(file.root().findFileResources()->getChild("Preview"));
    ASSERT_NE(target, nullptr);
    const ymf::testing::CapturedLog log;
    // The size is valid this time, 2 x 2 x 3 values, so only the file opened for reading can make
    // this fail.
    EXPECT_FALSE(writeImageResource(*target, nullptr, 2, 2, 1.0f, 1.0f, 3, colour, nullptr, {}, true));
}

// The extents of a dataset of a closed file, through plain HDF5.
std::vector<hsize_t> storedShape(const ymf::testing::RawFile& raw, const std::string& dataset)
{
    const hid_t set = H5Dopen2(raw.get(), dataset.c_str(), H5P_DEFAULT);
    const hid_t space = H5Dget_space(set);
    // H5Sget_simple_extent_ndims returns a negative number on failure. Clamping it to 0 before the
    // cast gives an empty shape where the cast alone would ask for an enormous vector.
    std::vector<hsize_t> dims(static_cast<std::size_t>(std::max(H5Sget_simple_extent_ndims(space), 0)));
    H5Sget_simple_extent_dims(space, dims.data(), nullptr);
    // HDF5 identifiers are not released on their own, so the dataspace and the dataset opened here
    // are both closed before returning.
    H5Sclose(space);
    H5Dclose(set);
    return dims;
}

TEST(WriteImageData, StoresRowsColumnsChannelsWithFlagsPhysicalSizeAndColourSpecLink)
{
    node_testing::SmallMaterial material;
    auto* colorSpec = material.file().getColorSpecs(true)->createChild<YmfColorSpecNode>("sRGB,E", false);
    auto* image = material.materialResources().createChild<YmfImageNode>("Image", false);
    ASSERT_NE(colorSpec, nullptr);
    ASSERT_NE(image, nullptr);
    // A tagged dataset of another shape before: the write replaces it untagged.
    const std::uint8_t flags[2] = {1, 0};
    const hsize_t two[1] = {2};
    // Leaves a one-dimensional boolean dataset under the name the image will use, so the write has
    // to change element type, rank and tag and not just the values.
    image->writeBooleanDataset("Data", flags, 1, two);
    const std::vector<float> pixels = ramp(3 * 5 * 4);

    // Width comes before height in the call, but rows are stored first: 5 x 3 pixels of 4 channels
    // become the extents {3, 5, 4} checked below. The final 7 is expected back as the "ymf.flags"
    // attribute.
    ASSERT_TRUE(image->writeImageData(pixels.data(), 5, 3, 50.0f, 30.0f, 4, colorSpec, 7));
    material.reopen(true);
    image = dynamic_cast<YmfImageNode*>(material.materialResources().getChild("Image"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->widthMM(0.0f, true), 50.0f);
    EXPECT_EQ(image->heightMM(0.0f, true), 30.0f);
    EXPECT_EQ(image->widthPixels(0, true), 5u);
    EXPECT_EQ(image->getLinkedNode("ColorSpec"), image->getColorSpec(true));
    ASSERT_NE(image->getColorSpec(true), nullptr);
    EXPECT_EQ(image->getColorSpec(true)->getName(), "sRGB,E");
    std::vector<float> read(pixels.size());
    ASSERT_TRUE(image->readFloatData("Data", read.data(), read.size()));
    EXPECT_EQ(read, pixels);

    // The file is closed before HDF5 opens it directly, so the checks below see what was really
    // stored. The node pointers are not used after this.
    material.close();
    const ymf::testing::RawFile raw(material.path());
    ASSERT_TRUE(raw.valid());
    const std::string data = "/com.vemko.Materials/M/com.vemko.Resources/Image/Data";
    EXPECT_EQ(storedShape(raw, data), (std::vector<hsize_t>{3, 5, 4}));
    EXPECT_EQ(raw.intAttribute(data, "ymf.flags"), 7);
    EXPECT_EQ(raw.textAttribute(data, "ymf.datatype"), "<none>");
    const hid_t set = H5Dopen2(raw.get(), data.c_str(), H5P_DEFAULT);
    const hid_t type = H5Dget_type(set);
    EXPECT_EQ(H5Tget_class(type), H5T_FLOAT);
    // Four bytes per element means that 32-bit floats were stored, neither half floats nor the
    // element type of the boolean dataset that was there before.
    EXPECT_EQ(H5Tget_size(type), 4u);
    H5Tclose(type);
    H5Dclose(set);
}

TEST(WriteImageData, WritesNothingForOverflowingSizesOrOnAReadOnlyFile)
{
    node_testing::SmallMaterial material;
    auto* image = material.materialResources().createChild<YmfImageNode>("Image", false);
    ASSERT_NE(image, nullptr);
    // 2^33 × 2^33 does not fit 64 bits.
    EXPECT_FALSE(image->writeImageData(nullptr, 1ull << 33, 1ull << 33, 1.0f, 1.0f, 1, nullptr, 1));
    // The physical size is stored by the same call, so its absence shows that the size check comes
    // before the first write.
    EXPECT_FALSE(image->hasDataset("WidthMM"));

    material.reopen(true);
    image = dynamic_cast<YmfImageNode*>(material.materialResources().getChild("Image"));
    ASSERT_NE(image, nullptr);
    const float pixel[3] = {0.1f, 0.2f, 0.3f};
    const ymf::testing::CapturedLog log;
    // One pixel of three channels is a valid image, so the refusal comes from the file alone, and
    // neither the pixels nor the physical size may appear in it.
    EXPECT_FALSE(image->writeImageData(pixel, 1, 1, 1.0f, 1.0f, 3, nullptr, 1));
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    EXPECT_FALSE(image->hasDataset("Data"));
    EXPECT_FALSE(image->hasDataset("WidthMM"));
}

} // namespace
