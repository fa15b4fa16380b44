/*
 * Gives tests small appearance files made from a list of material names and representation types.
 * writeMaterialFile() creates, fills and closes the file in one call and throws when a step fails,
 * so a test never goes on with half a file; the short functions supply type names for the list.
 */
#pragma once

#include "vk/base/Utf8BoostPath.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"

#include <boost/filesystem/path.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace Libraries::Materials::testing {

struct MaterialSpec
{
    std::string name;
    // Type names of the representations, in order.
    std::vector<std::string> representations;
};

// Writes a new appearance file with the materials in the given (creation)
// order and closes it; an empty default name stores no "DefaultItemName".
inline void writeMaterialFile(const boost::filesystem::path& path, const std::vector<MaterialSpec>& materials,
                              const std::string& defaultName = {}, ymf::YmfVersion version = {1, 9, 0})
{
    // Overwrites an existing file, and opens it neither read-only nor lazy.
    ymf::YmfFile file(vk::widePath(path), true, false, false);
    if (!file.isOpen())
        throw std::runtime_error("test file did not open");
    auto* collection = file.getMaterials(true);
    for (const MaterialSpec& spec : materials) {
        ymf::YmfMaterialNode* material = collection->create(spec.name, false);
        if (!material)
            throw std::runtime_error("test material was not created");
        // Appending one at a time keeps the order of the list; the same type may occur twice.
        for (const std::string& type : spec.representations)
            if (!material->getOrCreateRepresentations(true)->appendOfType(type))
                throw std::runtime_error("test representation was not created");
    }
    // The name is not compared with the materials, so a test can store a default that names none
    // of them.
    if (!defaultName.empty())
        collection->writeNarrowString("DefaultItemName", defaultName);
    file.writeVersion(version);
    file.close();
}

inline const std::string& svbrdf()
{
    return ymf::YmfSvbrdfNode::typeName();
}
inline const std::string& layered()
{
    return ymf::YmfLayeredNode::typeName();
}

} // namespace Libraries::Materials::testing
