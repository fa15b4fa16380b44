/*
 * Checks how previews are stored and read back, working on representations created in a small
 * material. Most tests build a 2 x 2 preview, store it under a chosen version and mode, and then
 * look at the nodes that resulted: names, channel count, resource type and parameter record. The
 * red value serves as a fingerprint that tells which of several stores ended up in the file.
 * Reading is tested from a hand-written dataset and once as a round trip, and the joining of
 * colour and alpha needs no file at all.
 */
#include "ymf/resource/PreviewImage.h"

#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfPreviewImages.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <gtest/gtest.h>

#include <hdf5.h>

#include <string>
#include <vector>

namespace ymf::resource {
namespace {

using Floats = std::vector<float>;
using node_testing::SmallMaterial;
namespace Thumbnails = Libraries::Materials::Thumbnails;

// A 2 x 2 sRGB preview, with an alpha channel of the given value when set.
std::shared_ptr<PreviewImage> preview(float red, std::optional<float> alpha = std::nullopt)
{
    const std::uint64_t channels = alpha ? 4 : 3;
    KELMIRO::utils::Texture<float> pixels(2, 2, 1, channels);
    // Red goes into channel 0 of each pixel, so the first value of the stored image identifies the
    // preview.
    for (std::uint64_t p = 0; p < 4; ++p) {
        pixels.data()[p * channels] = red;
        if (alpha)
            pixels.data()[p * channels + 3] = 1.0f;
    }
    // The requested alpha is given to the last pixel alone, at index 3 * 4 + 3 = 15; the other
    // three stay opaque. Code that judged translucency by the first pixel would fail the tests.
    if (alpha)
        pixels.data()[3 * channels + 3] = *alpha;
    return std::make_shared<PreviewImage>(std::move(pixels), std::array<float, 2>{40.0f, 20.0f},
                                          TextureOrigin::TOP_LEFT, colorSpecSRGB_E());
}

class Previews : public ::testing::Test
{
protected:
    // Each call adds another representation to the shared material, so the cases of one test do
    // not see each other's previews.
    YmfRepresentationNode* representation(const YmfVersion& version)
    {
        auto* node = material.addRepresentation<YmfLambertDiffuseModelNode>();
        node->setVersion(version, false, false);
        return node;
    }

    // Null when nothing has been stored yet, when the name is absent, or when the child is not a
    // resource node.
    static YmfResourceNode* stored(YmfRepresentationNode* node, const std::string& name)
    {
        PreviewImageCollection* previews = findPreviewImageCollection(node);
        return previews ? dynamic_cast<YmfResourceNode*>(previews->getChild(name)) : nullptr;
    }

    // Level 0 of a stored preview: channels and the first value.
    static std::pair<std::uint64_t, float> firstPixel(YmfResourceNode* previewNode)
    {
        vk::Image<float> image;
        // The pair of 0 channels and -1 matches no expected preview, so a missing or unreadable
        // image fails the comparison instead of crashing the test.
        if (previewNode == nullptr || !previewNode->readImage(image, 0, false))
            return {0, -1.0f};
        return {image.channels(), image.data()[0]};
    }

    static std::vector<std::string> names(YmfBaseNode* collection)
    {
        // A missing collection reads like an empty one, so tests can compare names without a null
        // check.
        return collection ? collection->childNames() : std::vector<std::string>{};
    }

    SmallMaterial material;
};

TEST_F(Previews, EmptyNameStoresTheDefaultAndOnlyOverwriteReplacesIt)
{
    YmfRepresentationNode* node = representation({1, 9, 0});
    ASSERT_TRUE(preview(0.25f)->store(node, "", PreviewStoreMode::Overwrite, false, {}));
    EXPECT_EQ(firstPixel(stored(node, "default")), (std::pair<std::uint64_t, float>{3, 0.25f}));

    EXPECT_FALSE(preview(0.5f)->store(node, "", PreviewStoreMode::KeepExisting, false, {}));
    EXPECT_FALSE(preview(0.5f)->store(node, "default", PreviewStoreMode::MakeUnique, false, {}))
        << "a default preview never takes another name";
    EXPECT_EQ(names(findPreviewImageCollection(node)), std::vector<std::string>{"default"});
    // Still 0.25 after two refused stores, which shows that a refusal leaves the old pixels alone
    // as well as the name list.
    EXPECT_EQ(firstPixel(stored(node, "default")).second, 0.25f);

    ASSERT_TRUE(preview(0.75f)->store(node, "", PreviewStoreMode::Overwrite, false, {}));
    EXPECT_EQ(firstPixel(stored(node, "default")).second, 0.75f);
}

TEST_F(Previews, MakeUniqueAvoidsNamesOfPreviewsAndOfParameters)
{
    YmfRepresentationNode* node = representation({1, 9, 0});
    PreviewImageParameters parameters;
    parameters.technique = Thumbnails::ETechnique::OpenGL;
    ASSERT_TRUE(preview(0.1f)->store(node, "N", PreviewStoreMode::Overwrite, false, parameters));
    // Creates a record without a preview. The name "N_1" is thereby taken although no preview
    // carries it, and MakeUnique has to go on to "N_2".
    ASSERT_NE(writePreviewImageParameters(node, "N_1", parameters), nullptr);

    EXPECT_FALSE(preview(0.2f)->store(node, "N", PreviewStoreMode::KeepExisting, false, parameters));
    ASSERT_TRUE(preview(0.2f)->store(node, "N", PreviewStoreMode::MakeUnique, false, parameters));
    EXPECT_EQ(names(findPreviewImageCollection(node)), (std::vector<std::string>{"N", "N_2"}));
    EXPECT_EQ(firstPixel(stored(node, "N_2")).second, 0.2f);
    EXPECT_EQ(firstPixel(stored(node, "N")).second, 0.1f);
}

TEST_F(Previews, RefusesPreviewsThatFitNoChannelCountAndModeNone)
{
    YmfRepresentationNode* node = representation({1, 9, 0});
    // Five channels fit neither the three of the colour spec nor three plus alpha.
    KELMIRO::utils::Texture<float> five(2, 2, 1, 5);
    const PreviewImage tooMany(std::move(five), {1.0f, 1.0f}, TextureOrigin::TOP_LEFT, colorSpecSRGB_E());
    EXPECT_FALSE(tooMany.store(node, "a", PreviewStoreMode::Overwrite, false, {}));
    // The braces pass an empty texture, so this preview has a valid colour spec but no pixels.
    const PreviewImage empty({}, {1.0f, 1.0f}, TextureOrigin::TOP_LEFT, colorSpecSRGB_E());
    EXPECT_FALSE(empty.store(node, "a", PreviewStoreMode::Overwrite, false, {}));
    EXPECT_FALSE(preview(0.1f)->store(node, "a", PreviewStoreMode::None, false, {}));
    // One check covers the three refusals: had one of them written a preview, the collection would
    // exist.
    EXPECT_EQ(findPreviewImageCollection(node), nullptr);
}

TEST_F(Previews, AlphaIsStoredOnlyWhenTranslucentAndReadable)
{
    // The alpha value 0.99 sits just below opaque and occurs in a single pixel, so the translucent
    // cases test the smallest deviation of interest. The expected type has to change together with
    // the channel count.
    const struct
    {
        const char* why;
        YmfVersion version;
        float alpha;
        std::uint64_t channels;
        const wchar_t* type;
    } cases[] = {
        {"opaque alpha is dropped", {1, 9, 0}, 1.0f, 3, L"Color"},
        {"translucent at 1.9.0", {1, 9, 0}, 0.99f, 4, L"ColorAlpha"},
        {"translucent below 1.4.0", {1, 3, 0}, 0.99f, 3, L"Color"},
    };
    for (const auto& c : cases) {
        YmfRepresentationNode* node = representation(c.version);
        ASSERT_TRUE(preview(0.5f, c.alpha)->store(node, "p", PreviewStoreMode::Overwrite, false, {})) << c.why;
        YmfResourceNode* image = stored(node, "p");
        EXPECT_EQ(firstPixel(image).first, c.channels) << c.why;
        EXPECT_EQ(image->getType({}, true).wstring(), c.type) << c.why;
    }
    // From 1.4.0 on, older readers get the opaque copy and the alpha image
    // is kept beside it.
    YmfRepresentationNode* node = representation({1, 4, 0});
    // At this version the preview found under the plain name has three channels even though the
    // alpha counts as readable.
    ASSERT_TRUE(preview(0.5f, 0.99f)->store(node, "p", PreviewStoreMode::Overwrite, false, {}));
    EXPECT_EQ(firstPixel(stored(node, "p")).first, 3u);
    EXPECT_EQ(names(getVersionedPreviewImageCollection(node, false)), std::vector<std::string>{"p.1.5.1"});
}

TEST_F(Previews, ParameterRecordsWriteOnlyWhatIsSet)
{
    YmfRepresentationNode* node = representation({1, 9, 0});
    PreviewImageParameters full;
    full.illumination = Thumbnails::EIllumination::PointLight;
    full.technique = Thumbnails::ETechnique::CPUDecoder;
    full.creator.creator = Thumbnails::ECreator::Kelmiro;
    full.creator.version = {2023, 2, 28415};
    ASSERT_TRUE(preview(0.1f)->store(node, "p", PreviewStoreMode::Overwrite, false, full));
    YmfPreviewImageParametersNode* record
        = dynamic_cast<YmfPreviewImageParametersNode*>(findPreviewImageParametersCollection(node)->getChild("p"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->readWideStringOr("Illumination", L""), L"PointLight");
    EXPECT_EQ(record->readWideStringOr("Creator", L""), L"Kelmiro");
    EXPECT_FALSE(record->hasDataset("RenderedWithClearCoat")) << "decided by the store, not by the caller";
    // Starts as zeros, so the last component can match just when the whole three-part version was
    // read.
    std::int32_t version[3] = {};
    ASSERT_TRUE(record->readIntData("CreatorVersion", version, 3));
    EXPECT_EQ(version[2], 28415);
    // The preview node refers to its record through this dataset, which is why the record has to
    // exist before the pixels are written.
    EXPECT_TRUE(stored(node, "p")->hasDataset("PreviewImageParameters"));

    PreviewImageParameters suffixOnly;
    suffixOnly.creator.versionSuffix = L"SP1";
    suffixOnly.illumination = Thumbnails::EIllumination(L"Candle");
    // Written over the full record from above, so the list of datasets below also shows that the
    // earlier illumination, technique and creator are gone.
    record = writePreviewImageParameters(node, "p", suffixOnly);
    ASSERT_NE(record, nullptr);
    std::vector<std::string> datasets;
    record->getDatasetNames(datasets, false);
    // Sorted so that the comparison does not depend on the order in which the names are returned.
    std::sort(datasets.begin(), datasets.end());
    EXPECT_EQ(datasets, (std::vector<std::string>{"CreatorVersion", "CreatorVersionSuffix"}))
        << "an unlisted illumination counts as unset";
    // Starts at -1 so that the 0 found afterwards must come from the file: an empty version is
    // stored as a scalar zero.
    std::int32_t none = -1;
    EXPECT_TRUE(record->readIntData("CreatorVersion", &none, 1));
    EXPECT_EQ(none, 0);

    // Storing with empty parameters removes the record, and the rewritten preview must not refer
    // to it any more.
    ASSERT_TRUE(preview(0.1f)->store(node, "p", PreviewStoreMode::Overwrite, false, {}));
    EXPECT_TRUE(names(findPreviewImageParametersCollection(node)).empty());
    EXPECT_FALSE(stored(node, "p")->hasDataset("PreviewImageParameters"));
}

TEST_F(Previews, ClearCoatFlagOnlyForTheDefaultOfAnOlderSingleClearCoat)
{
    // The first case meets every condition, and each later one changes a single thing: the
    // version, the class, the number of filters or the name. A failure therefore points at the
    // condition that was lost.
    const struct
    {
        const char* why;
        YmfVersion version;
        std::wstring representationClass;
        int filters;
        std::string name;
        bool flagged;
    } cases[] = {
        {"one clear coat at 1.7.1", {1, 7, 1}, L"SVBRDF", 1, "", true},
        {"one clear coat at 1.8.0", {1, 8, 0}, L"SVBRDF", 1, "", false},
        {"a car paint", {1, 7, 1}, L"CarPaint", 1, "", false},
        {"two clear coats", {1, 7, 1}, L"SVBRDF", 2, "", false},
        {"not the default preview", {1, 7, 1}, L"SVBRDF", 1, "other", false},
    };
    for (const auto& c : cases) {
        auto* layering = material.addRepresentation<YmfLayeringOperatorNode>();
        layering->setVersion(c.version, false, false);
        layering->writeString("RepresentationClass", c.representationClass);
        for (int i = 0; i < c.filters; ++i)
            getOrCreateOperandsNode(layering, true)->appendOfType(YmfClearCoatFilterNode::typeName());
        PreviewImageParameters parameters;
        // The caller's false must not reach the file. It is either replaced by true or dropped,
        // never stored as given.
        parameters.renderedWithClearCoat = false;
        ASSERT_TRUE(preview(0.1f)->store(layering, c.name, PreviewStoreMode::Overwrite, false, parameters)) << c.why;
        PreviewImageParametersCollection* records = findPreviewImageParametersCollection(layering);
        // Where no flag is due, the record has no content left and is not written, so both the
        // collection and the record may be null here.
        YmfBaseNode* record = records ? records->getChild(c.name.empty() ? "default" : c.name) : nullptr;
        std::uint8_t flag = 0;
        const bool present = record && record->readDataset("RenderedWithClearCoat", &flag, 1, H5T_NATIVE_UINT8);
        EXPECT_EQ(present && flag != 0, c.flagged) << c.why;
        // Separates an absent flag from a stored false, which the line above would accept alike.
        EXPECT_EQ(present, c.flagged) << c.why;
    }
}

TEST_F(Previews, ReadsTheChannelsTheColorSpecAndTypeName)
{
    auto* data = material.materialResources().createChild<YmfDataNode>("Level", true);
    // Later lines dereference the node, so the test has to end here if it could not be created.
    ASSERT_NE(data, nullptr);
    Floats values(2 * 2 * 5);
    // Each value is its flat index, so pixel p starts with the value 5 * p.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i);
    const hsize_t dims[3] = {2, 2, 5};
    data->writeDataset("Data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 3, dims);

    const struct
    {
        const wchar_t* type;
        // Zero marks a type for which no preview is expected.
        std::uint64_t channels;
    } cases[] = {{L"Color", 3}, {L"ColorAlpha", 4}, {L"Normal", 0}};
    for (const auto& c : cases) {
        data->setType(ResourceType(std::wstring(c.type)), false);
        const auto image = readPreviewImage(&material.materialNode(), data, 0);
        if (c.channels == 0) {
            EXPECT_EQ(image, nullptr) << "a normal map is no preview";
            continue;
        }
        ASSERT_NE(image, nullptr) << c.type;
        EXPECT_EQ(image->channels(), c.channels) << c.type;
        EXPECT_EQ(image->hasAlpha(), c.channels == 4);
        // Index 3 or 4 is the first channel of the second pixel after the cut. It must hold 5, the
        // start of that pixel in the file; a plain copy without regard to the stride would give 3
        // or 4.
        EXPECT_EQ(image->data()[c.channels], 5.0f) << "second pixel starts after the stored five channels";
        // No physical size was written to the node, so the reader's fallback of zero appears.
        EXPECT_EQ(image->getPhysicalSize(), (std::array<float, 2>{0.0f, 0.0f}));
        EXPECT_TRUE(image->getTextureOrigin() == TextureOrigin::TOP_LEFT);
        EXPECT_EQ(image->getColorSpec()->getName(), "sRGB,E");
    }
}

TEST_F(Previews, StoredPreviewReadsBack)
{
    YmfRepresentationNode* node = representation({1, 9, 0});
    ASSERT_TRUE(preview(0.5f, 0.25f)->store(node, "", PreviewStoreMode::Overwrite, false, {}));
    // The pixels are read from the child "0" of the stored preview, its first level.
    auto* level = dynamic_cast<YmfResourceNode*>(stored(node, "default")->getChild("0"));
    const auto back = readPreviewImage(node, level, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->hasAlpha());
    // Index 15 is the alpha of the last pixel, the one place where the helper puts the translucent
    // value.
    EXPECT_EQ(back->data()[15], 0.25f);
    EXPECT_EQ(back->getPhysicalSize(), (std::array<float, 2>{40.0f, 20.0f}));
}

TEST(PreviewImageWithAlpha, AppendsTheFirstAlphaChannel)
{
    vk::Image<float> color(2, 1, 1, 3);
    // Two channels per pixel put channel 0 of the two pixels at indices 0 and 2. With three colour
    // channels plus alpha, they have to arrive at indices 3 and 7.
    vk::Image<float> alpha(2, 1, 1, 2);
    alpha.data()[0] = 0.5f;
    alpha.data()[2] = 0.75f;
    const auto image = PreviewImage::withAlpha(color, alpha, {1.0f, 1.0f}, TextureOrigin::TOP_LEFT, colorSpecSRGB_E());
    EXPECT_EQ(image->channels(), 4u);
    EXPECT_EQ(image->data()[3], 0.5f);
    EXPECT_EQ(image->data()[7], 0.75f);
    // One pixel wide against two, so the sizes differ although this alpha image has a usable
    // channel.
    vk::Image<float> small(1, 1, 1, 1);
    EXPECT_THROW(PreviewImage::withAlpha(color, small, {1.0f, 1.0f}, TextureOrigin::TOP_LEFT, colorSpecSRGB_E()),
                 std::invalid_argument);
}

} // namespace
} // namespace ymf::resource
