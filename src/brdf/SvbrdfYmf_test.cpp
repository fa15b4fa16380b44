/*
 * Tests how an svbrdf is turned into a tree of representation items and back, through memory, a
 * material file and a LayeredRepresentation. The usual path is fillGGX, then writeToYmf, reopen
 * and loadFromRepresentationNode, after which slots are compared by object identity or by the
 * first pixel. Reading tests start from storedTree instead and spoil one detail per case. One
 * thread runs through many tests: with normalizeFresnelOnLoad set before the load, the Fresnel map
 * is multiplied into the specular colour, and writing has to undo that. Image values are chosen so
 * that a missing or doubled multiplication changes the number.
 */
#include "brdf/Svbrdf.h"

#include "brdf/LayeredRepresentation.h"
#include "brdf/testing/LibraryLogCapture.h"
#include "utils/testing/ProgressTesting.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace svbrdf_ymf_test {

using namespace KELMIRO::brdf;
using LogCapture = KELMIRO::brdf::testing::LibraryLogCapture;
using ymf::RepresentationClass;
using ymf::resource::Resource;
using ymf::resource::ResourceType;
using ymf::resource::YmfRepresentationItem;
using ymf::resource::YmfResourceItem;
using S = ymf::ResourceSemantic;
using Item = std::unique_ptr<YmfRepresentationItem>;

// Slot functions and item resources are addressed by plain integers, not by the enum, so semantics
// pass through here before they reach either.
constexpr int at(S semantic)
{
    return ymf::semanticIndex(semantic);
}

// Item kinds as the integers that the item constructor and findItemsOfType take. They have to
// agree with the library's own numbering, otherwise the lookups below find no item and the helpers
// return their "not found" values.
constexpr int diffuseModel = 3;
constexpr int specularModel = 4;
constexpr int transmissionModel = 5;
constexpr int clearCoatFilter = 8;
constexpr int transparencyFilter = 9;
constexpr int summation = 11;

// GGX, Ross2005, Schlick1994 Fresnel, isotropic.
constexpr int ggxSchlick = 51;

// Builds an image in which every pixel is the same; the length of the list sets the channel count.
svbrdf::Level image(std::uint64_t w, std::uint64_t h, std::initializer_list<float> pixel)
{
    svbrdf::Level result(w, h, 1, pixel.size());
    // Channels lie next to each other, so the index modulo the channel count picks the channel.
    // For a 2 x 2 image of {0.2, 0.4, 0.6} there are 12 floats, and element 4 gets 4 % 3 = 1,
    // which is 0.4.
    for (std::uint64_t i = 0; i < result.elementCount(); ++i)
        result.data()[i] = pixel.begin()[i % pixel.size()];
    return result;
}

// Wraps a 2 x 2 image of one repeated pixel in a new resource. Each call returns a different
// object, which matters where the tests compare pointers: two textures with equal pixels still
// count as two resources.
std::shared_ptr<Resource> texture(ResourceType type, std::initializer_list<float> pixel)
{
    auto data
        = std::make_shared<Resource>(1, type, Resource::PhysicalSize{10.0, 10.0}, ymf::TextureOrigin::TOP_LEFT, true);
    const svbrdf::Level pixels = image(2, 2, pixel);
    // Only colour resources are given a colour spec here; normals, Fresnel maps and the like go
    // without one.
    data->appendImageLayer(pixels, {}, {});
    if (type == ResourceType::Color)
        data->setColorSpec(ymf::resource::colorSpecSRGB_E());
    return data;
}

// The counterpart of texture() for a constant value, one float per channel. Reading treats such a
// constant operand of a product as a factor, which is why the tests keep the two helpers apart.
std::shared_ptr<Resource> uniform(std::vector<float> values, ResourceType type)
{
    auto data = ymf::resource::makeUniformResourceOfType(values, type);
    if (type == ResourceType::Color)
        data->setColorSpec(ymf::resource::colorSpecSRGB_E());
    return data;
}

// Samples a resource near its first corner. The images made here repeat a single pixel, so the
// exact position does not influence the result.
std::vector<float> firstPixel(const std::shared_ptr<Resource>& resource, std::size_t channels)
{
    // Prefilled with -1, a value that none of the tests expect, so a read that fails cannot pass a
    // later comparison by accident.
    std::vector<float> values(channels, -1.0f);
    // An empty pointer stops at the first operand and is reported as a failure instead of being
    // dereferenced. EXPECT is used because ASSERT returns without a value and does not compile in
    // a function that returns one.
    EXPECT_TRUE(resource && resource->getValuesAt(values.data(), channels, 0.25f, 0.25f, {}, 0, false, true));
    return values;
}

// Gives nullptr in three situations: no item of the kind, more than one, or one item without that
// semantic. A test that expects nullptr therefore does not tell them apart. The pointer belongs to
// the tree and is valid only as long as the tree lives.
const YmfResourceItem* resourceOf(YmfRepresentationItem& tree, int kind, int semantic)
{
    const auto found = tree.findItemsOfType(kind);
    return found.size() == 1 ? found.front()->findResource(semantic, false) : nullptr;
}

// Uses two different fallback texts, so a failing comparison shows whether the parameter was
// missing or whether the tree did not hold exactly one item of the kind.
std::wstring parameterOf(YmfRepresentationItem& tree, int kind, const std::string& name)
{
    const auto found = tree.findItemsOfType(kind);
    return found.size() == 1 ? ymf::resource::getStringParameter(found.front(), name, L"<none>") : L"<no item>";
}

// A GGX svbrdf with a diffuse and a specular colour texture and a Fresnel
// map of 0.5.
void fillGGX(svbrdf& s)
{
    s.createBrdfModel(BrdfModelInfo::fromModelId(ggxSchlick), 0);
    // Three different channel values, so swapped or dropped channels show up when the pixel is
    // read back.
    s.setParameterTexture(at(S::DiffuseColor), image(2, 2, {0.2f, 0.4f, 0.6f}), ymf::TextureOrigin::TOP_LEFT, false);
    s.setParameterTexture(at(S::SpecularColor), image(2, 2, {0.5f, 0.5f, 0.5f}), ymf::TextureOrigin::TOP_LEFT, false);
    // With the specular colour of 0.5 set above, normalising gives 0.5 * 0.5 = 0.25. Later tests
    // look for that number; 0.5 would mean no multiplication and 0.125 a second one.
    s.setParameterTexture(at(S::Fresnel), image(2, 2, {0.5f}), ymf::TextureOrigin::TOP_LEFT, false);
    s.setUniformParameter(at(S::Lobes), 0.3f);
}

// Checks the tree built from an svbrdf with few slots filled: what is taken from another slot,
// what is left out, and how a factor is expressed. Resources are compared as pointers, so the tree
// has to refer to the svbrdf's own objects and not to copies.
TEST(SvbrdfYmf, BaseTreeTakesFallbacksAndFactors)
{
    svbrdf s;
    s.createBrdfModel(BrdfModelInfo::fromModelId(ggxSchlick), 0);
    s.setDiffuseFactor(0.5f, 0.25f, 0.125f, ymf::resource::colorSpecSRGB_E());
    // Only the specular normal is set. The diffuse model has no normal of its own and is expected
    // to fall back to this object, see the comparison with diffuseNormal below.
    s.parameterResource(at(S::SpecularNormal)) = texture(ResourceType::Normal, {0.0f, 0.0f, 1.0f});
    s.setUniformParameter(at(S::Lobes), 0.3f);

    const std::shared_ptr<YmfRepresentationItem> tree = s.makeBaseRepresentationItem(s.modelInfo);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->getKind(), summation);
    EXPECT_TRUE(tree->getOwnRepresentationClass() == RepresentationClass::SVBRDF);
    const YmfResourceItem* diffuseColor = resourceOf(*tree, diffuseModel, at(S::DiffuseColor));
    ASSERT_NE(diffuseColor, nullptr) << "the factor alone stands for the missing texture";
    EXPECT_EQ(diffuseColor->getData(), s.diffuseFactor);
    const YmfResourceItem* diffuseNormal = resourceOf(*tree, diffuseModel, at(S::Normal));
    const YmfResourceItem* specularNormal = resourceOf(*tree, specularModel, at(S::SpecularNormal));
    ASSERT_TRUE(diffuseNormal && specularNormal);
    EXPECT_EQ(diffuseNormal->getData(), s.parameterResource(at(S::SpecularNormal)));
    EXPECT_EQ(specularNormal->getData(), s.parameterResource(at(S::SpecularNormal)));
    // The specular colour has neither a texture nor a factor, so the item stays without the
    // resource; no default is put in its place.
    EXPECT_EQ(resourceOf(*tree, specularModel, at(S::SpecularColor)), nullptr);
    EXPECT_EQ(parameterOf(*tree, diffuseModel, "Model"), L"Lambert");
    EXPECT_EQ(parameterOf(*tree, specularModel, "Model"), L"GGX");
    EXPECT_EQ(parameterOf(*tree, specularModel, "FresnelVariant"), L"Schlick1994");
    EXPECT_EQ(parameterOf(*tree, specularModel, "OriginalModel"), L"<none>") << "only Gaussian models";
    // No transmission colour was set, and without one the tree gets no transmission model. The
    // next test sets it and finds the model.
    EXPECT_EQ(tree->findItemsOfType(transmissionModel).size(), 0u);

    // A texture with a factor becomes their product, texture first.
    s.setParameterTexture(at(S::DiffuseColor), image(2, 2, {0.2f, 0.4f, 0.6f}), ymf::TextureOrigin::TOP_LEFT, false);
    const auto withTexture = s.makeBaseRepresentationItem(s.modelInfo);
    const YmfResourceItem* product = resourceOf(*withTexture, diffuseModel, at(S::DiffuseColor));
    ASSERT_NE(product, nullptr);
    EXPECT_TRUE(product->getKind() == ymf::resource::ResourceOperatorType::mul);
    ASSERT_EQ(product->operandCount(), 2u);
    EXPECT_EQ(product->operand(0)->getData(), s.parameterResource(at(S::DiffuseColor)));
    EXPECT_EQ(product->operand(1)->getData(), s.diffuseFactor);
}

// Setting a transmission colour adds a transmission model that refers to the specular model's
// colour and Fresnel resources. The sharing has to hold in the built tree and also after a trip
// through the file.
TEST(SvbrdfYmf, TransmissionSharesTheSpecularResources)
{
    svbrdf s;
    fillGGX(s);
    // This slot alone brings in the transmission model; its own specular colour and Fresnel slots
    // are left empty so that they are filled from the specular model.
    s.parameterResource(at(S::TransmissionColor)) = uniform({0.9f, 0.9f, 0.9f}, ResourceType::Color);
    const auto tree = s.makeBaseRepresentationItem(s.modelInfo);
    EXPECT_EQ(resourceOf(*tree, transmissionModel, at(S::TransmissionSpecularColor))->getData(),
              s.parameterResource(at(S::SpecularColor)));
    EXPECT_EQ(resourceOf(*tree, transmissionModel, at(S::TransmissionFresnel))->getData(),
              s.parameterResource(at(S::Fresnel)));
    EXPECT_EQ(parameterOf(*tree, transmissionModel, "TransmissionModel"), L"NonRefractiveDirac");
    EXPECT_EQ(parameterOf(*tree, transmissionModel, "FresnelVariant"), L"Schlick1994");

    // Stored once and shared again on reading, so normalising on load
    // multiplies one colour for both models.
    ymf::node_testing::SmallMaterial file;
    // An output argument: writeToYmf replaces -1 with the position of the new representation, 0
    // for the first one in a material and 1 for the next.
    std::int32_t index = -1;
    ASSERT_TRUE(s.writeToYmf(&file.materialNode(), index, ymf::YmfVersion::current(), 1));
    // Reopening comes before the load, so that the values checked below are those that were
    // stored.
    file.reopen();
    svbrdf loaded;
    // Must be set before loading, since the multiplication is part of the load.
    loaded.normalizeFresnelOnLoad = true;
    loaded.loadFromRepresentationNode(file.materialNode().getRepresentation(0), nullptr);
    EXPECT_TRUE(loaded.modelInfo.fresnelVariant == ymf::FresnelVariant::Schlick1994Normalized);
    // Pointer equality is the point here. Were the two slots separate objects, one could be
    // normalised without the other, and a later write would be refused for not sharing the colour.
    EXPECT_EQ(loaded.parameterResource(at(S::TransmissionSpecularColor)),
              loaded.parameterResource(at(S::SpecularColor)));
    // 0.5 * 0.5 = 0.25 shows that the shared colour was multiplied once, although two models refer
    // to it; twice would give 0.125.
    EXPECT_EQ(firstPixel(loaded.parameterResource(at(S::SpecularColor)), 3), (std::vector<float>{0.25f, 0.25f, 0.25f}));
}

// A specular factor turns the specular colour into a product of texture and factor, and the
// transmission model refers to it as well. Reading has to split that product into the same texture
// object for both models and one factor, with and without normalising.
TEST(SvbrdfYmf, TransmissionWithASpecularFactorReadsBackAndWritesAgain)
{
    svbrdf s;
    fillGGX(s);
    s.parameterResource(at(S::TransmissionColor)) = uniform({0.9f, 0.9f, 0.9f}, ResourceType::Color);
    s.setSpecularFactor(0.5f, 0.5f, 0.5f, ymf::resource::colorSpecSRGB_E());
    ymf::node_testing::SmallMaterial file;
    std::int32_t index = -1;
    ASSERT_TRUE(s.writeToYmf(&file.materialNode(), index, ymf::YmfVersion::current(), 1));
    file.reopen();

    // Both settings read the same stored representation into a fresh svbrdf, so neither pass
    // depends on the other.
    for (const bool normalize : {false, true}) {
        svbrdf loaded;
        loaded.normalizeFresnelOnLoad = normalize;
        ASSERT_NO_THROW(loaded.loadFromRepresentationNode(file.materialNode().getRepresentation(0), nullptr))
            << normalize;
        ASSERT_TRUE(loaded.specularFactor) << normalize;
        EXPECT_EQ(firstPixel(loaded.specularFactor, 3), (std::vector<float>{0.5f, 0.5f, 0.5f}));
        EXPECT_EQ(loaded.parameterResource(at(S::TransmissionSpecularColor)),
                  loaded.parameterResource(at(S::SpecularColor)))
            << normalize;
        // The Fresnel map goes into the texture and not into the factor: the factor stays 0.5 in
        // both passes, while the texture is 0.25 when normalised and 0.5 otherwise.
        EXPECT_EQ(firstPixel(loaded.parameterResource(at(S::SpecularColor)), 3)[0], normalize ? 0.25f : 0.5f);
        // Changes an unrelated slot and builds the tree again. This succeeds only if loading left
        // colour and Fresnel shared between the two models, because the build throws on separate
        // objects.
        loaded.parameterResource(at(S::Lobes)) = uniform({0.4f}, ResourceType::Lobe);
        EXPECT_TRUE(loaded.rebuildRepresentationItem()) << normalize;
    }
}

// Each case makes a valid svbrdf unbuildable in one way. A refused build has to throw the exact
// message, leave the previously cached item in place, and leave no representation in the file when
// it happens during a write.
TEST(SvbrdfYmf, RefusedTreeWritesNothingAndKeepsTheCachedItem)
{
    // The text is compared whole with the exception's what(); the function receives an svbrdf
    // already filled by fillGGX and breaks a single rule.
    struct Case
    {
        const char* message;
        std::function<void(svbrdf&)> spoil;
    };
    const std::vector<Case> cases = {
        {"SimpleFresnel not supported in base layer",
         [](svbrdf& s) { s.modelInfo.fresnelVariant = ymf::FresnelVariant::SimpleFresnel; }},
        {"Transmission always requires a Fresnel term",
         [](svbrdf& s) {
             // The transmission colour is needed as well, since without it there is no
             // transmission model whose Fresnel term could be demanded.
             s.modelInfo.fresnel = false;
             s.parameterResource(at(S::TransmissionColor)) = uniform({0.9f, 0.9f, 0.9f}, ResourceType::Color);
         }},
        {"The specular color resource of the transmission model must be shared with the specular model",
         [](svbrdf& s) {
             s.parameterResource(at(S::TransmissionColor)) = uniform({0.9f, 0.9f, 0.9f}, ResourceType::Color);
             // A copy with the same pixels but a different address. It has to be refused, so the
             // rule is about the same object and not about equal content.
             s.parameterResource(at(S::TransmissionSpecularColor))
                 = std::make_shared<Resource>(*s.parameterResource(at(S::SpecularColor)));
         }},
        {"The Fresnel resource of the transmission model must be shared with the specular model",
         [](svbrdf& s) {
             s.parameterResource(at(S::TransmissionColor)) = uniform({0.9f, 0.9f, 0.9f}, ResourceType::Color);
             s.parameterResource(at(S::TransmissionFresnel)) = uniform({0.5f}, ResourceType::Fresnel);
         }},
        {"Representation parameter defined multiple times.",
         [](svbrdf& s) {
             // Two normals with equal pixels but separate objects, one in the parameter slot and
             // one in the coating slot, both standing for the coat's normal. The end of this test
             // puts one object in both places and is accepted.
             s.parameterResource(at(S::ClearCoatNormal)) = texture(ResourceType::Normal, {0.0f, 0.0f, 1.0f});
             s.coatingResource(at(S::TransmissionNormal)) = texture(ResourceType::Normal, {0.0f, 0.0f, 1.0f});
         }},
        {"Unsupported transmission model!",
         [](svbrdf& s) {
             s.hasClearCoat = true;
             // Replaces the transmission model by a default-constructed value, which names no
             // known model.
             s.clearCoatSpec.transmissionModel = {};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        svbrdf s;
        fillGGX(s);
        c.spoil(s);
        // Its content plays no part; only the pointer is compared afterwards, to see that a failed
        // rebuild does not replace or empty the cached item.
        auto cached = std::make_shared<YmfRepresentationItem>(summation, ymf::YmfVersion{1, 0, 0});
        s.representationItem = cached;
        try {
            s.rebuildRepresentationItem();
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(s.representationItem, cached);

        ymf::node_testing::SmallMaterial file;
        // Emptied so that the write has no ready item to fall back on and has to build the tree,
        // which then throws the same kind of error.
        s.representationItem.reset();
        std::int32_t index = -1;
        EXPECT_THROW(s.writeToYmf(&file.materialNode(), index, ymf::YmfVersion::current(), 1), std::runtime_error);
        file.reopen();
        // The material must not hold a half-written representation after the failure, so position
        // 0 is still free.
        EXPECT_EQ(file.materialNode().getRepresentation(0), nullptr);
    }

    // The same normal object in both places is one parameter.
    svbrdf s;
    fillGGX(s);
    const auto normal = texture(ResourceType::Normal, {0.0f, 0.0f, 1.0f});
    s.parameterResource(at(S::ClearCoatNormal)) = normal;
    s.coatingResource(at(S::TransmissionNormal)) = normal;
    // The coating's SpecularNormal slot was not filled in this test. An empty slot therefore does
    // not count as a conflicting definition; only differing objects do.
    EXPECT_EQ(s.uniqueCoatingParameter(at(S::ClearCoatNormal), {at(S::TransmissionNormal), at(S::SpecularNormal)}),
              normal);
    EXPECT_TRUE(s.rebuildRepresentationItem());
}

// Follows one svbrdf through two writes and three in-memory stages: written plain, loaded
// normalised, changed, rebuilt, and written again as plain. Alongside the pixel values it tracks
// the ProcessingInfo link, which has to survive every rebuild.
TEST(SvbrdfYmf, FileRoundTripNormalisesFresnelAndStoresTheInverse)
{
    ymf::node_testing::SmallMaterial file;
    // The link needs an existing node to point to. Only its path is kept as a string, and that
    // string is what all later checks compare.
    const ymf::YmfBaseNode* record = file.materialNode().getProcessingInfos(true)->create("fit", false);
    ASSERT_NE(record, nullptr);
    const std::string processingInfo = record->getPath();
    {
        // The writing svbrdf lives in its own block and is gone before the file is reopened, so
        // nothing can reach the loaded one except through the file.
        svbrdf s;
        fillGGX(s);
        s.setDiffuseFactor(0.5f, 0.5f, 0.5f, ymf::resource::colorSpecSRGB_E());
        // The link is a parameter of the item, so the item has to exist before the link can be
        // set, and the link has to be set before the write.
        ASSERT_TRUE(s.rebuildRepresentationItem());
        s.representationItem->setLatin1StringParameter("ProcessingInfo", processingInfo);
        std::int32_t index = -1;
        ASSERT_TRUE(s.writeToYmf(&file.materialNode(), index, ymf::YmfVersion::current(), 1));
        EXPECT_EQ(index, 0);
    }
    file.reopen();

    svbrdf loaded;
    loaded.normalizeFresnelOnLoad = true;
    loaded.loadFromRepresentationNode(file.materialNode().getRepresentation(0), nullptr);
    ASSERT_TRUE(loaded.brdfModel);
    EXPECT_TRUE(loaded.modelInfo.fresnelVariant == ymf::FresnelVariant::Schlick1994Normalized);
    EXPECT_EQ(firstPixel(loaded.parameterResource(at(S::DiffuseColor)), 3), (std::vector<float>{0.2f, 0.4f, 0.6f}));
    // Normalising concerns the specular colour; the diffuse texture and its factor come back as
    // 0.2, 0.4, 0.6 and 0.5, unchanged and still separate.
    EXPECT_EQ(firstPixel(loaded.diffuseFactor, 3), (std::vector<float>{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(firstPixel(loaded.parameterResource(at(S::SpecularColor)), 3), (std::vector<float>{0.25f, 0.25f, 0.25f}))
        << "the specular colour times the Fresnel map";
    ASSERT_TRUE(loaded.representationItem);
    EXPECT_EQ(loaded.representationItem->utf8StringParameter("ProcessingInfo"), processingInfo);

    // Setting a parameter empties the item; the rebuilt one keeps the link.
    const double size[2] = {10.0, 10.0};
    // The returned levels are filled by the caller; level 0 is assigned here. Unlike an assignment
    // through parameterResource, this call drops the cached item, which the next check confirms.
    loaded.setParameterResource(at(S::DiffuseColor), ResourceType::Color, ymf::resource::colorSpecSRGB_E(), 1, size,
                                ymf::TextureOrigin::TOP_LEFT, std::string(), true)[0]
        = image(2, 2, {0.2f, 0.4f, 0.6f});
    EXPECT_FALSE(loaded.representationItem);
    ASSERT_TRUE(loaded.rebuildRepresentationItem());
    // The old item was already gone when this one was built, so the link must have been remembered
    // by the svbrdf itself and not copied from item to item.
    EXPECT_EQ(loaded.representationItem->utf8StringParameter("ProcessingInfo"), processingInfo);

    // A change made straight to a slot, then a rebuild: the link survives,
    // and the file gets the plain variant with the colour divided back.
    loaded.parameterResource(at(S::Lobes)) = uniform({0.7f}, ResourceType::Lobe);
    // The cached item was built before the new Lobes object was put in the slot and still refers
    // to the previous one, so it has to be rebuilt explicitly.
    ASSERT_TRUE(loaded.rebuildRepresentationItem());
    EXPECT_EQ(loaded.representationItem->utf8StringParameter("ProcessingInfo"), processingInfo);
    // In memory the model is still the normalised variant, but the tree built for storage names
    // the plain one. Variant and colour have to be converted together, otherwise the Fresnel map
    // would be applied twice or not at all.
    EXPECT_EQ(parameterOf(*loaded.representationItem, specularModel, "FresnelVariant"), L"Schlick1994");
    std::int32_t index = -1;
    ASSERT_TRUE(loaded.writeToYmf(&file.materialNode(), index, ymf::YmfVersion::current(), 1));
    // The second write adds a representation after the first instead of replacing it.
    EXPECT_EQ(index, 1);
    file.reopen();

    const ymf::YmfRepresentationNode* second = file.materialNode().getRepresentation(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->readLinkOr("ProcessingInfo", false, ""), processingInfo);
    // Normalising is not requested for this load, so the stored values appear as they are in the
    // file.
    svbrdf again;
    again.loadFromRepresentationNode(second, nullptr);
    EXPECT_TRUE(again.modelInfo.fresnelVariant == ymf::FresnelVariant::Schlick1994);
    // The normalised colour 0.25 divided by the Fresnel map 0.5 gives back 0.5, the value fillGGX
    // set, and the Fresnel map itself is still 0.5.
    EXPECT_EQ(firstPixel(again.parameterResource(at(S::SpecularColor)), 3), (std::vector<float>{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(firstPixel(again.parameterResource(at(S::Fresnel)), 1), (std::vector<float>{0.5f}));
    EXPECT_EQ(firstPixel(again.parameterResource(at(S::Lobes)), 1), (std::vector<float>{0.7f}));
    EXPECT_EQ(firstPixel(again.diffuseFactor, 3), (std::vector<float>{0.5f, 0.5f, 0.5f}));
}

// A stored SVBRDF tree: a summation of a Lambert diffuse and a GGX specular
// model with a Schlick Fresnel term.
Item storedTree(const RepresentationClass& representationClass = RepresentationClass::SVBRDF,
                ymf::YmfVersion version = {1, 7, 0})
{
    auto root = std::make_unique<YmfRepresentationItem>(summation, version);
    root->setRepresentationClass(representationClass);
    // The order of the children matters: the diffuse model is child 0 and the specular model child
    // 1, and a later case removes child 1 to drop the specular model. The pointers returned by
    // addChild stay owned by the tree.
    auto* diffuse = root->addChild(std::make_unique<YmfRepresentationItem>(diffuseModel, ymf::YmfVersion{1, 0, 0}));
    diffuse->setStringParameter("Model", L"Lambert");
    auto* specular = root->addChild(std::make_unique<YmfRepresentationItem>(specularModel, ymf::YmfVersion{1, 5, 0}));
    specular->setStringParameter("Model", L"GGX");
    specular->setStringParameter("Variant", L"Ross2005");
    specular->setStringParameter("FresnelVariant", L"Schlick1994");
    specular->getParameters()["Fresnel"] = true;
    specular->getParameters()["Normalized"] = true;
    specular->setIntParameter("NumLobes", 1);
    return root;
}

// Returns the first specular item for changing in place. The tree must contain one, since front()
// on an empty list is undefined; a case that changes the item's kind can therefore call this only
// beforehand.
YmfRepresentationItem& specularOf(YmfRepresentationItem& tree)
{
    return *tree.findItemsOfType(specularModel).front();
}

// Trees that the reader has to reject. The exception text is the same for every case, so the
// captured log is what tells whether the load failed for the intended reason.
TEST(SvbrdfYmf, ReadingRefusesWhatItCannotHold)
{
    // The text is the start of the expected log message, the function builds a fresh tree, and the
    // flag goes to normalizeFresnelOnLoad.
    struct Case
    {
        const char* logged;
        std::function<Item()> tree;
        bool normalize;
    };
    // The second entry ends in a line break on purpose: the class name is empty, and the match
    // shows that nothing is printed in its place.
    const std::vector<Case> cases = {
        {"Unsupported representation class SVBSDF", [] { return storedTree(RepresentationClass::SVBSDF); }, false},
        {"Unsupported representation class \n", [] { return storedTree(RepresentationClass()); }, false},
        {"Representation version not supported",
         [] {
             // The braces give a default-constructed class as well as an old version. The version
             // message is still expected, so an empty class must not end the load before the
             // version is looked at.
             return storedTree({}, {0, 2, 9});
         },
         false},
        {"Representation version not supported",
         [] {
             return storedTree({}, {1, 200, 0});
         },
         false},
        {"Representation version not supported",
         [] {
             auto tree = storedTree();
             // The root is no longer a summation. The reader reports this with the same message as
             // an unsupported version.
             tree->setKind(23);
             return tree;
         },
         false},
        {"Missing specular model item",
         [] {
             auto tree = storedTree();
             // Child 1 is the specular model, see storedTree; the diffuse model alone is not
             // enough.
             tree->removeChild(1);
             return tree;
         },
         false},
        {"Could not convert model to normalized Fresnel variant",
         [] {
             // The specular model has a Fresnel map but no colour, and the transmission model
             // carries just its transmission colour. The case asks for normalising, which has to
             // end in an error instead of a partly converted model.
             auto tree = storedTree();
             specularOf(*tree).setResource(
                 at(S::Fresnel), std::make_unique<YmfResourceItem>(uniform({0.5f}, ResourceType::Fresnel), false));
             auto* transmission
                 = tree->addChild(std::make_unique<YmfRepresentationItem>(transmissionModel, ymf::YmfVersion{1, 8, 0}));
             transmission->setResource(
                 at(S::TransmissionColor),
                 std::make_unique<YmfResourceItem>(uniform({0.9f, 0.9f, 0.9f}, ResourceType::Color), false));
             return tree;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        // Created before the load so that messages logged during it are captured, and new for each
        // case so that an earlier message cannot satisfy a later check.
        LogCapture log;
        const Item tree = c.tree();
        svbrdf s;
        s.normalizeFresnelOnLoad = c.normalize;
        try {
            s.loadFromRepresentationItem(*tree, ymf::resource::colorSpecSRGB_E(), nullptr);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported representation class or version");
        }
        // The prefix also pins the severity: the same text logged as a warning would not match.
        EXPECT_NE(log.text().find(std::string("error|") + c.logged), std::string::npos) << log.text();
    }

    svbrdf s;
    // A filter of the wrong kind handed directly to the clear-coat reader, which has to check the
    // kind before it reads any parameter.
    const Item filter = std::make_unique<YmfRepresentationItem>(transparencyFilter, ymf::YmfVersion{1, 4, 0});
    try {
        s.readClearCoatFilter(*filter, true);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid RepresentationItemType - expected FILTER_CLEARCOAT");
    }
}

// Products in the tree have no direct slot in an svbrdf. A constant times a texture becomes factor
// and texture, while two textures have to be multiplied into one. The same tree is then reduced
// step by step to see how normalising copes with a missing map or colour.
TEST(SvbrdfYmf, ReadingSplitsProductsAndNormalisesFresnel)
{
    auto tree = storedTree();
    const auto diffuseTexture = texture(ResourceType::Color, {0.2f, 0.4f, 0.6f});
    auto product = std::make_unique<YmfResourceItem>(ymf::resource::ResourceOperatorType::mul);
    // The constant comes first here, the reverse of the order the writer uses, so the reader has
    // to recognise the factor by its content and not by its position.
    product->addOperand(std::make_unique<YmfResourceItem>(uniform({0.5f, 0.5f, 0.5f}, ResourceType::Color), false));
    product->addOperand(std::make_unique<YmfResourceItem>(diffuseTexture, false));
    tree->findItemsOfType(diffuseModel).front()->setResource(at(S::DiffuseColor), std::move(product));
    // Neither operand is constant, so no factor can be split off; specularFactor has to stay empty
    // and the pixels are combined.
    auto twoTextures = std::make_unique<YmfResourceItem>(ymf::resource::ResourceOperatorType::mul);
    twoTextures->addOperand(std::make_unique<YmfResourceItem>(texture(ResourceType::Color, {0.5f, 0.5f, 0.5f}), false));
    twoTextures->addOperand(std::make_unique<YmfResourceItem>(texture(ResourceType::Color, {0.4f, 0.4f, 0.4f}), false));
    specularOf(*tree).setResource(at(S::SpecularColor), std::move(twoTextures));
    const auto fresnelMap = texture(ResourceType::Fresnel, {0.5f});
    specularOf(*tree).setResource(at(S::Fresnel), std::make_unique<YmfResourceItem>(fresnelMap, false));

    KELMIRO::utils::testing::RecordingListener progress;
    svbrdf s;
    s.normalizeFresnelOnLoad = true;
    s.loadFromRepresentationItem(*tree, ymf::resource::colorSpecSRGB_E(), &progress);
    // The texture is taken over as the same object; splitting off the factor does not require new
    // pixels.
    EXPECT_EQ(s.parameterResource(at(S::DiffuseColor)), diffuseTexture);
    EXPECT_EQ(firstPixel(s.diffuseFactor, 3), (std::vector<float>{0.5f, 0.5f, 0.5f}));
    EXPECT_FALSE(s.specularFactor);
    const auto specular = firstPixel(s.parameterResource(at(S::SpecularColor)), 3);
    // 0.5 * 0.4 = 0.2 for the two textures, then times the map 0.5 gives 0.1. A tolerance is used
    // because these products are rounded in float.
    EXPECT_NEAR(specular[0], 0.5f * 0.4f * 0.5f, 1e-6) << "the product of two textures, then the Fresnel map";
    EXPECT_TRUE(s.modelInfo.fresnelVariant == ymf::FresnelVariant::Schlick1994Normalized);
    // Loading from a tree held by the caller leaves no cached item; loading from a file node does
    // leave one, as the file round trip shows.
    EXPECT_FALSE(s.representationItem);
    // Diffuse colour, specular colour and Fresnel map are the three resources in this tree, and
    // there are three equal steps ending at 1. The doubles are compared exactly, so they are
    // written as the same divisions.
    EXPECT_EQ(progress.progress, (std::vector<double>{1.0 / 3.0, 2.0 / 3.0, 1.0}));

    // Without a Fresnel map only the variant changes; the missing specular
    // colour is not made up.
    specularOf(*tree).removeResource(at(S::Fresnel));
    specularOf(*tree).removeResource(at(S::SpecularColor));
    svbrdf plain;
    plain.normalizeFresnelOnLoad = true;
    plain.loadFromRepresentationItem(*tree, ymf::resource::colorSpecSRGB_E(), nullptr);
    EXPECT_TRUE(plain.modelInfo.fresnelVariant == ymf::FresnelVariant::Schlick1994Normalized);
    EXPECT_FALSE(plain.parameterResource(at(S::SpecularColor)));

    // With a Fresnel map but no specular colour the default colour is used.
    specularOf(*tree).setResource(at(S::Fresnel), std::make_unique<YmfResourceItem>(fresnelMap, false));
    svbrdf defaulted;
    defaulted.normalizeFresnelOnLoad = true;
    defaulted.loadFromRepresentationItem(*tree, ymf::resource::colorSpecSRGB_E(), nullptr);
    ASSERT_TRUE(defaulted.parameterResource(at(S::SpecularColor)));
    // The expected value is taken from the library's own default instead of a number written here,
    // so the check stays right if that default changes.
    const auto defaultColour
        = ymf::resource::makeDefaultResourceItem(at(S::SpecularColor), 0, 3, ymf::resource::colorSpecSRGB_E());
    // The default colour is multiplied by the Fresnel map of 0.5, just as a stored colour would
    // be.
    EXPECT_FLOAT_EQ(firstPixel(defaulted.parameterResource(at(S::SpecularColor)), 3)[1],
                    firstPixel(defaultColour, 3)[1] * 0.5f);
}

// A filter item without a child. The names are passed as text, so a test can also store one that
// no model has.
Item clearCoatFilterItem(const std::wstring& model, const std::wstring& variant)
{
    auto filter = std::make_unique<YmfRepresentationItem>(clearCoatFilter, ymf::YmfVersion{1, 3, 0});
    filter->setStringParameter("TransmissionModel", model);
    filter->setStringParameter("TransmissionVariant", variant);
    return filter;
}

TEST(SvbrdfYmf, OnlyASingleClearCoatFilterSetsTheCoat)
{
    // A filter found under the item, as a tree from a newer writer might hold it.
    auto tree = storedTree();
    // Added as a third child beside the diffuse and specular models, whose positions do not
    // change.
    tree->addChild(clearCoatFilterItem(L"NonRefractiveDirac", L""));
    svbrdf s;
    s.loadFromRepresentationItem(*tree, ymf::resource::colorSpecSRGB_E(), nullptr);
    EXPECT_TRUE(s.hasClearCoat);
    EXPECT_TRUE(s.clearCoatSpec.transmissionModel == ymf::TransmissionModel::NonRefractiveDirac);
    // An empty variant text is read as "no variant" and is not an error. The filter stores no
    // specular model either, so that field stays empty too.
    EXPECT_TRUE(s.clearCoatSpec.transmissionVariant.empty());
    EXPECT_TRUE(s.clearCoatSpec.specularModel.empty());

    tree->addChild(clearCoatFilterItem(L"RefractiveDirac", L"NoSolidAngleCompression"));
    svbrdf two;
    two.loadFromRepresentationItem(*tree, ymf::resource::colorSpecSRGB_E(), nullptr);
    EXPECT_FALSE(two.hasClearCoat) << "two filters are both ignored";

    svbrdf unknown;
    // An unknown model name throws, and the check after it shows that the coat was not switched on
    // before the name had been understood.
    EXPECT_THROW(unknown.readClearCoatFilter(*clearCoatFilterItem(L"Bogus", L""), true), std::runtime_error);
    EXPECT_FALSE(unknown.hasClearCoat);
}

// A layer that is not a CoatingLayer, used to test what happens when a stack holds one. It has no
// data: the queries return false or empty values, and clear has nothing to do.
class OtherLayer : public BSDFLayer
{
public:
    bool loadFromRepresentationItem(const RepresentationItemPtr&, const ColorSpecPtr&) override { return false; }
    bool isTransmissive() const override { return false; }
    ymf::TransmissionModel transmissionModel() const override { return {}; }
    ymf::TransmissionVariant transmissionVariant() const override { return {}; }
    ymf::SpecularModel specularModel() const override { return {}; }
    ymf::SpecularModelVariant specularModelVariant() const override { return {}; }
    ymf::FresnelVariant fresnelVariant() const override { return {}; }
    std::pair<double, double> physicalSize() const override { return {}; }
    std::pair<std::int32_t, std::int32_t> resolution() const override { return {}; }
    void clear() override { }
};

// Makes a new coat with constant values and an upright normal on each call, so adding two of them
// gives two distinct layers.
std::shared_ptr<CoatingLayer> smoothCoat()
{
    ClearCoatSpec spec = svbrdf::defaultClearCoatSpec();
    auto coat = std::make_shared<CoatingLayer>();
    const float up[3] = {0.0f, 0.0f, 1.0f};
    EXPECT_TRUE(
        coat->createFromValues(spec, up, 1.5f, 0.0f, 0.0f, std::nullopt, 0.0f, ymf::resource::colorSpecSRGB_E()));
    return coat;
}

// An svbrdf holds one base and at most one coat. Stacks that do not fit are rejected with a
// message that names the part at fault, whether they were put together by hand or loaded from
// items.
TEST(SvbrdfYmf, LayeredLoadingRefusesLayersItCannotHold)
{
    struct Case
    {
        const char* message;
        std::function<void(LayeredRepresentation&)> build;
    };
    const std::vector<Case> cases = {
        {"Unsupported number of BSDF layers!",
         [](LayeredRepresentation& l) {
             // The base is valid, so the second coat is the one thing wrong with this stack.
             // setBaseLayer receives the tree by move.
             l.setBaseLayer(storedTree());
             l.addLayer(smoothCoat());
             l.addLayer(smoothCoat());
         }},
        {"Base layer is missing!", [](LayeredRepresentation& l) { l.addLayer(smoothCoat()); }},
        {"Unsupported BSDF layer!",
         [](LayeredRepresentation& l) {
             l.setBaseLayer(storedTree());
             l.addLayer(std::make_shared<OtherLayer>());
         }},
        {"Unsupported base layer!",
         [](LayeredRepresentation& l) {
             // A version below the supported range. Read directly, such a tree reports an
             // unsupported class or version; through the layered path the caller sees the message
             // about the base layer instead.
             l.setBaseLayer(storedTree({}, {0, 2, 0}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LayeredRepresentation layered;
        c.build(layered);
        svbrdf s;
        try {
            s.loadFromLayeredRepresentation(layered, ymf::resource::colorSpecSRGB_E(), true, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }

    // Stored trees: a transparency filter without child is refused when
    // loading; a clear-coat filter without child loads without base.
    LayeredRepresentation layered;
    const Item emptyTransparency
        = std::make_unique<YmfRepresentationItem>(transparencyFilter, ymf::YmfVersion{1, 4, 0});
    // The same layered object is used again after this failure, so a refused load has to leave it
    // in a state that can be loaded into.
    EXPECT_THROW(layered.loadFromRepresentationItem(emptyTransparency.get(), nullptr), std::runtime_error);
    const Item emptyCoat = clearCoatFilterItem(L"RefractiveDirac", L"NoSolidAngleCompression");
    // Accepted here, although there is no base beneath the coat; the missing base is reported once
    // an svbrdf is to be made from it.
    layered.loadFromRepresentationItem(emptyCoat.get(), nullptr);
    svbrdf s;
    try {
        s.loadFromLayeredRepresentation(layered, ymf::resource::colorSpecSRGB_E(), true, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Base layer is missing!");
    }
}

// Converts a coated svbrdf to layers and back. The single coat slots of the parameters become
// separate transmission and specular slots on the coating side, and both have to refer to one
// object.
TEST(SvbrdfYmf, CoatedSvbrdfRoundTripsThroughTheLayeredForm)
{
    svbrdf s;
    fillGGX(s);
    s.setClearCoat(svbrdf::defaultClearCoatSpec(), false);
    s.parameterResource(at(S::ClearCoatIor)) = uniform({1.6f}, ResourceType::IOR);
    s.parameterResource(at(S::Alpha)) = texture(ResourceType::Alpha, {0.5f});

    const std::shared_ptr<LayeredRepresentation> layered = s.toLayeredRepresentation();
    ASSERT_NE(layered->coatingLayer(), nullptr);
    // The alpha texture is handed on as the transparency resource of the whole stack, as the same
    // object, and ends up in the alpha slot again after loading.
    EXPECT_EQ(layered->transparencyResource(), s.parameterResource(at(S::Alpha)));

    KELMIRO::utils::testing::RecordingListener progress;
    svbrdf loaded;
    loaded.loadFromLayeredRepresentation(*layered, ymf::resource::colorSpecSRGB_E(), true, &progress);
    EXPECT_TRUE(loaded.hasClearCoat);
    EXPECT_EQ(loaded.coatingResource(at(S::TransmissionNormal)), loaded.coatingResource(at(S::SpecularNormal)));
    // Checked first because two empty slots would also compare equal in the next line.
    ASSERT_TRUE(loaded.coatingResource(at(S::TransmissionIor)));
    EXPECT_EQ(loaded.coatingResource(at(S::TransmissionIor)), loaded.coatingResource(at(S::SpecularIor)));
    // 1.6 was set once as the clear-coat value, and both coating slots now yield it.
    EXPECT_EQ(firstPixel(loaded.coatingResource(at(S::TransmissionIor)), 1), (std::vector<float>{1.6f}));
    EXPECT_EQ(loaded.parameterResource(at(S::Alpha)), s.parameterResource(at(S::Alpha)));
    // Has to stop the test when empty, because front() and back() of an empty vector are
    // undefined.
    ASSERT_FALSE(progress.progress.empty());
    EXPECT_DOUBLE_EQ(progress.progress.back(), 1.0);
    EXPECT_LE(progress.progress.front(), 0.5) << "the base takes the first half";
    // The item asked for by the true argument contains the base and one clear-coat filter. The
    // uncoated load below passes false and is left without an item.
    ASSERT_TRUE(loaded.representationItem);
    EXPECT_EQ(loaded.representationItem->findItemsOfType(clearCoatFilter).size(), 1u);

    // Without layers the base has the whole range and the coat slots stay empty.
    LayeredRepresentation bare;
    Item base = storedTree();
    // The Fresnel map is the only resource in this tree, so loading it amounts to one progress
    // step.
    specularOf(*base).setResource(at(S::Fresnel),
                                  std::make_unique<YmfResourceItem>(uniform({0.5f}, ResourceType::Fresnel), false));
    bare.setBaseLayer(std::move(base));
    KELMIRO::utils::testing::RecordingListener bareProgress;
    svbrdf uncoated;
    uncoated.loadFromLayeredRepresentation(bare, ymf::resource::colorSpecSRGB_E(), false, &bareProgress);
    for (const auto& coating : uncoated.coatingResources)
        EXPECT_FALSE(coating);
    EXPECT_FALSE(uncoated.representationItem);
    // One resource, one step, and it reaches 1.0. If half the range were still set aside for a
    // coat, 0.5 would be reported here.
    EXPECT_EQ(bareProgress.progress, (std::vector<double>{1.0}));
}

// Feeds in-memory trees with impossible or odd content to the reader. Some have to be refused and
// some have to load; each case states which, and a crash or another type of exception fails the
// test.
TEST(SvbrdfYmf, HostileTreesGiveErrorsNotCrashes)
{
    struct Case
    {
        const char* what;
        std::function<void(YmfRepresentationItem&)> spoil;
        bool loads;
    };
    // A resource without a single layer; the case using it adds a layer that in turn has no
    // levels.
    const auto emptyResource = [](ResourceType type) {
        return std::make_shared<Resource>(1, type, Resource::PhysicalSize{10.0, 10.0}, ymf::TextureOrigin::TOP_LEFT,
                                          true);
    };
    // Captures by reference are used where a case needs emptyResource; the lambdas run inside this
    // test, so the reference stays valid.
    const std::vector<Case> cases = {
        {"unknown model name", [](YmfRepresentationItem& t) { specularOf(t).setStringParameter("Model", L"Bogus"); },
         false},
        {"Gaussian model with oversized counts",
         [](YmfRepresentationItem& t) {
             specularOf(t).setStringParameter("Model", L"Gaussian");
             // Each count is 2^30 and fits a 32-bit integer, but their product is 2^60 and does
             // not. With one stored angle, the counts also contradict the data, so they have to be
             // checked before memory is sized by them.
             specularOf(t).setIntParameter("NumGaussLobes", 1 << 30);
             specularOf(t).setIntParameter("NumGaussParams", 1 << 30);
             specularOf(t).getParameters()["GaussThetaAngles"] = std::vector<float>{0.1f};
         },
         false},
        {"oversized lobe count", [](YmfRepresentationItem& t) { specularOf(t).setIntParameter("NumLobes", 1 << 30); },
         false},
        {"negative lobe count", [](YmfRepresentationItem& t) { specularOf(t).setIntParameter("NumLobes", -3); }, false},
        {"specular model of the wrong kind", [](YmfRepresentationItem& t) { specularOf(t).setKind(23); }, false},
        {"two specular models",
         [](YmfRepresentationItem& t) { t.addChild(std::make_unique<YmfRepresentationItem>(specularOf(t), 0)); },
         false},
        {"Fresnel map without levels",
         [&](YmfRepresentationItem& t) {
             auto data = emptyResource(ResourceType::Fresnel);
             data->appendLayer(std::make_shared<Resource::Layer>(), {}, {});
             specularOf(t).setResource(at(S::Fresnel), std::make_unique<YmfResourceItem>(data, false));
         },
         false},
        {"Fresnel map of another size than the colour",
         [&](YmfRepresentationItem& t) {
             // The colour is 2 x 2 and the map 3 x 5. Normalising has to cope with the different
             // sizes instead of stepping through both with one index.
             specularOf(t).setResource(
                 at(S::SpecularColor),
                 std::make_unique<YmfResourceItem>(texture(ResourceType::Color, {0.5f, 0.5f, 0.5f}), false));
             // Built by hand because texture() has a fixed size of 2 x 2.
             auto data = std::make_shared<Resource>(1, ResourceType::Fresnel, Resource::PhysicalSize{10.0, 10.0},
                                                    ymf::TextureOrigin::TOP_LEFT, true);
             data->appendImageLayer(image(3, 5, {0.5f}), {}, {});
             specularOf(t).setResource(at(S::Fresnel), std::make_unique<YmfResourceItem>(data, false));
         },
         true},
        {"Fresnel map with two channels",
         [&](YmfRepresentationItem& t) {
             specularOf(t).setResource(
                 at(S::Fresnel),
                 std::make_unique<YmfResourceItem>(texture(ResourceType::Fresnel, {0.5f, 0.5f}), false));
         },
         false},
        {"product with an empty operand",
         [&](YmfRepresentationItem& t) {
             auto product = std::make_unique<YmfResourceItem>(ymf::resource::ResourceOperatorType::mul);
             product->addOperand(
                 std::make_unique<YmfResourceItem>(texture(ResourceType::Color, {0.5f, 0.5f, 0.5f}), false));
             // A lookup operator without operands, so this side of the product has no data. The
             // load is expected to go on regardless.
             product->addOperand(std::make_unique<YmfResourceItem>(ymf::resource::ResourceOperatorType::lookup));
             t.findItemsOfType(diffuseModel).front()->setResource(at(S::DiffuseColor), std::move(product));
         },
         true},
        {"resource under a semantic outside the slots",
         [](YmfRepresentationItem& t) {
             // 400 lies beyond the parameter slots, so it must not be used as an index into them.
             // The load still succeeds.
             specularOf(t).setResource(400,
                                       std::make_unique<YmfResourceItem>(uniform({1.0f}, ResourceType::Alpha), false));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Item tree = storedTree();
        c.spoil(*tree);
        svbrdf s;
        // Switched on for each case, so the cases with a Fresnel map also go through the
        // multiplication.
        s.normalizeFresnelOnLoad = true;
        if (c.loads) {
            EXPECT_NO_THROW(s.loadFromRepresentationItem(*tree, ymf::resource::colorSpecSRGB_E(), nullptr));
        } else {
            // The type matters: std::bad_alloc and std::length_error do not derive from
            // std::runtime_error. An oversized count that got as far as an allocation would fail
            // this check.
            EXPECT_THROW(s.loadFromRepresentationItem(*tree, ymf::resource::colorSpecSRGB_E(), nullptr),
                         std::runtime_error);
        }
    }
}

// Stored nodes changed behind the writer's back, as a damaged or foreign
// file holds them. Each loads to an error or to a usable svbrdf.
TEST(SvbrdfYmf, HostileStoredNodesGiveErrorsNotCrashes)
{
    using Node = ymf::YmfRepresentationNode;
    // Operand 1 of the stored summation is the specular model, the same order as in storedTree.
    const auto specularNode = [](Node& root) { return ymf::getRepresentationAt(ymf::getOperandsNode(&root), 1); };
    // Replaces the stored 2 x 2 Fresnel data by one with another channel count. 4 * channels
    // values match the dimensions; with 0 channels the dataset has an empty extent and there are
    // no values to write.
    const auto rewriteFresnelData = [](ymf::node_testing::SmallMaterial& file, hsize_t channels) {
        auto* data = file.materialResources().getChild("SpecularModel")->getChild("Fresnel");
        const hsize_t dims[3] = {2, 2, channels};
        const std::vector<float> values(4 * channels, 0.5f);
        data->writeDataset("Data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 3, dims);
    };
    struct Case
    {
        const char* what;
        std::function<void(ymf::node_testing::SmallMaterial&, Node&)> spoil;
        bool loads;
    };
    // Two channels, or none, are refused, while three channels are read as a map with one value
    // per colour channel.
    const std::vector<Case> cases = {
        {"unknown class", [](auto&, Node& n) { n.writeString("RepresentationClass", L"Bogus"); }, false},
        {"version below 0.3.0",
         [](auto&, Node& n) {
             n.setVersion({0, 2, 0}, false, false);
         },
         false},
        {"oversized lobe count",
         [&](auto&, Node& n) {
             const std::int32_t lobes = 1 << 30;
             // Rank 0 without dimensions stores a single scalar.
             specularNode(n)->writeDataset("NumLobes", &lobes, H5T_NATIVE_INT32, sizeof(lobes), 0, nullptr);
         },
         false},
        {"unknown Fresnel variant", [&](auto&, Node& n) { specularNode(n)->writeString("FresnelVariant", L"Bogus"); },
         false},
        {"specular model replaced by another kind",
         [&](auto&, Node& n) { specularNode(n)->recreateAs(ymf::YmfSpecularCompensationModelNode::typeName()); },
         false},
        {"Fresnel map with two channels", [&](auto& f, Node&) { rewriteFresnelData(f, 2); }, false},
        {"Fresnel map with three channels", [&](auto& f, Node&) { rewriteFresnelData(f, 3); }, true},
        {"Fresnel map without channels", [&](auto& f, Node&) { rewriteFresnelData(f, 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file for each case, so the damage done by one case does not reach the next.
        ymf::node_testing::SmallMaterial file;
        {
            svbrdf s;
            fillGGX(s);
            std::int32_t index = -1;
            ASSERT_TRUE(s.writeToYmf(&file.materialNode(), index, ymf::YmfVersion::current(), 1));
        }
        // The order is fixed: a valid svbrdf is written, its nodes are changed, and only then is
        // the file reopened, so the reader meets the changed content.
        c.spoil(file, *file.materialNode().getRepresentation(0));
        file.reopen();
        svbrdf s;
        s.normalizeFresnelOnLoad = true;
        if (c.loads) {
            EXPECT_NO_THROW(s.loadFromRepresentationNode(file.materialNode().getRepresentation(0), nullptr));
            // Not throwing is not enough; a load that succeeds also has to leave a usable model.
            EXPECT_TRUE(s.brdfModel);
        } else {
            EXPECT_THROW(s.loadFromRepresentationNode(file.materialNode().getRepresentation(0), nullptr),
                         std::runtime_error);
        }
    }
}

// The file counterpart of the layered round trip. Here the coat's value returns to the parameter
// slot it was set in, and the default coat is recognised by its model and variant.
TEST(SvbrdfYmf, CoatedSvbrdfRoundTripsThroughTheFile)
{
    ymf::node_testing::SmallMaterial file;
    {
        svbrdf s;
        fillGGX(s);
        s.setClearCoat(svbrdf::defaultClearCoatSpec(), false);
        s.parameterResource(at(S::ClearCoatIor)) = uniform({1.6f}, ResourceType::IOR);
        std::int32_t index = -1;
        ASSERT_TRUE(s.writeToYmf(&file.materialNode(), index, ymf::YmfVersion::current(), 1));
    }
    file.reopen();
    svbrdf loaded;
    loaded.loadFromRepresentationNode(file.materialNode().getRepresentation(0), nullptr);
    EXPECT_TRUE(loaded.hasClearCoat);
    // These two values are what defaultClearCoatSpec supplied before writing; the test did not set
    // them itself.
    EXPECT_TRUE(loaded.clearCoatSpec.transmissionModel == ymf::TransmissionModel::RefractiveDirac);
    EXPECT_TRUE(loaded.clearCoatSpec.transmissionVariant == ymf::TransmissionVariant::NoSolidAngleCompression);
    EXPECT_EQ(firstPixel(loaded.parameterResource(at(S::ClearCoatIor)), 1), (std::vector<float>{1.6f}));
    // Normalising was not requested, so the Fresnel map comes back as fillGGX stored it.
    EXPECT_EQ(firstPixel(loaded.parameterResource(at(S::Fresnel)), 1), (std::vector<float>{0.5f}));
}

} // namespace svbrdf_ymf_test
