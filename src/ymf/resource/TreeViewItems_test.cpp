/*
 * Checks how plain representation and resource trees turn into the editor's tree-view items, and
 * what editing, saving and cloning then do to them. The usual path builds a plain item from small
 * constant textures and uniform values, makes a tree-view item from it and reads back its form,
 * flags and data. Tests that need storage save into a SmallMaterial file and look at its nodes
 * afterwards. Identity of the data objects matters throughout: items holding the same Resource are
 * marked together by an edit, so a test shares one object on purpose or asks the helpers for
 * separate ones.
 */
#include "ymf/resource/TreeViewItems.h"

#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/RepresentationKinds.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/YmfNodeKinds.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/ResourceItemWriting.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ymf::resource {
namespace {

using node_testing::SmallMaterial;
using Level = Resource::Level;

// Makes a 4 x 4 texture whose elements all hold the value, so a test can check a result by reading
// a single element. Each call returns a new object: two textures with equal values still do not
// count as shared data.
std::shared_ptr<Resource> texture(float value, const ResourceType& type = ResourceType::Color,
                                  std::uint64_t channels = 3)
{
    Level image(4, 4, 1, channels);
    std::fill(image.data(), image.data() + image.elementCount(), value);
    auto r = std::make_shared<Resource>(1, type, Resource::PhysicalSize{10.0, 10.0}, TextureOrigin::TOP_LEFT, true);
    r->appendLayer(std::make_shared<Resource::Layer>(std::vector<Level>{std::move(image)}), {}, {});
    return r;
}

// The item refers to the given data object and does not copy it, which is what lets several
// lookups share one texture.
std::unique_ptr<YmfResourceItem> lookup(const std::shared_ptr<Resource>& data)
{
    return std::make_unique<YmfResourceItem>(data, false);
}

// Takes over the operands and adds them in the order given. An empty vector gives an operator
// without operands.
std::unique_ptr<YmfResourceItem> operation(ResourceOperatorType::value_type kind,
                                           std::vector<std::unique_ptr<YmfResourceItem>> operands)
{
    auto item = std::make_unique<YmfResourceItem>(ResourceOperatorType(kind));
    for (auto& operand : operands)
        item->addOperand(std::move(operand));
    return item;
}

// The operands are pushed one at a time because a braced initializer list would have to copy its
// unique_ptr elements. Passing the same resource twice would make both lookups share it.
std::unique_ptr<YmfResourceItem> twoOperands(ResourceOperatorType::value_type kind, std::shared_ptr<Resource> a,
                                             std::shared_ptr<Resource> b)
{
    std::vector<std::unique_ptr<YmfResourceItem>> operands;
    operands.push_back(lookup(a));
    operands.push_back(lookup(b));
    return operation(kind, std::move(operands));
}

constexpr std::int32_t specularModelType = 4;
constexpr int diffuse = semanticIndex(ResourceSemantic::DiffuseColor);
constexpr int normal = semanticIndex(ResourceSemantic::Normal);

// Null when the representation has no resource for the semantic, and also when the one it has is
// not a tree-view item, so callers assert on the result before using it.
TreeViewResourceItem* resourceOf(TreeViewRepresentationItem& item, int semantic)
{
    return dynamic_cast<TreeViewResourceItem*>(item.findResource(semantic, false));
}

// Values beyond pi/2 on either side move by one pi: 2.0 becomes about -1.1416 and -2.0 about
// 1.1416, while 0.5 is already in range and stays. Infinities come back unchanged.
TEST(TreeViewItems, AnisoRotationWrapsOnceEachWay)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float in;
        float out;
    };
    const Case cases[] = {
        {2.0f, 2.0f - 3.1415927f},
        {-2.0f, -2.0f + 3.1415927f},
        // The float nearest pi/2 lands just below -pi/2 and stays there.
        {1.5707964f, 1.5707964f - 3.1415927f},
        {0.5f, 0.5f},
        {inf, inf},
        {-inf, -inf},
    };
    // Exact comparison works because the expected values are computed in float with the same
    // rounded pi. It also holds for the infinities, which equal themselves.
    for (const auto& c : cases)
        EXPECT_EQ(wrapAnisoRotation(c.in), c.out) << c.in;
    // Needs its own check, since NaN compares unequal even to itself and could not be a row of the
    // table.
    EXPECT_TRUE(std::isnan(wrapAnisoRotation(std::numeric_limits<float>::quiet_NaN())));
    // One shift by pi cannot bring these into range. Near 1e9 neighbouring floats are 64 apart, so
    // subtracting pi changes nothing and a loop of subtractions would never end.
    for (const float huge : {1e30f, -3e38f, 1e9f}) {
        const float wrapped = wrapAnisoRotation(huge);
        // Slightly below -pi/2, which is about -1.5708, to leave room for rounding in the
        // reduction.
        EXPECT_GE(wrapped, -1.6f) << huge;
        EXPECT_LT(wrapped, 1.5707964f) << huge;
    }
}

// A texture, a value and a texture times a value keep their form and stay unlocked. A sum or
// product of two textures is evaluated into one new texture behind a lookup, which can still be
// edited in structure but is locked.
TEST(TreeViewItems, ResourcesBecomeSimpleFormsOrFlattenedLockedLookups)
{
    struct Case
    {
        const char* why;
        std::unique_ptr<YmfResourceItem> item;
        bool keptForm;
    };
    std::vector<Case> cases;
    cases.push_back({"texture", lookup(texture(0.5f)), true});
    cases.push_back({"uniform", lookup(makeUniformResourceOfType({0.2f, 0.3f, 0.4f}, ResourceType::Color)), true});
    cases.push_back({"texture x uniform",
                     twoOperands(ResourceOperatorType::mul, texture(0.5f),
                                 makeUniformResourceOfType({2.0f, 2.0f, 2.0f}, ResourceType::Color)),
                     true});
    cases.push_back(
        {"texture + texture", twoOperands(ResourceOperatorType::add, texture(0.25f), texture(0.5f)), false});
    cases.push_back(
        {"texture x texture", twoOperands(ResourceOperatorType::mul, texture(0.25f), texture(0.5f)), false});
    for (auto& c : cases) {
        // Read before the item is moved into the representation below, after which the pointer in
        // the case is null.
        const bool wasOperator = c.item->operandCount() > 0;
        // Gives every item a stored location, so that the empty list expected further down shows
        // that flattening dropped it. The old location would name data that no longer match the
        // evaluated texture.
        c.item->setLocations({"old/location"});
        YmfRepresentationItem plain(specularModelType, YmfVersion::current());
        plain.setResource(diffuse, std::move(c.item));
        TreeViewRepresentationItem tree(plain, 0, true);
        TreeViewResourceItem* item = resourceOf(tree, diffuse);
        ASSERT_NE(item, nullptr) << c.why;
        EXPECT_TRUE(item->isEditable()) << c.why;
        EXPECT_EQ(item->isLocked(), !c.keptForm) << c.why;
        // Bringing an item into its simple form while loading does not count as an edit, not even
        // when the data were evaluated anew.
        EXPECT_FALSE(item->isModified()) << c.why;
        if (c.keptForm) {
            EXPECT_EQ(item->operandCount() > 0, wasOperator) << c.why;
            continue;
        }
        EXPECT_EQ(item->getKind(), ResourceOperatorType::lookup) << c.why;
        EXPECT_EQ(item->operandCount(), 0u) << c.why;
        EXPECT_TRUE(item->getLocations().empty()) << c.why;
        ASSERT_TRUE(item->spatialData()) << c.why;
        const Level& level = item->spatialData()->getLayers().front()->front();
        // The textures are constant, so one element stands for the whole result: 0.25 + 0.5 is
        // 0.75 for the sum and 0.25 * 0.5 is 0.125 for the product.
        EXPECT_FLOAT_EQ(level.data()[0], std::string(c.why) == "texture + texture" ? 0.75f : 0.125f) << c.why;
    }
}

// Covers a default-constructed operator, a product without operands, an operator name given as
// free text, and a sum whose second operand is itself a default-constructed operator. None can be
// evaluated into a lookup, yet each must survive as an item that is neither editable nor unlocked,
// rather than vanish or fail the whole representation.
TEST(TreeViewItems, HostileResourceStructuresAreNotEditable)
{
    YmfRepresentationItem plain(specularModelType, YmfVersion::current());
    plain.setResource(0, std::make_unique<YmfResourceItem>(ResourceOperatorType()));
    plain.setResource(2, std::make_unique<YmfResourceItem>(ResourceOperatorType(ResourceOperatorType::mul)));
    plain.setResource(3, std::make_unique<YmfResourceItem>(ResourceOperatorType(std::wstring(L"pow"))));
    std::vector<std::unique_ptr<YmfResourceItem>> operands;
    operands.push_back(lookup(texture(1.0f)));
    operands.push_back(std::make_unique<YmfResourceItem>(ResourceOperatorType()));
    plain.setResource(5, operation(ResourceOperatorType::add, std::move(operands)));
    TreeViewRepresentationItem tree(plain, 0, true);
    for (int semantic : {0, 2, 3, 5}) {
        TreeViewResourceItem* item = resourceOf(tree, semantic);
        ASSERT_NE(item, nullptr) << semantic;
        EXPECT_FALSE(item->isEditable()) << semantic;
        EXPECT_TRUE(item->isLocked()) << semantic;
    }
}

// The normal (0, 0, 1) points straight up and has no effect, so its value is switched off and left
// open for editing. A tilted one such as (0, 0.1, 0.99) does have an effect: it stays enabled, but
// locked.
TEST(TreeViewItems, FlatUniformNormalIsDisabledOtherNormalsFlattened)
{
    // Two representations: normals of one representation are linked to
    // each other.
    YmfRepresentationItem plain(3, YmfVersion::current());
    plain.setResource(normal, lookup(makeUniformResourceOfType({0.0f, 0.0f, 1.0f}, ResourceType::Normal)));
    TreeViewRepresentationItem tree(plain, 0, true);
    YmfRepresentationItem plainSpecular(specularModelType, YmfVersion::current());
    plainSpecular.setResource(semanticIndex(ResourceSemantic::SpecularNormal),
                              lookup(makeUniformResourceOfType({0.0f, 0.1f, 0.99f}, ResourceType::Normal)));
    TreeViewRepresentationItem specularTree(plainSpecular, 0, true);

    TreeViewResourceItem* flat = resourceOf(tree, normal);
    ASSERT_NE(flat, nullptr);
    EXPECT_FALSE(flat->uniformPart()->isEnabled());
    // The saved state is off as well, so the item agrees with it and is not reported as modified
    // further down.
    EXPECT_FALSE(flat->getSavedUniformEnabled());
    EXPECT_FALSE(flat->isLocked());
    EXPECT_FALSE(flat->isModified());

    TreeViewResourceItem* tilted = resourceOf(specularTree, semanticIndex(ResourceSemantic::SpecularNormal));
    ASSERT_NE(tilted, nullptr);
    EXPECT_TRUE(tilted->uniformPart()->isEnabled());
    EXPECT_TRUE(tilted->isLocked());
    EXPECT_TRUE(tilted->isEditable());
}

// Wrapping applies to the texture's elements and not just to uniform angles: 2.0 radians is stored
// as about -1.1416.
TEST(TreeViewItems, AnisoRotationTextureIsWrapped)
{
    YmfRepresentationItem plain(specularModelType, YmfVersion::current());
    plain.setResource(semanticIndex(ResourceSemantic::AnisotropicRotation),
                      lookup(texture(2.0f, ResourceType::AnisoRotation, 1)));
    TreeViewRepresentationItem tree(plain, 0, true);
    TreeViewResourceItem* item = resourceOf(tree, semanticIndex(ResourceSemantic::AnisotropicRotation));
    ASSERT_NE(item, nullptr);
    // With one channel, index 5 is the sixth texel, which shows that the wrap went past the first
    // one.
    EXPECT_EQ(item->spatialData()->getLayers().front()->front().data()[5], 2.0f - 3.1415927f);
}

// A representation stays editable only with a kind, a version that is not newer than the code
// reads, and a class it handles. An unset version of -1 in each place is accepted, while 9.0.0 is
// not.
TEST(TreeViewItems, UnhandledClassesAndNewerVersionsAreNotEditable)
{
    struct Case
    {
        const char* why;
        std::int32_t kind;
        YmfVersion version;
        RepresentationClass representationClass;
        bool editable;
    };
    const Case cases[] = {
        {"plain", specularModelType, YmfVersion::current(), {}, true},
        {"unset version", specularModelType, {-1, -1, -1}, {}, true},
        {"Layered", specularModelType, YmfVersion::current(), RepresentationTypeBase::Layered, false},
        {"CarPaint", specularModelType, YmfVersion::current(), RepresentationTypeBase::CarPaint, false},
        {"unknown class", specularModelType, YmfVersion::current(), RepresentationClass(std::wstring(L"Holo")), false},
        {"newer", specularModelType, {9, 0, 0}, {}, false},
        {"no kind", YmfRepresentationItem::noKind, YmfVersion::current(), {}, false},
    };
    for (const auto& c : cases) {
        YmfRepresentationItem plain(c.kind, c.version);
        plain.setRepresentationClass(c.representationClass);
        plain.setResource(diffuse, lookup(texture(0.5f)));
        // Present in every case, so that a child count of zero below means the tree-view item left
        // the child out and not that there was none.
        plain.addChild(std::make_unique<YmfRepresentationItem>(specularModelType, YmfVersion::current()));
        TreeViewRepresentationItem tree(plain, 0, true);
        // Looks at the stored flag and not at isEditable, which tests kind and version again by
        // itself and would hide a flag that was never cleared.
        EXPECT_EQ(tree.getEditableFlag(), c.editable) << c.why;
        if (!c.editable) {
            EXPECT_EQ(tree.childCount(), 0u) << c.why;
        }
    }
}

// Only the first representation of a material is open for editing, the others are locked. An edit
// made through the first still reaches the locked ones when they use the same data object, so
// their flags must change too.
TEST(TreeViewItems, LaterRepresentationsLockedAndSharedEditsFlagEverySharer)
{
    const auto shared = texture(0.5f);
    YmfMaterialItem plain;
    for (int i = 0; i < 3; ++i) {
        auto representation = std::make_unique<YmfRepresentationItem>(specularModelType, YmfVersion::current());
        // A top representation without an index counts as never stored and therefore as modified,
        // which would break the unmodified check made before the first edit.
        representation->setIndex(i);
        representation->setResource(diffuse, lookup(shared));
        plain.addChild(std::move(representation));
    }
    TreeViewMaterialItem tree;
    tree.assign(plain, false);
    ASSERT_EQ(tree.childCount(), 3u);
    std::vector<TreeViewRepresentationItem*> children;
    for (std::size_t i = 0; i < 3; ++i)
        children.push_back(dynamic_cast<TreeViewRepresentationItem*>(tree.child(i)));
    EXPECT_FALSE(children[0]->isLocked());
    EXPECT_TRUE(children[1]->isLocked());
    EXPECT_TRUE(children[2]->isLocked());
    EXPECT_FALSE(tree.isModified());
    EXPECT_EQ(tree.visibleChildCount(), 3u);

    // Refused under a locked representation.
    resourceOf(*children[1], diffuse)->setPhysicalWidth(20.0);
    EXPECT_FALSE(tree.isModified());

    // The texture starts at a width of 10. The call changes the one shared object, so the new
    // width of 20 holds for all three items and each must be flagged for saving.
    resourceOf(*children[0], diffuse)->setPhysicalWidth(20.0);
    EXPECT_EQ(shared->getPhysicalWidth(), 20.0);
    for (auto* child : children)
        EXPECT_TRUE(resourceOf(*child, diffuse)->isSpatialModified());
    EXPECT_TRUE(tree.isModified());
}

// Saves an untouched tree over a description that was changed directly in the file. The outside
// text must survive that save, and only marking the representation as modified brings the tree's
// own text back.
TEST(TreeViewItems, UnmodifiedTreeSavesWriteNothing)
{
    SmallMaterial file;
    {
        YmfMaterialItem material;
        auto representation = std::make_unique<YmfRepresentationItem>(
            static_cast<std::int32_t>(RepresentationKind::Svbrdf), YmfVersion{1, 8, 0});
        representation->setDescription(L"stored");
        material.addChild(std::move(representation));
        ASSERT_TRUE(material.save(&file.file(), "M", 1, false, nullptr));
    }
    TreeViewMaterialItem tree(&file.materialNode(), false);
    ASSERT_EQ(tree.childCount(), 1u);
    auto* child = dynamic_cast<TreeViewRepresentationItem*>(tree.child(0));
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(child->isEditable());

    // Changed behind the tree's back: only a write would undo it.
    YmfRepresentationItem marker(child->getKind(), child->getVersion());
    marker.setDescription(L"outside");
    ASSERT_TRUE(marker.writeRepresentationInfo(file.materialNode().getRepresentation(0)));

    // Success is also reported when there was nothing to write, so the return value alone does not
    // tell whether the file was touched.
    EXPECT_TRUE(tree.save(&file.file(), "M", 1, false, nullptr));
    EXPECT_EQ(file.materialNode().getRepresentationDescription(0), L"outside");

    child->setModified(true);
    EXPECT_TRUE(tree.isModified());
    EXPECT_TRUE(tree.save(&file.file(), "M", 1, false, nullptr));
    EXPECT_EQ(file.materialNode().getRepresentationDescription(0), L"stored");
    // A save that wrote clears the flags below the material too, since the one that was set
    // belongs to the child.
    EXPECT_FALSE(tree.isModified());
}

// Loads a material with an unknown representation class, a node that contains itself and an
// operator without operands. The load must end and keep all three representations, with the parts
// it cannot handle marked as not editable.
TEST(TreeViewItems, HostileMaterialsLoadIntoTheTree)
{
    SmallMaterial file;
    auto* representations = file.materialNode().getOrCreateRepresentations(true);
    auto* svbrdf = file.addRepresentation<YmfSvbrdfNode>();
    ASSERT_NE(svbrdf, nullptr);
    auto* plain = representations->createChild("1", "com.vemko.Regular", true);
    ASSERT_NE(plain, nullptr);
    plain->writeInt3("Version", 1, 5, 0);
    plain->writeString("RepresentationClass", L"SVBRDF");
    auto* unknown = file.addRepresentation<YmfLayeringOperatorNode>();
    ASSERT_NE(unknown, nullptr);
    unknown->writeString("RepresentationClass", L"SomethingNew");
    getOrCreateOperandsNode(unknown, true)->appendOfType(YmfLambertDiffuseModelNode::typeName());
    // The layering operator is its own operand; an arithmetic operator has
    // no operands at all.
    ASSERT_GE(H5Lcreate_hard(unknown->getGroupId(), ".", getOperandsNode(unknown)->getGroupId(), "1", H5P_DEFAULT,
                             H5P_DEFAULT),
              0);
    SmallMaterial::addOperator<YmfArithmeticResourceOperatorNode>(*svbrdf, "Color");
    file.reopen(false, true);

    TreeViewMaterialItem tree(&file.materialNode(), false);
    ASSERT_EQ(tree.childCount(), 3u);
    // Counted instead of tied to an index, so the test does not depend on the order of the
    // representations. The final count of one also proves that the checks inside the branch ran.
    std::size_t unknownClasses = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        auto* child = dynamic_cast<TreeViewRepresentationItem*>(tree.child(i));
        ASSERT_NE(child, nullptr) << i;
        EXPECT_EQ(child->isLocked(), i != 0) << i;
        if (child->getRepresentationClass(false).wstring() == L"SomethingNew") {
            ++unknownClasses;
            EXPECT_FALSE(child->isEditable());
            EXPECT_EQ(child->childCount(), 0u);
        }
        // An operator without operands cannot be edited.
        for (std::size_t k = 0; k < child->resourceCount(); ++k) {
            const auto* item = dynamic_cast<const TreeViewResourceItem*>(child->resourceAt(k));
            ASSERT_NE(item, nullptr);
            if (item->getKind() != ResourceOperatorType::lookup && item->operandCount() == 0) {
                EXPECT_FALSE(item->getEditableFlag());
            }
        }
    }
    EXPECT_EQ(unknownClasses, 1u);
}

// A matching simple form is reused, so the item's address stays the same when only the texture of
// a product changes. Going from a product to a single value needs a different form and replaces
// the item.
TEST(TreeViewItems, SetResourceDataReusesSimpleFormsAndFlagsTheChange)
{
    TreeViewRepresentationItem tree(specularModelType, YmfVersion::current());
    const auto base = texture(0.5f);
    const auto factor = makeUniformResourceOfType({2.0f, 2.0f, 2.0f}, ResourceType::Color);
    auto* product = dynamic_cast<TreeViewResourceItem*>(tree.setResourceData(diffuse, base, factor));
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->getKind(), ResourceOperatorType::mul);
    EXPECT_TRUE(product->getEditableFlag());
    EXPECT_FALSE(product->isLocked());
    EXPECT_EQ(product->spatialData(), base);
    EXPECT_EQ(product->uniformData(), factor);
    EXPECT_TRUE(product->isSpatialModified());

    const auto other = texture(0.25f);
    EXPECT_EQ(tree.setResourceData(diffuse, other, factor), product);
    EXPECT_EQ(product->spatialData(), other);

    const auto value = makeUniformResourceOfType({0.1f, 0.1f, 0.1f}, ResourceType::Color);
    // Without a texture the factor stands alone, which gives a plain lookup and marks only the
    // uniform part as modified.
    auto* single = dynamic_cast<TreeViewResourceItem*>(
        tree.setResourceData(semanticIndex(ResourceSemantic::SpecularColor), {}, value));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->uniformData(), value);
    EXPECT_TRUE(single->isUniformModified());
    // 0.1 linear is 89 in 8-bit sRGB.
    EXPECT_EQ(single->uniformColor(), (std::array<std::int32_t, 3>{89, 89, 89}));

    // A uniform resource in the data position is still recognised as the single value, and white
    // comes out as 255 in each channel.
    auto* white = dynamic_cast<TreeViewResourceItem*>(
        tree.setResourceData(diffuse, makeUniformResourceOfType({1.0f, 1.0f, 1.0f}, ResourceType::Color), {}));
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->uniformColor(), (std::array<std::int32_t, 3>{255, 255, 255}));
    EXPECT_NE(white, product) << "a product is replaced by a lookup";

    auto* rotation = dynamic_cast<TreeViewResourceItem*>(
        tree.setResourceData(semanticIndex(ResourceSemantic::AnisotropicRotation),
                             makeUniformResourceOfType({0.5f}, ResourceType::AnisoRotation), {}));
    ASSERT_NE(rotation, nullptr);
    // An angle is not a colour, so the display colour stays at -1 in each channel.
    EXPECT_EQ(rotation->uniformColor(), (std::array<std::int32_t, 3>{-1, -1, -1}));
    EXPECT_FALSE(single->isSpatialModified());
}

// For this class the lock depends on the level: the base and the model below the clear coat are
// locked, and the clear coat between them is open. A lock on the base therefore must not simply be
// copied to everything below it.
TEST(TreeViewItems, VudUrira2LocksAllButTheClearCoatAndHidesDiffuseRoughness)
{
    YmfRepresentationItem plain(1, YmfVersion::current());
    plain.setRepresentationClass(RepresentationTypeBase::VudUrira2);
    // addChild takes ownership and returns a plain pointer, which stays valid as long as the
    // parent does. That allows the tree to be filled after the nodes are attached.
    auto* clearCoat = plain.addChild(std::make_unique<YmfRepresentationItem>(8, YmfVersion::current()));
    auto* specular = clearCoat->addChild(std::make_unique<YmfRepresentationItem>(specularModelType, YmfVersion::current()));
    specular->setResource(semanticIndex(ResourceSemantic::DiffuseRoughnessThreshold), lookup(texture(0.5f)));
    specular->setResource(semanticIndex(ResourceSemantic::SpecularColor), lookup(texture(0.5f)));

    TreeViewRepresentationItem tree(plain, 0, true);
    EXPECT_TRUE(tree.isLocked());
    auto* coat = dynamic_cast<TreeViewRepresentationItem*>(tree.childAt(0));
    ASSERT_NE(coat, nullptr);
    EXPECT_FALSE(coat->isLocked());
    auto* model = dynamic_cast<TreeViewRepresentationItem*>(coat->childAt(0));
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->isLocked());
    EXPECT_TRUE(resourceOf(*model, semanticIndex(ResourceSemantic::DiffuseRoughnessThreshold))->isHidden());
    // The hidden resource still counts in resourceCount. The model has no child representations,
    // so the visible count is short by exactly one.
    EXPECT_EQ(model->visibleChildCount(), model->resourceCount() - 1);
}

// Walks through the fallbacks on one item: no data gives "sRGB,E", the volumetric class gives a
// spectral specification, and data with their own specification win over the class.
TEST(TreeViewItems, RepresentationColorSpecFallsBackBySubtreeAndClass)
{
    YmfRepresentationItem empty(specularModelType, YmfVersion::current());
    // Shared pointers compare by address, so this expects the very same specification object and
    // not just an equal one.
    EXPECT_EQ(representationColorSpec(&empty), colorSpecSRGB_E());
    empty.setRepresentationClass(RepresentationTypeBase::Volumetric);
    const auto volumetric = representationColorSpec(&empty);
    ASSERT_TRUE(volumetric);
    EXPECT_TRUE(volumetric->isSpectral());
    // From 380 to 720 nm in steps of 10 nm makes 340 / 10 + 1 = 35 channels.
    EXPECT_EQ(volumetric->channelCount(), 35u);

    const auto xyz = texture(0.5f);
    xyz->setColorSpec(colorSpecXYZ_E());
    empty.setResource(diffuse, lookup(xyz));
    // The class is still volumetric here, so this shows that the data are asked before the class.
    EXPECT_EQ(representationColorSpec(&empty), colorSpecXYZ_E());
}

// Clearing the flag is not enough for a representation that was never stored. It counts as
// unmodified only once it has an index, which keeps a new one from being skipped on save.
TEST(TreeViewItems, NewRepresentationCountsAsModified)
{
    TreeViewRepresentationItem fresh(specularModelType, YmfVersion::current());
    fresh.setModified(false);
    EXPECT_TRUE(fresh.isModified());
    fresh.setIndex(0);
    EXPECT_FALSE(fresh.isModified());
}

// The first value stored at the location, -1 when nothing is stored there.
float storedValueAt(YmfBaseNode* lookupNode, const std::string& location)
{
    // The textures used with this helper hold 0.25 or 0.75, so -1 cannot be mistaken for a stored
    // value.
    if (findResourceNode(lookupNode, location) == nullptr)
        return -1.0f;
    // Reads through a temporary lookup node next to the real one, so the location list under test
    // is not changed by looking at it.
    auto* probe = lookupNode->getParent()->createChild<YmfResourceLookupOperatorNode>("probe", true);
    probe->writeStringList("ResourceLocations", {location});
    const Resource data(probe, false, false);
    // Taken out again once the resource is built, so that the representation keeps no extra node.
    lookupNode->getParent()->removeChild("probe");
    float value = -1.0f;
    data.getValuesAt(&value, 1, 0.5f, 0.5f, TextureOrigin::TOP_LEFT, 0, false, false);
    return value;
}

// The first save stores 0.25 at X, then the item gets 0.75 in memory. What the file holds after
// the second save tells which mode was used: nothing for kept, 0.75 at X for filled in where
// missing, 0.25 at X for left alone, and 0.75 at X_1 for the caller's mode, which writes beside
// the existing data.
TEST(TreeViewItems, ResourceSavePicksTheWriteModeFromTheEditState)
{
    // The second save gets write mode 1 from the caller. Removing the stored
    // data first tells mode 2 (writes where a location does not resolve)
    // from mode 3 (never writes).
    const struct
    {
        const char* why;
        std::size_t representation;
        bool lockItem;
        bool modify;
        bool removeStored;
        std::string location;
        float storedAfter;
    } cases[] = {
        {"locked in the first representation: kept", 0, true, false, true, "X", -1.0f},
        {"locked representation that is not the first: where missing", 1, false, false, true, "X", 0.75f},
        {"editable: where missing", 0, false, false, true, "X", 0.75f},
        {"editable, stored data present: left", 0, false, false, false, "X", 0.25f},
        {"modified: the caller's mode", 0, false, true, false, "X_1", 0.75f},
        {"modified and locked in the first representation: the caller's mode", 0, true, true, false, "X_1", 0.75f},
    };
    for (const auto& c : cases) {
        SmallMaterial file;
        YmfMaterialItem plain;
        // Two representations are needed because the second is locked by its position, and a
        // locked one that is not the first is saved differently from a locked item in the first.
        for (int i = 0; i < 2; ++i) {
            auto representation = std::make_unique<YmfRepresentationItem>(3, YmfVersion{1, 0, 0});
            representation->setResource(diffuse, lookup(texture(0.25f)))->setLocations({"X"});
            plain.addChild(std::move(representation));
        }
        TreeViewMaterialItem tree;
        tree.assign(plain, false);
        auto* representation = dynamic_cast<TreeViewRepresentationItem*>(tree.child(c.representation));
        TreeViewResourceItem* item = resourceOf(*representation, diffuse);
        auto* node = file.addRepresentation<YmfLambertDiffuseModelNode>();
        WrittenResourceMap firstSave;
        // The qualified call skips the tree-view override, so mode 0 is used as given and not
        // replaced by one chosen from the edit state.
        ASSERT_TRUE(item->YmfResourceItem::save(node, diffuse, true, 0, firstSave, false)) << c.why;

        // Replacing the data does not mark the item as modified. The cases without the modify
        // switch rely on this to have new data in memory and an untouched edit state.
        item->setData(texture(0.75f), false);
        if (c.modify)
            item->setSpatialModified(true);
        if (c.lockItem)
            item->setLocked(true);
        // Leaves the lookup's location pointing at nothing, which is the one situation where
        // filling in missing data and never writing give different results.
        if (c.removeStored)
            file.materialResources().removeChild("X");
        WrittenResourceMap secondSave;
        ASSERT_TRUE(item->save(node, diffuse, true, 1, secondSave, false)) << c.why;
        auto* lookupNode = getOrCreateLookupOperator(node, diffuse, false);
        std::vector<std::string> locations;
        readResourceLocations(lookupNode, locations);
        EXPECT_EQ(locations, std::vector<std::string>{c.location}) << c.why;
        EXPECT_FLOAT_EQ(storedValueAt(lookupNode, c.location), c.storedAfter) << c.why;
        EXPECT_FALSE(item->isModified()) << c.why;
    }
}

// The stored and the in-progress representations live side by side in one material, so the second
// save must not replace the first. The flag given to the tree's constructor chooses which set is
// loaded.
TEST(TreeViewItems, LoadsTheEditToolsRepresentationsWhenAsked)
{
    SmallMaterial file;
    for (const bool inProgress : {false, true}) {
        YmfMaterialItem material;
        auto representation = std::make_unique<YmfRepresentationItem>(
            static_cast<std::int32_t>(RepresentationKind::Svbrdf), YmfVersion{1, 8, 0});
        representation->setDescription(inProgress ? L"in progress" : L"stored");
        material.addChild(std::move(representation));
        ASSERT_TRUE(material.save(&file.file(), "M", 1, inProgress, nullptr)) << inProgress;
    }
    for (const bool useEditState : {false, true}) {
        TreeViewMaterialItem tree(&file.materialNode(), useEditState);
        ASSERT_EQ(tree.childCount(), 1u) << useEditState;
        auto* child = dynamic_cast<TreeViewRepresentationItem*>(tree.child(0));
        ASSERT_NE(child, nullptr) << useEditState;
        EXPECT_EQ(child->getDescription(), useEditState ? L"in progress" : L"stored");
    }
}

// Both kinds of clone keep the modified state and the locks. They differ only in the data: a
// shallow clone refers to the same Resource objects, a deep one gets its own with equal content.
TEST(TreeViewItems, DeepCloneCopiesDataAndKeepsTheEditState)
{
    YmfMaterialItem plain;
    for (int i = 0; i < 2; ++i) {
        auto representation = std::make_unique<YmfRepresentationItem>(3, YmfVersion::current());
        representation->setResource(diffuse, lookup(texture(0.5f)));
        plain.addChild(std::move(representation));
    }
    TreeViewMaterialItem tree;
    tree.assign(plain, false);
    tree.setModified(true);
    const auto dataOf = [](YmfMaterialItem& material, std::size_t i) {
        return resourceOf(*dynamic_cast<TreeViewRepresentationItem*>(material.child(i)), diffuse)->spatialData();
    };
    for (const bool deep : {false, true}) {
        const std::unique_ptr<YmfMaterialItem> copy = tree.clone(deep);
        auto* view = dynamic_cast<TreeViewMaterialItem*>(copy.get());
        ASSERT_NE(view, nullptr) << deep;
        ASSERT_EQ(view->childCount(), 2u) << deep;
        EXPECT_TRUE(view->isModified()) << deep;
        EXPECT_TRUE(dynamic_cast<TreeViewItem*>(view->child(1))->isLocked()) << deep;
        // Compares the pointers, so it is true for the shallow clone and false for the deep one,
        // whereas the next check compares the content.
        EXPECT_EQ(dataOf(*view, 0) == dataOf(tree, 0), !deep) << deep;
        EXPECT_TRUE(dataOf(*view, 0)->isEqualTo(dataOf(tree, 0))) << deep;
    }
}

} // namespace
} // namespace ymf::resource
