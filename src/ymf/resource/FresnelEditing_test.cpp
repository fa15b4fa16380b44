/*
 * Builds small plain models in memory, turns them into tree-view items and checks the values,
 * variants and flags that come out. The numbers mostly follow one pattern: a colour of 0.5 with an
 * F0 of 0.04 shows as 0.02 in the editing form and is divided back for the stored form.
 * TreeViewMaterialItem::assign and the item factory convert while they build, whereas a
 * TreeViewRepresentationItem constructed directly gets its defaults and reconciled links but stays
 * in the stored form until toFresnelEditingForm is called. Many checks rest on resource data being
 * shared by pointer, so the helpers wrap data instead of copying them, and a value multiplied
 * twice shows up as 0.0008.
 */
#include "ymf/resource/FresnelEditing.h"

#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfNodeKinds.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/TreeViewItems.h"
#include "ymf/resource/YmfMaterialItem.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ymf::resource::fresnel_editing_test {
namespace {

using node_testing::SmallMaterial;
using Level = Resource::Level;
using S = ResourceSemantic;

// Item constructors take the kind as a plain integer, so the enum has to be cast at each use.
constexpr std::int32_t kindOf(RepresentationKind kind)
{
    return static_cast<std::int32_t>(kind);
}
constexpr int specularColor = semanticIndex(S::SpecularColor);
constexpr int fresnel = semanticIndex(S::Fresnel);

// The channel count is the number of values: three for a colour, one for a scalar F0, and none for
// the F0 without values that resource arithmetic refuses.
std::shared_ptr<Resource> uniform(std::vector<float> values, const ResourceType& type)
{
    return makeUniformResourceOfType(values, type);
}

// A 4 x 4 image with the same value in each pixel and channel, so reading one element is enough
// unless a test is about channels. It is typed as a colour; callers that need an F0 or a normal
// map change the type and clear the colour spec afterwards.
std::shared_ptr<Resource> texture(float value, std::uint64_t channels = 3)
{
    Level image(4, 4, 1, channels);
    std::fill(image.data(), image.data() + image.elementCount(), value);
    auto r = std::make_shared<Resource>(1, ResourceType::Color, Resource::PhysicalSize{10.0, 10.0},
                                        TextureOrigin::TOP_LEFT, true);
    r->appendLayer(std::make_shared<Resource::Layer>(std::vector<Level>{std::move(image)}), {}, {});
    return r;
}

// The item refers to the caller's data rather than to a copy. Tests that give two models the same
// pointer, or look at the source data after a conversion, depend on this.
std::unique_ptr<YmfResourceItem> lookup(const std::shared_ptr<Resource>& data)
{
    return std::make_unique<YmfResourceItem>(data, false);
}

// An empty variant leaves the parameter out and a null colour or F0 leaves the resource out, which
// is how the tests for defaults get an incomplete model. The "Fresnel" flag has to be true,
// because a specular model without it does not convert even with a Schlick variant.
std::unique_ptr<YmfRepresentationItem>
specularModel(const std::wstring& variant, const std::shared_ptr<Resource>& color, const std::shared_ptr<Resource>& f0)
{
    auto item = std::make_unique<YmfRepresentationItem>(kindOf(RepresentationKind::SpecularModel), YmfVersion{1, 8, 0});
    item->setStringParameter("Model", L"GGX");
    item->getParameters()["Fresnel"] = true;
    if (!variant.empty())
        item->setStringParameter("FresnelVariant", variant);
    if (color)
        item->setResource(specularColor, lookup(color));
    if (f0)
        item->setResource(fresnel, lookup(f0));
    return item;
}

// First channel of the first pixel. Null data give -1, which no test uses as a real value, so a
// missing resource fails a comparison instead of crashing.
float firstValue(const std::shared_ptr<Resource>& data)
{
    return data ? data->getLayers().front()->front().data()[0] : -1.0f;
}

// Null both when the semantic is absent and when the item is not a tree-view one, so a result that
// may be missing has to be checked before it is dereferenced.
TreeViewResourceItem* resourceOf(YmfRepresentationItem* item, int semantic)
{
    return dynamic_cast<TreeViewResourceItem*>(item->findResource(semantic, false));
}

TreeViewRepresentationItem* childOf(TreeViewMaterialItem& tree, std::size_t i)
{
    return dynamic_cast<TreeViewRepresentationItem*>(tree.child(i));
}

TEST(FresnelEditing, UniformColorFoldsF0InAndOut)
{
    const struct
    {
        const char* why;
        std::wstring variant;
        float color;
        float f0;
        float editingColor;
        float storedColor;
        // The coloured rows agree with an F0 that is the editing colour held between 0.005 and 1,
        // and a colour divided by it: 0.02 gives 1.0 and 0.02, 0 gives 0 and 0.005, 2 gives 2 and
        // 1. With a zero F0 the product is 0, so the 0.5 is lost and the stored colour is 0.
        float storedF0;
    } cases[] = {
        {"plain Schlick", L"Schlick1994", 0.5f, 0.04f, 0.02f, 0.5f, 0.04f},
        {"coloured Schlick", L"Schlick1994Colored", 0.5f, 0.04f, 0.02f, 1.0f, 0.02f},
        {"black", L"Schlick1994Colored", 0.0f, 0.04f, 0.0f, 0.0f, 0.005f},
        {"above one", L"Schlick1994Colored", 2.0f, 1.0f, 2.0f, 2.0f, 1.0f},
        // Stored as 0/0 this would write NaN into the file.
        {"zero F0", L"Schlick1994", 0.5f, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        YmfMaterialItem plain;
        plain.addChild(specularModel(c.variant, uniform({c.color, c.color, c.color}, ResourceType::Color),
                                     uniform({c.f0}, ResourceType::Fresnel)));
        TreeViewMaterialItem tree;
        // No conversion is requested here; assign does it, which is why the model is expected in
        // the editing form right below.
        tree.assign(plain, false);
        TreeViewRepresentationItem* model = childOf(tree, 0);
        ASSERT_NE(model, nullptr) << c.why;
        const bool colored = c.variant == L"Schlick1994Colored";

        ASSERT_TRUE(isInFresnelEditingForm(model)) << c.why;
        EXPECT_EQ(getStringParameter(model, "FresnelVariant", {}),
                  colored ? L"Schlick1994ColoredNoSeparateF0" : L"Schlick1994Normalized")
            << c.why;
        EXPECT_EQ(getStringParameter(model, "FresnelVariantExternal", {}), c.variant) << c.why;
        EXPECT_EQ(model->hasResource(fresnel), !colored) << c.why;
        EXPECT_FLOAT_EQ(firstValue(resourceOf(model, specularColor)->uniformData()), c.editingColor) << c.why;
        // Folding in F0 is not an edit by the user. If it set the modified flag, a save without
        // edits would write resources.
        for (std::size_t i = 0; i < model->resourceCount(); ++i)
            EXPECT_FALSE(dynamic_cast<TreeViewItem*>(model->resourceAt(i))->isModified()) << c.why << i;

        ASSERT_TRUE(toStoredFresnelForm(model, true, false)) << c.why;
        EXPECT_EQ(getStringParameter(model, "FresnelVariant", {}), c.variant) << c.why;
        EXPECT_FALSE(model->hasParameter("FresnelVariantExternal")) << c.why;
        const float stored = firstValue(resourceOf(model, specularColor)->uniformData());
        // Checked apart from the value so that a division by a zero F0 is reported as such.
        EXPECT_TRUE(std::isfinite(stored)) << c.why;
        EXPECT_FLOAT_EQ(stored, c.storedColor) << c.why;
        ASSERT_NE(resourceOf(model, fresnel), nullptr) << c.why;
        EXPECT_FLOAT_EQ(firstValue(resourceOf(model, fresnel)->evaluate(false)), c.storedF0) << c.why;
        // The second call finds no editing variant and must return false; dividing again would
        // turn 0.5 into 12.5.
        EXPECT_FALSE(toStoredFresnelForm(model, true, false)) << "already stored: " << c.why;
    }
}

// Conversion must happen once per model, however it is copied. A stored model is converted by the
// factory; a model already in the editing form must come through clone and createCopy unchanged,
// since another multiplication would give 0.02 * 0.04 = 0.0008.
TEST(FresnelEditing, FactoryCopiesConvertAndTreeCopiesStayConverted)
{
    auto plain = specularModel(L"Schlick1994", uniform({0.5f, 0.5f, 0.5f}, ResourceType::Color),
                               uniform({0.04f}, ResourceType::Fresnel));
    const std::unique_ptr<YmfRepresentationItem> fromFactory = TreeViewRepresentationItemFactory().createCopy(*plain);
    ASSERT_TRUE(isInFresnelEditingForm(fromFactory.get()));
    EXPECT_FLOAT_EQ(firstValue(resourceOf(fromFactory.get(), specularColor)->uniformData()), 0.02f);
    // The source model's own colour now reads 0.02 as well, because the factory changed the shared
    // data in place. Code that still needs the stored values of the source has to work on detached
    // data.
    EXPECT_FLOAT_EQ(firstValue(plain->findResource(specularColor, false)->getData()), 0.02f)
        << "no copies taken: the data stay shared with the source";

    YmfMaterialItem material;
    material.addChild(specularModel(L"Schlick1994", uniform({0.5f, 0.5f, 0.5f}, ResourceType::Color),
                                    uniform({0.04f}, ResourceType::Fresnel)));
    TreeViewMaterialItem tree;
    tree.assign(material, false);
    // Both clone depths are tried, as a copy that shares its data and one that does not could each
    // go wrong in a different way.
    for (const bool deep : {false, true}) {
        const std::unique_ptr<YmfMaterialItem> copy = tree.clone(deep);
        auto* model = dynamic_cast<YmfRepresentationItem*>(copy->child(0));
        ASSERT_TRUE(isInFresnelEditingForm(model)) << deep;
        EXPECT_FLOAT_EQ(firstValue(resourceOf(model, specularColor)->uniformData()), 0.02f) << deep;
    }
    // Cloning must not have altered the tree it came from, even where data are shared.
    EXPECT_FLOAT_EQ(firstValue(resourceOf(childOf(tree, 0), specularColor)->uniformData()), 0.02f);
    const std::unique_ptr<YmfRepresentationItem> treeCopy
        = TreeViewRepresentationItemFactory().createCopy(*childOf(tree, 0));
    EXPECT_FLOAT_EQ(firstValue(resourceOf(treeCopy.get(), specularColor)->uniformData()), 0.02f);
}

TEST(FresnelEditing, OnlyModelsWithASchlickTermConvert)
{
    // Builds a model that has both colour and F0, so a false result comes from the kind, the flag
    // or the variant and not from a missing resource. The item is constructed directly and
    // therefore still in the stored form when the explicit call is made.
    const auto convertible = [](std::int32_t kind, bool fresnelFlag, const std::wstring& variant) {
        const bool transmission = kind == kindOf(RepresentationKind::TransmissionModel);
        YmfRepresentationItem plain(kind, YmfVersion{1, 8, 0});
        plain.getParameters()["Fresnel"] = fresnelFlag;
        plain.setStringParameter("FresnelVariant", variant);
        // A transmission model keeps its colour and F0 under semantics of its own; under the
        // specular ones the conversion would not find them.
        plain.setResource(semanticIndex(transmission ? S::TransmissionSpecularColor : S::SpecularColor),
                          lookup(uniform({0.5f, 0.5f, 0.5f}, ResourceType::Color)));
        plain.setResource(semanticIndex(transmission ? S::TransmissionFresnel : S::Fresnel),
                          lookup(uniform({0.04f}, ResourceType::Fresnel)));
        TreeViewRepresentationItem tree(plain, 0, true);
        return toFresnelEditingForm(&tree, true, false);
    };
    const std::int32_t specular = kindOf(RepresentationKind::SpecularModel);
    const std::int32_t transmission = kindOf(RepresentationKind::TransmissionModel);
    EXPECT_TRUE(convertible(specular, true, L"Schlick1994"));
    EXPECT_FALSE(convertible(specular, false, L"Schlick1994"));
    EXPECT_FALSE(convertible(specular, true, L"SimpleFresnel"));
    // An editing variant alone is no starting form, so it is not folded in a second time. An
    // unknown variant name, as in the next line, is refused too.
    EXPECT_FALSE(convertible(specular, true, L"Schlick1994Normalized"));
    EXPECT_FALSE(convertible(specular, true, L"Fancy2030"));
    // The flag is false here: a transmission model needs only the variant, unlike a specular one.
    EXPECT_TRUE(convertible(transmission, false, L"Schlick1994Colored"));
}

// Models 0 and 1 share colour and F0, so one multiplication serves both. Model 2 shares only the
// colour and has an F0 of 0.5, so it must get a private copy before the shared data change: 0.5 *
// 0.5 = 0.25, whereas a copy taken too late would give 0.02 * 0.5 = 0.01.
TEST(FresnelEditing, SharedColorAndF0ConvertOnceOthersKeepTheirValue)
{
    for (const std::wstring variant : {L"Schlick1994", L"Schlick1994Colored"}) {
        const bool colored = variant == L"Schlick1994Colored";
        const auto color = uniform({0.5f, 0.5f, 0.5f}, ResourceType::Color);
        const auto f0 = uniform({0.04f}, ResourceType::Fresnel);
        YmfMaterialItem plain;
        plain.addChild(specularModel(variant, color, f0));
        plain.addChild(specularModel(variant, color, f0));
        plain.addChild(specularModel(variant, color, uniform({0.5f}, ResourceType::Fresnel)));
        TreeViewMaterialItem tree;
        tree.assign(plain, false);

        // Returns the data pointer, so comparing two results tests sharing and not equality of
        // values.
        const auto colorOf = [&](std::size_t i) { return resourceOf(childOf(tree, i), specularColor)->uniformData(); };
        EXPECT_EQ(colorOf(0), colorOf(1));
        EXPECT_FLOAT_EQ(firstValue(colorOf(0)), 0.02f) << "multiplied once";
        EXPECT_NE(colorOf(2), colorOf(0));
        EXPECT_FLOAT_EQ(firstValue(colorOf(2)), 0.25f) << "its own copy, taken before the first model's change";
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(isInFresnelEditingForm(childOf(tree, i))) << i;

        // Back together as well; the coloured form's new F0 is shared too.
        ASSERT_TRUE(toStoredFresnelForm(childOf(tree, 0), false, false));
        // Only model 0 was passed in. With withinTopRepresentation false, the model sharing its
        // data is converted too, although it sits under another top-level representation.
        EXPECT_FALSE(isInFresnelEditingForm(childOf(tree, 1)));
        EXPECT_EQ(colorOf(0), colorOf(1));
        EXPECT_FLOAT_EQ(firstValue(colorOf(0)), colored ? 1.0f : 0.5f);
        EXPECT_EQ(resourceOf(childOf(tree, 0), fresnel)->uniformData(),
                  resourceOf(childOf(tree, 1), fresnel)->uniformData());
        // Model 2 has had its own colour since the first conversion, so it no longer belongs to
        // the group and keeps its editing form.
        EXPECT_TRUE(isInFresnelEditingForm(childOf(tree, 2)));
        EXPECT_FLOAT_EQ(firstValue(colorOf(2)), 0.25f);
    }
}

// Equal values become shared data first, so the transmission model converts
// together with the specular model and the colour is multiplied once.
TEST(FresnelEditing, LinkedTransmissionConvertsWithItsSpecularModel)
{
    // The two models get separate resource objects with equal values. Sharing can therefore only
    // come from reconciling the linked parameters, which has to run before F0 is folded in.
    auto svbrdf = std::make_unique<YmfRepresentationItem>(kindOf(RepresentationKind::Svbrdf), YmfVersion{1, 8, 0});
    svbrdf->addChild(specularModel(L"Schlick1994", uniform({0.5f, 0.5f, 0.5f}, ResourceType::Color),
                                   uniform({0.04f}, ResourceType::Fresnel)));
    auto* transmission = svbrdf->addChild(
        std::make_unique<YmfRepresentationItem>(kindOf(RepresentationKind::TransmissionModel), YmfVersion{1, 8, 0}));
    transmission->setStringParameter("FresnelVariant", L"Schlick1994");
    transmission->setResource(semanticIndex(S::TransmissionSpecularColor),
                              lookup(uniform({0.5f, 0.5f, 0.5f}, ResourceType::Color)));
    transmission->setResource(semanticIndex(S::TransmissionFresnel), lookup(uniform({0.04f}, ResourceType::Fresnel)));
    YmfMaterialItem material;
    material.addChild(std::move(svbrdf));
    TreeViewMaterialItem tree;
    tree.assign(material, false);

    YmfRepresentationItem* specularItem = childOf(tree, 0)->childAt(0);
    YmfRepresentationItem* transmissionItem = childOf(tree, 0)->childAt(1);
    EXPECT_TRUE(isInFresnelEditingForm(specularItem));
    EXPECT_TRUE(isInFresnelEditingForm(transmissionItem));
    const auto color = resourceOf(specularItem, specularColor)->uniformData();
    // Compares pointers. Had each model been converted by itself, the values would match but the
    // data would not be shared.
    EXPECT_EQ(resourceOf(transmissionItem, semanticIndex(S::TransmissionSpecularColor))->uniformData(), color);
    EXPECT_FLOAT_EQ(firstValue(color), 0.02f);
}

// The colour is a product of a texture and a factor, worth 0.5 * 2 = 1. Scaling the texture alone
// gives 0.02 * 2 = 0.04, which is the right result; scaling the factor as well would apply F0
// twice and give 0.0016.
TEST(FresnelEditing, TextureTimesFactorScalesOnlyTheTexture)
{
    auto product = std::make_unique<YmfResourceItem>(ResourceOperatorType(ResourceOperatorType::mul));
    product->addOperand(lookup(texture(0.5f)));
    product->addOperand(lookup(uniform({2.0f, 2.0f, 2.0f}, ResourceType::Color)));
    auto plain = specularModel(L"Schlick1994", {}, uniform({0.04f, 0.04f, 0.04f}, ResourceType::Fresnel));
    plain->setResource(specularColor, std::move(product));
    TreeViewRepresentationItem model(*plain, 0, true);
    TreeViewResourceItem* color = resourceOf(&model, specularColor);
    ASSERT_NE(color, nullptr);
    // The product has to be accepted as an editable texture and factor, otherwise the two parts
    // checked below would not be there to compare.
    ASSERT_FALSE(color->isLocked());

    ASSERT_TRUE(toFresnelEditingForm(&model, true, false));
    EXPECT_FLOAT_EQ(firstValue(color->spatialData()), 0.02f);
    EXPECT_FLOAT_EQ(firstValue(color->uniformData()), 2.0f);
    ASSERT_TRUE(toStoredFresnelForm(&model, true, false));
    EXPECT_FLOAT_EQ(firstValue(color->spatialData()), 0.5f);
    EXPECT_FLOAT_EQ(firstValue(color->uniformData()), 2.0f);
}

// A one-channel F0 has to be applied to all three colour channels, whether it is uniform or a
// texture. The test reads three channels because firstValue would miss a conversion that scaled
// only the first.
TEST(FresnelEditing, SingleChannelF0ScalesEveryChannelOfATexture)
{
    auto f0Texture = texture(0.04f, 1);
    f0Texture->setType(ResourceType::Fresnel);
    f0Texture->setColorSpec({});
    for (const auto& f0 : {uniform({0.04f}, ResourceType::Fresnel), f0Texture}) {
        auto plain = specularModel(L"Schlick1994", texture(0.5f), f0);
        TreeViewRepresentationItem model(*plain, 0, true);
        // Fetches the level again on each call, so the values are those the item holds now and not
        // those of an earlier data object.
        const auto channels = [&] {
            const Level& level = resourceOf(&model, specularColor)->spatialData()->getLayers().front()->front();
            return std::vector<float>(level.data(), level.data() + 3);
        };
        ASSERT_TRUE(toFresnelEditingForm(&model, true, false)) << f0->isSpatial();
        for (float value : channels())
            EXPECT_FLOAT_EQ(value, 0.02f) << f0->isSpatial();
        ASSERT_TRUE(toStoredFresnelForm(&model, true, false)) << f0->isSpatial();
        for (float value : channels())
            EXPECT_FLOAT_EQ(value, 0.5f) << f0->isSpatial();
    }
}

// With detach the item changes a copy of its colour, so the caller's texture stays at 0.5 while
// the item shows 0.02. Without it the texture itself would be overwritten, as happens to the
// source of the factory copy.
TEST(FresnelEditing, DetachLeavesSharedColorDataAlone)
{
    const auto color = texture(0.5f);
    auto plain = specularModel(L"Schlick1994", color, uniform({0.04f, 0.04f, 0.04f}, ResourceType::Fresnel));
    TreeViewRepresentationItem model(*plain, 0, true);
    ASSERT_TRUE(toFresnelEditingForm(&model, true, true));
    EXPECT_FLOAT_EQ(firstValue(color), 0.5f);
    EXPECT_FLOAT_EQ(firstValue(resourceOf(&model, specularColor)->spatialData()), 0.02f);
}

// The constructor fills in defaults without being asked, and the variant decides which Fresnel
// resource is added. It may also change the variant: a normalized Schlick model without F0 gets
// one and becomes "Schlick1994", and a model with no variant gets an index of refraction and
// "SimpleFresnel".
TEST(FresnelEditing, MissingResourcesGetUnmodifiedDefaults)
{
    const struct
    {
        std::wstring variant;
        // Semantic of the Fresnel resource expected to appear, or -1 where the variant needs none.
        int added;
        std::wstring variantAfter;
    } cases[] = {
        {L"Schlick1994Normalized", fresnel, L"Schlick1994"},
        {L"", semanticIndex(S::SpecularIor), L"SimpleFresnel"},
        {L"Schlick1994ColoredNoSeparateF0", -1, L"Schlick1994ColoredNoSeparateF0"},
    };
    for (const auto& c : cases) {
        auto plain = specularModel(c.variant, {}, {});
        TreeViewRepresentationItem model(*plain, 0, true);
        if (c.added >= 0) {
            EXPECT_NE(resourceOf(&model, c.added), nullptr);
        }
        // An F0 may exist only in the row that expects one; an extra F0 beside an index of
        // refraction or a coloured editing form would contradict the variant.
        EXPECT_FALSE(model.hasResource(fresnel) && c.added != fresnel);
        EXPECT_EQ(getStringParameter(&model, "FresnelVariant", {}), c.variantAfter);
        for (int semantic : {specularColor, semanticIndex(S::Lobes), semanticIndex(S::SpecularNormal)})
            EXPECT_NE(resourceOf(&model, semantic), nullptr) << semantic;
        EXPECT_FALSE(model.hasResource(semanticIndex(S::AnisotropicRotation)));
        // The default normal is present so that it can be edited, but its uniform part is switched
        // off.
        EXPECT_FALSE(resourceOf(&model, semanticIndex(S::SpecularNormal))->uniformPart()->isEnabled());
        // Defaults count as unmodified, so that merely opening a material does not make a save
        // write them.
        for (std::size_t i = 0; i < model.resourceCount(); ++i)
            EXPECT_FALSE(dynamic_cast<TreeViewItem*>(model.resourceAt(i))->isModified()) << i;
    }
    // Not for a semantic the kind does not have.
    TreeViewRepresentationItem model(kindOf(RepresentationKind::SpecularModel), YmfVersion{1, 8, 0});
    // The semantic belongs to another kind of model, so the call returns null instead of adding a
    // resource the specular model has no use for.
    EXPECT_EQ(addDefaultResource(&model, semanticIndex(S::DiffuseColor), nullptr), nullptr);
}

// The diffuse and specular normals are linked. Equal maps end up as one data object and both stay
// editable; with 0.5 against 0.75 the first in tree order stays editable and the second is barred
// from editing.
TEST(FresnelEditing, LinkedNormalsAreSharedWhenEqualElseNotEditable)
{
    for (const bool equal : {true, false}) {
        YmfRepresentationItem plain(kindOf(RepresentationKind::Svbrdf), YmfVersion{1, 8, 0});
        auto* diffuse = plain.addChild(
            std::make_unique<YmfRepresentationItem>(kindOf(RepresentationKind::DiffuseModel), YmfVersion{1, 8, 0}));
        auto* specular = plain.addChild(specularModel(L"", {}, {}));
        // Makes a new texture on each call, so equal pointers later on can only result from the
        // reconciliation.
        auto normalMap = [](float z) {
            auto data = texture(z);
            data->setType(ResourceType::Normal);
            data->setColorSpec({});
            return data;
        };
        diffuse->setResource(semanticIndex(S::Normal), lookup(normalMap(0.5f)));
        specular->setResource(semanticIndex(S::SpecularNormal), lookup(normalMap(equal ? 0.5f : 0.75f)));

        TreeViewRepresentationItem tree(plain, 0, true);
        TreeViewResourceItem* first = resourceOf(tree.childAt(0), semanticIndex(S::Normal));
        TreeViewResourceItem* second = resourceOf(tree.childAt(1), semanticIndex(S::SpecularNormal));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // Checks both outcomes in one line: the pointers must match when the values were equal and
        // must differ when they were not.
        EXPECT_EQ(second->spatialData() == first->spatialData(), equal) << equal;
        EXPECT_EQ(second->isEditable(), equal) << equal;
        EXPECT_TRUE(first->isEditable()) << equal;
    }
}

// The texture counterpart of the zero F0 row: 0.5 * 0 is 0, and dividing 0 by 0 on the way back
// must give 0 in each element.
TEST(FresnelEditing, ZeroF0TextureGivesZeroColourNotNaN)
{
    auto f0 = texture(0.0f, 3);
    f0->setType(ResourceType::Fresnel);
    f0->setColorSpec({});
    auto plain = specularModel(L"Schlick1994", texture(0.5f), f0);
    TreeViewRepresentationItem model(*plain, 0, true);
    ASSERT_TRUE(toFresnelEditingForm(&model, true, false));
    ASSERT_TRUE(toStoredFresnelForm(&model, true, false));
    const Level& level = resourceOf(&model, specularColor)->spatialData()->getLayers().front()->front();
    // NaN compares unequal to 0, so this catches it. The assertion stops at the first bad element
    // instead of reporting all 48.
    for (std::uint64_t i = 0; i < level.elementCount(); ++i)
        ASSERT_EQ(level.data()[i], 0.0f) << i;
}

// Malformed models must either build and convert without an exception or be refused with a
// std::runtime_error while the tree is built.
TEST(FresnelEditing, HostileModelsConvertOrReportTheArithmeticError)
{
    struct Case
    {
        const char* why;
        std::unique_ptr<YmfResourceItem> color;
        std::unique_ptr<YmfResourceItem> f0;
        bool throws;
    };
    // Filled by push_back because the cases own their items through unique_ptr, and an initializer
    // list would have to copy them.
    std::vector<Case> cases;
    cases.push_back({"colour operator without operands",
                     std::make_unique<YmfResourceItem>(ResourceOperatorType(ResourceOperatorType::mul)),
                     lookup(uniform({0.04f}, ResourceType::Fresnel)), false});
    cases.push_back(
        {"F0 without kind", lookup(texture(0.5f)), std::make_unique<YmfResourceItem>(ResourceOperatorType()), false});
    // Both images are 4 x 4; they differ in channels, one against three.
    cases.push_back({"F0 of another size", lookup(texture(0.5f)), lookup(texture(0.04f, 1)), false});
    // Resource arithmetic refuses channel counts that do not match; the
    // tree is not built from such a model.
    cases.push_back({"F0 without values", lookup(texture(0.5f)), lookup(uniform({}, ResourceType::Fresnel)), true});
    for (auto& c : cases) {
        for (const std::wstring variant : {L"Schlick1994", L"Schlick1994Colored"}) {
            auto plain = specularModel(variant, {}, {});
            // Each case runs for two variants and setResource takes ownership, so the model gets
            // clones and the case keeps its originals.
            plain->setResource(specularColor, c.color->clone(false));
            plain->setResource(fresnel, c.f0->clone(false));
            YmfMaterialItem material;
            material.addChild(std::move(plain));
            TreeViewMaterialItem tree;
            if (c.throws) {
                // The exception comes out of assign because the conversion is part of building the
                // tree.
                EXPECT_THROW(tree.assign(material, false), std::runtime_error) << c.why;
                continue;
            }
            ASSERT_NO_THROW(tree.assign(material, false)) << c.why;
            auto* model = childOf(tree, 0);
            ASSERT_NE(model, nullptr) << c.why;
            // The return values are ignored on purpose: some of these models may not be
            // convertible, and false is then a valid answer. Only an exception counts as a
            // failure.
            EXPECT_NO_THROW(toStoredFresnelForm(model, true, false)) << c.why;
            EXPECT_NO_THROW(toFresnelEditingForm(model, true, false)) << c.why;
        }
    }
}

// A coat roughness of 0 that comes from a file is locked and left out of the comparison, so the
// transmission roughness of 0.3 stays editable. The same 0 set only in memory is compared, differs
// from 0.3, and the transmission, second in order, becomes not editable.
TEST(FresnelEditing, SmoothStoredCoatIsLockedNotMatchedToTheTransmission)
{
    for (const bool stored : {true, false}) {
        YmfRepresentationItem plain(kindOf(RepresentationKind::LayeringOperator), YmfVersion{1, 8, 0});
        auto* coat = plain.addChild(
            std::make_unique<YmfRepresentationItem>(kindOf(RepresentationKind::AdditionOperator), YmfVersion{1, 8, 0}));
        plain.addChild(
            std::make_unique<YmfRepresentationItem>(kindOf(RepresentationKind::DiffuseModel), YmfVersion{1, 8, 0}));
        auto* specular = coat->addChild(specularModel(L"", {}, {}));
        auto* transmission = coat->addChild(std::make_unique<YmfRepresentationItem>(
            kindOf(RepresentationKind::TransmissionModel), YmfVersion{1, 8, 0}));
        specular->setResource(semanticIndex(S::Lobes), lookup(uniform({0.0f}, ResourceType::Lobe)));
        // Giving the item a location makes it count as stored; nothing is read from a file.
        if (stored)
            specular->findResource(semanticIndex(S::Lobes), false)->setLocations({"R"});
        transmission->setResource(semanticIndex(S::TransmissionLobes), lookup(uniform({0.3f}, ResourceType::Lobe)));

        TreeViewRepresentationItem tree(plain, 0, true);
        auto* treeCoat = tree.childAt(0);
        TreeViewResourceItem* coatRoughness = resourceOf(treeCoat->childAt(0), semanticIndex(S::Lobes));
        TreeViewResourceItem* transmissionRoughness
            = resourceOf(treeCoat->childAt(1), semanticIndex(S::TransmissionLobes));
        ASSERT_NE(coatRoughness, nullptr);
        ASSERT_NE(transmissionRoughness, nullptr);
        EXPECT_EQ(coatRoughness->isLocked(), stored);
        EXPECT_EQ(transmissionRoughness->isEditable(), stored) << "compared only when not stored";
        // The link only restricts editing; the differing value is kept in both runs.
        EXPECT_FLOAT_EQ(firstValue(transmissionRoughness->uniformData()), 0.3f);
    }
}

// A compensation model that borrows its specular amount depends on a value held elsewhere, so a
// change of that amount has to mark it for writing although nothing in the model itself changed.
TEST(FresnelEditing, ChangedSpecularAmountRewritesBorrowingCompensation)
{
    YmfRepresentationItem plain(kindOf(RepresentationKind::Svbrdf), YmfVersion{1, 8, 0});
    plain.setRepresentationClass(RepresentationTypeBase::EnergyPreservingSVBRDF);
    plain.addChild(specularModel(L"", {}, {}));
    plain.addChild(std::make_unique<YmfRepresentationItem>(kindOf(RepresentationKind::SpecularEnergyCompensationModel),
                                                           YmfVersion{1, 8, 0}));
    auto* own = plain.addChild(std::make_unique<YmfRepresentationItem>(
        kindOf(RepresentationKind::DiffuseEnergyCompensationModel), YmfVersion{1, 8, 0}));
    // With this parameter the model has a specular part of its own, so the changed amount must not
    // mark it.
    own->setStringParameter("NonDefaultSpecularModel", L"x");
    TreeViewRepresentationItem tree(plain, 0, true);
    auto* borrowing = dynamic_cast<TreeViewRepresentationItem*>(tree.childAt(1));
    auto* owning = dynamic_cast<TreeViewRepresentationItem*>(tree.childAt(2));
    TreeViewResourceItem* amount = resourceOf(tree.childAt(0), semanticIndex(S::SpecularAmount));
    ASSERT_NE(amount, nullptr) << "a default amount for the energy-preserving class";

    // First call with nothing changed: marking must depend on the amount's modified flag and not
    // just on the call.
    markEnergyCompensationForSave(&tree);
    EXPECT_FALSE(borrowing->isModified());
    amount->setUniformModified(true);
    markEnergyCompensationForSave(&tree);
    EXPECT_TRUE(borrowing->isModified());
    EXPECT_FALSE(owning->isModified());
}

// The file keeps the stored form; the tree shows the editing form before
// and after every save.
TEST(FresnelEditing, TreeSavesWriteTheStoredForm)
{
    for (const std::wstring variant : {L"Schlick1994", L"Schlick1994Colored"}) {
        SmallMaterial file;
        {
            // The scope ends the plain material before the tree opens the same node. The plain
            // item writes the values as given, which puts the stored form into the file.
            YmfMaterialItem plain;
            auto svbrdf
                = std::make_unique<YmfRepresentationItem>(kindOf(RepresentationKind::Svbrdf), YmfVersion{1, 8, 0});
            svbrdf->addChild(specularModel(variant, uniform({0.5f, 0.5f, 0.5f}, ResourceType::Color),
                                           uniform({0.04f}, ResourceType::Fresnel)));
            plain.addChild(std::move(svbrdf));
            ASSERT_TRUE(plain.save(&file.file(), "M", 1, false, nullptr));
        }
        // Reads the file anew through a plain material item, which does not convert, so it shows
        // what was written and not what the tree holds. A missing F0 is reported as -1.
        const auto storedValues = [&] {
            YmfMaterialItem stored(&file.materialNode(), false);
            auto* model = dynamic_cast<YmfRepresentationItem*>(stored.child(0))->childAt(0);
            const YmfResourceItem* f0 = model->findResource(fresnel, false);
            return std::pair<float, float>{firstValue(model->findResource(specularColor, false)->evaluate(false)),
                                           f0 ? firstValue(f0->evaluate(false)) : -1.0f};
        };

        TreeViewMaterialItem tree(&file.materialNode(), false);
        auto* model = dynamic_cast<TreeViewRepresentationItem*>(childOf(tree, 0)->childAt(0));
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(isInFresnelEditingForm(model));
        TreeViewResourceItem* color = resourceOf(model, specularColor);
        EXPECT_FLOAT_EQ(firstValue(color->uniformData()), 0.02f);

        EXPECT_TRUE(tree.save(&file.file(), "M", 1, false, nullptr));
        // Exact comparison is fine here, because the values were not written again and so never
        // went through a multiplication and division.
        EXPECT_EQ(storedValues(), (std::pair<float, float>{0.5f, 0.04f})) << "unmodified: nothing written";

        // Only the flag is set and the value stays 0.02, so whatever the save writes comes from
        // the conversion alone.
        color->setUniformModified(true);
        ASSERT_TRUE(tree.save(&file.file(), "M", 1, false, nullptr));
        const auto [storedColor, storedF0] = storedValues();
        // The plain form divides by the F0 it kept, 0.02 / 0.04 = 0.5. The coloured form has none
        // left and writes 0.02 as F0 with a colour of 1.0, which gives the same product.
        if (variant == L"Schlick1994") {
            EXPECT_FLOAT_EQ(storedColor, 0.5f);
            EXPECT_FLOAT_EQ(storedF0, 0.04f);
        } else {
            EXPECT_FLOAT_EQ(storedColor, 1.0f);
            EXPECT_FLOAT_EQ(storedF0, 0.02f);
        }
        EXPECT_TRUE(isInFresnelEditingForm(model));
        // Fetched again from the model, since the save converts to the stored form and back and
        // the coloured form gains and loses its F0 on the way. For that form the product is now
        // 1.0 * 0.02.
        EXPECT_FLOAT_EQ(firstValue(resourceOf(model, specularColor)->uniformData()), 0.02f);
        EXPECT_EQ(model->hasResource(fresnel), variant == L"Schlick1994");
    }
}

} // namespace
} // namespace ymf::resource::fresnel_editing_test
