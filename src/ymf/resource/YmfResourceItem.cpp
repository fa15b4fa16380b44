/*
 * Implements a tree of items in which lookups hold shared image data and arithmetic operators
 * combine the items below them. Loading descends the operator nodes recursively, with one cache
 * handed down so that lookups with equal location lists share a Resource, and a record of
 * enclosing nodes that stops cyclic links. Size, channel and state queries walk the same tree and
 * fold the operands' answers. Evaluation folds from left to right and copies shared data before
 * changing it, so the tree's own data stays as it was. The free functions compare trees, and
 * replace or find data across a subtree.
 */
#include "ymf/resource/YmfResourceItem.h"

#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/resource/EnclosingGroups.h"
#include "ymf/resource/ItemTree.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <H5Tpublic.h>

#include <algorithm>
#include <limits>
#include <map>

namespace ymf::resource {

namespace {

// Result of getSemantic for an item outside a representation; resourceType then falls back on the
// data.
constexpr std::int32_t noSemantic = semanticIndex(ResourceSemantic::None);

// A missing or unreadable flag counts as enabled, so an item is disabled only by a stored zero.
bool readEnabledFlag(const YmfResourceOperatorNode& node)
{
    const std::string name = "kelmiro.edit.enabled";
    std::uint8_t value = 1;
    if (!node.hasDataset(name) || !node.readDataset(name, &value, 1, H5T_NATIVE_UINT8))
        return true;
    return value != 0;
}

std::size_t combineHash(std::size_t seed, std::size_t value)
{
    boost::hash_combine(seed, value);
    return seed;
}

} // namespace

YmfResourceItem::YmfResourceItem(const YmfResourceItem& other, bool deep)
{
    // assign is virtual, but a call from the constructor runs this class's version even while a
    // derived object is being built.
    assign(other, deep);
}

YmfResourceItem::YmfResourceItem(const DataPtr& value, bool deep)
    : kind(ResourceOperatorType::lookup)
{
    setData(value, deep);
}

YmfResourceItem::YmfResourceItem(const std::vector<float>& values, const ResourceType& resourceType)
    : kind(ResourceOperatorType::lookup)
    , data(makeUniformResourceOfType(values, resourceType))
{
}

YmfResourceItem::YmfResourceItem(const YmfResourceOperatorNode* node, ResourceCache& cache)
{
    // The result is dropped here. A caller that must know about missing operands has to construct
    // the item by kind and call load itself.
    load(node, cache);
}

YmfResourceItem::YmfResourceItem(const ResourceOperatorType& kind)
    : kind(kind)
{
}

YmfResourceItem::~YmfResourceItem() = default;

bool YmfResourceItem::isDataKind() const
{
    return kind == ResourceOperatorType::lookup || kind == ResourceOperatorType::chunklookup;
}

// Relies on the enumeration keeping the arithmetic operators together, from mul to sub. The empty
// test comes first so that entry() is dereferenced for a set kind only.
bool YmfResourceItem::isArithmeticKind() const
{
    return !kind.empty() && kind.entry()->index >= ResourceOperatorType::mul &&
           kind.entry()->index <= ResourceOperatorType::sub;
}

// Changes the Resource in place, so other items that share it see the new width as well. The
// height is passed back unchanged because both are set in one call.
void YmfResourceItem::setPhysicalWidth(double width)
{
    if (data)
        data->setPhysicalSize(width, data->getPhysicalHeight());
    for (const auto& operand : operands)
        operand->setPhysicalWidth(width);
}

void YmfResourceItem::setPhysicalHeight(double height)
{
    if (data)
        data->setPhysicalSize(data->getPhysicalWidth(), height);
    for (const auto& operand : operands)
        operand->setPhysicalHeight(height);
}

// Width and height are maximised separately: operands of 512x64 and 128x256 give 512x256, which
// neither of them has.
YmfItem::Resolution YmfResourceItem::getResolution() const
{
    if (kind == ResourceOperatorType::lookup)
        return data ? data->getResolution(0) : Resolution{0, 0};
    Resolution result{0, 0};
    for (const auto& operand : operands) {
        const Resolution r = operand->getResolution();
        result = {std::max(result.first, r.first), std::max(result.second, r.second)};
    }
    return result;
}

YmfItem::Size YmfResourceItem::getMaxSize() const
{
    if (kind == ResourceOperatorType::lookup)
        return data ? Size{data->getPhysicalWidth(), data->getPhysicalHeight()} : Size{0.0, 0.0};
    Size result{0.0, 0.0};
    for (const auto& operand : operands) {
        const Size s = operand->getMaxSize();
        result = {std::max(result.first, s.first), std::max(result.second, s.second)};
    }
    return result;
}

YmfItem::Size YmfResourceItem::getMinSize() const
{
    if (kind == ResourceOperatorType::lookup)
        return getMaxSize();
    // Starting from the largest double lets the first operand replace it. An operator without
    // operands returns this start value, while a lookup without data counts as 0 and pulls the
    // minimum down to 0.
    const double largest = std::numeric_limits<double>::max();
    Size result{largest, largest};
    for (const auto& operand : operands) {
        const Size s = operand->getMinSize();
        result = {std::min(result.first, s.first), std::min(result.second, s.second)};
    }
    return result;
}

YmfItem* YmfResourceItem::child(std::size_t i)
{
    return operand(i);
}

void YmfResourceItem::collectResourceLocations(std::set<std::string>& set) const
{
    for (const auto& operand : operands)
        operand->collectResourceLocations(set);
    set.insert(locations.begin(), locations.end());
}

// Replaces the whole content of this item, operands included, so pointers to its former operands
// dangle afterwards.
void YmfResourceItem::assign(const YmfResourceItem& other, bool deep)
{
    // Without this return the operands would be cleared before being read. Self-assignment with
    // deep therefore makes no private copy of the data.
    if (&other == this)
        return;
    if (isAncestorOrSelf(this, &other)) {
        // Clearing the operands would destroy the source.
        const YmfResourceItem copy(other, false);
        // The copy lies outside this tree, so this second call takes the plain path below. It was
        // made shallow so that a deep request copies each item's data once and not twice.
        assign(copy, deep);
        return;
    }
    operands.clear();
    assignBase(other);
    kind = other.kind;
    locations = other.locations;
    enabled = other.enabled;
    // A deep copy is made per item, so operands that shared one Resource end up with separate
    // ones. deepCopyResources is the way to keep the sharing.
    setData(other.data, deep);
    for (const auto& operand : other.operands)
        addOperand(std::make_unique<YmfResourceItem>(*operand, deep));
}

std::unique_ptr<YmfResourceItem> YmfResourceItem::clone(bool deep) const
{
    return std::make_unique<YmfResourceItem>(*this, deep);
}

// Begins an empty record of enclosing nodes; the recursion uses the private overload, which passes
// that record on.
bool YmfResourceItem::load(const YmfResourceOperatorNode* node, ResourceCache& cache)
{
    EnclosingGroups enclosing;
    return load(node, cache, enclosing);
}

// Operands are appended and existing ones are not cleared, so the item should have none when it is
// loaded.
bool YmfResourceItem::load(const YmfResourceOperatorNode* node, ResourceCache& cache, EnclosingGroups& enclosing)
{
    if (node == nullptr)
        return false;
    const EnclosingGroupGuard guard(enclosing, node);
    // Refused before any field has changed.
    if (!guard.isEntered())
        return false;
    // Read before the node type is known, so an item with an unrecognised operator still carries
    // its stored flag.
    enabled = readEnabledFlag(*node);
    if (const auto* arithmetic = dynamic_cast<const YmfArithmeticResourceOperatorNode*>(node)) {
        kind = arithmetic->operatorType();
        bool complete = true;
        const std::uint64_t n = arithmetic->numOperands();
        for (std::uint64_t i = 0; i < n; ++i) {
            const YmfResourceOperatorNode* operandNode = arithmetic->getOperand(i);
            // Testing for an enclosing node here keeps a cyclic link from leaving an empty operand
            // behind. The loop goes on: with two good entries and a bad third, two operands are
            // kept and the result is false.
            if (operandNode == nullptr || enclosing.contains(operandNode)) {
                complete = false;
                continue;
            }
            auto operand = std::make_unique<YmfResourceItem>(ResourceOperatorType());
            // The operand's own result is ignored. If its node is of no known type, it stays in
            // the list without a kind, has no enabled data and is skipped by evaluate.
            operand->load(operandNode, cache, enclosing);
            addOperand(std::move(operand));
        }
        return complete;
    }
    if (const auto* lookup = dynamic_cast<const YmfResourceLookupOperatorNode*>(node)) {
        kind = ResourceOperatorType::lookup;
        readResourceLocations(lookup, locations);
        // The key is the ordered list of locations, so {A, B} and {B, A} are separate entries.
        if (const auto cached = cache.find(locations); cached != cache.end()) {
            data = cached->second;
        } else {
            // Cached after construction, so a read that throws leaves no entry behind.
            data = std::make_shared<Resource>(lookup, false, false);
            cache.emplace(locations, data);
        }
        return true;
    }
    return false;
}

YmfResourceItem* YmfResourceItem::loadOperand(const YmfResourceOperatorNode* node, ResourceCache& cache)
{
    if (node == nullptr)
        return nullptr;
    auto operand = std::make_unique<YmfResourceItem>(ResourceOperatorType());
    operand->load(node, cache);
    return addOperand(std::move(operand));
}

// A null value clears the data, whether or not deep is set.
void YmfResourceItem::setData(const DataPtr& value, bool deep)
{
    data = deep && value ? std::make_shared<Resource>(*value) : value;
}

bool YmfResourceItem::isEnabled() const
{
    if (isDataKind())
        return enabled;
    // any_of is false for an empty list, so an operator without operands counts as disabled
    // whatever its flag.
    return enabled && std::any_of(operands.begin(), operands.end(), [](const auto& o) { return o->isEnabled(); });
}

// True when some path from this item down to a data item with data is enabled throughout. evaluate
// uses this test to choose its operands.
bool YmfResourceItem::hasEnabledData() const
{
    if (isDataKind())
        return enabled && data != nullptr;
    return enabled && std::any_of(operands.begin(), operands.end(),
                                  [](const auto& o) { return o->isEnabled() && o->hasEnabledData(); });
}

bool YmfResourceItem::hasData() const
{
    if (isDataKind())
        return data != nullptr;
    return std::any_of(operands.begin(), operands.end(), [](const auto& o) { return o->hasData(); });
}

YmfResourceItem* YmfResourceItem::addOperand(std::unique_ptr<YmfResourceItem> operand)
{
    if (!operand)
        return nullptr;
    // The parent is set before the move, which leaves the argument empty. The returned pointer
    // survives growth of the vector, since the items live on the heap, but not the removal of the
    // operand.
    operand->setParent(this);
    operands.push_back(std::move(operand));
    return operands.back().get();
}

// Tests the stored flag, not isEnabled, so without withData it can return an operator whose
// operands are all disabled.
YmfResourceItem* YmfResourceItem::firstEnabledOperand(bool withData) const
{
    for (const auto& operand : operands)
        if (operand->getEnabledFlag() && (!withData || operand->hasEnabledData()))
            return operand.get();
    return nullptr;
}

std::size_t YmfResourceItem::enabledOperandCount(bool withData) const
{
    return static_cast<std::size_t>(std::count_if(operands.begin(), operands.end(), [withData](const auto& o) {
        return o->getEnabledFlag() && (!withData || o->hasEnabledData());
    }));
}

// Without onlyEnabled all flags are ignored, this item's own included. Operand order is kept, as
// sub and div depend on it.
std::vector<YmfResourceItem*> YmfResourceItem::usableOperands(bool onlyEnabled) const
{
    std::vector<YmfResourceItem*> usable;
    if (!isArithmeticKind() || (onlyEnabled && !enabled))
        return usable;
    for (const auto& operand : operands) {
        const bool use = onlyEnabled ? operand->getEnabledFlag() && operand->hasEnabledData() : operand->hasData();
        if (use)
            usable.push_back(operand.get());
    }
    return usable;
}

bool YmfResourceItem::hasSpectralData() const
{
    if (kind == ResourceOperatorType::lookup)
        return data && data->isSpectral();
    return std::any_of(operands.begin(), operands.end(), [](const auto& o) { return o->hasSpectralData(); });
}

bool YmfResourceItem::hasSpatialData() const
{
    if (kind == ResourceOperatorType::lookup)
        return data && data->isSpatial();
    return std::any_of(operands.begin(), operands.end(), [](const auto& o) { return o->hasSpatialData(); });
}

std::uint64_t YmfResourceItem::maxChannelCount() const
{
    if (kind == ResourceOperatorType::lookup)
        return data ? data->getChannelCount() : 0;
    std::uint64_t n = 0;
    for (const auto& operand : operands)
        n = std::max(n, operand->maxChannelCount());
    return n;
}

std::int32_t YmfResourceItem::getSemantic() const
{
    const YmfResourceItem* top = this;
    // The cast also ends the climb at a null parent, since dynamic_cast of a null pointer gives
    // null.
    while (auto* parentItem = dynamic_cast<const YmfResourceItem*>(top->getParent()))
        top = parentItem;
    if (const auto* representation = dynamic_cast<const YmfRepresentationItem*>(top->getParent()))
        return representation->semanticOf(top);
    return noSemantic;
}

// The semantic wins over the data: Color data held under semantic 3 reports SpecularAmount.
// Without a semantic the item's own data decides, then the first operand that has a type.
ResourceType YmfResourceItem::resourceType() const
{
    const std::int32_t semantic = getSemantic();
    if (semantic != noSemantic)
        return resourceTypeForSemantic(semantic);
    if (data)
        return data->getType();
    for (const auto& operand : operands) {
        ResourceType type = operand->resourceType();
        if (!type.empty())
            return type;
    }
    return {};
}

YmfVersion YmfResourceItem::requiredVersion() const
{
    YmfVersion version{0, 0, 0};
    if (kind == ResourceOperatorType::lookup) {
        YmfVersion needed;
        if (data && data->getColorSpec() && data->getColorSpec()->minimumVersion(needed))
            return needed;
        return version;
    }
    for (const auto& operand : operands)
        version = std::max(version, operand->requiredVersion());
    return version;
}

// The first operand with enabled data gives the start value and the others are applied to it in
// order. For sub over 10, 3 and 2 that is 10 - 3 - 2 = 5; with the 3 disabled it is 8.
YmfResourceItem::DataPtr YmfResourceItem::evaluate(bool forceCopy, bool* copied) const
{
    DataPtr result;
    bool copiedResult = false;
    if (isEnabled() && !kind.empty()) {
        if (isDataKind()) {
            result = data;
        } else if (isArithmeticKind()) {
            for (const auto& operand : operands) {
                if (!operand->hasEnabledData())
                    continue;
                if (!result) {
                    // The operand reports whether its result is already private, as that of a
                    // nested combination is, which saves a second copy below.
                    result = operand->evaluate(forceCopy, &copiedResult);
                    continue;
                }
                // result may still be the Resource that an operand holds, and applyOperator writes
                // into it. One copy before the first change is enough for the whole loop.
                if (!copiedResult) {
                    result = std::make_shared<Resource>(*result);
                    copiedResult = true;
                }
                const DataPtr value = operand->evaluate(false, nullptr);
                if (!value || !result->applyOperator(*value, kind)) {
                    result.reset();
                    copiedResult = false;
                    // Needed because result is now empty: the next operand would otherwise be
                    // taken as a new start value.
                    break;
                }
            }
        }
    }
    // Serves data items. An operator's result is already private here when forceCopy is set, since
    // its first operand was evaluated with the same flag.
    if (forceCopy && result && !copiedResult) {
        result = std::make_shared<Resource>(*result);
        copiedResult = true;
    }
    if (copied)
        *copied = copiedResult;
    return result;
}

std::size_t YmfResourceItem::hash(bool onlyEnabled) const
{
    const std::vector<YmfResourceItem*> ops = usableOperands(onlyEnabled);
    // One usable operand evaluates to its own value, so the operator hashes like that operand: mul
    // over A and a disabled B gives the hash of A when onlyEnabled is set.
    if (enabled && ops.size() == 1)
        return ops.front()->hash(onlyEnabled);
    std::size_t seed = combineHash(0, enabled ? 1 : 0);
    seed = combineHash(seed, ops.size());
    // Data items come here too, as usableOperands is empty for them. The hash takes the address of
    // the Resource, so equal values in separate objects differ and the result must not be stored
    // beyond the run. With onlyEnabled, disabled items all hash alike.
    if (ops.empty()) {
        const std::size_t value = onlyEnabled && !enabled ? 0 : boost::hash<const Resource*>()(data.get());
        return combineHash(seed, value);
    }
    // Usable operands exist only for an arithmetic kind, so entry() can be dereferenced here.
    seed = combineHash(seed, static_cast<std::size_t>(kind.entry()->index));
    for (const YmfResourceItem* operand : ops)
        seed = combineHash(seed, operand->hash(onlyEnabled));
    return seed;
}

namespace {

// Null matches nothing, not even another null. Operands are compared by position, so A * B does
// not match B * A.
bool itemsMatch(const YmfResourceItem* a, const YmfResourceItem* b, bool byValue)
{
    if (a == nullptr || b == nullptr || !(a->getKind() == b->getKind()))
        return false;
    if (a->getKind() == ResourceOperatorType::lookup) {
        if (a->isEnabled() != b->isEnabled())
            return false;
        // Also true when both lookups have no data, and spares the comparison by value for a
        // shared object.
        if (a->getData() == b->getData())
            return true;
        return byValue && a->getData() && b->getData() && a->getData()->isEqualTo(b->getData());
    }
    if (a->operandCount() != b->operandCount())
        return false;
    for (std::size_t i = 0; i < a->operandCount(); ++i)
        if (!itemsMatch(a->operand(i), b->operand(i), byValue))
            return false;
    return true;
}

} // namespace

bool itemsEqual(const YmfResourceItem* a, const YmfResourceItem* b)
{
    return itemsMatch(a, b, false);
}

bool itemsHoldEqualData(const YmfResourceItem* a, const YmfResourceItem* b)
{
    return itemsMatch(a, b, true);
}

void deepCopyResources(YmfItem* item)
{
    if (item == nullptr)
        return;
    std::map<const Resource*, std::shared_ptr<Resource>> copies;
    // Marks where the subtree ends, so that the walk does not run on into items that follow it.
    const YmfItem* end = nextItemInTree(item, true);
    for (YmfItem* current = item; current != nullptr && current != end; current = nextItemInTree(current, false)) {
        auto* resourceItem = dynamic_cast<YmfResourceItem*>(current);
        if (!resourceItem || !resourceItem->getData())
            continue;
        // A new entry starts as null and is filled at the first meeting; later items with the same
        // old Resource find the copy made then.
        auto& copy = copies[resourceItem->getData().get()];
        if (!copy)
            copy = std::make_shared<Resource>(*resourceItem->getData());
        // Passing true here would copy once more per item and break the sharing.
        resourceItem->setData(copy, false);
    }
}

std::shared_ptr<Resource> firstSpectralData(const YmfItem* item)
{
    if (item == nullptr)
        return {};
    std::shared_ptr<Resource> first;
    // The tree walk takes non-const items; nothing is changed through this pointer.
    auto* start = const_cast<YmfItem*>(item);
    const YmfItem* end = nextItemInTree(start, true);
    for (YmfItem* current = start; current != nullptr && current != end; current = nextItemInTree(current, false)) {
        const auto* resourceItem = dynamic_cast<const YmfResourceItem*>(current);
        if (!resourceItem || !resourceItem->getData())
            continue;
        if (resourceItem->getData()->isSpectral())
            return resourceItem->getData();
        // Kept as a fallback while the search goes on, since spectral data may still follow.
        if (!first)
            first = resourceItem->getData();
    }
    return first;
}

std::shared_ptr<Resource> makeUniformResourceOfType(const std::vector<float>& values,
                                                    const ResourceType& resourceType)
{
    auto resource = std::make_shared<Resource>(0, resourceType, Resource::PhysicalSize{0.0, 0.0}, TextureOrigin(),
                                               false);
    resource->assignImage(values);
    return resource;
}

// Index 1 gives Normal and 8 gives IOR; with -1 or 10 the type stays empty and the resource is
// still made.
std::shared_ptr<Resource> makeUniformResource(const std::vector<float>& values, int resourceTypeIndex)
{
    ResourceType type;
    type.assign(static_cast<ResourceType::value_type>(resourceTypeIndex));
    return makeUniformResourceOfType(values, type);
}

} // namespace ymf::resource
