/*
 * Writes a material into a Ymf file in a fixed order: default collections, material node,
 * metadata, resources, representation and, on request, preview images. importIntoYmf drives the
 * sequence and calls the virtual stages of the derived importer, passing them the new node and a
 * listener for their part of the progress range. Missing metadata costs a warning, while a failed
 * resource or representation stage ends the import with false. Metadata is built in a handler from
 * a definitions file and reaches the node only in the final save.
 */
#include "import/MaterialImporter.h"

#include "decode/PreviewImages.h"
#include "import/MetaDataImportHandler.h"
#include "metadata/YmfXmlMetaDataDefinition.h"
#include "utils/OutOfMemoryError.h"
#include "utils/Paths.h"
#include "utils/ProxyProgress.h"
#include "utils/SubProgressListenerProxy.h"
#include "utils/logging/LoggingSetup.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <boost/log/sources/record_ostream.hpp>

#include <chrono>

namespace KELMIRO::import {

namespace {

using base::logging::ESeverity;
using Libraries::Materials::MetaData::MetaDataKeyBase;
using StageProgress = utils::ProxyProgress<utils::SubProgressListenerProxy, utils::Progress>;

// The tests compare the stored text with this one character by character, so both have to change
// together.
const char* const encoderVersionText = "2023.2 (28415) SP1";

ymf::YmfNodeName materialNodeName(const std::wstring& name)
{
    return name.empty() ? ymf::YmfNodeName("NO NAME") : ymf::escapeNodeName(name);
}

std::string narrow(const std::wstring& text)
{
    return vk::toUtf8Replacing(text);
}

} // namespace

MaterialImporter::MaterialImporter(const std::wstring& materialName)
    : nodeName(materialNodeName(materialName)),
      logger(boost::log::keywords::channel = base::logging::EChannel(L""))
{
    utils::loggingSetup();
}

MaterialImporter::~MaterialImporter() = default;

std::optional<std::pair<std::int32_t, std::int32_t>> MaterialImporter::previewImageSize() const
{
    return std::nullopt;
}

MaterialImporter::MeasurementList MaterialImporter::measurements() const
{
    return {};
}

double MaterialImporter::previewWeight() const
{
    return 0.05;
}

std::wstring MaterialImporter::metaDataDefinitionsFileName() const
{
    return L"VemkoMetaDataDefinitions.xml";
}

bool MaterialImporter::importIntoYmf(ymf::YmfFile& file, bool overwrite, bool computePreviews,
                                     const utils::Progress& progress)
{
    // True has the collections created when they are absent. This is settled before an existing
    // material is removed, so a failure here leaves that material in place.
    auto* materials = file.getMaterials(true);
    if (materials == nullptr || file.getColorSpecs(true) == nullptr || file.getDeviceSpecs(true) == nullptr) {
        BOOST_LOG_SEV(logger, ESeverity::error) << "Creation of default nodes failed";
        return false;
    }

    // Log lines are UTF-8, as node names are.
    const std::string& shownName = nodeName;
    if (materials->hasChild(nodeName)) {
        if (!overwrite) {
            BOOST_LOG_SEV(logger, ESeverity::error) << "Material " << shownName << " exists already in ymf file";
            return false;
        }
        // The old node goes first, so that create below meets a free name and nothing of the old
        // material mixes with the new.
        materials->removeChild(nodeName);
    }

    ymf::YmfMaterialNode* material = materials->create(nodeName, false);
    if (material == nullptr) {
        BOOST_LOG_SEV(logger, ESeverity::error) << "Creation of material " << shownName << " in ymf file failed";
        return false;
    }

    // Memory that runs out is a failure of the import, whatever stage meets
    // it: a texture or dataset left out for it would pass for a complete
    // material.
    try {
        if (!importMetaData(*material))
            BOOST_LOG_SEV(logger, ESeverity::warning) << "No medadata imported";

        // Asked once, so that the import and preview ranges meet at the same point. Without
        // previews the share is 0 and the import fills the whole range.
        const double previewShare = computePreviews ? previewWeight() : 0.0;
        {
            // With a share of 0.05 this range is 0 to 0.95. The nested stages scale into it:
            // resources run from 0.05 * 0.95 = 0.0475 to 0.7 * 0.95 = 0.665, and the
            // representation from there to 0.95.
            StageProgress importRange(progress, 0.0, 1.0 - previewShare);
            {
                StageProgress resources(importRange, 0.05, 0.7);
                if (!collectResources(*material, resources.getListener())) {
                    BOOST_LOG_SEV(logger, ESeverity::error) << "Collection of resources failed";
                    return false;
                }
            }
            StageProgress representation(importRange, 0.7, 1.0);
            if (!writeRepresentation(*material, representation.getListener())) {
                BOOST_LOG_SEV(logger, ESeverity::error) << "Import of representation failed";
                return false;
            }
        }

        if (computePreviews) {
            // A material without preview images is still imported: the outcome
            // of the previews does not change the result, unless memory ran out.
            StageProgress previews(progress, 1.0 - previewShare, 1.0);
            decode::computePreviewImages(decode::PreviewImageSettings{}, material, decode::kelmiroPreviewCreator(),
                                         previews.getListener());
        }
    } catch (const utils::OutOfMemoryError&) {
        // This error may already name the texture file, so it passes unchanged. The handler has to
        // stand before the one for std::exception, which would otherwise replace its message.
        throw;
    } catch (const std::exception& error) {
        if (!utils::isOutOfMemory(error))
            throw;
        throw utils::OutOfMemoryError("Memory ran out while importing the material \"" + shownName + "\" into \""
                                      + narrow(file.getPath()) + "\".");
    }
    return true;
}

bool MaterialImporter::importMetaData(ymf::YmfMaterialNode& material)
{
    const std::wstring fileName = metaDataDefinitionsFileName();
    // A file in the working directory's Data/Ymf wins over one in the program folder's
    // Data/Ymf/Definitions, although the latter subfolder is listed first. A full path as the name
    // works too.
    const boost::filesystem::path found = utils::findFileInSearchFolders(
        {"Data/Ymf/Definitions", "Data/Ymf", "Fenwold/Data/Ymf/Definitions"}, vk::utf8BoostPath(fileName));
    if (found.empty()) {
        BOOST_LOG_SEV(logger, ESeverity::error)
            << "Metadata definitions file " << narrow(fileName) << " could not be found";
        return false;
    }

    YmfXmlMetaDataDefinition definitions;
    // Has to be set before readFile, which then leaves this group out.
    definitions.skippedIds.push_back(L"VeduApproval");
    if (!definitions.readFile(found)) {
        BOOST_LOG_SEV(logger, ESeverity::error)
            << L"Metadata definitions file " << vk::displayPath(found) << L" could not be read";
        return false;
    }

    MetaDataImportHandler handler(definitions);
    if (handler.entry() == nullptr) {
        BOOST_LOG_SEV(logger, ESeverity::error) << "Initial creation of metadata failed";
        return false;
    }

    // Definitions need not have a property for a key; an empty id means there is none, and the
    // value is skipped.
    if (const std::wstring id = handler.propertyIdForKey(MetaDataKeyBase::EncoderVersion); !id.empty())
        handler.setString(id, encoderVersionText);
    if (const std::wstring id = handler.propertyIdForKey(MetaDataKeyBase::CreationTimeStamp); !id.empty())
        handler.setDateTime(id, std::chrono::system_clock::now());
    // No value removes the entry, so a default such as "True" from the definitions is not stored
    // as an approval.
    if (const std::wstring id = handler.propertyIdForKey(MetaDataKeyBase::Approved); !id.empty())
        handler.setValue(id, std::nullopt);

    // The importer's values follow the standard ones, and the dependencies are applied once both
    // are in place.
    fillMetaData(*handler.entry(), handler);
    handler.applyDependencies();

    auto* collection = ymf::getMetaDataCollection(&material, true);
    if (collection == nullptr) {
        BOOST_LOG_SEV(logger, ESeverity::error) << "Cannot create metadata collection in Ymf";
        return false;
    }
    return handler.saveToNode(collection);
}

} // namespace KELMIRO::import
