/*
 * Writes the representations of an imported material into a ymf file. A material without children
 * gets one representation from the base importer. With children, each child becomes its own
 * material in the parent collection, and the main material gets a layered representation whose
 * operands link to the children's. The children pass one by one through the same svbrdf and
 * metaDataMaterialName members, so these are reset between them.
 */
#include "import/RelativePath.h"
#include "import/VeduMaterialImporter.h"

#include "utils/logging/LoggingEnumerations.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/RepresentationVersions.h"

#include <boost/filesystem/path.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <string>

namespace KELMIRO::import {

using base::logging::ESeverity;

namespace {

const std::string kLayeredType = "com.vemko.Layered";
const std::string kRepresentationLookupType = "com.vemko.Lookup<com.vemko.Representation>";

using MaterialCollection = ymf::YmfCollectionNode<ymf::YmfMaterialNode, ymf::YmfBaseNode>;

} // namespace

// Returns null when the operand enumeration cannot be had. The new operand carries no link yet;
// the caller writes it.
ymf::YmfBaseNode* appendRepresentationOperand(ymf::YmfBaseNode& layered)
{
    auto* operands = ymf::getRepresentationEnumeration(&layered, "com.vemko.Operands", true);
    if (operands == nullptr)
        return nullptr;
    return operands->appendOfType(kRepresentationLookupType);
}

std::wstring VeduMaterialImporter::metaDataDefinitionsFileName() const
{
    return L"VeduMetaDataDefinitions.xml";
}

bool VeduMaterialImporter::writeRepresentation(ymf::YmfMaterialNode& material, utils::ProgressListener*)
{
    if (childMaterials.empty()) {
        if (!SvbrdfImporter::writeRepresentation(material, nullptr)) {
            BOOST_LOG_SEV(log(), ESeverity::error) << "Generic import of internal SVBRDF representation failed";
            return false;
        }
        writeRawSourcePaths(material, materialFiles.directory);
        return true;
    }
    return writeChildMaterials(material);
}

bool VeduMaterialImporter::writeChildMaterials(ymf::YmfMaterialNode& material)
{
    // Null when the parent is another kind of node. No child can then be created, so the operand
    // count stays 0 and the method returns false.
    auto* collection = dynamic_cast<MaterialCollection*>(material.getParent());
    ymf::MaterialRepresentations* representations = material.getOrCreateRepresentations(true);
    ymf::YmfRepresentationNode* layered = nullptr;
    if (representations != nullptr)
        layered = dynamic_cast<ymf::YmfRepresentationNode*>(
            representations->createChild(std::to_string(representations->numChildren()), kLayeredType, false));

    BOOST_LOG_SEV(log(), ESeverity::info) << "START: IMPORTING CHILD MATERIALS";
    std::uint64_t operandCount = 0;
    for (const VeduMaterialFiles& child : childMaterials) {
        ymf::YmfMaterialNode* childNode = collection != nullptr ? collection->create(child.name, false) : nullptr;
        if (childNode == nullptr) {
            BOOST_LOG_SEV(log(), ESeverity::error)
                << "Creation of child material " << child.name << " in ymf file failed";
            continue;
        }
        // Nothing of the main material or an earlier child may reach this one.
        svbrdf.clear();
        // Set only while this child's metadata is imported, and cleared on the throwing path too,
        // so that a child's name does not outlast its own import.
        metaDataMaterialName = child.name;
        try {
            importMetaData(*childNode);
        } catch (...) {
            metaDataMaterialName.clear();
            throw;
        }
        metaDataMaterialName.clear();
        collectResources(*childNode, nullptr);
        // The qualified call goes straight to the base version. An unqualified one would find the
        // override in this class, see childMaterials filled and start on the children again.
        if (!SvbrdfImporter::writeRepresentation(*childNode, nullptr)) {
            BOOST_LOG_SEV(log(), ESeverity::error) << "Importing of child representation failed";
            continue;
        }
        ymf::YmfRepresentationNode* childRepresentation = childNode->getRepresentation(0);
        // Appended only once the child has a representation, so a skipped child leaves no gap: if
        // the first of two fails, the second becomes operand 0.
        ymf::YmfBaseNode* operand
            = layered != nullptr && childRepresentation != nullptr ? appendRepresentationOperand(*layered) : nullptr;
        if (operand != nullptr) {
            operand->writeLink("LookupDestination", childRepresentation->getPath());
            ++operandCount;
        }
        writeRawSourcePaths(*childNode, child.directory);
    }
    if (layered != nullptr)
        layered->setVersion(ymf::resource::minimumVersionOfRepresentation(layered), true, true);
    BOOST_LOG_SEV(log(), ESeverity::info) << "END: IMPORTING CHILD MATERIALS";

    // Written only on this path; a material without children leaves the dataset alone.
    if (collection != nullptr)
        collection->writeNarrowString("DefaultItemName", materialFiles.name);
    writeRawSourcePaths(material, materialFiles.directory);
    // A layered representation without operands shows nothing.
    if (operandCount == 0) {
        BOOST_LOG_SEV(log(), ESeverity::error) << "No child material could be imported";
        return false;
    }
    return true;
}

// The relative path starts from the folder that holds the ymf file: with out.ymf beside the source
// folder paint, it is "paint".
void VeduMaterialImporter::writeRawSourcePaths(ymf::YmfMaterialNode& material, const std::wstring& directory) const
{
    material.writeNarrowString("RawSourcePathAbsolute", vk::toUtf8Replacing(directory));
    const boost::filesystem::path folder = vk::utf8BoostPath(material.getFilePath()).parent_path();
    material.writeNarrowString("RawSourcePathRelative", relativePath(folder, vk::utf8BoostPath(directory)).string());
}

} // namespace KELMIRO::import
