// The handler's writing into catalog files: the sub-materials list of the
// default material and the lookups of its layered representation.

#include "materials/YmfMaterialHandler.h"

#include "basics/InternalException.h"
#include "basics/YmfException.h"
#include "metadata/YmfGroupDefinition.h"
#include "metadata/YmfMetaDataDefinitionSets.h"
#include "metadata/YmfPropertyDefinition.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfReadError.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfNodeFactory.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"

#include <H5Tpublic.h>

#include <algorithm>
#include <memory>

namespace Libraries::Materials::Files {

using Basics::Exceptions::InternalException;
using Basics::Exceptions::YmfException;
using Basics::Exceptions::YmfExceptionCode;
using MetaData::YmfDataType;
using MetaData::YmfPropertyDefinition;

namespace {

// Finds out by making a node and destroying it at once, so that callers can test a type before
// they change the file.
bool factoryMakes(const std::string& typeName)
{
    std::unique_ptr<ymf::YmfBaseNode> probe(ymf::YmfNodeFactory::instance().create(typeName));
    return probe != nullptr;
}

// The existing metadata child of that name, else a new one replacing a child
// of another class; null when neither can be had.
ymf::YmfBaseNode* metaDataChild(ymf::YmfBaseNode& parent, const std::string& name)
{
    if (auto* existing = dynamic_cast<ymf::YmfMetaDataNode*>(parent.getChild(name)))
        return existing;
    return parent.createChild(name, ymf::YmfMetaDataNode::typeName(), true);
}

bool kindFits(const ymf::YmfDocValue& value, YmfDataType dataType)
{
    // There is no conversion between kinds: an Integer value does not fit a Decimal property. Data
    // types without a case of their own are stored as text, matching the default branch of
    // readLinkedValue().
    switch (dataType) {
    case YmfDataType::Boolean:
        return value.kind() == ymf::YmfDocValueKind::Boolean;
    case YmfDataType::Integer:
        return value.kind() == ymf::YmfDocValueKind::Integer;
    case YmfDataType::Decimal:
        return value.kind() == ymf::YmfDocValueKind::Decimal;
    default:
        return value.kind() == ymf::YmfDocValueKind::String;
    }
}

// A Boolean, Integer or Decimal value as a scalar of its type, a String
// value as UTF-8 text (kindFits lets no other kind through).
void writeDataset(ymf::YmfBaseNode& node, const std::string& datasetName, const ymf::YmfDocValue& value)
{
    switch (value.kind()) {
    case ymf::YmfDocValueKind::Boolean: {
        // Turned into a byte of exactly 0 or 1, because the write takes the address of a byte and
        // not of a bool.
        const std::uint8_t byte = std::get<bool>(value) ? 1 : 0;
        node.writeBooleanDataset(datasetName, &byte, 0, nullptr);
        break;
    }
    case ymf::YmfDocValueKind::Integer: {
        const std::int32_t number = std::get<std::int32_t>(value);
        node.writeDataset(datasetName, &number, H5T_NATIVE_INT32, sizeof number, 0, nullptr);
        node.clearDatatypeTags(datasetName);
        break;
    }
    case ymf::YmfDocValueKind::Decimal: {
        const float number = std::get<float>(value);
        node.writeDataset(datasetName, &number, H5T_NATIVE_FLOAT, sizeof number, 0, nullptr);
        node.clearDatatypeTags(datasetName);
        break;
    }
    default:
        // Unlike std::get, this does not throw for another kind; such a value is simply not
        // written.
        if (const auto* text = std::get_if<std::wstring>(&value))
            node.writeString(datasetName, *text);
        break;
    }
}

} // namespace

void YmfMaterialHandler::saveMetaData()
{
    if (!materials)
        return;
    // Does not test whether the file is a catalog; setMaterialName() and writeMetaData() do that
    // before they call. A stored default name that matches no material ends here without a change.
    if (auto* target = dynamic_cast<ymf::YmfMaterialNode*>(materials->getChild(defaultMaterialName())))
        writeSubMaterialsList(target);
}

void YmfMaterialHandler::writeSubMaterialsList(ymf::YmfMaterialNode* targetMaterial)
{
    if (!targetMaterial || !materials)
        return;
    ymf::YmfBaseNode* collection = ymf::getMetaDataCollection(targetMaterial, true);
    if (!collection)
        return;

    const auto definitionSets = MetaData::YmfMetaDataDefinitionSets::getInstance();
    for (const auto& set : definitionSets->sets) {
        const auto list = set->getDedicatedList(MetaData::MetaDataKeyBase::SubMaterialsList);
        // The empty path has to be excluded: the list node would then be the metadata collection
        // itself, and the clearing below would wipe all metadata of the material.
        if (!list || list->getYmfNodePath().empty() || !list->itemDefinition)
            continue;

        // Prepared once because two places throw it; building it has no effect on a successful
        // run.
        const InternalException listNodeFailed(L"Could not create list node for \"" + list->id + L"\"");
        // Tested before the path is walked, so that nothing is created or replaced in the file
        // when the node class cannot be made.
        if (!factoryMakes(ymf::YmfMetaDataNode::typeName()))
            throw listNodeFailed;
        ymf::YmfBaseNode* listNode = collection;
        for (const ymf::YmfNodeName& name : list->getYmfNodePath()) {
            listNode = metaDataChild(*listNode, name);
            if (!listNode)
                throw listNodeFailed;
        }

        const std::vector<std::string> names = materials->childNames({}, false);
        const std::string defaultName = defaultMaterialName();
        // The list is rebuilt from nothing, so removed or renamed materials leave no old entries.
        // Whatever was added to it by other means is lost as well.
        listNode->removeAllChildren();
        listNode->removeAllDatasets();
        for (const std::string& name : names) {
            auto* other = dynamic_cast<ymf::YmfMaterialNode*>(materials->getChild(name));
            // The list describes the other materials only. With "Car" as default next to "Blue"
            // and "Red", the items are "Blue" and "Red", created in name order.
            if (!other || name == defaultName)
                continue;
            // A null item needs no test here, because writePropertyDataset() returns at once for a
            // null node.
            ymf::YmfBaseNode* item = listNode->createChild(name, ymf::YmfMetaDataNode::typeName(), false);
            for (const auto& property : list->itemDefinition->properties) {
                // Only linked properties have a source in the other material; the rest get neither
                // node nor dataset in the item.
                if (!property || !property->linkedProperty)
                    continue;
                // Two definitions take part: the linked one says where to read in the other
                // material, the item's own one where to write below the item.
                writePropertyDataset(item, property.get(), readLinkedValue(other, property->linkedProperty.get()));
            }
        }
    }
}

ymf::YmfBaseNode* YmfMaterialHandler::findPropertyNode(ymf::YmfMaterialNode* source,
                                                       const YmfPropertyDefinition* definition) const
{
    // A definition without a path finds nothing here, whereas writePropertyDataset() writes such a
    // property directly into the node it is given.
    if (!source || !definition || definition->getYmfNodePath().empty())
        return nullptr;
    ymf::YmfBaseNode* node = ymf::findMetaDataCollection(source);
    for (const ymf::YmfNodeName& name : definition->getYmfNodePath()) {
        // Tested at the start of each step, which covers both a material without metadata and a
        // gap in the path. A missing last node leaves the loop as null.
        if (!node)
            return nullptr;
        node = dynamic_cast<ymf::YmfMetaDataNode*>(node->getChild(name));
    }
    return node;
}

std::optional<ymf::YmfDocValue> YmfMaterialHandler::readLinkedValue(ymf::YmfMaterialNode* source,
                                                                    const YmfPropertyDefinition* definition) const
{
    // Also guards the definition: for a null one the search returns null, so the accesses below
    // are not reached.
    ymf::YmfBaseNode* node = findPropertyNode(source, definition);
    if (!node)
        return std::nullopt;
    const std::string datasetName = definition->getYmfPropertyName();
    if (!node->hasDataset(datasetName))
        return std::nullopt;
    // The definition decides how the dataset is read, not the type stored in the file. A read that
    // fails gives no value instead of a zero.
    switch (definition->getDataType()) {
    case YmfDataType::Boolean: {
        std::uint8_t value = 0;
        if (!node->readDataset(datasetName, &value, 1, H5T_NATIVE_UINT8))
            return std::nullopt;
        // Any non-zero byte counts as true.
        return ymf::YmfDocValue(value != 0);
    }
    case YmfDataType::Integer: {
        std::int32_t value = 0;
        if (!node->readDataset(datasetName, &value, 1, H5T_NATIVE_INT32))
            return std::nullopt;
        return ymf::YmfDocValue(value);
    }
    case YmfDataType::Decimal: {
        float value = 0;
        if (!node->readDataset(datasetName, &value, 1, H5T_NATIVE_FLOAT))
            return std::nullopt;
        return ymf::YmfDocValue(value);
    }
    default: {
        std::wstring value;
        if (!node->readWideString(datasetName, value))
            return std::nullopt;
        return ymf::YmfDocValue(std::move(value));
    }
    }
}

void YmfMaterialHandler::writePropertyDataset(ymf::YmfBaseNode* node, const YmfPropertyDefinition* definition,
                                              const std::optional<ymf::YmfDocValue>& value)
{
    if (!node || !definition)
        return;
    // Properties that share a path write into the same nodes.
    for (const ymf::YmfNodeName& name : definition->getYmfNodePath()) {
        // The path starts at the node passed in, such as one list item, and not at a material's
        // metadata collection.
        node = metaDataChild(*node, name);
        if (!node)
            throw InternalException(L"Could not create node for property \"" + definition->id + L"\"");
    }
    // Placed after the loop, so that a property without a value still gets its nodes.
    if (!value)
        return;

    const std::string datasetName = definition->getYmfPropertyName();
    // The value's kind comes from the linked definition and the wanted type from this one. If the
    // first says Integer and the second Decimal, nothing is written.
    if (kindFits(*value, definition->getDataType()))
        writeDataset(*node, datasetName, *value);
    // Also marks a dataset of that name that an earlier write left.
    node->setFlags(datasetName, 1);
}

void YmfMaterialHandler::rebuildMaterialLookups()
{
    ymf::YmfLayeredNode* layered = defaultLayeredRepresentation(0);
    if (!layered)
        return;
    // All old operands go, so the numbering below starts again at 0 and links to former names
    // disappear.
    if (ymf::RepresentationOperands* operands = ymf::getOperandsNode(layered))
        operands->removeAllChildren();

    // The collection cannot be null here, since a layered representation was found through it.
    const std::vector<std::string> names = materials->childNames({}, false);
    const std::string defaultName = defaultMaterialName();
    const std::string& lookupType = ymf::YmfRepresentationLookupNode::typeName();
    for (const std::string& name : names) {
        auto* other = dynamic_cast<ymf::YmfMaterialNode*>(materials->getChild(name));
        if (!other || name == defaultName)
            continue;
        ymf::MaterialRepresentations* representations = other->getRepresentations();
        // A material without representations offers no link target and takes no number: of "Blue",
        // "Glass" without any, and "Red", the operands 0 and 1 point to "Blue" and "Red".
        if (!representations || representations->numChildren() == 0)
            continue;
        ymf::YmfRepresentationNode* first = ymf::getRepresentationAt(representations, 0);
        if (!first)
            continue;
        // Created on first need, so a file without other usable materials does not get an operands
        // node from this loop.
        ymf::RepresentationOperands* operands = ymf::getOrCreateOperandsNode(layered, true);
        if (!operands || !factoryMakes(lookupType))
            continue;
        // The current child count serves as the name, which keeps the operands numbered without
        // gaps in the order they are added.
        auto* lookup = dynamic_cast<ymf::YmfRepresentationLookupNode*>(
            operands->createChild(ymf::indexToString(operands->numChildren()), lookupType, false));
        // The link stores a path and not a node, which is why setMaterialName() has to rebuild the
        // lookups after a layer is renamed.
        if (lookup)
            lookup->writeLink("LookupDestination", first->getPath());
    }
}

ymf::YmfLayeredNode* YmfMaterialHandler::defaultLayeredRepresentation(std::int32_t index) const
{
    try {
        const std::string name = defaultMaterialName();
        if (name.empty())
            return nullptr;
        // Null covers both a missing representation and one that is not layered.
        return dynamic_cast<ymf::YmfLayeredNode*>(getRepresentation(name, index));
    } catch (const ymf::YmfReadError&) {
        // Passed on unchanged so that the caller can tell a failed read from a file with invalid
        // content.
        throw;
    } catch (...) {
        throw YmfException(YmfExceptionCode::InvalidFile, path, {}, {}, {});
    }
}

bool YmfMaterialHandler::referencesAllOtherMaterials() const
{
    try {
        // Empty for a file with fewer than two materials, so such a file is never treated as a
        // catalog.
        const std::string name = catalogMaterialName();
        ymf::YmfMaterialNode* catalog = name.empty() ? nullptr : findMaterial(name);
        if (!catalog || !catalog->hasLayeredRepresentation())
            return false;
        std::vector<ymf::YmfMaterialNode*> reached;
        catalog->collectLayerMaterials(reached);
        const std::uint64_t count = materials->numChildren();
        for (std::uint64_t i = 0; i < count; ++i) {
            ymf::YmfBaseNode* child = materials->getChildByIndex(i, true);
            if (child == catalog)
                continue;
            // Compared by node address, so the layers must lead to the same node objects that the
            // collection returns. One unreached child is enough for false: if "Car" layers "Red"
            // and "Blue", adding an unused "Green" ends the catalog state. A child that is not a
            // material has the same effect.
            if (std::find(reached.begin(), reached.end(), child) == reached.end())
                return false;
        }
        return true;
    } catch (const ymf::YmfReadError&) {
        throw;
    } catch (...) {
        throw YmfException(YmfExceptionCode::InvalidFile, path, {}, {}, {});
    }
}

} // namespace Libraries::Materials::Files
