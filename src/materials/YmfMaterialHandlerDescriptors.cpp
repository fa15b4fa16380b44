/*
 * Builds the descriptors that present a material file to a browser: one material, a whole catalog,
 * or a multi-layered material with its layers. The work rests on the handler's current selection:
 * a material is selected first, then fillDescriptor() copies its name, approval, representations,
 * origin and measurements, and the callers add thumbnails and, where wanted, metadata. Creating a
 * descriptor by name, for a catalog or for a multi-layered file therefore moves the selection and
 * does not restore it. Code that relies on a selected material has to select it again afterwards.
 */
#include "materials/MaterialDescriptor.h"
#include "materials/YmfMaterialHandler.h"

#include "basics/FilesystemException.h"
#include "measurement/YmfMeasurementReading.h"
#include "metadata/YmfMetaDataDefinitionSets.h"
#include "metadata/YmfPropertyDefinition.h"
#include "utils/MetaDataKey.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfReadError.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMeasurementNodes.h"
#include "ymf/resource/RepresentationDescription.h"

#include <H5Tpublic.h>

#include <algorithm>

namespace Libraries::Materials::Files {

namespace {

using namespace Descriptor;

// Preview sizes of browser entries, and of the layers of a multi-layered one.
constexpr std::uint32_t kThumbnailMinimum = 100;
constexpr std::uint32_t kThumbnailMaximum = 256;
// Passed to loadThumbnails() as both minimum and maximum when the layers are listed.
constexpr std::uint32_t kLayerThumbnailSize = 48;

} // namespace

// Distinguishes "no value" from "not approved": a missing set, node or dataset and a failed read
// all give nullopt, while a stored value gives true for anything but 0.
std::optional<bool>
YmfMaterialHandler::readApproved(ymf::YmfMaterialNode* source,
                                 const std::shared_ptr<MetaData::YmfMetaDataDefinitions>& definitions) const
{
    if (!definitions)
        return std::nullopt;
    const std::shared_ptr<MetaData::YmfPropertyDefinition> definition
        = definitions->getDedicatedProperty(MetaData::MetaDataKey(MetaData::MetaDataKeyBase::Approved));
    ymf::YmfBaseNode* node = findPropertyNode(source, definition.get());
    if (!node)
        return std::nullopt;
    // The definition is used only once a node was found for it, so this line must stay below the
    // check of the node.
    const std::string datasetName = definition->getYmfPropertyName();
    std::uint8_t value = 0;
    if (!node->hasDataset(datasetName) || !node->readDataset(datasetName, &value, 1, H5T_NATIVE_UINT8))
        return std::nullopt;
    return value != 0;
}

// Describes the selected material, so callers select before they call. Without a material it still
// fills the descriptor, with empty representations, an empty material name in the origin and no
// measurements. Thumbnails and metadata are left to the callers because they differ between a
// material and a layer.
void YmfMaterialHandler::fillDescriptor(const std::shared_ptr<SingleMaterialDescriptor>& descriptor)
{
    descriptor->name = nodeNameW(material);

    // Sets that disagree make the material not approved.
    std::optional<bool> approved;
    for (const auto& definitions : MetaData::YmfMetaDataDefinitionSets::getInstance()->sets) {
        const std::optional<bool> value = readApproved(material, definitions);
        // A set without a value has no say: true from one set and nothing from the other stays
        // true, and if none has a value the result stays empty.
        if (!value)
            continue;
        // The first value found is taken as it is, and a later different one turns the result to
        // false. This cannot flip back: after true and false, a third set with true differs from
        // false and gives false again.
        if (!approved)
            approved = value;
        else if (*value != *approved)
            approved = false;
    }
    descriptor->setApproved(approved);

    descriptor->setRepresentations(
        material ? ymf::resource::describeMaterialRepresentations(material, true)
                 : std::pair<std::string, std::vector<ymf::resource::RootRepresentationDescription>>());

    auto origin = std::make_shared<YmfFileMaterialOrigin>(path, material ? material->getName() : std::string());
    descriptor->origin = origin;
    // A file counts as a catalog from its second material on.
    descriptor->setInCatalog(materials && materials->hasMoreChildrenThan(1));
    origin->fileVersion = getFileVersion();
    origin->lastWriteTime = getFileTime();

    // The descriptor lists the representations in preferred order: the
    // selection is a position in that order, not a node index.
    std::int32_t selected = -1;
    // -1 stands for no selection. It also remains when the representation is found among the nodes
    // but its index is not in the preferred order. For example, with the order 1, 0 and node 1
    // selected, the search finds index 1 at position 0, and 0 is stored.
    if (material && representation) {
        for (std::uint64_t k = 0; k < material->numRepresentations(); ++k) {
            if (material->getRepresentation(k) != representation)
                continue;
            const auto position = std::find(representationOrder.begin(), representationOrder.end(), k);
            if (position != representationOrder.end())
                selected = static_cast<std::int32_t>(position - representationOrder.begin());
            break;
        }
    }
    descriptor->setSelectedRepresentation(selected);

    std::vector<MaterialMeasurementInfo> measurements;
    if (ymf::MeasurementEnumeration* enumeration = material ? material->findMeasurements() : nullptr) {
        const std::uint64_t count = enumeration->count();
        // Entries for which at() gives null are skipped, so the descriptor may list fewer
        // measurements than count() says.
        for (std::uint64_t i = 0; i < count; ++i)
            if (ymf::YmfMeasurementNode* measurement = enumeration->at(i))
                measurements.push_back(ymf::readNameAndInstrument(*measurement));
    }
    descriptor->setMeasurements(std::move(measurements));
}

// Needs both a selected material and a selected representation, and gives null without them.
MaterialDescriptorPtr YmfMaterialHandler::createDescriptor()
{
    if (!material || !representation)
        return nullptr;
    std::shared_ptr<SingleMaterialDescriptor> descriptor;
    // The order of the tests decides the type: a material that has a layered representation and is
    // also used as a layer is described as the combined one.
    if (material->hasLayeredRepresentation())
        descriptor = std::make_shared<LayeredCombinedMaterialDescriptor>();
    else if (material->hasRepresentationUsedAsLayer())
        descriptor = std::make_shared<LayeredPartialMaterialDescriptor>();
    else
        descriptor = std::make_shared<SingleMaterialDescriptor>();
    fillDescriptor(descriptor);
    descriptor->setThumbnails(loadThumbnails(kThumbnailMinimum, kThumbnailMaximum));
    descriptor->setMetadata(readMetaData());
    return descriptor;
}

// Selects the material by name and describes it; a name that cannot be selected gives null. A
// failed read must not pass for such a null, so the file is asked about failures before the result
// is returned.
MaterialDescriptorPtr YmfMaterialHandler::createDescriptorForMaterial(const std::string& name)
{
    try {
        MaterialDescriptorPtr descriptor = selectMaterial(name, false) ? createDescriptor() : nullptr;
        // A failed read may have made the material or a part of it look absent.
        file->throwIfReadFailed();
        return descriptor;
    } catch (const ymf::YmfReadError& failure) {
        // Reported as the open's failure is.
        if (failure.changedWhileRead())
            throw Basics::Exceptions::FilesystemException(
                Basics::Exceptions::FilesystemExceptionCode::FileChangedWhileRead, path);
        // Read errors that do not come from a changed file go on to the caller as they are.
        throw;
    }
}

// Takes name and count from the file as a whole, and the thumbnails from the first material
// listed, which becomes the selection. An empty file still gives a descriptor, without thumbnails.
MaterialDescriptorPtr YmfMaterialHandler::createCatalogDescriptor()
{
    auto descriptor = std::make_shared<MaterialCatalogDescriptor>();
    descriptor->name = vk::widePath(path.stem());
    auto origin = std::make_shared<YmfCatalogFileOrigin>(path);
    descriptor->origin = origin;
    origin->fileVersion = getFileVersion();
    origin->lastWriteTime = getFileTime();
    descriptor->materialCount = static_cast<std::int32_t>(materialChildCount());
    const std::vector<std::string> names = listMaterialChildren();
    if (!names.empty() && selectMaterial(names.front(), false))
        descriptor->setThumbnails(loadThumbnails(kThumbnailMinimum, kThumbnailMaximum));
    return descriptor;
}

// Describes the default material and then every other one that is used as a layer. Gives null only
// if the default material cannot be selected.
MaterialDescriptorPtr YmfMaterialHandler::createMultiLayeredDescriptor()
{
    const std::string defaultName = defaultMaterialName();
    if (!selectMaterial(defaultName, false))
        return nullptr;
    auto descriptor = std::make_shared<MultiLayeredMaterialDescriptor>();
    fillDescriptor(descriptor);
    descriptor->setThumbnails(loadThumbnails(kThumbnailMinimum, kThumbnailMaximum));
    descriptor->setMetadata(readMetaData());
    // fillDescriptor() has set the name and a single-material origin already. Both are replaced
    // here, so these lines have to follow that call.
    descriptor->name = vk::fromUtf8Replacing(defaultName);
    auto origin = std::make_shared<YmfMultiLayeredFileOrigin>(path, defaultName);
    descriptor->origin = origin;
    origin->fileVersion = getFileVersion();
    origin->lastWriteTime = getFileTime();
    // Set before the early return below, so that a returned descriptor has a layer list even when
    // it is empty.
    descriptor->setLayers(std::make_shared<MaterialDescriptorList>());

    if (!materials)
        return descriptor;
    for (const std::string& name : listMaterialChildren()) {
        // Materials not used as a layer are passed over before they are selected, which spares
        // reading their descriptor data.
        const auto* child = dynamic_cast<const ymf::YmfMaterialNode*>(materials->getChild(name));
        if (!child || !child->hasRepresentationUsedAsLayer())
            continue;
        auto layer = std::make_shared<LayeredPartialMaterialDescriptor>();
        // Moves the selection that fillDescriptor() and loadThumbnails() read from; without it
        // each layer would repeat the previous material's data. Metadata is not read for layers.
        if (!selectMaterial(name, false))
            continue;
        fillDescriptor(layer);
        layer->setThumbnails(loadThumbnails(kLayerThumbnailSize, kLayerThumbnailSize));
        layer->mark = true;
        descriptor->layers->push_back(std::move(layer));
    }
    return descriptor;
}

} // namespace Libraries::Materials::Files
