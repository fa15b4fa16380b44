/*
 * Adds editing state to the resource, representation and material items of a tree view: modified,
 * editable, locked and hidden flags, and the enabled states of the last save. Assigning a material
 * builds representation items, these build resource items, and storing a resource in a
 * representation normalizes it into a form that can be edited or marks it locked. Modified marks
 * spread to items that hold the same Resource object, found by walking the tree. Saving goes down
 * the same levels, passes over representations that are unchanged and already stored, and clears
 * modified flags only after the base class reports success.
 */
#include "ymf/resource/TreeViewItems.h"

#include "ymf/colorspec/ColorSpaceNonlinear.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/FresnelEditing.h"
#include "ymf/resource/ItemTree.h"
#include "ymf/resource/Resource.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace ymf::resource {
namespace {

// These numbers are compared with getKind() and with resource semantics. The clear coat and
// displacement values, and the two energy compensation values, also serve as inclusive bounds of a
// range, so changing one changes which kinds in between are covered.
constexpr std::int32_t treeKindSpecularModel = 4;
constexpr std::int32_t treeKindClearCoatFilter = 8;
constexpr std::int32_t treeKindDisplacementFilter = 10;
constexpr std::int32_t treeKindFirstEnergyCompensation = 19;
constexpr std::int32_t treeKindLastEnergyCompensation = 20;
constexpr std::int32_t treeSemanticSpecularAmount = 3;
constexpr std::int32_t treeSemanticDiffuseRoughness = 8;
// Names outside the predefined lists come after them.
constexpr std::int32_t firstUnknownOperatorIndexInTree = 6;
constexpr std::int32_t firstUnknownClassIndexInTree = 9;

// True for a lookup that has data and no operands. Null is accepted and gives false, so callers
// can pass an operand or a search result unchecked, and after a true answer getData() can be
// dereferenced.
bool isPlainLookupItem(const YmfResourceItem* item)
{
    return item != nullptr && item->getKind() == ResourceOperatorType::lookup && item->getData()
        && item->operandCount() == 0;
}

// The empty test has to stay first, because entry() is dereferenced right after it.
bool isUnknownOperatorKind(const ResourceOperatorType& kind)
{
    return kind.empty() || kind.entry()->index >= firstUnknownOperatorIndexInTree;
}

// The one product that stays a product while editing: a spatial and a uniform plain lookup, in
// either order. Two spatial or two uniform operands give false. The item itself must not be null.
bool isMixedLookupMultiplication(const YmfResourceItem* item)
{
    if (item->getKind() != ResourceOperatorType::mul || item->operandCount() != 2)
        return false;
    const YmfResourceItem* a = item->operand(0);
    const YmfResourceItem* b = item->operand(1);
    return isPlainLookupItem(a) && isPlainLookupItem(b) && a->getData()->isSpatial() != b->getData()->isSpatial();
}

// A plain lookup, or an operator whose operands all are editable in turn.
bool passesEditableStructureTest(const YmfResourceItem* item)
{
    if (item == nullptr || isUnknownOperatorKind(item->getKind()))
        return false;
    if (isPlainLookupItem(item))
        return true;
    // A lookup gets this far only if it lacks data or has operands. Like a chunk lookup or an
    // operator without operands, it offers nothing that can be edited.
    if (item->getKind() == ResourceOperatorType::lookup || item->getKind() == ResourceOperatorType::chunklookup
        || item->operandCount() == 0)
        return false;
    if (isMixedLookupMultiplication(item))
        return true;
    for (std::size_t i = 0; i < item->operandCount(); ++i) {
        if (!passesEditableStructureTest(item->operand(i)))
            return false;
    }
    return true;
}

// Looks at the item itself and at its first two operands, no deeper, so a lookup inside a nested
// product is not found. A plain lookup answers for one of the two values of `spatial` and gives
// null for the other; in a mixed product each value finds its own operand.
const YmfResourceItem* findResourcePart(const YmfResourceItem* item, bool spatial)
{
    if (isPlainLookupItem(item))
        return item->getData()->isSpatial() == spatial ? item : nullptr;
    for (std::size_t i = 0; i < 2 && i < item->operandCount(); ++i) {
        const YmfResourceItem* candidate = item->operand(i);
        if (isPlainLookupItem(candidate) && candidate->getData()->isSpatial() == spatial)
            return candidate;
    }
    return nullptr;
}

// The item and every tree-view ancestor have editable set; with unlocked,
// none of them is locked either.
bool editChainAllows(const YmfItem* item, bool unlocked)
{
    // Ancestors that are not tree-view items are passed over without blocking. A null item gives
    // true, which is what a root needs when isEditable() hands in its missing parent. The raw flag
    // is read because isEditable() would climb the same chain again at each step.
    for (const YmfItem* at = item; at != nullptr; at = at->getParent()) {
        if (const auto* view = dynamic_cast<const TreeViewItem*>(at)) {
            if (!view->getEditableFlag() || (unlocked && view->isLocked()))
                return false;
        }
    }
    return true;
}

// A hidden ancestor hides the whole subtree, whatever the flags of the items below it.
bool isHiddenInTree(const YmfItem* item)
{
    for (const YmfItem* at = item; at != nullptr; at = at->getParent()) {
        if (const auto* view = dynamic_cast<const TreeViewItem*>(at); view && view->isHidden())
            return true;
    }
    return false;
}

bool countsAsVisibleInTree(const YmfItem* item)
{
    return dynamic_cast<const TreeViewItem*>(item) != nullptr && !isHiddenInTree(item);
}

// The class of the representation item that holds the resource item; empty
// when it is not held by a tree-view representation item.
RepresentationClass holdingRepresentationClass(const YmfResourceItem* item)
{
    // Operands of a product have resource items as parents, so the climb goes on until the first
    // item of another type.
    const YmfItem* at = item;
    while (at != nullptr && dynamic_cast<const YmfResourceItem*>(at) != nullptr)
        at = at->getParent();
    const auto* representation = dynamic_cast<const TreeViewRepresentationItem*>(at);
    return representation ? representation->getRepresentationClass(true) : RepresentationClass();
}

// An item without a tree-view representation above it is judged by the empty class, so the answer
// means little before the item is stored in its tree.
bool spatialAllowedForOwnClass(const YmfResourceItem* item)
{
    return isSemanticAllowedForClass(holdingRepresentationClass(item), item->getSemantic());
}

// Compares the start of the first level of the first layer exactly, without tolerance. Values that
// are not there count as 0: a level holding just 5 reads as (5, 0, 0), and empty data equals (0,
// 0, 0).
bool firstUniformValueIs(const Resource& data, float x, float y, float z)
{
    float values[3] = {0.0f, 0.0f, 0.0f};
    const auto& layers = data.getLayers();
    if (!layers.empty() && layers.front() && !layers.front()->empty()) {
        const Resource::Level& level = layers.front()->front();
        const std::uint64_t n = std::min<std::uint64_t>(3, level.elementCount());
        for (std::uint64_t k = 0; k < n; ++k)
            values[k] = level.data()[k];
    }
    return values[0] == x && values[1] == y && values[2] == z;
}

// Works in place on the Resource, so other items that hold the same object see the wrapped values
// too.
void wrapAllAnisoRotations(Resource& data)
{
    for (const auto& layer : data.getLayers()) {
        if (!layer)
            continue;
        for (Resource::Level& level : *layer) {
            float* values = level.data();
            for (std::uint64_t k = 0; k < level.elementCount(); ++k)
                values[k] = wrapAnisoRotation(values[k]);
        }
    }
}

// The stored representation at the index, from the edit tool's inputs when
// asked; null for a negative index.
YmfBaseNode* storedRepresentationAt(YmfBaseNode* parent, std::int32_t index, bool toEditInputs)
{
    auto* material = dynamic_cast<YmfMaterialNode*>(parent);
    if (material == nullptr || index < 0)
        return nullptr;
    if (!toEditInputs)
        return material->getRepresentation(static_cast<std::uint64_t>(index));
    const YmfKelmiroEditNode* edit = material->findKelmiroEdit();
    InputSemanticsCollection* inputs = edit ? edit->findInputSemantics() : nullptr;
    // Edit inputs are looked up by the index written as a child name, while representations of the
    // material are fetched by number.
    return inputs ? inputs->getChild(intToString(index)) : nullptr;
}

// A missing node counts as empty, so the result of storedRepresentationAt() can be passed straight
// in.
bool isEmptyRepresentationNode(const YmfBaseNode* node)
{
    return node == nullptr || (node->numChildren() == 0 && node->numDatasets() == 0);
}

// Saving a material compares this with its child count. A missing material, edit node or input
// collection gives 0, so a tree with children then differs and is written.
std::uint64_t storedRepresentationTotal(const YmfMaterialNode* material, bool editInProgress)
{
    if (material == nullptr)
        return 0;
    if (!editInProgress)
        return material->numRepresentations();
    const YmfKelmiroEditNode* edit = material->findKelmiroEdit();
    InputSemanticsCollection* inputs = edit ? edit->findInputSemantics() : nullptr;
    return inputs ? inputs->numChildren() : 0;
}

} // namespace

float wrapAnisoRotation(float value)
{
    constexpr double halfPi = 1.5707963267948966;
    constexpr float step = 3.1415927f;
    // Without this return an infinity would go into std::remainder below and come back as NaN. NaN
    // passes through unchanged.
    if (!std::isfinite(value))
        return value;
    // Where a step no longer changes the value the loops below would never end.
    if (value + step == value || value - step == value)
        value = static_cast<float>(std::remainder(static_cast<double>(value), static_cast<double>(step)));
    // Compared in double because pi/2 rounded to float is slightly larger, about 1.5707964, which
    // would shift both bounds.
    while (static_cast<double>(value) < -halfPi)
        value += step;
    while (static_cast<double>(value) >= halfPi)
        value -= step;
    return value;
}

// ---- TreeViewItem -----------------------------------------------------------

TreeViewItem::~TreeViewItem() = default;

// Searches the subtree until the first modified item. The call on the children is virtual, so
// resource and representation items add their own tests. A child that is not a tree-view item is
// skipped together with what lies below it.
bool TreeViewItem::isModified() const
{
    if (modified)
        return true;
    auto* self = const_cast<TreeViewItem*>(this);
    for (std::size_t i = 0; i < childCount(); ++i) {
        if (const auto* view = dynamic_cast<const TreeViewItem*>(self->child(i)); view && view->isModified())
            return true;
    }
    return false;
}

// Touches this item's own flag only. After clearing it, isModified() still answers true as long as
// a child is modified.
void TreeViewItem::setModified(bool value)
{
    modified = value;
}

void TreeViewItem::setEditable(bool value)
{
    editable = value;
}

// Locks do not count here: a locked item can be editable. The setters that change data ask
// editChainAllows() for both.
bool TreeViewItem::isEditable() const
{
    return editable && editChainAllows(parent(), false);
}

// Only passes the request down. The resource item's override is what adds entries to the list.
void TreeViewItem::collectItemsUsing(const Resource* data, std::vector<TreeViewItem*>& list)
{
    for (std::size_t i = 0; i < childCount(); ++i) {
        if (auto* view = dynamic_cast<TreeViewItem*>(child(i)))
            view->collectItemsUsing(data, list);
    }
}

void TreeViewItem::copyFlags(const TreeViewItem& other) noexcept
{
    modified = other.modified;
    editable = other.editable;
    locked = other.locked;
    hidden = other.hidden;
}

void TreeViewItem::resetFlags() noexcept
{
    modified = false;
    editable = true;
    locked = false;
    hidden = false;
}

// ---- TreeViewResourceItem ---------------------------------------------------

TreeViewResourceItem::TreeViewResourceItem(const YmfResourceItem& other, bool deep)
    : YmfResourceItem(ResourceOperatorType())
{
    assign(other, deep);
}

// Goes through the base reference with deep set to false. assign() recognizes the tree-view type
// again, so flags, saved states and the encoded colour come along.
TreeViewResourceItem::TreeViewResourceItem(const TreeViewResourceItem& other)
    : TreeViewResourceItem(static_cast<const YmfResourceItem&>(other), false)
{
}

// The enabled states at construction become the saved ones, so a new item does not count as
// modified because of them. The encoded uniform colour is not computed here; setResourceData()
// does that once the item is stored.
TreeViewResourceItem::TreeViewResourceItem(const DataPtr& data)
    : YmfResourceItem(data, false)
{
    takeSavedEnabledStates();
}

TreeViewResourceItem::TreeViewResourceItem(const ResourceOperatorType& kind)
    : YmfResourceItem(kind)
{
}

// A tree-view source hands over its editing state unchanged, so the copy of a modified item is
// modified too. A plain source starts a fresh state: default flags, saved states taken from the
// parts, colour computed anew. The base assign has to run before those last two steps, since both
// read the new kind, operands and data.
void TreeViewResourceItem::assign(const YmfResourceItem& other, bool deep)
{
    if (&other == this)
        return;
    if (const auto* view = dynamic_cast<const TreeViewResourceItem*>(&other)) {
        copyFlags(*view);
        YmfResourceItem::assign(other, deep);
        spatialModified = view->spatialModified;
        uniformModified = view->uniformModified;
        savedSpatialEnabled = view->savedSpatialEnabled;
        savedUniformEnabled = view->savedUniformEnabled;
        uniformRed = view->uniformRed;
        uniformGreen = view->uniformGreen;
        uniformBlue = view->uniformBlue;
        return;
    }
    resetFlags();
    YmfResourceItem::assign(other, deep);
    spatialModified = false;
    uniformModified = false;
    takeSavedEnabledStates();
    updateUniformColor();
}

std::unique_ptr<YmfResourceItem> TreeViewResourceItem::clone(bool deep) const
{
    return std::make_unique<TreeViewResourceItem>(*this, deep);
}

const YmfResourceItem* TreeViewResourceItem::spatialPart() const
{
    return findResourcePart(this, true);
}

const YmfResourceItem* TreeViewResourceItem::uniformPart() const
{
    return findResourcePart(this, false);
}

TreeViewResourceItem::DataPtr TreeViewResourceItem::spatialData() const
{
    const YmfResourceItem* part = spatialPart();
    return part ? part->getData() : DataPtr();
}

TreeViewResourceItem::DataPtr TreeViewResourceItem::uniformData() const
{
    const YmfResourceItem* part = uniformPart();
    return part ? part->getData() : DataPtr();
}

// A missing part is recorded as disabled. isModified() applies the same rule, and the two have to
// stay in step or items without a part would show up as modified.
void TreeViewResourceItem::takeSavedEnabledStates()
{
    const YmfResourceItem* spatial = spatialPart();
    const YmfResourceItem* uniform = uniformPart();
    savedSpatialEnabled = spatial && spatial->isEnabled();
    savedUniformEnabled = uniform && uniform->isEnabled();
}

// Apart from the flags, the present enabled states are compared with the saved ones. Switching a
// part off makes the item modified, and switching it on again takes that back.
bool TreeViewResourceItem::isModified() const
{
    if (TreeViewItem::isModified() || spatialModified || uniformModified)
        return true;
    const YmfResourceItem* spatial = spatialPart();
    const YmfResourceItem* uniform = uniformPart();
    return (uniform && uniform->isEnabled()) != savedUniformEnabled
        || (spatial && spatial->isEnabled()) != savedSpatialEnabled;
}

// Adds the item at most once, even when both parts hold the data, and does not go down to its
// operands. The null tests keep an item without a part from matching a null `data`.
void TreeViewResourceItem::collectItemsUsing(const Resource* data, std::vector<TreeViewItem*>& list)
{
    if ((spatialData() && spatialData().get() == data) || (uniformData() && uniformData().get() == data))
        list.push_back(this);
}

// Does nothing when this item or an ancestor is locked or not editable, or when there is no
// spatial data. A real change marks the items that share the data as well, through
// setSpatialModified().
void TreeViewResourceItem::setPhysicalWidth(double width)
{
    const DataPtr data = spatialData();
    if (!editChainAllows(this, true) || !data)
        return;
    const double current = data->getPhysicalWidth();
    // NaN counts as different from everything, itself included, so setting NaN over NaN is still
    // stored and marks the item as modified.
    if (current != width || std::isnan(current) || std::isnan(width)) {
        YmfResourceItem::setPhysicalWidth(width);
        setSpatialModified(true);
    }
}

void TreeViewResourceItem::setPhysicalHeight(double height)
{
    const DataPtr data = spatialData();
    if (!editChainAllows(this, true) || !data)
        return;
    const double current = data->getPhysicalHeight();
    if (current != height || std::isnan(current) || std::isnan(height)) {
        YmfResourceItem::setPhysicalHeight(height);
        setSpatialModified(true);
    }
}

// Finds the other items that hold the same Resource object, compared by pointer, as their spatial
// or uniform part, whichever is asked for. The item itself is left out. If no requested part has
// data the result is empty, which also stops items without data from matching each other through
// null.
std::set<TreeViewResourceItem*> TreeViewResourceItem::findSharingItems(bool compareSpatial, bool compareUniform,
                                                                       bool withinTopRepresentation)
{
    std::set<TreeViewResourceItem*> result;
    const DataPtr spatial = compareSpatial ? spatialData() : DataPtr();
    const DataPtr uniform = compareUniform ? uniformData() : DataPtr();
    if (!spatial && !uniform)
        return result;
    // The search covers the whole tree unless it is limited to the top representation; without
    // such a representation it falls back to the root.
    YmfItem* start = withinTopRepresentation ? findTopRepresentationItem(this) : nullptr;
    if (start == nullptr)
        start = findRootItem(this);
    // The first item after the start's subtree, where the walk has to stop. It is null when
    // nothing follows, and the loop then ends on null.
    YmfItem* const end = nextItemInTree(start, true);
    for (YmfItem* at = start; at != nullptr && at != end;) {
        const auto* view = dynamic_cast<const TreeViewItem*>(at);
        if (auto* item = dynamic_cast<TreeViewResourceItem*>(at); item && item != this) {
            if ((spatial && item->spatialData() == spatial) || (uniform && item->uniformData() == uniform))
                result.insert(item);
        }
        // The second argument makes the step pass over the children. An item that is not editable,
        // or not a tree-view item, has been compared itself, but nothing below it is searched.
        at = nextItemInTree(at, view == nullptr || !view->isEditable());
    }
    return result;
}

// Sharing items in the whole tree take the same value, because an edit of shared data changes them
// all. Their field is written directly: the setter would start another tree search for each item
// found. An unchanged value returns before the search.
void TreeViewResourceItem::setSpatialModified(bool value)
{
    if (value == spatialModified)
        return;
    spatialModified = value;
    for (TreeViewResourceItem* item : findSharingItems(true, false, false))
        item->spatialModified = value;
}

void TreeViewResourceItem::setUniformModified(bool value)
{
    if (value == uniformModified)
        return;
    uniformModified = value;
    for (TreeViewResourceItem* item : findSharingItems(false, true, false))
        item->uniformModified = value;
}

// The part is this item itself for a plain lookup and one of the operands for a product. With
// `propagate`, items of the same top representation that share the uniform data follow. The saved
// states are left alone, so isModified() reports the switch until the next save.
void TreeViewResourceItem::setUniformEnabled(bool value, bool propagate)
{
    auto* part = const_cast<YmfResourceItem*>(uniformPart());
    if (!editChainAllows(this, true) || part == nullptr || part->getEnabledFlag() == value)
        return;
    part->setEnabled(value);
    if (!propagate)
        return;
    for (TreeViewResourceItem* item : findSharingItems(false, true, true)) {
        if (auto* other = const_cast<YmfResourceItem*>(item->uniformPart()))
            other->setEnabled(value);
    }
}

// The uniform data is asked first, then the spatial data; the sRGB default applies only when
// neither has a colour specification.
boost::shared_ptr<const ColorSpec> TreeViewResourceItem::colorSpec(bool withReconstruction) const
{
    boost::shared_ptr<const ColorSpec> spec;
    if (const DataPtr uniform = uniformData())
        spec = uniform->getColorSpec();
    if (!spec) {
        if (const DataPtr spatial = spatialData())
            spec = spatial->getColorSpec();
    }
    if (!spec)
        spec = colorSpecSRGB_E();
    return withReconstruction ? spec->withDefaultSpectralReconstruction(1) : spec;
}

// Encodes the first uniform pixel as three 8-bit sRGB values. All three stay at -1 when there is
// no such colour: another resource type, no uniform data, an empty level or a failed conversion.
void TreeViewResourceItem::updateUniformColor()
{
    uniformRed = uniformGreen = uniformBlue = -1;
    const DataPtr uniform = uniformData();
    if (resourceType() != ResourceType::Color || !uniform)
        return;
    const auto& layers = uniform->getLayers();
    if (layers.empty() || !layers.front() || layers.front()->empty())
        return;
    const Resource::Level& level = layers.front()->front();
    if (level.elementCount() == 0)
        return;
    const ColorSpaceNonlinear_sRGB encoding(false, 0, colorSpaceSRGB_D65().whitePoint);
    // The source covers just one pixel. With 3 channels it starts at data(), has a stride of 3 and
    // ends at data() + 3.
    const StridedSource<float> source{level.data(), static_cast<std::size_t>(level.channels()),
                                      level.data() + level.channels()};
    std::uint8_t encoded[3] = {0, 0, 0};
    // Converts into a local array, so a failure leaves the members at -1 and not half filled.
    if (!transformToColorSpaceNonlinear(encoding, source, BasicStridedRange<std::uint8_t>(encoded, 3), colorSpec(false),
                                        ViewingConditions(CIEIlluminant(CIEIlluminantBase::D65), 1), 0))
        return;
    uniformRed = encoded[0];
    uniformGreen = encoded[1];
    uniformBlue = encoded[2];
}

// Spatial data has to suit the class of this item and also that of the items that share its
// uniform data in the same top representation; one refusal is enough. Locks play no part.
bool TreeViewResourceItem::spatialDataAllowed()
{
    if (!editChainAllows(this, false) || !spatialAllowedForOwnClass(this))
        return false;
    for (const TreeViewResourceItem* item : findSharingItems(false, true, true)) {
        if (!spatialAllowedForOwnClass(item))
            return false;
    }
    return true;
}

// Brings the resource into one of two editable forms: a plain lookup, or a product of a spatial
// and a uniform lookup. `simple` says it has such a form already, `editableStructure` that it can
// be evaluated into one. The class and ancestor tests climb to the holding representation, so the
// item must be in its tree before this is called.
void TreeViewResourceItem::normalize()
{
    const ResourceOperatorType& kind = getKind();
    bool editableStructure = false;
    bool simple = false;
    // An unknown operator leaves both flags false and so ends up locked and not editable.
    if (isUnknownOperatorKind(kind)) {
    } else if (kind == ResourceOperatorType::lookup) {
        editableStructure = simple = isPlainLookupItem(this);
    } else if (isMixedLookupMultiplication(this)) {
        editableStructure = simple = true;
    } else if (kind == ResourceOperatorType::mul && operandCount() == 2 && isPlainLookupItem(operand(0))
               && isPlainLookupItem(operand(1))) {
        // Two plain lookups of the same sort, both spatial or both uniform, since the mixed pair
        // was taken by the branch above. Such a product can be edited only after it is evaluated
        // into a single lookup.
        editableStructure = true;
    } else if (kind != ResourceOperatorType::chunklookup && operandCount() > 0) {
        // Other operators, nested ones included, qualify when each operand does; a single operand
        // that fails the test rules out the whole item.
        editableStructure = true;
        for (std::size_t i = 0; i < operandCount(); ++i)
            editableStructure = editableStructure && passesEditableStructureTest(operand(i));
    }

    // A uniform part needs an editable chain and a plain map semantic. Only if that test raises no
    // objection is the spatial part checked against the representation classes.
    if (uniformPart() != nullptr && (!editChainAllows(this, false) || !isPlainMapSemantic(getSemantic())))
        editableStructure = simple = false;
    else if (spatialPart() != nullptr && !spatialDataAllowed())
        editableStructure = simple = false;

    if (editableStructure) {
        // Read now, because the collapse below replaces kind, data and operands, and the rotation
        // step after it still needs the type.
        const ResourceType type = resourceType();
        if (type == ResourceType::Normal) {
            const YmfResourceItem* spatial = spatialPart();
            const YmfResourceItem* uniform = uniformPart();
            // For normals a product with both parts enabled is not kept: it is evaluated into one
            // lookup below. A constant normal other than (0, 0, 1) goes the same way.
            if (spatial && uniform && spatial->isEnabled() && uniform->isEnabled()) {
                simple = false;
            } else if (uniform && uniform->isEnabled()) {
                // The flat normal is what a missing normal map means anyway.
                if (firstUniformValueIs(*uniform->getData(), 0.0f, 0.0f, 1.0f)) {
                    setUniformEnabled(false, true);
                    // Otherwise the switch-off just made would differ from the saved state, and
                    // isModified() would report a change nobody made.
                    savedUniformEnabled = false;
                } else {
                    simple = false;
                }
            }
        }
        if (!simple) {
            // The evaluation reads the operator tree, so it has to come before kind, data and
            // operands are replaced. A null result leaves a disabled lookup without data.
            const DataPtr evaluated = evaluate(true);
            setEnabled(evaluated != nullptr);
            setKind(ResourceOperatorType::lookup);
            setData(evaluated, false);
            locationList().clear();
            removeAllOperands();
        }
        if (type == ResourceType::AnisoRotation) {
            // Fetched after the collapse, so freshly evaluated data is wrapped as well.
            if (const DataPtr spatial = spatialData())
                wrapAllAnisoRotations(*spatial);
        }
    }
    // There are three outcomes. A simple form is editable and unlocked. A collapsed one is
    // editable but locked. What cannot be edited is locked, not editable, and keeps its operators
    // as they were.
    setLocked(!simple);
    setEditable(editableStructure);
}

bool TreeViewResourceItem::save(YmfRepresentationNode* node, std::int32_t semantic, bool onlyEnabled,
                                std::int32_t writeMode, WrittenResourceMap& writtenResources, bool updateVersion)
{
    const bool modified = isModified();
    // With a `writeMode` of 0, a modified item is written with 0 and an unmodified one with 2. The
    // test below then overrides this for a locked item in the first representation: 3 if it is
    // unmodified and has locations, otherwise 0.
    std::int32_t mode = modified ? writeMode : 2;
    // Locked data of the first representation is what readers use: keep it.
    if (!editChainAllows(this, true) && isInFirstRepresentation(this))
        mode = !modified && !getLocations().empty() ? 3 : writeMode;
    if (!YmfResourceItem::save(node, semantic, onlyEnabled, mode, writtenResources, updateVersion))
        return false;
    // Reached only after a successful write. The saved states now match the file; after a failure
    // the item stays modified, so the next save tries again.
    takeSavedEnabledStates();
    spatialModified = false;
    uniformModified = false;
    setModified(false);
    return true;
}

// Compares both parts by pointer, not by content. Two different items without any data also count
// as sharing, while two null pointers do not.
bool sharesResources(const TreeViewResourceItem* a, const TreeViewResourceItem* b)
{
    if (a == b)
        return a != nullptr;
    if (a == nullptr || b == nullptr)
        return false;
    return a->spatialData() == b->spatialData() && a->uniformData() == b->uniformData();
}

// The first spectral resource in the subtree wins, even if resources with other colour
// specifications come before it. Failing that, the first specification found is used, then a
// spectral default for volumetric materials, and sRGB last.
boost::shared_ptr<const ColorSpec> representationColorSpec(YmfRepresentationItem* item)
{
    if (item == nullptr)
        return colorSpecSRGB_E();
    boost::shared_ptr<const ColorSpec> first;
    const YmfItem* end = nextItemInTree(item, true);
    for (YmfItem* at = item; at != nullptr && at != end; at = nextItemInTree(at, false)) {
        const auto* resourceItem = dynamic_cast<const YmfResourceItem*>(at);
        if (resourceItem == nullptr || !resourceItem->getData())
            continue;
        if (resourceItem->getData()->isSpectral())
            return resourceItem->getData()->getColorSpec();
        if (!first)
            first = resourceItem->getData()->getColorSpec();
    }
    if (first)
        return first;
    const YmfRepresentationItem* base = item->getLayer(0);
    if (base != nullptr && base->getRepresentationClass(true) == RepresentationTypeBase::Volumetric) {
        std::vector<float> wavelengths;
        // Gives 35 wavelengths, 380 to 720 in steps of 10.
        for (int i = 0; i < 35; ++i)
            wavelengths.push_back(380.0f + 10.0f * static_cast<float>(i));
        return makeSpectralColorSpec(wavelengths, "spectral");
    }
    return colorSpecSRGB_E();
}

// ---- TreeViewRepresentationItem ---------------------------------------------

TreeViewRepresentationItem::TreeViewRepresentationItem(std::int32_t kind, const YmfVersion& version)
    : YmfRepresentationItem(kind, version)
{
    // A newly created representation is not stored anywhere yet, so it has to count as modified to
    // be written.
    setModified(true);
}

// Kind and version are placeholders that build() replaces with those of the source.
TreeViewRepresentationItem::TreeViewRepresentationItem(const YmfRepresentationItem& other, int deep, bool prepare)
    : YmfRepresentationItem(noKind, YmfVersion{-1, -1, -1})
{
    build(other, deep, prepare);
}

void TreeViewRepresentationItem::assign(const YmfRepresentationItem& other, int deep)
{
    build(other, deep, true);
}

// Takes over header, children and resources. A tree-view source also hands over its flags. For a
// plain source, editability is worked out from kind, class and version, and one that fails keeps
// its header only. The header has to be set before resources are added, because normalizing them
// reads the class.
void TreeViewRepresentationItem::build(const YmfRepresentationItem& other, int deep, bool prepare)
{
    if (&other == this)
        return;
    if (isAncestorOrSelf(this, &other)) {
        // Clearing the children would destroy the source.
        const YmfRepresentationItem copy(other, 0);
        // The copy is a plain representation item, so the second call takes the path for plain
        // sources, even if the original was a tree-view item.
        build(copy, deep, prepare);
        return;
    }
    removeAllChildren();
    removeAllResources();
    assignBase(other);
    setKind(other.getKind());
    setVersion(other.getVersion());
    setRepresentationClass(other.getOwnRepresentationClass());
    setDescription(other.getDescription());
    setIndex(other.getIndex());

    if (const auto* view = dynamic_cast<const TreeViewRepresentationItem*>(&other)) {
        copyFlags(*view);
        for (std::size_t i = 0; i < other.numChildren(); ++i)
            addChild(std::make_unique<TreeViewRepresentationItem>(*other.childAt(i), 0, false));
        // Adding runs through setResource(), which normalizes, so the editable and locked flags of
        // a copied resource are decided anew and not simply carried over.
        for (std::size_t i = 0; i < other.resourceCount(); ++i) {
            const YmfResourceItem* item = other.resourceAt(i);
            addResourceItem(other.semanticOf(item), std::make_unique<TreeViewResourceItem>(*item, false));
        }
        // The children were built with `deep` 0, so the deep copy runs once, from the
        // representation it was asked for.
        if (deep == 1)
            deepCopyResources(this);
        return;
    }

    resetFlags();
    const YmfVersion& version = getVersion();
    const bool validVersion = !(version < YmfVersion{0, 1, 0}) && !(YmfVersion::current() < version);
    const RepresentationClass& ownClass = getOwnRepresentationClass();
    // Car paint, factorized BTF and layered materials are ruled out, as are classes with an index
    // of 9 or more. An empty class passes.
    const bool handledClass = ownClass != RepresentationTypeBase::CarPaint
        && ownClass != RepresentationTypeBase::FactorizedBTF && ownClass != RepresentationTypeBase::Layered
        && (ownClass.empty() || ownClass.entry()->index < firstUnknownClassIndexInTree);
    const auto* parentView = dynamic_cast<const TreeViewItem*>(getParent());
    // Of the versions, only those above the current one fail here. One below 0.1.0 passes this
    // test, but the block further down takes over no children or resources for it.
    setEditable(getKind() != noKind && handledClass && (parentView == nullptr || parentView->isEditable())
                && (version < YmfVersion{0, 1, 0} || validVersion));
    // The qualified call matters: the override of isEditable() would add the hasValidVersion()
    // test to the flags.
    if (!TreeViewItem::isEditable())
        return;

    if (getKind() != noKind && validVersion) {
        for (std::size_t i = 0; i < other.numChildren(); ++i)
            addChild(std::make_unique<TreeViewRepresentationItem>(*other.childAt(i), 0, false));
        for (std::size_t i = 0; i < other.resourceCount(); ++i) {
            const YmfResourceItem* item = other.resourceAt(i);
            addResourceItem(other.semanticOf(item), std::make_unique<TreeViewResourceItem>(*item, false));
        }
        if (deep == 1)
            deepCopyResources(this);
        // Children were built with `prepare` false, so this step runs from the outermost
        // representation, when the levels below it are in place.
        if (prepare) {
            addDefaultResources(this);
            reconcileLinkedParameters(this);
        }
        applyClassRules();
    }
}

// Narrows what build() has allowed, so it runs last, on the finished children and resources.
// Energy compensation with its own specular model or a specular amount cannot be edited, and one
// class gets extra locks and a hidden roughness.
void TreeViewRepresentationItem::applyClassRules()
{
    if (getKind() >= treeKindFirstEnergyCompensation && getKind() <= treeKindLastEnergyCompensation
        && (hasParameter("NonDefaultSpecularModel") || hasResource(treeSemanticSpecularAmount)))
        setEditable(false);
    if (getRepresentationClass(true) == RepresentationTypeBase::VudUrira2) {
        // Only the clear coat of these materials is meant to be edited.
        for (YmfItem *at = this, *end = nextItemInTree(this, true); at != nullptr && at != end;
             at = nextItemInTree(at, false)) {
            auto* representation = dynamic_cast<TreeViewRepresentationItem*>(at);
            if (representation == nullptr)
                continue;
            // A lock also blocks what lies below it, since editChainAllows() checks the ancestors.
            // A clear coat is therefore open to changes only where no locked representation stands
            // above it.
            if (representation->getKind() != treeKindClearCoatFilter)
                representation->setLocked(true);
            if (representation->getKind() == treeKindSpecularModel) {
                // A model without this resource gives a null pointer, which the cast passes on,
                // and nothing is hidden.
                if (auto* roughness
                    = dynamic_cast<TreeViewItem*>(representation->findResource(treeSemanticDiffuseRoughness, false)))
                    roughness->setHidden(true);
            }
        }
    }
}

// Nested representations and resources are counted together. If this item or an ancestor is hidden
// the answer is 0, because the visibility test climbs the chain.
std::size_t TreeViewRepresentationItem::visibleChildCount() const
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < numChildren(); ++i)
        count += countsAsVisibleInTree(childAt(i)) ? 1 : 0;
    for (std::size_t i = 0; i < resourceCount(); ++i)
        count += countsAsVisibleInTree(resourceAt(i)) ? 1 : 0;
    return count;
}

// A negative index means that a top representation has no place in the file yet, so it must be
// written even if nothing was edited. Nested representations are exempt.
bool TreeViewRepresentationItem::isModified() const
{
    if (TreeViewItem::isModified())
        return true;
    return dynamic_cast<const YmfRepresentationItem*>(getParent()) == nullptr && getIndex() < 0;
}

// An invalid version rules out editing whatever the flags say. editChainAllows() reads only the
// flags and does not see this test.
bool TreeViewRepresentationItem::isEditable() const
{
    return TreeViewItem::isEditable() && YmfRepresentationItem::hasValidVersion();
}

std::unique_ptr<RepresentationItemFactory> TreeViewRepresentationItem::newFactory() const
{
    return std::make_unique<TreeViewRepresentationItemFactory>();
}

// Normalizing comes after storing because it looks up the class and the editable flags of the
// representation above the item. The returned item may therefore have another kind than the one
// passed in.
YmfResourceItem* TreeViewRepresentationItem::setResource(std::int32_t semantic, std::unique_ptr<YmfResourceItem> item)
{
    YmfResourceItem* stored = YmfRepresentationItem::setResource(semantic, std::move(item));
    if (auto* view = dynamic_cast<TreeViewResourceItem*>(stored))
        view->normalize();
    return stored;
}

// Sets a resource to `data`, multiplied by `factor` if one is given; a factor alone is treated as
// the data. An existing item is reused when its form fits: a product of two lookups with a factor,
// a lookup without one. Otherwise a new item takes the semantic.
YmfResourceItem* TreeViewRepresentationItem::setResourceData(std::int32_t semantic,
                                                             const std::shared_ptr<Resource>& data,
                                                             const std::shared_ptr<Resource>& factor)
{
    if (!data && factor)
        return setResourceData(semantic, factor, {});
    TreeViewResourceItem* stored = nullptr;
    if (auto* existing = dynamic_cast<TreeViewResourceItem*>(findResource(semantic, false));
        existing != nullptr && !existing->getKind().empty()) {
        if (factor && existing->getKind() == ResourceOperatorType::mul && existing->operandCount() == 2
            && existing->operand(0)->getKind() == ResourceOperatorType::lookup
            && existing->operand(1)->getKind() == ResourceOperatorType::lookup) {
            existing->operand(0)->setData(factor, false);
            existing->operand(1)->setData(data, false);
            existing->operand(0)->setEnabled(true);
            existing->operand(1)->setEnabled(true);
            stored = existing;
        } else if (!factor && existing->getKind() == ResourceOperatorType::lookup) {
            existing->setData(data, false);
            existing->setEnabled(true);
            existing->locationList().clear();
            stored = existing;
        }
    }
    if (stored == nullptr) {
        if (!factor) {
            stored = addResourceItem(semantic, std::make_unique<TreeViewResourceItem>(data));
        } else {
            // Stored with its operands, so that normalizing sees the finished form.
            auto product = std::make_unique<TreeViewResourceItem>(ResourceOperatorType(ResourceOperatorType::mul));
            // The factor comes first, in the same order as the reuse branch above fills the
            // operands.
            product->addOperand(std::make_unique<YmfResourceItem>(factor, false));
            product->addOperand(std::make_unique<YmfResourceItem>(data, false));
            stored = addResourceItem(semantic, std::move(product));
        }
    }
    if (stored == nullptr)
        return nullptr;
    stored->updateUniformColor();
    // The present enabled states become the saved ones, so the modified mark comes from the
    // explicit flag below and not from a switched part.
    stored->setSavedEnabledStates(stored->spatialPart() && stored->spatialPart()->isEnabled(),
                                  stored->uniformPart() && stored->uniformPart()->isEnabled());
    // With a factor the spatial flag is set even when `data` is uniform; the uniform flag is used
    // only for uniform data on its own.
    if ((data && data->isSpatial()) || factor)
        stored->setSpatialModified(true);
    else
        stored->setUniformModified(true);
    return stored;
}

// Null when the stored item is not a tree-view resource item.
TreeViewResourceItem* TreeViewRepresentationItem::addResourceItem(std::int32_t semantic,
                                                                  std::unique_ptr<YmfResourceItem> item)
{
    return dynamic_cast<TreeViewResourceItem*>(setResource(semantic, std::move(item)));
}

bool TreeViewRepresentationItem::saveInto(YmfBaseNode* parent, std::int32_t& nodeIndex, std::int32_t writeMode,
                                          bool toEditInputs, std::shared_ptr<WrittenResourceMap> writtenResources)
{
    if (parent == nullptr)
        return false;
    // What cannot be edited is never written. Success then means that the material itself already
    // holds something at this index, even when the edit inputs are the target.
    if (!isEditable())
        return !isEmptyRepresentationNode(storedRepresentationAt(parent, nodeIndex, false));
    // Unchanged content is skipped only if the target of this save, material or edit inputs,
    // already has it; otherwise it is written although nothing was modified.
    if (!isModified() && !isEmptyRepresentationNode(storedRepresentationAt(parent, nodeIndex, toEditInputs)))
        return true;
    markEnergyCompensationForSave(this);
    // The file holds the Fresnel models in their stored form; the editor
    // goes on with the editing form whatever the write gave.
    const std::vector<YmfRepresentationItem*> specularModels = findItemsOfType(treeKindSpecularModel);
    const bool converted = toStoredFresnelForm(specularModels, true, false);
    bool ok = false;
    try {
        ok = YmfRepresentationItem::saveInto(parent, nodeIndex, writeMode, toEditInputs, writtenResources);
    } catch (...) {
        // The editing form has to come back on this path too, or a failed write would leave the
        // tree in the stored form.
        if (converted)
            toFresnelEditingForm(specularModels, true, false);
        throw;
    }
    if (converted)
        toFresnelEditingForm(specularModels, true, false);
    if (ok && !toEditInputs) {
        // Filters that were left out of the file keep nothing enabled there.
        YmfRepresentationItem* filter = this;
        // Walks inwards from the outermost filter, kinds 8 to 10, and stops at the first one with
        // an enabled resource or at another kind. With the saved states set to disabled, switching
        // such a resource on later differs from them and is noticed by isModified().
        while (filter != nullptr && filter->getKind() >= treeKindClearCoatFilter
               && filter->getKind() <= treeKindDisplacementFilter && filter->enabledResourceCount() == 0) {
            for (std::size_t i = 0; i < filter->resourceCount(); ++i) {
                if (auto* item = dynamic_cast<TreeViewResourceItem*>(filter->resourceAt(i)))
                    item->setSavedEnabledStates(false, false);
            }
            filter = filter->childAt(0);
        }
    }
    return ok;
}

// False means a missing or read-only node or a failed write. A representation that is not
// editable, or is unchanged and already stored, gives true without writing.
bool TreeViewRepresentationItem::save(YmfRepresentationNode* node, std::int32_t writeMode,
                                      WrittenResourceMap& writtenResources, bool skipDisabledFilters)
{
    if (node == nullptr || node->isReadOnly())
        return false;
    if (!isEditable() || (!isModified() && !isEmptyRepresentationNode(node)))
        return true;
    if (!YmfRepresentationItem::save(node, writeMode, writtenResources, skipDisabledFilters))
        return false;
    // Clears only the representation's own flag; its resource items clear theirs in their own
    // save().
    setModified(false);
    return true;
}

std::unique_ptr<YmfRepresentationItem> TreeViewRepresentationItem::clone(int deep) const
{
    return std::make_unique<TreeViewRepresentationItem>(*this, deep, true);
}

std::unique_ptr<YmfRepresentationItem> TreeViewRepresentationItemFactory::create(std::int32_t kind,
                                                                                 const YmfVersion& version) const
{
    return std::make_unique<TreeViewRepresentationItem>(kind, version);
}

std::unique_ptr<YmfRepresentationItem>
TreeViewRepresentationItemFactory::createCopy(const YmfRepresentationItem& item) const
{
    auto copy = std::make_unique<TreeViewRepresentationItem>(item, 0, true);
    // Converted last, on the finished copy. clone() has no such step.
    toFresnelEditingForm(copy->findItemsOfType(treeKindSpecularModel), false, false);
    return copy;
}

// ---- TreeViewMaterialItem ---------------------------------------------------

TreeViewMaterialItem::TreeViewMaterialItem(const YmfMaterialNode* materialNode, bool useEditState)
{
    // Loading into a plain material first makes assign() treat it as a foreign source, so flags
    // are reset, representations other than the preferred one are locked and Fresnel models are
    // converted.
    const YmfMaterialItem loaded(materialNode, useEditState);
    assign(loaded, false);
}

// Replaces the present representations. A tree-view source keeps its flags and is not converted
// again; a plain one gets default flags, locks and the Fresnel editing form.
void TreeViewMaterialItem::assign(const YmfMaterialItem& other, bool deep)
{
    if (&other == this)
        return;
    removeAllChildren();
    assignMaterialData(other);
    const auto* view = dynamic_cast<const TreeViewMaterialItem*>(&other);
    if (view != nullptr)
        copyFlags(*view);
    else
        resetFlags();
    const std::int32_t preferred = other.preferredRepresentationIndex();
    for (std::size_t i = 0; i < other.childCount(); ++i) {
        const auto* representation = dynamic_cast<const YmfRepresentationItem*>(other.child(i));
        if (representation == nullptr)
            continue;
        auto* added = dynamic_cast<TreeViewRepresentationItem*>(
            addChild(std::make_unique<TreeViewRepresentationItem>(*representation, 0, true)));
        // The position among the children is compared with the preferred index: with 1 preferred
        // out of three, items 0 and 2 are locked.
        if (view == nullptr && added != nullptr && static_cast<std::int32_t>(i) != preferred)
            added->setLocked(true);
    }
    if (deep)
        deepCopyResources(this);
    // The remaining step turns the stored Fresnel form into the editing form, which a tree-view
    // source already has.
    if (view != nullptr)
        return;
    for (std::size_t i = 0; i < childCount(); ++i) {
        if (auto* representation = dynamic_cast<TreeViewRepresentationItem*>(child(i)))
            toFresnelEditingForm(representation->findItemsOfType(treeKindSpecularModel), false, false);
    }
}

std::size_t TreeViewMaterialItem::visibleChildCount() const
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < childCount(); ++i)
        count += countsAsVisibleInTree(child(i)) ? 1 : 0;
    return count;
}

bool TreeViewMaterialItem::save(YmfFile* file, const std::string& materialName, std::int32_t writeMode,
                                bool editInProgress, std::shared_ptr<WrittenResourceMap> writtenResources,
                                bool* versionChanged)
{
    // Unlike a representation, a material that is not editable reports failure here.
    if (file == nullptr || file->isReadOnly() || !isEditable())
        return false;
    // Removing or moving a representation need not set a modified flag, so counts and indices are
    // checked too. Two children left of three stored ones differ in number; two swapped ones have
    // equal counts but indices 1 and 0 at positions 0 and 1.
    bool write
        = isModified() || storedRepresentationTotal(file->getMaterial(materialName), editInProgress) != childCount();
    for (std::size_t i = 0; !write && i < childCount(); ++i) {
        const auto* representation = dynamic_cast<const YmfRepresentationItem*>(child(i));
        write = representation != nullptr && representation->getIndex() != static_cast<std::int32_t>(i);
    }
    // Nothing to write counts as success, and `versionChanged` is left untouched.
    if (!write)
        return true;
    if (!YmfMaterialItem::save(file, materialName, writeMode, editInProgress, std::move(writtenResources),
                               versionChanged))
        return false;
    setModified(false);
    return true;
}

std::unique_ptr<YmfMaterialItem> TreeViewMaterialItem::clone(bool deep) const
{
    auto copy = std::make_unique<TreeViewMaterialItem>();
    copy->assign(*this, deep);
    return copy;
}

} // namespace ymf::resource
