/*
 * Implements one representation of a material as a tree node that owns child representations and
 * resource items keyed by semantic. Questions about size, resolution and version are answered by
 * folding over the children and then the resources, so they recurse through the whole subtree.
 * Parent pointers carry the other direction: every way of adding a child or resource sets them,
 * and the layer functions climb them to the top representation before searching down for the layer
 * that holds an item. Copies share resource data unless a deep one is asked for. The last function
 * converts an item to an older version, or gives null when it cannot.
 */
#include "ymf/resource/YmfRepresentationItem.h"

#include "vk/base/Utf8.h"
#include "ymf/core/YmfText.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/ItemTree.h"
#include "ymf/resource/LayerModelParameters.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfResourceItem.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>

namespace ymf::resource {

namespace {

// Kinds are compared as plain integers because the kind member is one, so an item may also hold a
// kind that is not listed here.
constexpr std::int32_t kindSvbrdf = 1;
constexpr std::int32_t kindDiffuseModel = 3;
constexpr std::int32_t kindSpecularModel = 4;
constexpr std::int32_t kindTransparencyFilter = 9;
constexpr std::int32_t kindDisplacementFilter = 10;
constexpr std::int32_t kindSummation = 11;
constexpr std::int32_t kindLayeringOperator = 15;

using RepresentationCollection = YmfCollectionNode<YmfRepresentationNode, YmfBaseNode>;
using RepresentationEnumeration = YmfEnumerationNode<YmfRepresentationNode, YmfBaseNode>;

// The decimal number at the start of a node name: leading blanks, one sign;
// no digits or a value beyond 32 bits give 0.
std::int32_t leadingNumber(const std::string& name)
{
    // Examples: "12_x" gives 12, " -7" gives -7, and "x3" gives 0, the same result as a name that
    // really starts with 0.
    std::size_t i = 0;
    while (i < name.size() && std::isspace(static_cast<unsigned char>(name[i])))
        ++i;
    bool negative = false;
    if (i < name.size() && (name[i] == '+' || name[i] == '-')) {
        negative = name[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    bool digits = false;
    for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
        digits = true;
        value = value * 10 + (name[i] - '0');
        // The limit is one above the largest 32-bit value because the sign is not applied yet:
        // 2147483648 must survive for "-2147483648" to be read, and the range test below rejects
        // it when positive. Stopping here also keeps long digit runs from overflowing the 64-bit
        // value.
        if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
            return 0;
    }
    if (!digits)
        return 0;
    value = negative ? -value : value;
    if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
        return 0;
    return static_cast<std::int32_t>(value);
}

// The pointer leads into the map, so it must not be kept once the entry is removed.
const ParameterValue* findParameter(const ParameterMap& parameters, const std::string& name)
{
    const auto found = parameters.find(name);
    return found == parameters.end() ? nullptr : &found->second;
}

template <class T>
T typedParameter(const ParameterMap& parameters, const std::string& name, const T& defaultValue)
{
    // The default covers only a missing name. A value stored with another type makes boost::get
    // throw, so T must match the type the setter used.
    const ParameterValue* value = findParameter(parameters, name);
    return value ? boost::get<T>(*value) : defaultValue;
}

// The first representation item among the item and its ancestors.
const YmfRepresentationItem* firstRepresentationAbove(const YmfItem* item)
{
    // The item itself counts, so a representation finds itself, while a resource operand climbs
    // through its resource items first. A null item gives null.
    for (const YmfItem* current = item; current != nullptr; current = current->getParent())
        if (const auto* representation = dynamic_cast<const YmfRepresentationItem*>(current))
            return representation;
    return nullptr;
}

} // namespace

YmfRepresentationItem::YmfRepresentationItem(std::int32_t kind, const YmfVersion& version)
    : kind(kind)
    , version(version)
{
}

YmfRepresentationItem::YmfRepresentationItem(const YmfRepresentationItem& other, int deep)
{
    // Nothing has this new item as its parent yet, so assign takes its direct path here. That is
    // what ends the recursion when assign makes a temporary copy.
    assign(other, deep);
}

YmfRepresentationItem::~YmfRepresentationItem() = default;

void YmfRepresentationItem::readNodeIdentity(const YmfRepresentationNode& node)
{
    description = node.getRepresentationDescription();
    const YmfBaseNode* parentNode = node.getParent();
    // Only nodes in a list or collection are named by their position, so only there does the name
    // give an index: "2" gives 2. Under another parent the index keeps its value.
    if (dynamic_cast<const RepresentationEnumeration*>(parentNode) ||
        dynamic_cast<const RepresentationCollection*>(parentNode))
        index = leadingNumber(node.getName());
}

void YmfRepresentationItem::setPhysicalWidth(double width)
{
    for (const auto& item : children)
        item->setPhysicalWidth(width);
    for (const auto& [semantic, item] : resources)
        item->setPhysicalWidth(width);
}

void YmfRepresentationItem::setPhysicalHeight(double height)
{
    for (const auto& item : children)
        item->setPhysicalHeight(height);
    for (const auto& [semantic, item] : resources)
        item->setPhysicalHeight(height);
}

YmfItem::Resolution YmfRepresentationItem::getResolution() const
{
    // Width and height are raised separately, so the result may match no single resource: 512 by
    // 1024 and 1024 by 256 give 1024 by 1024. An item without children or resources gives 0 by 0.
    Resolution result{0, 0};
    const auto raise = [&result](const Resolution& r) {
        result = {std::max(result.first, r.first), std::max(result.second, r.second)};
    };
    for (const auto& item : children)
        raise(item->getResolution());
    for (const auto& [semantic, item] : resources)
        raise(item->getResolution());
    return result;
}

YmfItem::Size YmfRepresentationItem::getMaxSize() const
{
    Size result{0.0, 0.0};
    const auto raise = [&result](const Size& s) {
        result = {std::max(result.first, s.first), std::max(result.second, s.second)};
    };
    for (const auto& item : children)
        raise(item->getMaxSize());
    for (const auto& [semantic, item] : resources)
        raise(item->getMaxSize());
    return result;
}

YmfItem::Size YmfRepresentationItem::getMinSize() const
{
    // Starting from the largest double lets the first real size win. An item with nothing below it
    // returns that start value, which leaves the minimum of its parent unchanged but must not be
    // taken for a real size.
    const double largest = std::numeric_limits<double>::max();
    Size result{largest, largest};
    const auto lower = [&result](const Size& s) {
        result = {std::min(result.first, s.first), std::min(result.second, s.second)};
    };
    for (const auto& item : children)
        lower(item->getMinSize());
    for (const auto& [semantic, item] : resources)
        lower(item->getMinSize());
    return result;
}

std::size_t YmfRepresentationItem::childCount() const
{
    return resources.size() + children.size();
}

YmfItem* YmfRepresentationItem::child(std::size_t i)
{
    // Resources take the first positions and children follow: with 2 resources and 3 children,
    // position 3 is child 1. This has to agree with childCount, the sum of both.
    if (i < resources.size())
        return resourceAt(i);
    return childAt(i - resources.size());
}

void YmfRepresentationItem::collectResourceLocations(std::set<std::string>& locations) const
{
    for (const auto& item : children)
        item->collectResourceLocations(locations);
    for (const auto& [semantic, item] : resources)
        item->collectResourceLocations(locations);
}

void YmfRepresentationItem::assign(const YmfRepresentationItem& other, int deep)
{
    if (&other == this)
        return;
    // This happens when an item is replaced by one of its own descendants. The temporary copy
    // shares the resource data, and the requested depth is applied only in the second assign.
    if (isAncestorOrSelf(this, &other)) {
        // Clearing the children would destroy the source.
        const YmfRepresentationItem copy(other, 0);
        assign(copy, deep);
        return;
    }
    children.clear();
    resources.clear();
    assignBase(other);
    kind = other.kind;
    version = other.version;
    representationClass = other.representationClass;
    description = other.description;
    index = other.index;
    // Children and resources are copied shallowly at every level, so the data is duplicated once
    // at the end, over the finished tree, and only when deep is exactly 1.
    for (const auto& item : other.children)
        addChild(std::make_unique<YmfRepresentationItem>(*item, 0));
    for (const auto& [semantic, item] : other.resources)
        setResource(semantic, std::make_unique<YmfResourceItem>(*item, false));
    if (deep == 1)
        deepCopyResources(this);
}

std::unique_ptr<RepresentationItemFactory> YmfRepresentationItem::newFactory() const
{
    return std::make_unique<YmfRepresentationItemFactory>();
}

bool YmfRepresentationItem::hasValidVersion() const
{
    // Both ends of the range are included: 0.1.0 and the current version are valid. An item
    // without a kind is not valid at any version.
    return kind != noKind && !(version < YmfVersion{0, 1, 0}) && !(YmfVersion::current() < version);
}

YmfResourceItem* YmfRepresentationItem::setResource(std::int32_t semantic, std::unique_ptr<YmfResourceItem> item)
{
    // A null item leaves the present resource in place; use removeResource to delete it.
    if (!item)
        return nullptr;
    item->setParent(this);
    auto& slot = resources[semantic];
    // An earlier item of this semantic is destroyed here, so pointers to it become invalid.
    slot = std::move(item);
    return slot.get();
}

YmfResourceItem* YmfRepresentationItem::setResourceData(std::int32_t semantic, const std::shared_ptr<Resource>& data,
                                                        const std::shared_ptr<Resource>& factor)
{
    // A factor without data is stored as plain data instead of a product with an empty operand.
    if (!data && factor)
        return setResourceData(semantic, factor, {});
    // An existing item is reused when its shape fits the new data, which keeps pointers to it
    // valid. In the other cases, such as a lookup that now gets a factor or a product that loses
    // its factor, a new item replaces it.
    if (YmfResourceItem* existing = findResource(semantic, false); existing && !existing->getKind().empty()) {
        if (existing->getKind() == ResourceOperatorType::mul && existing->operandCount() == 2 && factor &&
            existing->operand(0)->getKind() == ResourceOperatorType::lookup &&
            existing->operand(1)->getKind() == ResourceOperatorType::lookup) {
            // The operand order is fixed, factor first and data second, and must match the order
            // in which the product is built below.
            existing->operand(0)->setData(factor, false);
            existing->operand(1)->setData(data, false);
            existing->operand(0)->setEnabled(true);
            existing->operand(1)->setEnabled(true);
            return existing;
        }
        if (existing->getKind() == ResourceOperatorType::lookup && !factor) {
            existing->setData(data, false);
            existing->setEnabled(true);
            // The old locations belong to the data just replaced. With the list empty, the new
            // data is not tied to them.
            existing->locationList().clear();
            return existing;
        }
    }
    if (!factor)
        return setResource(semantic, std::make_unique<YmfResourceItem>(data, false));
    auto product = std::make_unique<YmfResourceItem>(ResourceOperatorType(ResourceOperatorType::mul));
    product->addOperand(std::make_unique<YmfResourceItem>(factor, false));
    product->addOperand(std::make_unique<YmfResourceItem>(data, false));
    return setResource(semantic, std::move(product));
}

std::unique_ptr<YmfRepresentationItem> YmfRepresentationItem::clone(int deep) const
{
    return std::make_unique<YmfRepresentationItem>(*this, deep);
}

RepresentationClass YmfRepresentationItem::getRepresentationClass(bool inherit) const
{
    // The search climbs while the class is empty and stops at a parent that is no representation,
    // such as the material item. An empty result then means that no level sets a class.
    if (representationClass.empty() && inherit)
        if (const auto* parentItem = dynamic_cast<const YmfRepresentationItem*>(getParent()))
            return parentItem->getRepresentationClass(true);
    return representationClass;
}

bool YmfRepresentationItem::hasParameter(const std::string& name) const
{
    return getParameters().count(name) != 0;
}

bool YmfRepresentationItem::boolParameter(const std::string& name, bool defaultValue) const
{
    return typedParameter(getParameters(), name, defaultValue);
}

std::int32_t YmfRepresentationItem::intParameter(const std::string& name, std::int32_t defaultValue) const
{
    return typedParameter(getParameters(), name, defaultValue);
}

float YmfRepresentationItem::floatParameter(const std::string& name, float defaultValue) const
{
    return typedParameter(getParameters(), name, defaultValue);
}

std::string YmfRepresentationItem::utf8StringParameter(const std::string& name) const
{
    const ParameterValue* value = findParameter(getParameters(), name);
    if (!value)
        return {};
    // The text is stored as a wide string, so a parameter set with another type throws here, while
    // a missing one gives an empty string.
    return vk::toUtf8Replacing(boost::get<std::wstring>(*value));
}

std::vector<std::int32_t> YmfRepresentationItem::intArrayParameter(
    const std::string& name, const std::vector<std::int32_t>& defaultValue) const
{
    return typedParameter(getParameters(), name, defaultValue);
}

void YmfRepresentationItem::setStringParameter(const std::string& name, const std::wstring& value)
{
    // Assignment also replaces the stored type: setting text over an integer makes later
    // intParameter calls for that name throw.
    getParameters()[name] = value;
}

void YmfRepresentationItem::setLatin1StringParameter(const std::string& name, const std::string& value)
{
    setStringParameter(name, latin1ToWide(value));
}

void YmfRepresentationItem::setIntParameter(const std::string& name, std::int32_t value)
{
    getParameters()[name] = value;
}

void YmfRepresentationItem::setIntArrayParameter(const std::string& name, const std::vector<std::int32_t>& value)
{
    getParameters()[name] = value;
}

YmfResourceItem* YmfRepresentationItem::loadResource(std::int32_t semantic, const YmfResourceOperatorNode* node,
                                                     ResourceCache& cache)
{
    if (node == nullptr)
        return nullptr;
    auto item = std::make_unique<YmfResourceItem>(ResourceOperatorType());
    // The parent is set before loading, so load can already climb from the item to this
    // representation. The item joins the map only afterwards, so if load throws, an earlier
    // resource of this semantic stays in place.
    item->setParent(this);
    item->load(node, cache);
    return setResource(semantic, std::move(item));
}

YmfResourceItem* YmfRepresentationItem::findResource(std::int32_t semantic, bool recursive) const
{
    // The item's own resource wins over those below it. After that the children are searched depth
    // first in their order, and the first match is returned.
    if (const auto found = resources.find(semantic); found != resources.end())
        return found->second.get();
    if (recursive)
        for (const auto& item : children)
            if (YmfResourceItem* inChild = item->findResource(semantic, true))
                return inChild;
    return nullptr;
}

bool YmfRepresentationItem::hasResource(std::int32_t semantic) const
{
    return resources.count(semantic) != 0;
}

YmfResourceItem* YmfRepresentationItem::resourceAt(std::size_t i) const
{
    if (i >= resources.size())
        return nullptr;
    // The position is counted from the start of the map, so adding or removing a resource can
    // shift the positions of others.
    return std::next(resources.begin(), static_cast<std::ptrdiff_t>(i))->second.get();
}

std::int32_t YmfRepresentationItem::semanticOf(const YmfResourceItem* item) const
{
    // Items are compared by address and only direct resources are looked at, so an operand inside
    // a product gives noSemantic.
    for (const auto& [semantic, stored] : resources)
        if (stored.get() == item)
            return semantic;
    return noSemantic;
}

std::size_t YmfRepresentationItem::enabledResourceCount() const
{
    return static_cast<std::size_t>(std::count_if(resources.begin(), resources.end(),
                                                  [](const auto& entry) { return entry.second->isEnabled(); }));
}

void YmfRepresentationItem::removeResource(std::int32_t semantic)
{
    resources.erase(semantic);
}

void YmfRepresentationItem::removeAllResources()
{
    resources.clear();
}

YmfRepresentationItem* YmfRepresentationItem::addChild(std::unique_ptr<YmfRepresentationItem> item)
{
    if (!item)
        return nullptr;
    item->setParent(this);
    children.push_back(std::move(item));
    // The list holds pointers to the items, so the returned address stays valid when the list
    // grows or is reordered, until the child is removed.
    return children.back().get();
}

YmfRepresentationItem* YmfRepresentationItem::insertChild(std::unique_ptr<YmfRepresentationItem> item,
                                                          std::size_t index)
{
    if (!item)
        return nullptr;
    // A position at or past the end appends instead of failing: inserting at 5 into 2 children
    // gives child 2.
    if (index >= children.size())
        return addChild(std::move(item));
    item->setParent(this);
    return children.insert(children.begin() + static_cast<std::ptrdiff_t>(index), std::move(item))->get();
}

void YmfRepresentationItem::removeChild(std::size_t i)
{
    if (i < children.size())
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
}

void YmfRepresentationItem::removeAllChildren()
{
    children.clear();
}

std::int32_t YmfRepresentationItem::indexOfChild(const YmfRepresentationItem* item) const
{
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i].get() == item)
            return static_cast<std::int32_t>(i);
    return -1;
}

YmfRepresentationItem* YmfRepresentationItem::findChildByType(std::int32_t childKind) const
{
    // Only direct children are searched, unlike findItemsOfType, which covers the whole subtree
    // and the item itself.
    for (const auto& item : children)
        if (item->kind == childKind)
            return item.get();
    return nullptr;
}

bool YmfRepresentationItem::hasDescendantOfType(std::int32_t descendantKind, bool recursive) const
{
    for (const auto& item : children)
        if (item->kind == descendantKind || (recursive && item->hasDescendantOfType(descendantKind, true)))
            return true;
    return false;
}

std::vector<YmfRepresentationItem*> YmfRepresentationItem::findItemsOfType(std::int32_t itemKind)
{
    std::vector<YmfRepresentationItem*> found;
    // The item comes before its descendants, and each child's matches stay together, so the result
    // is in depth-first order.
    if (kind == itemKind)
        found.push_back(this);
    for (const auto& item : children) {
        const auto below = item->findItemsOfType(itemKind);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

YmfRepresentationItem* YmfRepresentationItem::findAncestorOfType(std::int32_t ancestorKind) const
{
    // The item itself is not tested, and the climb ends at the first parent that is no
    // representation.
    for (auto* current = dynamic_cast<YmfRepresentationItem*>(getParent()); current != nullptr;
         current = dynamic_cast<YmfRepresentationItem*>(current->getParent()))
        if (current->kind == ancestorKind)
            return current;
    return nullptr;
}

YmfRepresentationItem* YmfRepresentationItem::topRepresentation()
{
    YmfRepresentationItem* top = this;
    // A material item is no representation, so the climb ends just below it and the result is the
    // representation that the material lists.
    while (auto* parentItem = dynamic_cast<YmfRepresentationItem*>(top->getParent()))
        top = parentItem;
    return top;
}

YmfVersion YmfRepresentationItem::updateFileVersion()
{
    // Versions are only raised, here and in each child: an item at 1.0.0 with a resource that
    // requires 1.8.0 becomes 1.8.0. To lower a version, set it on the item and its children first,
    // then call this to see whether it holds.
    for (const auto& item : children)
        version = std::max(version, item->updateFileVersion());
    for (const auto& [semantic, item] : resources)
        version = std::max(version, item->requiredVersion());
    return version;
}

YmfRepresentationItem* YmfRepresentationItem::layeringOperator()
{
    return findSingleItemOfType(this, kindLayeringOperator);
}

std::size_t YmfRepresentationItem::operandCount()
{
    const YmfRepresentationItem* layering = layeringOperator();
    // Without a layering operator the whole representation counts as one operand, which getOperand
    // returns for position 0.
    return layering ? layering->children.size() : 1;
}

YmfRepresentationItem* YmfRepresentationItem::getOperand(std::size_t i)
{
    if (YmfRepresentationItem* layering = layeringOperator())
        return layering->childAt(i);
    if (i != 0)
        return nullptr;
    YmfRepresentationItem* item = this;
    // Filters stand for the representation they filter.
    while (item && (item->kind == kindTransparencyFilter || item->kind == kindDisplacementFilter))
        item = item->childAt(0);
    return item;
}

YmfRepresentationItem* YmfRepresentationItem::getLayer(std::int32_t role)
{
    const std::size_t n = operandCount();
    // Role 0 is the last operand, role 1 the one before it and role 2 the whole item. With two
    // operands, role 0 is operand 1 and role 1 is operand 0. Role 1 needs a layering operator with
    // at least two operands.
    switch (role) {
    case 0:
        return n == 0 ? nullptr : getOperand(n - 1);
    case 1:
        return layeringOperator() && n >= 2 ? getOperand(n - 2) : nullptr;
    case 2:
        return this;
    default:
        return nullptr;
    }
}

std::vector<std::int32_t> YmfRepresentationItem::layerRoles()
{
    const YmfRepresentationItem* layering = layeringOperator();
    if (!layering || layering->children.size() == 1)
        return {0};
    // There is one role per operand, in operand order: two operands give {1, 0}. A layering
    // operator without children gives an empty list, hence the test before back().
    std::vector<std::int32_t> roles(layering->children.size(), 1);
    if (!roles.empty())
        roles.back() = 0;
    return roles;
}

RepresentationItemFactory::~RepresentationItemFactory() = default;

std::unique_ptr<YmfRepresentationItem> YmfRepresentationItemFactory::create(std::int32_t kind,
                                                                           const YmfVersion& version) const
{
    return std::make_unique<YmfRepresentationItem>(kind, version);
}

std::unique_ptr<YmfRepresentationItem> YmfRepresentationItemFactory::createCopy(
    const YmfRepresentationItem& item) const
{
    return std::make_unique<YmfRepresentationItem>(item, 0);
}

std::wstring getStringParameter(const YmfRepresentationItem* item, const std::string& name,
                                const std::wstring& defaultValue)
{
    if (item == nullptr)
        return defaultValue;
    return typedParameter(item->getParameters(), name, defaultValue);
}

std::int32_t getLayerRole(const YmfItem* item)
{
    const YmfRepresentationItem* first = firstRepresentationAbove(item);
    // The value 3 means that no layer holds the item. That also applies to items above the layers,
    // such as the layering operator or a filter around a single operand.
    if (!first)
        return 3;
    // The cast is needed because topRepresentation has no const form; the climb changes nothing.
    YmfRepresentationItem* top = const_cast<YmfRepresentationItem*>(first)->topRepresentation();
    for (const std::int32_t role : top->layerRoles()) {
        const YmfRepresentationItem* layer = top->getLayer(role);
        if (layer && isAncestorOrSelf(layer, item))
            return role;
    }
    return 3;
}

std::int32_t getLayerIndex(const YmfItem* item)
{
    const YmfRepresentationItem* first = firstRepresentationAbove(item);
    if (!first)
        return -1;
    // Positions count from the top representation, however deep the item lies. An item outside
    // every operand gives -1, as does one that is under no representation.
    YmfRepresentationItem* top = const_cast<YmfRepresentationItem*>(first)->topRepresentation();
    const std::size_t n = top->operandCount();
    for (std::size_t i = 0; i < n; ++i) {
        const YmfRepresentationItem* operand = top->getOperand(i);
        if (operand && isAncestorOrSelf(operand, item))
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

YmfRepresentationItem* findTopRepresentationItem(YmfItem* item)
{
    const YmfRepresentationItem* first = firstRepresentationAbove(item);
    return first ? const_cast<YmfRepresentationItem*>(first)->topRepresentation() : nullptr;
}

bool isSpatialItem(const YmfItem* item)
{
    if (item == nullptr)
        return false;
    const auto resolution = item->getResolution();
    const auto size = item->getMaxSize();
    const std::uint32_t pixels = resolution.first * resolution.second;
    // A single pixel has no spatial variation, so 1 by 1 is not spatial, while 512 by 1 is,
    // provided both physical sizes are above zero.
    return pixels > 1 && size.first > 0.0 && size.second > 0.0;
}

std::map<std::pair<std::int32_t, std::int32_t>, YmfResourceItem*> collectResourcesByLayer(YmfItem* item,
                                                                                          bool canonical)
{
    std::map<std::pair<std::int32_t, std::int32_t>, YmfResourceItem*> byLayer;
    if (item == nullptr)
        return byLayer;
    // This is the item that follows the whole subtree, or null at the end of the tree. Without it
    // the walk would run on into the siblings of the item.
    const YmfItem* end = nextItemInTree(item, true);
    for (YmfItem* current = item; current != nullptr && current != end; current = nextItemInTree(current, false)) {
        const auto* representation = dynamic_cast<const YmfRepresentationItem*>(current);
        if (!representation)
            continue;
        // The layer is found from the top of the tree, not from the start item, so the keys are
        // the same whichever subtree is walked. Resources outside every operand are filed under
        // layer -1.
        const std::int32_t layer = getLayerIndex(representation);
        for (std::size_t i = 0; i < representation->resourceCount(); ++i) {
            YmfResourceItem* resourceItem = representation->resourceAt(i);
            if (!resourceItem)
                continue;
            const std::int32_t semantic = representation->semanticOf(resourceItem);
            // When two resources share a key, the one met later in the walk replaces the earlier
            // one. With canonical set, this can also happen to different semantics that map to the
            // same canonical one. The map does not own the items.
            byLayer[{layer, canonical ? canonicalSemantic(semantic) : semantic}] = resourceItem;
        }
    }
    return byLayer;
}

std::unique_ptr<YmfRepresentationItem> createRepresentationItem(const YmfRepresentationItem& item,
                                                                const YmfVersion& target)
{
    // A target equal to or above the item's version needs no conversion: the copy keeps its own
    // version and is not raised to the target.
    if (!(target < item.getVersion()))
        return std::make_unique<YmfRepresentationItem>(item, 0);
    // The only conversion downwards is from an SVBRDF to 1.0. The item's own class is tested, so
    // one inherited from a parent does not count.
    if (!(item.getOwnRepresentationClass() == RepresentationClass::SVBRDF) || target.major != 1 || target.minor != 0)
        return nullptr;

    // The searches do not change the item; they only lack const forms.
    auto& source = const_cast<YmfRepresentationItem&>(item);
    // The sum of diffuse and specular part is looked for first as a summation and, if there is
    // none, as an SVBRDF item. Exactly one must be found, otherwise it would be unclear which to
    // convert.
    std::vector<YmfRepresentationItem*> sums = source.findItemsOfType(kindSummation);
    if (sums.empty())
        sums = source.findItemsOfType(kindSvbrdf);
    if (sums.size() != 1)
        return nullptr;
    YmfRepresentationItem* sum = sums.front();
    // The conversion needs exactly one diffuse and one specular child. This also guarantees that
    // the two searches on the copy near the end find their items.
    if (sum->numChildren() != 2 || !sum->findChildByType(kindDiffuseModel) || !sum->findChildByType(kindSpecularModel))
        return nullptr;
    const YmfRepresentationItem* specular = sum->findChildByType(kindSpecularModel);
    if (specular->hasResource(semanticIndex(ResourceSemantic::Fresnel)) ||
        specular->hasResource(semanticIndex(ResourceSemantic::SpecularIor)))
        return nullptr;
    const auto transparency = source.findItemsOfType(kindTransparencyFilter);
    const auto displacement = source.findItemsOfType(kindDisplacementFilter);
    if (transparency.size() > 1 || displacement.size() > 1)
        return nullptr;

    // Only the sum is copied, so filters around it are left behind. What they hold has to be
    // brought over separately below.
    auto converted = std::make_unique<YmfRepresentationItem>(*sum, 0);
    converted->setRepresentationClass(RepresentationClass::SVBRDF);
    // The outer description takes precedence; when it is empty, the one copied from the sum stays.
    if (!item.getDescription().empty())
        converted->setDescription(item.getDescription());
    converted->setVersion({1, 0, 0});
    converted->setKind(kindSvbrdf);
    const auto moveSingle = [&converted](const std::vector<YmfRepresentationItem*>& filters, ResourceSemantic from,
                                         ResourceSemantic to) {
        // A filter's resource is taken over only when it is the filter's single one and has the
        // expected semantic. It is copied with shared data, so the source item stays as it was.
        if (filters.size() != 1 || filters.front()->resourceCount() != 1)
            return;
        const YmfRepresentationItem* filter = filters.front();
        YmfResourceItem* only = filter->resourceAt(0);
        if (filter->semanticOf(only) == semanticIndex(from))
            converted->setResource(semanticIndex(to), std::make_unique<YmfResourceItem>(*only, false));
    };
    moveSingle(transparency, ResourceSemantic::Alpha, ResourceSemantic::SvbrdfAlpha);
    moveSingle(displacement, ResourceSemantic::Height, ResourceSemantic::SvbrdfHeight);
    // The children must be lowered too, because updateFileVersion takes the highest version in the
    // subtree and would raise the item again.
    converted->findChildByType(kindDiffuseModel)->setVersion({1, 0, 0});
    converted->findChildByType(kindSpecularModel)->setVersion({1, 0, 0});
    // This is the final check: if a resource or a deeper item requires more than 1.0.0, the
    // version rises above it and the conversion is given up. The result is at 1.0.0 even when the
    // target is a later 1.0 version.
    if (converted->updateFileVersion() != YmfVersion{1, 0, 0})
        return nullptr;
    return converted;
}

} // namespace ymf::resource
