/*
 * Writes the record that tells how a preview was made, as a node of its own named like the
 * preview. Whether a record has content decides between two paths: with content the node is
 * created and filled, without content an existing node is removed. Both paths share one notion of
 * an unset value, which also covers enumeration names outside the known list, so such a name
 * neither creates a record nor appears in one.
 */
#include "ymf/resource/PreviewImageParameters.h"

#include "ymf/core/YmfLogger.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfPreviewImages.h"
#include "ymf/nodes/YmfRepresentationNode.h"

#include <boost/log/sources/record_ostream.hpp>
#include <hdf5.h>

#include <iterator>

namespace ymf::resource {

namespace {

// The value an enumeration gives a name outside its list is as good as none.
template <class Enum> bool isSet(const Enum& value)
{
    // Emptiness is tested first, so entry() is not consulted for an empty value. Listed names have
    // indices below the size of the list; a name such as "Candle" that is not listed falls outside
    // and counts as unset.
    return !value.empty() && value.entry()->index < static_cast<std::int32_t>(std::size(Enum::names));
}

// Removing the dataset of an unset value keeps an earlier value from surviving in a node that is
// written again.
template <class Enum> void writeName(YmfBaseNode& node, const std::string& datasetName, const Enum& value)
{
    if (isSet(value))
        node.writeString(datasetName, value.wstring());
    else
        node.removeDataset(datasetName);
}

void writeRecord(YmfPreviewImageParametersNode& node, const PreviewImageParameters& parameters)
{
    writeName(node, "Illumination", parameters.illumination);
    // Tests whether the optional holds a value, not the value itself: false is stored as 0, while
    // an unset flag leaves no dataset.
    if (parameters.renderedWithClearCoat) {
        const std::uint8_t flag = *parameters.renderedWithClearCoat ? 1 : 0;
        node.writeBooleanDataset("RenderedWithClearCoat", &flag, 0, nullptr);
    } else {
        node.removeDataset("RenderedWithClearCoat");
    }
    writeName(node, "Technique", parameters.technique);
    writeName(node, "Creator", parameters.creator.creator);

    const std::vector<std::int32_t>& version = parameters.creator.version;
    // An empty version still produces a dataset, a single scalar 0 (rank 0, no extents). A version
    // such as {2023, 2, 28415} becomes a one-dimensional array of three integers.
    if (version.empty()) {
        const std::int32_t none = 0;
        node.writeDataset("CreatorVersion", &none, H5T_NATIVE_INT32, sizeof(none), 0, nullptr);
    } else {
        const hsize_t count = version.size();
        node.writeDataset("CreatorVersion", version.data(), H5T_NATIVE_INT32, sizeof(std::int32_t), 1, &count);
    }
    node.clearDatatypeTags("CreatorVersion");
    node.writeString("CreatorVersionSuffix", parameters.creator.versionSuffix);
}

} // namespace

// A clear-coat flag of false counts as content too, since it is a statement about the preview and
// differs from an unset flag.
bool PreviewImageParameters::hasContent() const
{
    return isSet(illumination) || renderedWithClearCoat.has_value() || isSet(technique) || isSet(creator.creator)
        || !creator.version.empty() || !creator.versionSuffix.empty();
}

YmfPreviewImageParametersNode* writePreviewImageParameters(YmfRepresentationNode* representation,
                                                           const std::string& name,
                                                           const PreviewImageParameters& parameters)
{
    if (representation == nullptr)
        return nullptr;
    if (parameters.hasContent()) {
        PreviewImageParametersCollection* collection = getPreviewImageParametersCollection(representation, true);
        // A missing collection, a failed creation and a node of another type all come out as null
        // here, so one check handles them.
        auto* node = collection ? dynamic_cast<YmfPreviewImageParametersNode*>(
                         collection->createChild(name, YmfPreviewImageParametersNode::typeName(), true))
                                : nullptr;
        if (node == nullptr) {
            BOOST_LOG_SEV(logger(), base::logging::ESeverity::error)
                << "Could not write parameters for preview \"" << name << "\"";
            return nullptr;
        }
        writeRecord(*node, parameters);
        return node;
    }
    PreviewImageParametersCollection* collection = findPreviewImageParametersCollection(representation);
    // The removal is attempted just for an existing child, so the usual case of having no record
    // to remove does not log an error.
    if (collection != nullptr && collection->hasChild(name) && !collection->removeChild(name)) {
        BOOST_LOG_SEV(logger(), base::logging::ESeverity::error)
            << "Could not remove parameters for preview \"" << name << "\"";
    }
    return nullptr;
}

} // namespace ymf::resource
