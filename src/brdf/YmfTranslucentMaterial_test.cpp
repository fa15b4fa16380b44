/*
 * Exercises the translucent material record by turning it into layered representations and item
 * trees, writing it to a material node, and reading it back. Whole records come from one sample
 * builder and pass through memory and file, with a field-by-field comparison at the end. Other
 * tests assemble a volume by hand, so that one stored value can be changed or dropped before
 * loading. File tests write first, reopen the file and fetch nodes again before they read, in
 * several cases both lazily and fully loaded. Refusals are seen as exceptions, whose text is
 * compared wherever the message is part of the expectation.
 */
#include "brdf/YmfTranslucentMaterial.h"

#include "brdf/CoatingLayer.h"
#include "brdf/LayeredRepresentation.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace translucent_material_test {

using namespace KELMIRO::translucency;
using KELMIRO::brdf::ClearCoatSpec;
using KELMIRO::brdf::CoatingLayer;
using KELMIRO::brdf::LayeredRepresentation;
using ymf::RepresentationClass;
using ymf::resource::Resource;
using ymf::resource::ResourceType;
using ymf::resource::UniformColor;
using ymf::resource::YmfRepresentationItem;
using ymf::resource::YmfResourceItem;

// These indices address the resource slots of an item, so a builder and a check using the same
// constant meet at the same slot.
constexpr int sigmaA = ymf::semanticIndex(ymf::ResourceSemantic::SigmaA);
constexpr int sigmaS = ymf::semanticIndex(ymf::ResourceSemantic::SigmaS);
constexpr int phaseG = ymf::semanticIndex(ymf::ResourceSemantic::PhaseFunctionG);
constexpr int volumeIor = ymf::semanticIndex(ymf::ResourceSemantic::VolumeIor);

// The initialiser is positional: the three empty entries leave the specular model and both
// variants unset, which is also what the default record's coating has.
ClearCoatSpec smoothCoat()
{
    return {ymf::TransmissionModel::RefractiveDirac, {}, {}, {}, ymf::FresnelVariant::SimpleFresnel};
}

// Only the second entry stays empty here. The GGX transmission model is what makes sample() add a
// roughness.
ClearCoatSpec roughCoat()
{
    return {ymf::TransmissionModel::GGX,
            {},
            ymf::SpecularModel::GGX,
            ymf::SpecularModelVariant::Ross2005,
            ymf::FresnelVariant::SimpleFresnel};
}

// Gives every field that expectSameMaterial() compares a value of its own, apart from the phase
// function name, which keeps its default.
YmfTranslucentMaterial sample(const ClearCoatSpec& coat)
{
    YmfTranslucentMaterial material;
    material.ior = 1.45;
    // The channels differ, so swapped channels or exchanged coefficients would show. All six
    // numbers are exact in binary floating point, which lets the comparison use equality instead
    // of a tolerance.
    material.sigmaA = UniformColor(0.5f, 0.25f, 0.125f, ymf::resource::colorSpecSRGB_E());
    material.sigmaS = UniformColor(2.0f, 3.0f, 4.0f, ymf::resource::colorSpecSRGB_E());
    material.g = 0.3;
    material.coatingModels = coat;
    // Roughness belongs to the rough coat alone; a smooth one leaves both pointers null. The lobe
    // takes the same object as the roughness, not an equal one, and
    // WritingSharesTheRecordsResources depends on that identity.
    if (coat.transmissionModel == ymf::TransmissionModel::GGX) {
        material.setTransmissionRoughness(0.2);
        material.specularLobe = material.transmissionRoughness;
    }
    return material;
}

// The order of arguments matters for reading failures only, except that the colour spec of the
// read record is checked before use while that of the written one must be set.
void expectSameMaterial(const YmfTranslucentMaterial& read, const YmfTranslucentMaterial& written)
{
    // A pass through single precision moves 1.45 by about 5e-8 and 0.3 by about 1e-8, so 1e-6
    // absorbs the rounding but no real change.
    EXPECT_NEAR(read.ior, written.ior, 1e-6);
    EXPECT_NEAR(read.g, written.g, 1e-6);
    EXPECT_EQ(read.phaseFunction, written.phaseFunction);
    EXPECT_EQ(read.sigmaA.getValues(), written.sigmaA.getValues());
    EXPECT_EQ(read.sigmaS.getValues(), written.sigmaS.getValues());
    // Guards the dereference on the next line. A failed assertion leaves this helper only, and the
    // calling test carries on with its next statement.
    ASSERT_TRUE(read.sigmaA.getColorSpec());
    EXPECT_EQ(read.sigmaA.getColorSpec()->getName(), written.sigmaA.getColorSpec()->getName());
    EXPECT_TRUE(read.coatingModels.transmissionModel == written.coatingModels.transmissionModel);
    EXPECT_TRUE(read.coatingModels.specularModel == written.coatingModels.specularModel);
    EXPECT_TRUE(read.coatingModels.fresnelVariant == written.coatingModels.fresnelVariant);
    // Presence is compared on its own, because the mean values below are looked at only when both
    // records have a roughness; a lost one would otherwise go unnoticed.
    EXPECT_EQ(read.transmissionRoughness != nullptr, written.transmissionRoughness != nullptr);
    if (read.transmissionRoughness && written.transmissionRoughness) {
        EXPECT_FLOAT_EQ(read.transmissionRoughness->getMeanValue(), written.transmissionRoughness->getMeanValue());
    }
}

// Builds the smallest volume the loader accepts: both coefficients in grey, a phase function name
// and g. It carries no IOR, so tests that need one add it, and an empty list leaves g out
// altogether.
std::unique_ptr<YmfRepresentationItem> volumeItem(std::vector<float> g = {0.3f})
{
    auto volume = std::make_unique<YmfRepresentationItem>(16, ymf::YmfVersion{1, 8, 0});
    volume->setRepresentationClass(RepresentationClass::Volumetric);
    volume->setStringParameter("PhaseFunction", L"HenyeyGreenstein");
    const auto color = [](float a) { return UniformColor(a, a, a, ymf::resource::colorSpecSRGB_E()).toResource(); };
    volume->setResource(sigmaA, makeResourceItem(color(0.5f)));
    volume->setResource(sigmaS, makeResourceItem(color(2.0f)));
    if (!g.empty())
        volume->setResource(phaseG, std::make_unique<YmfResourceItem>(g, ResourceType()));
    return volume;
}

// Takes over the volume as base layer and puts a rough coat on it only if an IOR is given. With
// std::nullopt the result has no coat at all, which differs from a coat with an IOR of 1.
LayeredRepresentation layeredOf(std::unique_ptr<YmfRepresentationItem> volume, std::optional<float> coatIor)
{
    LayeredRepresentation layered;
    layered.setBaseLayer(std::move(volume));
    if (coatIor) {
        auto coat = std::make_shared<CoatingLayer>();
        const bool created
            = coat->createFromResources(roughCoat(), nullptr, makeUniformScalarResource(*coatIor, 8), nullptr, nullptr,
                                        nullptr, nullptr, ymf::resource::colorSpecSRGB_E());
        // A fatal assertion cannot be used here, since it needs a function returning void. A
        // failure is recorded and the layer is still added.
        EXPECT_TRUE(created);
        layered.addLayer(coat);
    }
    return layered;
}

// Reduces the outcome to one string, so that success and each message can stand in the same table
// column. Other exception types pass through and fail the test. The material is the caller's, who
// can inspect it after a successful load.
std::string loadError(const LayeredRepresentation& layered, YmfTranslucentMaterial& material)
{
    try {
        material.loadFromLayeredRepresentation(layered);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "loaded";
}

TEST(YmfTranslucentMaterial, DefaultRecordIsAnUncoatedHenyeyGreensteinVolume)
{
    const YmfTranslucentMaterial material;
    EXPECT_EQ(material.ior, 1.0);
    EXPECT_EQ(material.g, 0.0);
    EXPECT_EQ(material.phaseFunction, "HenyeyGreenstein");
    // Absorption starts with no channels, not with zeros, so a reader of a default record must not
    // index into it.
    EXPECT_EQ(material.sigmaA.getValues().size(), 0);
    EXPECT_EQ(material.sigmaS.getColorSpec(), ymf::resource::colorSpecXYZ_E());
    EXPECT_TRUE(material.coatingModels.transmissionModel == ymf::TransmissionModel::RefractiveDirac);
    EXPECT_TRUE(material.coatingModels.specularModel.empty());
    EXPECT_TRUE(material.coatingModels.fresnelVariant == ymf::FresnelVariant::SimpleFresnel);
    // One condition covers four pointers: it fails as soon as one of them is set.
    EXPECT_FALSE(material.transmissionRoughness || material.specularLobe || material.coatNormal
                 || material.transmissionColor);
}

// Sends each record along three routes: through a layered representation in memory, through the
// file by its material node, and through the file by one chosen representation. Each result is
// compared with the original record, so an error in one route cannot hide in another.
TEST(YmfTranslucentMaterial, RoundTripsThroughTheFile)
{
    struct Case
    {
        ClearCoatSpec coat;
        // Decides two expectations, whether the base layer has an IOR resource and which version
        // it carries: 1.8.0 with the IOR, 1.6.0 without.
        bool storesVolumeIor;
        const char* why;
    };
    const Case cases[] = {
        {smoothCoat(), false, "a smooth coat is a filter over the volume, which keeps no IOR of its own"},
        {roughCoat(), true, "a rough coat is a layer over the volume, which stores the IOR again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const YmfTranslucentMaterial written = sample(c.coat);

        const auto layered = written.toLayeredRepresentation(false);
        // The base layer is dereferenced right after this, so a null one has to end the test here.
        ASSERT_NE(layered->baseLayer(), nullptr);
        EXPECT_EQ(layered->baseLayer()->hasResource(volumeIor), c.storesVolumeIor);
        EXPECT_EQ(layered->baseLayer()->getVersion(),
                  (c.storesVolumeIor ? ymf::YmfVersion{1, 8, 0} : ymf::YmfVersion{1, 6, 0}));
        YmfTranslucentMaterial fromLayered;
        fromLayered.loadFromLayeredRepresentation(*layered);
        expectSameMaterial(fromLayered, written);

        // A new file for each case, so the representation written is the first one and its index
        // is 0.
        ymf::node_testing::SmallMaterial file;
        // Starts at -1 so that the check for 0 proves the call has set it.
        std::int32_t index = -1;
        ASSERT_TRUE(written.writeToMaterialNode(&file.materialNode(), index, 1));
        EXPECT_EQ(index, 0);
        // Nodes may be filled at opening or on first access, and both ways have to give the same
        // record.
        for (const bool lazy : {false, true}) {
            file.reopen(true, lazy);
            YmfTranslucentMaterial reread;
            reread.loadFromNode(&file.materialNode(), nullptr);
            expectSameMaterial(reread, written);

            // With a representation given, the material node may be null: the volume is taken from
            // that tree and no search over the material's representations is needed.
            YmfTranslucentMaterial byRepresentation;
            byRepresentation.loadFromNode(nullptr, file.materialNode().getRepresentation(0));
            expectSameMaterial(byRepresentation, written);
        }
    }
}

// The file ends up with g = 0.1 under a rough coat at index 0, g = 0.2 under a smooth coat at
// index 1, and an opaque item at index 2. Loading by material must give 0.2, neither the first
// volume nor a failure at the last entry.
TEST(YmfTranslucentMaterial, MaterialGivesItsLastVolumetricRepresentation)
{
    ymf::node_testing::SmallMaterial file;
    for (const double g : {0.1, 0.2}) {
        YmfTranslucentMaterial material = sample(g == 0.1 ? roughCoat() : smoothCoat());
        material.g = g;
        std::int32_t index = -1;
        ASSERT_TRUE(material.writeToMaterialNode(&file.materialNode(), index, 1));
    }
    // A layered representation over no volume comes last and is passed over.
    auto opaque = std::make_unique<YmfRepresentationItem>(11, ymf::YmfVersion{1, 8, 0});
    opaque->setRepresentationClass(RepresentationClass::TransmissiveLayered);
    // A lone Lambert child means that the class says layered while the tree holds no volume, so
    // choosing by class alone would stop at this entry.
    opaque->addChild(std::make_unique<YmfRepresentationItem>(3, ymf::YmfVersion{1, 8, 0}))
        ->setStringParameter("Model", L"Lambert");
    std::int32_t index = -1;
    ASSERT_TRUE(opaque->saveInto(&file.materialNode(), index, 1, false, nullptr));
    // Confirms the arrangement before the load, since the result proves the choice only if the
    // opaque item really is the last of three.
    ASSERT_EQ(file.materialNode().numRepresentations(), 3);
    ASSERT_TRUE(file.materialNode().getRepresentationClass(2) == RepresentationClass::TransmissiveLayered);

    file.reopen(true, false);
    YmfTranslucentMaterial material;
    material.loadFromNode(&file.materialNode(), nullptr);
    EXPECT_NEAR(material.g, 0.2, 1e-6);

    // The search goes down the tree: it finds the volume beneath the rough coat of index 0 and
    // returns null for the opaque item.
    EXPECT_NE(ymf::findVolumetricNode(file.materialNode().getRepresentation(0)), nullptr);
    EXPECT_EQ(ymf::findVolumetricNode(file.materialNode().getRepresentation(2)), nullptr);
}

// A material without representations and a null material are refused with the same message.
TEST(YmfTranslucentMaterial, NodesWithoutVolumeAreRefused)
{
    ymf::node_testing::SmallMaterial file;
    YmfTranslucentMaterial material;
    // The cast gives both list elements one type; a bare nullptr would leave the loop without a
    // deducible element type.
    for (const ymf::YmfMaterialNode* node : {&file.materialNode(), static_cast<ymf::YmfMaterialNode*>(nullptr)}) {
        try {
            material.loadFromNode(node, nullptr);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot find suitable representation");
        }
    }
}

// Covers how the coat's and the volume's IOR combine, and which missing resources stop a load.
// Each row edits a new volume before it goes under the optional coat.
TEST(YmfTranslucentMaterial, ReadingFromLayeredRepresentationsFollowsTheStoredValues)
{
    struct Case
    {
        std::function<void(YmfRepresentationItem&)> edit;
        std::optional<float> coatIor;
        std::string expected;
        // Looked at only when the load is expected to succeed; the 0.0 in the failing rows is a
        // filler.
        double ior;
        const char* why;
    };
    const auto withVolumeIor = [](float value) {
        // The value is captured by copy because the returned function runs after this call has
        // ended.
        return [value](YmfRepresentationItem& volume) {
            volume.setResource(volumeIor, makeResourceItem(makeUniformScalarResource(value, 8)));
        };
    };
    const auto nothing = [](YmfRepresentationItem&) {};
    // The rows around 1.5 fix the tolerance: 3e-5 passes and 6e-5 fails, as does 1e-4 in the other
    // direction. The accepted row expects 1.5 to within 1e-6, so it also proves that the coat's
    // value is kept and not the volume's 1.50003.
    const Case cases[] = {
        {nothing, std::nullopt, "loaded", 1.0, "neither coat nor volume IOR gives 1"},
        {withVolumeIor(1.3f), std::nullopt, "loaded", 1.3, "without a coat the volume IOR is taken as is"},
        {nothing, 1.5f, "loaded", 1.5, "the coat IOR alone"},
        {withVolumeIor(1.5f + 3e-5f), 1.5f, "loaded", 1.5, "a difference below 5e-5 is rounding"},
        {withVolumeIor(1.5f + 6e-5f), 1.5f, "Clear coat IOR and volume IOR must be identical!", 0.0,
         "a difference of 5e-5 or more is another material"},
        {withVolumeIor(1.5f - 1e-4f), 1.5f, "Clear coat IOR and volume IOR must be identical!", 0.0,
         "also below the coat"},
        {[](YmfRepresentationItem& volume) { volume.removeResource(phaseG); }, std::nullopt,
         "Cannot read g parameter from volume node", 0.0, "g is required"},
        {[](YmfRepresentationItem& volume) { volume.removeResource(sigmaS); }, std::nullopt,
         "Resource item is not a color!", 0.0, "the scattering coefficient is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Made anew in each round, since the previous volume was edited and then moved into its
        // layered representation.
        auto volume = volumeItem();
        c.edit(*volume);
        YmfTranslucentMaterial material;
        EXPECT_EQ(loadError(layeredOf(std::move(volume), c.coatIor), material), c.expected);
        if (c.expected == "loaded") {
            EXPECT_NEAR(material.ior, c.ior, 1e-6);
        }
    }

    YmfTranslucentMaterial material;
    // Without a base layer the search for a volume fails before any value is read.
    EXPECT_EQ(loadError(LayeredRepresentation(), material),
              "Could not find volumetric node inside of clear coat filter node!");
}

// g may be stored with several channels, here 0.7, 0.1 and 0.2, of which the first is used, not
// their mean of about 0.33.
TEST(YmfTranslucentMaterial, ReadsFirstChannelOfGAndEmptyPhaseFunctionName)
{
    auto volume = volumeItem({0.7f, 0.1f, 0.2f});
    // With the entry gone the loaded name must become empty, overwriting the default that the new
    // record starts with.
    volume->getParameters().erase("PhaseFunction");
    YmfTranslucentMaterial material;
    material.loadFromLayeredRepresentation(layeredOf(std::move(volume), std::nullopt));
    EXPECT_FLOAT_EQ(static_cast<float>(material.g), 0.7f);
    EXPECT_EQ(material.phaseFunction, "") << "a missing name is not the default";
}

TEST(YmfTranslucentMaterial, ColourWithoutDataIsTheSemanticDefaultOnSpectralSamples)
{
    auto volume = volumeItem();
    // Replaces the grey absorption by an item that has an operator but no data, which is a
    // different state from a missing item: it loads with defaults, whereas a missing coefficient
    // is an error.
    volume->setResource(sigmaA, std::make_unique<YmfResourceItem>(ymf::resource::ResourceOperatorType::lookup));
    YmfTranslucentMaterial material;
    material.loadFromLayeredRepresentation(layeredOf(std::move(volume), std::nullopt));
    ASSERT_TRUE(material.sigmaA.isSpectral());
    const std::vector<float> wavelengths = material.sigmaA.getWavelengths();
    // Thirty-five samples from 380 to 720 make a step of (720 - 380) / 34 = 10.
    ASSERT_EQ(wavelengths.size(), 35);
    EXPECT_FLOAT_EQ(wavelengths.front(), 380.0f);
    EXPECT_FLOAT_EQ(wavelengths.back(), 720.0f);
    EXPECT_EQ(material.sigmaA.getColorSpec()->getName(), "spectral");
    const float expected = ymf::defaultValueForSemantic(sigmaA, 3);
    for (Eigen::Index i = 0; i < material.sigmaA.getValues().size(); ++i)
        EXPECT_EQ(material.sigmaA.getValues()[i], expected);
}

// A readable colour, a scalar that is not a colour, and a null item go through the same call; the
// last two must end in the same exception.
TEST(YmfTranslucentMaterial, UniformColourNeedsAColourItem)
{
    struct Case
    {
        std::shared_ptr<Resource> data;
        bool isColor;
        const char* why;
    };
    auto color = UniformColor(0.1f, 0.2f, 0.3f, ymf::resource::colorSpecSRGB_E()).toResource();
    const Case cases[] = {
        {color, true, "colour data"},
        {makeUniformScalarResource(0.2f, 2), false, "lobe data"},
        {nullptr, false, "no item at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Null data gives a null item, so the reader itself is handed a null pointer.
        const auto item = c.data ? makeResourceItem(c.data) : nullptr;
        if (c.isColor) {
            const UniformColor read = readUniformColor(item.get());
            EXPECT_FLOAT_EQ(read[2], 0.3f);
            continue;
        }
        try {
            readUniformColor(item.get());
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Resource item is not a color!");
        }
    }
}

TEST(YmfTranslucentMaterial, FirstTexelOfATextureAndNothingOfAnEmptyResource)
{
    auto texture = std::make_shared<Resource>(1, ResourceType::Lobe, Resource::PhysicalSize{10.0, 10.0},
                                              ymf::TextureOrigin::TOP_LEFT, true);
    // The sizes multiply to eight floats, numbered 0 to 7 below. With the two channels of a texel
    // side by side, the first texel is 0 and 1; channel planes would give 0 and 4.
    vk::Image<float> pixels(2, 2, 1, 2);
    for (std::size_t i = 0; i < 8; ++i)
        pixels.data()[i] = static_cast<float>(i);
    texture->appendImageLayer(pixels, {}, {});
    const std::vector<float> first = readFirstTexelValues(*texture);
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0], 0.0f);
    EXPECT_EQ(first[1], 1.0f);

    // No image layer has been added, so the reader must return an empty list and not touch pixel
    // data.
    const Resource empty(0, ResourceType::Lobe, {0.0, 0.0}, ymf::TextureOrigin::TOP_LEFT, false);
    EXPECT_TRUE(readFirstTexelValues(empty).empty());
}

// Every resource data object in the tree, once per item holding it.
void collectData(ymf::resource::YmfItem* item, std::vector<std::shared_ptr<Resource>>& data)
{
    // Items of other types are passed over but their children are still visited. A resource held
    // by two items is entered twice, which the sharing test counts on.
    if (auto* resource = dynamic_cast<YmfResourceItem*>(item); resource && resource->getData())
        data.push_back(resource->getData());
    for (std::size_t i = 0; i < item->childCount(); ++i)
        collectData(item->child(i), data);
}

TEST(YmfTranslucentMaterial, WritingSharesTheRecordsResources)
{
    const YmfTranslucentMaterial material = sample(roughCoat());
    // The count of two further down means something only if the record itself holds one object in
    // both places.
    ASSERT_EQ(material.specularLobe, material.transmissionRoughness);
    // Comparing shared pointers compares addresses, so an equal copy does not count.
    const auto count = [](const std::vector<std::shared_ptr<Resource>>& data, const std::shared_ptr<Resource>& r) {
        return std::count(data.begin(), data.end(), r);
    };

    std::vector<std::shared_ptr<Resource>> shared;
    collectData(material.toRepresentationItem().get(), shared);
    EXPECT_EQ(count(shared, material.transmissionRoughness), 2) << "one resource for roughness and lobe";

    std::vector<std::shared_ptr<Resource>> copied;
    // Passing true asks for copies: the record's own roughness object must not turn up anywhere in
    // the tree.
    auto layered = material.toLayeredRepresentation(true);
    collectData(layered->toRepresentationItem().get(), copied);
    EXPECT_EQ(count(copied, material.transmissionRoughness), 0);
}

// A group linked into itself through its child: a->b->a->...
TEST(YmfTranslucentMaterial, VolumeSearchEndsInCyclicTrees)
{
    ymf::node_testing::SmallMaterial file;
    auto* a = file.materialNode().createChild<ymf::YmfRegularNode>("a", true);
    ASSERT_NE(a, nullptr);
    auto* b = a->createChild<ymf::YmfRegularNode>("b", true);
    ASSERT_NE(b, nullptr);
    // Adds a second name for group a inside b, so walking the children of b leads back to a
    // without end unless visited groups are recognised.
    ASSERT_GE(H5Lcreate_hard(a->getGroupId(), ".", b->getGroupId(), "loop", H5P_DEFAULT, H5P_DEFAULT), 0);
    // A sibling of b outside the loop. The volume is placed under it later, so the search must not
    // merely stop at the loop but also go on to the other branches.
    auto* c = a->createChild<ymf::YmfRegularNode>("c", true);
    ASSERT_NE(c, nullptr);
    for (const bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "lazy" : "loaded");
        file.reopen(true, lazy);
        auto* node = file.materialNode().getChild("a");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(ymf::findVolumetricNode(node), nullptr);
    }
    // The first half expected null from a tree without a volume; now the file is reopened for a
    // change. Nodes are looked up again by name, as the earlier pointers belong to the file before
    // it was reopened.
    file.reopen(false, false);
    auto* below = file.materialNode().getChild("a")->getChild("c");
    ASSERT_NE(below, nullptr);
    ASSERT_NE(below->createChild<ymf::YmfVolumetricRepresentationNode>("v", true), nullptr);
    for (const bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "lazy" : "loaded");
        file.reopen(true, lazy);
        auto* found = ymf::findVolumetricNode(file.materialNode().getChild("a"));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->getName(), "v");
    }
}

// A stored volume (uncoated, or under a rough coat whose IOR it repeats)
// with one stored value forged: each load fails with an exception.
TEST(YmfTranslucentMaterial, ForgedVolumesFailToLoadCleanly)
{
    using ymf::node_testing::SmallMaterial;
    // Throws when the path does not exist. The forging runs outside the try block around the load,
    // so a mistyped path fails the test and is not mistaken for the expected refusal.
    const auto data = [](SmallMaterial& file, const char* owner, const char* name) {
        ymf::YmfBaseNode* group = file.materialResources().getChild(owner);
        ymf::YmfBaseNode* node = group ? group->getChild(name) : nullptr;
        if (node == nullptr)
            throw std::runtime_error(std::string("no stored ") + owner + "/" + name);
        return node;
    };
    // Everything is captured by copy, as the returned function is run later from the table.
    const auto values = [&](const char* owner, const char* name, std::vector<float> stored) {
        return [=](SmallMaterial& file) {
            // The extent follows the list, so an empty list stores a dataset of length zero. That
            // is a different case from the row that removes the dataset altogether.
            const hsize_t dims[1] = {stored.size()};
            data(file, owner, name)->writeDataset("Data", stored.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, dims);
        };
    };
    const auto volumeOf = [](SmallMaterial& file) {
        auto* volume = ymf::findVolumetricNode(file.materialNode().getRepresentation(0));
        if (volume == nullptr)
            throw std::runtime_error("no stored volume");
        return volume;
    };
    struct Case
    {
        // Chooses between the rough and the smooth coat of sample(); the rough one is needed where
        // the volume must have an IOR of its own.
        bool coated;
        std::function<void(SmallMaterial&)> forge;
        std::string expected; // empty: any text
        const char* why;
    };
    const Case cases[] = {
        {false, values("Volumetric", "PhaseFuncG", {}), "", "g without values"},
        {false, values("Volumetric", "SigmaA", {0.5f, 0.25f}), "", "absorption with fewer channels than its spec"},
        {false, values("Volumetric", "SigmaS", {1.0f, 2.0f, 3.0f, 4.0f}), "",
         "scattering with more channels than its spec"},
        {false, [&](SmallMaterial& file) { data(file, "Volumetric", "PhaseFuncG")->removeDataset("Data"); }, "",
         "g without data"},
        {false,
         [&](SmallMaterial& file) {
             // Removes the entry by which the volume refers to g, while the data under the
             // material's resources stays where it is.
             volumeOf(file)->getResources(false)->removeChild(ymf::semanticResourceName(phaseG));
         },
         "Cannot read g parameter from volume node", "no g at all"},
        {true, values("SpecularModel", "IOR", {}), "", "coat and volume IOR without values"},
        {true,
         [&](SmallMaterial& file) {
             auto* lookup = volumeOf(file)->getResources(false)->getChild(ymf::semanticResourceName(volumeIor));
             // In this lambda a failed assertion returns from the lambda only, after being
             // recorded.
             ASSERT_NE(lookup, nullptr);
             // The volume's IOR now resolves to the data of g, about 0.3, against the coat's 1.45.
             // The difference of 1.15 is far above the 5e-5 allowed.
             lookup->writeStringList("ResourceLocations", {"Volumetric/PhaseFuncG"});
         },
         "Clear coat IOR and volume IOR must be identical!", "the volume names other data as its IOR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case forges its own file, so changes do not add up.
        SmallMaterial file;
        std::int32_t index = -1;
        ASSERT_TRUE(sample(c.coated ? roughCoat() : smoothCoat()).writeToMaterialNode(&file.materialNode(), index, 1));
        file.reopen(false, false);
        c.forge(file);
        for (const bool lazy : {false, true}) {
            file.reopen(true, lazy);
            YmfTranslucentMaterial material;
            try {
                material.loadFromNode(&file.materialNode(), nullptr);
                ADD_FAILURE() << "loaded";
            } catch (const std::exception& e) {
                // Text is compared only where the loader's own message is expected. The catch
                // takes std::exception, wider than in the other tests, because a damaged dataset
                // may be reported by a lower layer with another type.
                if (!c.expected.empty()) {
                    EXPECT_EQ(e.what(), c.expected);
                }
            }
        }
    }
}

} // namespace translucent_material_test
