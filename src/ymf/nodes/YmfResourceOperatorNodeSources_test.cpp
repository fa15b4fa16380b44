/*
 * Exercises how a lookup operator reads properties from its sources and writes them back, on a
 * small material file. Each test places a lookup called "Alpha" under one representation, puts
 * resources into the material's or the file's container, and then compares the operator's answers
 * with the datasets on the nodes. The property tests climb the fallbacks step by step: first
 * nothing is stored, then the older place answers, then the source itself takes precedence. Where
 * a test reopens the file, it fetches the lookup anew before going on.
 */
#include "ymf/nodes/YmfResourceOperatorNode.h"

#include "utils/Texture.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ymf;
using ymf::node_testing::SmallMaterial;
using Kind = resource::ResourceCollectionKind;
using Texture = KELMIRO::utils::Texture<float>;
using WideNames = std::vector<std::wstring>;

// Value 100 * y + 10 * x + c at pixel (x, y), channel c.
Texture numberedLevel(std::uint64_t width, std::uint64_t height, std::uint64_t channels)
{
    // With fewer than ten columns and channels every value within a level is distinct, so a
    // swapped pixel or channel shows up: channel 5 of pixel (1, 1) is 115.
    Texture level(width, height, 1, channels);
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x)
            for (std::uint64_t c = 0; c < channels; ++c)
                level(x, y, 0, c) = static_cast<float>(100 * y + 10 * x + c);
    return level;
}

// Holds the material and the one representation that carries the lookup. The svbrdf pointer is set
// once and not renewed by a reopen, so tests that reopen go through rereadLookup instead.
struct SourcesFixture
{
    SourcesFixture() { svbrdf = material.addRepresentation<YmfSvbrdfNode>(); }
    YmfResourceLookupOperatorNode* lookup(const std::vector<std::string>& locations)
    {
        return SmallMaterial::addLookup(*svbrdf, "Alpha", locations);
    }
    YmfResourceLookupOperatorNode* rereadLookup()
    {
        // Walks down from the material node again. Index 0 is right because the constructor adds
        // the only representation; the cast gives null if "Alpha" is not a lookup.
        return dynamic_cast<YmfResourceLookupOperatorNode*>(
            material.materialNode().getRepresentation(0)->findResources()->getChild("Alpha"));
    }
    SmallMaterial material;
    YmfSvbrdfNode* svbrdf = nullptr;
};

TEST(YmfResourceOperatorNodeSources, ChannelsAreSplitEvenlyOverTheLocations)
{
    SourcesFixture fixture;
    // Three locations share six channels, two each. "Group/S2" also needs its parent created on
    // the way.
    auto* lookup = fixture.lookup({"S0", "S1", "Group/S2"});
    const std::vector<Texture> levels{numberedLevel(2, 2, 6), numberedLevel(1, 1, 6)};
    ASSERT_TRUE(lookup->writeSourceImages(levels, {}, {}, Kind::Material));

    // After reopening, the comparison rests on what was written to the file and not on nodes from
    // before.
    fixture.material.reopen();
    lookup = fixture.rereadLookup();
    ASSERT_NE(lookup, nullptr);
    for (std::uint64_t i = 0; i < 3; ++i) {
        YmfResourceNode* source = resolveResourceLocation(lookup, i);
        ASSERT_NE(dynamic_cast<YmfMipMapNode*>(source), nullptr) << "source " << i;
        std::vector<Texture> read;
        ASSERT_TRUE(source->readTextures(read, false));
        ASSERT_EQ(read.size(), 2u);
        for (std::size_t level = 0; level < 2; ++level) {
            ASSERT_EQ(read[level].channels(), 2u);
            ASSERT_EQ(read[level].width(), levels[level].width());
            // Channel c of source i must equal channel 2 * i + c of the input: for source 2, c = 1
            // and pixel (1, 1) that is channel 5 with the value 115.
            for (std::uint64_t y = 0; y < read[level].height(); ++y)
                for (std::uint64_t x = 0; x < read[level].width(); ++x)
                    for (std::uint64_t c = 0; c < 2; ++c)
                        EXPECT_EQ(read[level](x, y, 0, c), levels[level](x, y, 0, 2 * i + c))
                            << "source " << i << " level " << level;
        }
    }
}

TEST(YmfResourceOperatorNodeSources, ChannelsThatDoNotDivideAreRefused)
{
    SourcesFixture fixture;
    auto* lookup = fixture.lookup({"S0", "S1", "S2"});
    // 5 channels over 3 locations leave a remainder of 2.
    EXPECT_FALSE(lookup->writeSourceImages({numberedLevel(2, 2, 5)}, {}, {}, Kind::Material));
    // Both 6 and 3 can be divided by three, so only the comparison of each level with the first
    // one refuses this call.
    EXPECT_FALSE(lookup->writeSourceImages({numberedLevel(2, 2, 6), numberedLevel(1, 1, 3)}, {}, {}, Kind::Material))
        << "levels of another channel count than the first";
    EXPECT_FALSE(lookup->writeSourceImages({}, {}, {}, Kind::Material));
    // The refusals come before the first write, so not even the node of "S0" has been created.
    EXPECT_EQ(fixture.material.materialResources().numChildren(), 0u);
    // With no location there is nowhere to write, although the levels themselves are valid.
    EXPECT_FALSE(fixture.lookup({})->writeSourceImages({numberedLevel(2, 2, 3)}, {}, {}, Kind::Material));
}

TEST(YmfResourceOperatorNodeSources, OneLocationTakesEveryChannelAndGetsItsPathCreated)
{
    SourcesFixture fixture;
    auto* lookup = fixture.lookup({"Deep/Path/Image"});
    const std::vector<Texture> levels{numberedLevel(2, 2, 3), numberedLevel(1, 1, 3)};
    // Kind::File selects the file's container, which is why the image is looked up in
    // fileResources below. Three channels stay together because there is only one location.
    ASSERT_TRUE(lookup->writeSourceImages(levels, {}, {}, Kind::File));

    auto* mipMap = dynamic_cast<YmfMipMapNode*>(getResourceNodeByPath(&fixture.material.fileResources(),
                                                                      "Deep/Path/Image"));
    ASSERT_NE(mipMap, nullptr);
    std::vector<Texture> read;
    ASSERT_TRUE(mipMap->readTextures(read, false));
    ASSERT_EQ(read.size(), 2u);
    ASSERT_EQ(read[0].channels(), 3u);
    // Compares level 0 element by element, 2 * 2 * 3 = 12 values, which also fixes the order of
    // the channels within a pixel.
    for (std::uint64_t i = 0; i < read[0].elementCount(); ++i)
        EXPECT_EQ(read[0].data()[i], levels[0].data()[i]);
}

TEST(YmfResourceOperatorNodeSources, ReadOnlyFilesMakeTheImageWriteFail)
{
    SourcesFixture fixture;
    // The lookup has to be written while the file is still writable; after the next line it can
    // only be read.
    fixture.lookup({"Image"});
    fixture.material.reopen(true);
    // The capture must exist before the write is tried, or the warning would be missed.
    ymf::testing::CapturedLog log;
    EXPECT_FALSE(fixture.rereadLookup()->writeSourceImages({numberedLevel(2, 2, 3)}, {}, {}, Kind::Material));
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
}

TEST(YmfResourceOperatorNodeSources, LayoutComesFromTheSourcesElseTheMetaDataChild)
{
    SourcesFixture fixture;
    YmfDataNode* data = SmallMaterial::addData(fixture.material.materialResources(), "Data", 2, 2, 3);
    // "Missing" resolves to nothing and is passed over, so the answers depend on "Data" alone.
    auto* lookup = fixture.lookup({"Missing", "Data"});
    WideNames layout;
    // "Data" has no layout yet and the operator has no metadata child, so both places fail.
    EXPECT_FALSE(lookup->getSourceLayout(layout));

    YmfMetaDataNode* metaData = lookup->getMetaData(true);
    metaData->writeWideStringList("Dimensions", {L"V", L"U", L"Lum"});
    // The source still has no layout of its own, so the list on the metadata child answers.
    ASSERT_TRUE(lookup->getSourceLayout(layout));
    EXPECT_EQ(layout, (WideNames{L"V", L"U", L"Lum"}));

    // With a metadata child the layout is written there only.
    lookup->setSourceLayout({L"V", L"U", L"R,G,B"}, Kind::Material);
    EXPECT_FALSE(data->hasDataset("Layout"));
    ASSERT_TRUE(lookup->getSourceLayout(layout));
    EXPECT_EQ(layout, (WideNames{L"V", L"U", L"R,G,B"}));

    // With the child gone, the same setter reaches the source. The metaData pointer must not be
    // used after this.
    lookup->removeChild("com.vemko.MetaData");
    lookup->setSourceLayout({L"U", L"V", L"X,Y,Z"}, Kind::Material);
    ASSERT_TRUE(data->getLayout(layout, true));
    EXPECT_EQ(layout, (WideNames{L"U", L"V", L"X,Y,Z"}));
    // The operator now finds the layout on "Data" itself, as no metadata child is left to supply
    // it.
    ASSERT_TRUE(lookup->getSourceLayout(layout));
    EXPECT_EQ(layout, (WideNames{L"U", L"V", L"X,Y,Z"}));
}

TEST(YmfResourceOperatorNodeSources, TypeComesFromTheSourcesElseTheMetaDataText)
{
    SourcesFixture fixture;
    YmfDataNode* data = SmallMaterial::addData(fixture.material.materialResources(), "Data", 2, 2, 3);
    auto* lookup = fixture.lookup({"Data"});
    const resource::ResourceType fallback = resource::ResourceType::Alpha;
    EXPECT_TRUE(lookup->getSourceType(fallback) == resource::ResourceType::Alpha) << "no type anywhere";

    YmfMetaDataNode* metaData = lookup->getMetaData(true);
    // An empty text still counts as stored. This tells "present but empty" apart from the earlier
    // case, where the default came back.
    metaData->writeString("Type", L"");
    EXPECT_TRUE(lookup->getSourceType(fallback).empty()) << "an empty text is the empty value, not the default";
    metaData->writeString("Type", L"Normal");
    EXPECT_TRUE(lookup->getSourceType(fallback) == resource::ResourceType::Normal);

    // Unlike the layout setter, this one writes to the source although a metadata child exists.
    // "Normal" stays on the child, but the source is asked first and so Height is the answer.
    lookup->setSourceType(resource::ResourceType::Height, Kind::Material);
    EXPECT_FALSE(data->hasDataset("Layout")) << "no default layout is written";
    EXPECT_TRUE(lookup->getSourceType(fallback) == resource::ResourceType::Height);
}

TEST(YmfResourceOperatorNodeSources, TextureOriginFallsBackToHandednessInVersionZeroFilesOnly)
{
    SourcesFixture fixture;
    // The material's resources themselves: an outermost resource without an
    // origin of its own (nested resources always inherit one).
    auto* lookup = fixture.lookup({"/"});
    auto* processing = fixture.material.materialNode().getProcessingInfos(true)->create("P", false);
    ASSERT_NE(processing, nullptr);
    const std::uint8_t rightHanded = 0;
    const hsize_t one = 1;
    processing->writeBooleanDataset("RightHanded", &rightHanded, 1, &one);
    // The handedness is read through the representation's processing info, so the record counts
    // only once this link names it.
    fixture.svbrdf->writeLink("ProcessingInfo", processing->getPath());
    ASSERT_EQ(fixture.svbrdf->getProcessingInfo(), processing);

    // The fallback is the opposite of what a stored 0 stands for, so each result shows which path
    // supplied it.
    const TextureOrigin fallback = TextureOrigin::BOTTOM_LEFT;
    EXPECT_TRUE(lookup->getSourceTextureOrigin(fallback, 0) == TextureOrigin::BOTTOM_LEFT) << "a 1.x file";

    // Major version 0 opens the path to the handedness; nothing else has changed since the
    // previous check.
    fixture.material.file().writeVersion({0, 9, 0});
    EXPECT_TRUE(lookup->getSourceTextureOrigin(fallback, 0) == TextureOrigin::TOP_LEFT);
    // Index 5 lies beyond the single location. The missing source leads to the same handedness and
    // not to the default.
    EXPECT_TRUE(lookup->getSourceTextureOrigin(fallback, 5) == TextureOrigin::TOP_LEFT) << "no source at all";
    const std::uint8_t set = 1;
    processing->writeBooleanDataset("RightHanded", &set, 1, &one);
    // The default is switched to TOP_LEFT so that BOTTOM_LEFT can come only from the stored 1.
    EXPECT_TRUE(lookup->getSourceTextureOrigin(TextureOrigin::TOP_LEFT, 0) == TextureOrigin::BOTTOM_LEFT);

    // Back in a 1.x file the handedness is out of play, and the default is BOTTOM_LEFT, so the
    // TOP_LEFT expected below can come only from the source.
    fixture.material.file().writeVersion({1, 9, 0});
    lookup->setSourceTextureOrigin(TextureOrigin::TOP_LEFT, Kind::Material);
    EXPECT_TRUE(lookup->getSourceTextureOrigin(fallback, 0) == TextureOrigin::TOP_LEFT)
        << "the source's own origin wins";
}

TEST(YmfResourceOperatorNodeSources, WritersActInTheOneContainerOfTheKind)
{
    SourcesFixture fixture;
    YmfDataNode* data = SmallMaterial::addData(fixture.material.materialResources(), "Data", 2, 2);
    YmfDataNode* fileData = SmallMaterial::addData(fixture.material.fileResources(), "FileData", 2, 2);
    // Seen from the material's container the three locations are a resource, the container itself
    // and a name that does not resolve there.
    auto* lookup = fixture.lookup({"Data", "", "FileData"});

    lookup->setSourcePhysicalSize({12.5, 7.0}, Kind::Material);
    lookup->setSourceTextureOrigin(TextureOrigin::BOTTOM_LEFT, Kind::Material);
    EXPECT_EQ(data->widthMM(0.0f, true), 12.5f);
    EXPECT_EQ(data->heightMM(0.0f, true), 7.0f);
    EXPECT_FALSE(fileData->hasDataset("WidthMM")) << "in another container";
    // The empty location makes the container itself a target.
    EXPECT_TRUE(fixture.material.materialResources().getTextureOrigin(TextureOrigin(), true) ==
                TextureOrigin::BOTTOM_LEFT);
    EXPECT_TRUE(fixture.material.materialResources().hasDataset("WidthMM"));

    PhysicalSize physical;
    ASSERT_TRUE(lookup->physicalSize(physical));
    // An exact comparison works because 12.5 and 7.0 survive the narrowing to float unchanged.
    EXPECT_EQ(physical, (PhysicalSize{12.5, 7.0}));

    // Without the container of the kind nothing happens.
    lookup->setSourceType(resource::ResourceType::Color, Kind::InProgress);
    // The setter must not have created the container as a side effect.
    EXPECT_EQ(findResourceContainer(lookup, Kind::InProgress), nullptr);
    // "Data" is among the operator's locations, but it lies in the material's container and so was
    // no target of that call.
    EXPECT_FALSE(data->hasDataset("Type"));
}

TEST(YmfResourceOperatorNodeSources, ColourSpecificationLinksAndTheLegacyName)
{
    SourcesFixture fixture;
    YmfDataNode* data = SmallMaterial::addData(fixture.material.materialResources(), "Data", 2, 2);
    auto* lookup = fixture.lookup({"Data"});
    auto* specs = fixture.material.file().getColorSpecs(true);
    YmfColorSpecNode* linked = specs->create("sRGB", false);
    YmfColorSpecNode* legacy = specs->create("Legacy", false);
    ASSERT_NE(linked, nullptr);
    // Neither a link on the source nor a representation info exists yet, so every step of the
    // search comes up empty.
    EXPECT_EQ(lookup->getSourceColorSpec(), nullptr);

    lookup->setSourceColorSpec(linked, Kind::Material);
    EXPECT_TRUE(data->hasDataset("ColorSpec"));
    EXPECT_EQ(lookup->getSourceColorSpec(), linked);
    // The cast spells out that the node overload is meant and not the one taking a path.
    lookup->setSourceColorSpec(static_cast<const YmfColorSpecNode*>(nullptr), Kind::Material);
    EXPECT_EQ(lookup->getSourceColorSpec(), linked) << "a null node changes nothing";

    lookup->removeSourceColorSpecs(Kind::Material);
    EXPECT_FALSE(data->hasDataset("ColorSpec"));
    // This child belongs to the representation, not to the operator, though it bears the same name
    // as the operator's metadata child. It is the last place getSourceColorSpec looks, so the link
    // had to be removed first.
    auto* info = fixture.svbrdf->createChild<YmfRepresentationInfoNode>("com.vemko.MetaData", true);
    info->writeNarrowString("RColorSpec", "Legacy");
    // The stored text "Legacy" leads to the specification of that name, which no source links to.
    EXPECT_EQ(lookup->getSourceColorSpec(), legacy);
}

TEST(YmfResourceOperatorNodeSources, HalfStorageAndWavelengthsOfTheSources)
{
    SourcesFixture fixture;
    YmfResourceCollectionNode& resources = fixture.material.materialResources();
    auto* lookup = fixture.lookup({"Missing"});
    EXPECT_FALSE(lookup->areSourcesStoredAsHalf()) << "no source resolves";

    YmfDataNode* half = resources.createChild<YmfDataNode>("Half", false);
    const std::vector<float> values{0.5f, 0.25f};
    ASSERT_TRUE(half->writeData(values.data(), {2}, true));
    // The list is rewritten in place and the same lookup pointer sees it, since locations are
    // resolved at each call. The unresolved "Missing" does not turn the answer false.
    lookup->writeStringList("ResourceLocations", {"Missing", "Half"});
    EXPECT_TRUE(lookup->areSourcesStoredAsHalf());
    SmallMaterial::addData(resources, "Float", 1, 2);
    // One source that is not stored as half is enough for false, even after one that is.
    lookup->writeStringList("ResourceLocations", {"Half", "Float"});
    EXPECT_FALSE(lookup->areSourcesStoredAsHalf());

    std::vector<float> wavelengths;
    // Both locations resolve, but neither is a spectrum with wavelengths.
    EXPECT_FALSE(lookup->getSourceWavelengths(wavelengths));
    auto* spectrum = resources.createChild<YmfSpectrumNode>("Spectrum", false);
    const float stored[] = {400.0f, 500.0f, 600.0f};
    const hsize_t three = 3;
    spectrum->writeDataset("Wavelengths", stored, H5T_NATIVE_FLOAT, sizeof(float), 1, &three);
    // "Half" comes first and has no wavelengths, so the search has to go on to the second
    // location.
    lookup->writeStringList("ResourceLocations", {"Half", "Spectrum"});
    ASSERT_TRUE(lookup->getSourceWavelengths(wavelengths));
    EXPECT_EQ(wavelengths, (std::vector<float>{400.0f, 500.0f, 600.0f}));
}

} // namespace
