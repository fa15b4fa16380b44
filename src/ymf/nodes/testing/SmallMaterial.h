#pragma once

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"

#include <H5Tpublic.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ymf::node_testing {

// A file with one material "M", its resource collection and the file's
// resource collection, for tests of what operators resolve and write.
class SmallMaterial
{
public:
    SmallMaterial()
    {
        open(true, false, false);
        material = current->getMaterials(true)->create("M", false);
        if (!material || !material->getResources(true) || !current->getResources(true))
            throw std::runtime_error("small material was not created");
    }

    YmfFile& file() { return *current; }
    YmfMaterialNode& materialNode() { return *material; }
    YmfResourceCollectionNode& materialResources() { return *material->getResources(false); }
    YmfResourceCollectionNode& fileResources() { return *current->getResources(false); }
    boost::filesystem::path path() const { return folder.path() / "material.ymf"; }

    // Closes and opens the file again, so that what follows reads what was
    // stored; the node pointers taken before are invalid afterwards.
    void reopen(bool readOnly = false, bool lazy = false) { open(false, readOnly, lazy); }
    // Closes the file, for a look at it through plain HDF5.
    void close()
    {
        material = nullptr;
        if (current)
            current->close();
        current.reset();
    }

    // A representation of class T appended to the material's representations.
    template <class T>
    T* addRepresentation()
    {
        return dynamic_cast<T*>(material->getOrCreateRepresentations(true)->appendOfType(T::typeName()));
    }

    // An operator of class T in the slot of a representation's resources.
    template <class T>
    static T* addOperator(YmfRepresentationNode& representation, const std::string& slot)
    {
        return representation.getResources(true)->createChild<T>(slot, true);
    }

    static YmfResourceLookupOperatorNode* addLookup(YmfRepresentationNode& representation, const std::string& slot,
                                                    const std::vector<std::string>& locations)
    {
        auto* lookup = addOperator<YmfResourceLookupOperatorNode>(representation, slot);
        if (lookup)
            lookup->writeStringList("ResourceLocations", locations);
        return lookup;
    }

    // A data node whose "Data" is height x width x channels floats (zeros).
    static YmfDataNode* addData(YmfBaseNode& parent, const std::string& name, hsize_t width, hsize_t height,
                                hsize_t channels = 1)
    {
        auto* data = parent.createChild<YmfDataNode>(name, true);
        if (data) {
            const hsize_t dims[3] = {height, width, channels};
            const std::vector<float> values(height * width * channels, 0.0f);
            data->writeDataset("Data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 3, dims);
        }
        return data;
    }

private:
    void open(bool overwrite, bool readOnly, bool lazy)
    {
        close();
        current = std::make_unique<YmfFile>(vk::widePath(path()), overwrite, readOnly, lazy);
        if (!current->isOpen() || current->getRoot() == nullptr)
            throw std::runtime_error("test file did not open");
        auto* materials = current->findMaterials();
        material = materials ? materials->get("M") : nullptr;
    }

    vk::testing::TemporaryFolder folder;
    std::unique_ptr<YmfFile> current;
    YmfMaterialNode* material = nullptr;
};

} // namespace ymf::node_testing
