/*
 * Copies the spectra of a measurement into an HDF5-backed node tree. storeMeasurementSpectra picks
 * a free name under the parent, creates a collection there, then walks the samples in order and
 * writes a spectrum node for those with wavelengths and a name not yet taken. The factory is asked
 * about a node type before a child of that type is created.
 */
#include "fitting/brdffitting/MeasurementSpectra.h"

#include <memory>
#include <string>
#include <vector>

#include <hdf5.h>

#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "ymf/core/NodeNames.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfNodeFactory.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

// Whether this build can make nodes of the type at all.
bool factoryMakesNodesOf(const std::string& typeName)
{
    // Makes a throwaway node that the unique_ptr frees at once, so the check adds nothing to the
    // file.
    return std::unique_ptr<ymf::YmfBaseNode>(ymf::YmfNodeFactory::instance().create(typeName)) != nullptr;
}

void writeSpectrumFloats(ymf::YmfBaseNode& node, const std::string& name, const Eigen::VectorXf& values)
{
    const hsize_t dims[1] = {static_cast<hsize_t>(values.size())};
    node.writeDataset(name, values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, dims);
    node.clearDatatypeTags(name);
}

} // namespace

ymf::YmfResourceCollectionNode* storeMeasurementSpectra(
    const std::shared_ptr<const vk::measurement::Measurement>& measurement, ymf::YmfBaseNode& parent)
{
    if (!measurement)
        return nullptr;
    // Escaping comes before the uniqueness check because childNames() lists names in their escaped
    // form.
    const std::string name
        = ymf::makeUniqueName(ymf::escapeNodeName(measurement->getName()), parent.childNames(), "_");

    auto* collection = dynamic_cast<ymf::YmfResourceCollectionNode*>(parent.getChild(name));
    if (collection == nullptr) {
        const std::string& collectionType = ymf::YmfResourceCollectionNode::typeName();
        if (!factoryMakesNodesOf(collectionType))
            return nullptr;
        collection = dynamic_cast<ymf::YmfResourceCollectionNode*>(parent.createChild(name, collectionType, true));
        if (collection == nullptr)
            return nullptr;
    }

    for (const auto& sample : measurement->getSamples()) {
        const std::string sampleName = ymf::escapeNodeName(sample->getName());
        // The first sample of a name wins. One skipped below for lack of wavelengths stores
        // nothing, so a later sample may still take its name.
        if (collection->hasChild(sampleName))
            continue;
        const Eigen::VectorXf wavelengths = sample->getWavelengths();
        if (wavelengths.size() == 0)
            continue;
        // Pixel (0, 0) is read only once the image is known to hold one; otherwise an empty vector
        // marks the missing values.
        const Eigen::VectorXf values = sample->getValue().isEmpty() ? Eigen::VectorXf() : sample->getValue(0, 0);

        const std::string& spectrumType = ymf::YmfSpectrumNode::typeName();
        if (!factoryMakesNodesOf(spectrumType))
            return nullptr;
        auto* spectrum = dynamic_cast<ymf::YmfSpectrumNode*>(collection->createChild(sampleName, spectrumType, false));
        if (spectrum == nullptr)
            return nullptr;
        writeSpectrumFloats(*spectrum, "Wavelengths", wavelengths);
        if (values.size() == 0)
            spectrum->removeDataset("Data");
        else
            writeSpectrumFloats(*spectrum, "Data", values);
    }
    return collection;
}

} // namespace KELMIRO::fitting::brdffitting
