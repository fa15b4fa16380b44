#include "ymf/nodes/YmfPreviewImages.h"

#include "vk/image/Image.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace ymf;

using Floats = std::vector<float>;
using Layout = std::vector<std::wstring>;

// A material "m" with one diffuse model of a given version and a colour
// specification "sRGB".
struct PreviewFile
{
    explicit PreviewFile(const YmfVersion& version)
    {
        auto* material = file.file().getMaterials(true)->createChild<YmfMaterialNode>("m", false);
        representation =
            material->getOrCreateRepresentations(true)->appendOfType(YmfLambertDiffuseModelNode::typeName());
        representation->setVersion(version, false, false);
        colorSpec = file.file().getColorSpecs(true)->create("sRGB", false);
    }

    YmfRepresentationNode* reopen(bool readOnly = false)
    {
        file.reopen(readOnly, false);
        colorSpec = file.file().getColorSpecs(false)->get("sRGB");
        representation = file.file().getMaterial("m")->getRepresentation(0);
        return representation;
    }

    bool write(const std::string& name, const Floats& pixels, int width, int height, int channels, bool hasAlpha,
               const Floats& background = {}, const TextureOrigin& origin = {},
               const YmfPreviewImageParametersNode* parameters = nullptr, bool withMipMaps = false)
    {
        return writePreviewImage(representation, name, pixels, background, width, height, 40.0f, 20.0f, channels,
                                 colorSpec, parameters, hasAlpha, origin, withMipMaps);
    }

    node_testing::TemporaryYmfFile file;
    YmfRepresentationNode* representation = nullptr;
    YmfColorSpecNode* colorSpec = nullptr;
};

struct StoredImage
{
    std::uint64_t channels = 0;
    std::wstring type;
    Layout layout;
    Floats values;
};

StoredImage readStored(YmfResourceNode* node)
{
    StoredImage stored;
    if (!node)
        return stored;
    vk::Image<float> image;
    if (node->readImage(image, 0, false)) {
        stored.channels = image.channels();
        stored.values.assign(image.data(), image.data() + image.elementCount());
    }
    stored.type = node->getType({}, true).wstring();
    node->getLayout(stored.layout, true);
    return stored;
}

// The light checker value of pixel (0, 0) of a 2 × 2 preview.
const float lightCorner = static_cast<float>(0.75 / std::sqrt(1.5));

// 2 × 2 pixels of R, G, B, alpha: pixel 0 transparent, the others opaque.
const Floats withAlpha = {0.1f, 0.2f, 0.3f, 0.0f, 0.4f, 0.5f, 0.6f, 1.0f,
                          0.7f, 0.8f, 0.9f, 1.0f, 0.2f, 0.4f, 0.6f, 1.0f};
const Floats opaque = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.2f, 0.4f, 0.6f};
const Floats black(12, 0.0f);

TEST(YmfPreviewImages, RepresentationVersionDecidesWhatIsStored)
{
    const Layout rgb = {L"V", L"U", L"R,G,B"};
    const Layout rgba = {L"V", L"U", L"R,G,B,Alpha"};
    const struct
    {
        const char* why;
        YmfVersion version;
        bool hasAlpha;
        bool background;
        StoredImage expectedDefault;
        bool versioned; // the alpha image stored beside as default.1.5.1
    } rows[] = {
        {"alpha below 1.4.0: flattened only",
         {1, 3, 0}, true, false,
         {3, L"Color", rgb, {lightCorner, lightCorner, lightCorner, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.2f, 0.4f, 0.6f}},
         false},
        {"alpha from 1.4.0: flattened and the alpha image beside",
         {1, 4, 0}, true, false,
         {3, L"Color", rgb, {lightCorner, lightCorner, lightCorner, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.2f, 0.4f, 0.6f}},
         true},
        {"alpha just below 1.5.1: flattened and the alpha image beside",
         {1, 5, 0}, true, false,
         {3, L"Color", rgb, {lightCorner, lightCorner, lightCorner, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.2f, 0.4f, 0.6f}},
         true},
        {"alpha at 1.5.1: the alpha image alone", {1, 5, 1}, true, false, {4, L"ColorAlpha", rgba, withAlpha}, false},
        {"alpha at 1.9.0: the alpha image alone", {1, 9, 0}, true, false, {4, L"ColorAlpha", rgba, withAlpha}, false},
        {"alpha over a black background: flattened and the alpha image beside",
         {1, 9, 0}, true, true,
         {3, L"Color", rgb, {lightCorner, lightCorner, lightCorner, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.2f, 0.4f, 0.6f}},
         true},
        {"no alpha over a black background: the colour", {1, 3, 0}, false, true, {3, L"Color", rgb, opaque}, false},
        {"no alpha, no background: the pixels", {1, 9, 0}, false, false, {3, L"Color", rgb, opaque}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        PreviewFile file(row.version);
        ASSERT_TRUE(file.write("default", row.hasAlpha ? withAlpha : opaque, 2, 2, row.hasAlpha ? 4 : 3,
                               row.hasAlpha, row.background ? black : Floats{}));
        YmfRepresentationNode* representation = file.reopen();

        auto* preview = findPreviewImageCollection(representation)->get("default");
        ASSERT_NE(preview, nullptr);
        const StoredImage stored = readStored(preview);
        EXPECT_EQ(stored.channels, row.expectedDefault.channels);
        EXPECT_EQ(stored.type, row.expectedDefault.type);
        EXPECT_EQ(stored.layout, row.expectedDefault.layout);
        ASSERT_EQ(stored.values.size(), row.expectedDefault.values.size());
        for (std::size_t i = 0; i < stored.values.size(); ++i)
            EXPECT_FLOAT_EQ(stored.values[i], row.expectedDefault.values[i]) << i;
        EXPECT_EQ(preview->widthMM(0.0f, true), 40.0f);
        EXPECT_EQ(preview->heightMM(0.0f, true), 20.0f);
        EXPECT_EQ(preview->getColorSpec(true), file.colorSpec);

        PreviewImageCollection* versioned = getVersionedPreviewImageCollection(representation, false);
        YmfMipMapNode* alphaImage = versioned ? versioned->get("default.1.5.1") : nullptr;
        EXPECT_EQ(alphaImage != nullptr, row.versioned);
        EXPECT_EQ(preview->getLinkedNode("NodeSupersededBy"), alphaImage);
        EXPECT_EQ(getDefaultPreviewImage(representation, true),
                  row.versioned ? static_cast<YmfResourceNode*>(alphaImage) : preview);
        EXPECT_EQ(numPreviewImages(representation, true), 1u);
        if (alphaImage) {
            const StoredImage alpha = readStored(alphaImage);
            EXPECT_EQ(alpha.channels, 4u);
            EXPECT_EQ(alpha.type, L"ColorAlpha");
            EXPECT_EQ(alpha.layout, rgba);
            EXPECT_EQ(alpha.values, withAlpha);
        }
    }
}

TEST(YmfPreviewImages, BottomLeftOriginTurnsTheCheckerboardPhase)
{
    PreviewFile file({1, 3, 0});
    ASSERT_TRUE(file.write("default", withAlpha, 2, 2, 4, true, {}, TextureOrigin(TextureOriginBase::BOTTOM_LEFT)));
    auto* preview = findPreviewImageCollection(file.representation)->get("default");
    const StoredImage stored = readStored(preview);
    ASSERT_EQ(stored.values.size(), 12u);
    EXPECT_EQ(stored.values[0], 0.0f);
    EXPECT_EQ(preview->getTextureOrigin({}, true), TextureOriginBase::BOTTOM_LEFT);
}

TEST(YmfPreviewImages, ChannelLayoutNamesOtherChannelCountsGenerically)
{
    PreviewFile file({1, 9, 0});
    const Floats two(8, 0.5f);
    ASSERT_TRUE(file.write("grey", two, 2, 2, 2, false));
    ASSERT_TRUE(file.write("greyAlpha", two, 2, 2, 2, true));
    PreviewImageCollection* previews = findPreviewImageCollection(file.representation);
    EXPECT_EQ(readStored(previews->get("grey")).layout, (Layout{L"V", L"U", L"Color"}));
    EXPECT_EQ(readStored(previews->get("greyAlpha")).layout, (Layout{L"V", L"U", L"Color,Alpha"}));
}

TEST(YmfPreviewImages, ReducedLevelsAreStoredOnRequest)
{
    PreviewFile file({1, 9, 0});
    ASSERT_TRUE(file.write("default", opaque, 2, 2, 3, false, {}, {}, nullptr, true));
    auto* preview = findPreviewImageCollection(file.reopen())->get("default");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->childNames(), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(preview->levelWidthPixels(1, 0), 1u);
}

TEST(YmfPreviewImages, VersionedCopiesAreNotCounted)
{
    PreviewFile file({1, 4, 0});
    ASSERT_TRUE(file.write("default", withAlpha, 2, 2, 4, true));
    ASSERT_TRUE(file.write("other", withAlpha, 2, 2, 4, true));
    YmfRepresentationNode* representation = file.reopen();
    EXPECT_EQ(numPreviewImages(representation, false), 2u);
    EXPECT_EQ(getPreviewImageName(representation, 0, false, false), "default");
    EXPECT_EQ(getPreviewImageName(representation, 1, false, false), "other");
    EXPECT_EQ(getPreviewImageName(representation, 2, false, false), "");
    YmfResourceNode* other = getPreviewImage(representation, 1, false, false);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->getName(), "other.1.5.1");
    EXPECT_EQ(getPreviewImage(representation, 2, false, false), nullptr);
}

TEST(YmfPreviewImages, ParametersAreLinkedFromEveryStoredImage)
{
    PreviewFile file({1, 4, 0});
    YmfPreviewImageParametersNode* parameters =
        getPreviewImageParametersCollection(file.representation, true)->create("default", false);
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(findPreviewImageParametersCollection(file.representation)->getTypeName(),
              "com.vemko.Collection<com.vemko.PreviewImageParameters>");
    ASSERT_TRUE(file.write("default", withAlpha, 2, 2, 4, true, {}, {}, parameters));
    YmfRepresentationNode* representation = file.reopen();
    parameters = findPreviewImageParametersCollection(representation)->get("default");

    auto* flat = findPreviewImageCollection(representation)->get("default");
    auto* alpha = getVersionedPreviewImageCollection(representation, false)->get("default.1.5.1");
    ASSERT_NE(flat, nullptr);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(flat->getLinkedNode("PreviewImageParameters"), parameters);
    EXPECT_EQ(alpha->getLinkedNode("PreviewImageParameters"), parameters);
}

TEST(YmfPreviewImages, RefusedImagesWriteNothing)
{
    const struct
    {
        const char* why;
        YmfVersion version;
        bool spectral;
        bool withColorSpec;
        Floats pixels;
        int width;
    } rows[] = {
        {"spectral colour specification before 1.6.1", {1, 6, 0}, true, true, opaque, 2},
        {"no colour specification in the current layout", {1, 9, 0}, false, false, opaque, 2},
        {"fewer pixels than the size says", {1, 9, 0}, false, true, Floats(11, 0.5f), 2},
        {"an empty size", {1, 9, 0}, false, true, opaque, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        PreviewFile file(row.version);
        if (row.spectral) {
            file.colorSpec->writeNarrowString("Type", "Spectral");
            file.colorSpec->setVersion({1, 6, 1}, false, false);
        }
        EXPECT_FALSE(writePreviewImage(file.representation, "default", row.pixels, {}, row.width, 2, 1.0f, 1.0f, 3,
                                       row.withColorSpec ? file.colorSpec : nullptr, nullptr, false, {}, false));
        EXPECT_EQ(findPreviewImageCollection(file.representation), nullptr);
    }

    PreviewFile spectralAllowed({1, 6, 1});
    spectralAllowed.colorSpec->writeNarrowString("Type", "Spectral");
    spectralAllowed.colorSpec->setVersion({1, 6, 1}, false, false);
    EXPECT_TRUE(spectralAllowed.write("default", opaque, 2, 2, 3, false));
}

TEST(YmfPreviewImages, ReadOnlyFileReportsFailure)
{
    PreviewFile file({1, 9, 0});
    file.reopen(true);
    ymf::testing::CapturedLog log;
    EXPECT_FALSE(file.write("default", opaque, 2, 2, 3, false));
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
}

// A file of major version 0 whose representation has an info node.
struct LegacyPreviewFile : PreviewFile
{
    LegacyPreviewFile() : PreviewFile({1, 0, 0})
    {
        representation->createChild<YmfRepresentationInfoNode>("com.vemko.MetaData", false);
        file.file().writeVersion({0, 7, 0});
    }
    LegacyPreviewImages* images() { return getLegacyPreviewImages(representation->getRepresentationInfo(), false); }
};

TEST(YmfPreviewImages, OlderFilesKeepPlainImagesBelowTheInfo)
{
    LegacyPreviewFile file;
    const Floats rows = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}; // one column, two rows
    ASSERT_TRUE(writePreviewImage(file.representation, "default", rows, {}, 1, 2, 4.0f, 8.0f, 3, nullptr, nullptr,
                                  false, TextureOrigin(TextureOriginBase::BOTTOM_LEFT), false));
    ASSERT_TRUE(file.write("other", withAlpha, 2, 2, 4, true));
    EXPECT_EQ(findPreviewImageCollection(file.representation), nullptr);
    ASSERT_NE(file.images(), nullptr);
    EXPECT_EQ(file.images()->childNames(), (std::vector<std::string>{"0", "1"}));

    EXPECT_EQ(numPreviewImages(file.representation, false), 2u);
    EXPECT_EQ(getPreviewImageName(file.representation, 0, false, false), "default");
    EXPECT_EQ(getPreviewImageName(file.representation, 1, false, false), "(unknown)");
    EXPECT_EQ(getPreviewImageName(file.representation, 2, false, false), "");
    EXPECT_EQ(getPreviewImageName(file.representation, 0, false, true), "");
    EXPECT_EQ(numPreviewImages(file.representation, true), 0u);
    EXPECT_EQ(getDefaultPreviewImage(file.representation, true), nullptr);

    YmfImageNode* first = getLegacyPreviewImage(file.images(), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(getDefaultPreviewImage(file.representation, false), first);
    std::vector<hsize_t> shape;
    ASSERT_TRUE(first->readDatasetShape("Data", shape));
    EXPECT_EQ(shape, (std::vector<hsize_t>{2, 1, 3}));
    EXPECT_EQ(first->getFlags("Data"), 1);
    Floats stored(6);
    ASSERT_TRUE(first->readFloatData("Data", stored.data(), 6));
    EXPECT_EQ(stored, (Floats{0.4f, 0.5f, 0.6f, 0.1f, 0.2f, 0.3f})); // flipped top to bottom
    EXPECT_EQ(first->widthMM(0.0f, true), 4.0f);
    EXPECT_EQ(first->heightMM(0.0f, true), 8.0f);

    // The alpha image of an older file is flattened.
    YmfImageNode* second = getLegacyPreviewImage(file.images(), 1);
    ASSERT_TRUE(second->readDatasetShape("Data", shape));
    EXPECT_EQ(shape, (std::vector<hsize_t>{2, 2, 3}));
    EXPECT_EQ(second->getLinkedNode("ColorSpec"), file.colorSpec);

    // A new default replaces every older image.
    ASSERT_TRUE(file.write("default", opaque, 2, 2, 3, false));
    EXPECT_EQ(file.images()->childNames(), (std::vector<std::string>{"0"}));
}

} // namespace
