#include "ymf/nodes/YmfScannerNodes.h"

#include "utils/StringEncoding.h"
#include "ymf/core/NodeNames.h"
#include "ymf/nodes/TypedChildAccess.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"

#include <hdf5.h>

#include <cstring>
#include <limits>
#include <vector>

namespace ymf {

namespace {

const std::string scannerSpectralResponseName = "com.vemko.SpectralResponse";
const std::string scannerColorMatricesName = "com.vemko.ColorMatrices";
const std::string roiName = "Roi";

// Writes a dataset of plain numbers marked by flags 1 and reads it back:
// the node API tells of a failed write only through what is stored. Equal
// values from before may survive a refused write, so a read-only file never
// reports success.
template <class T>
bool writeFlaggedNumbers(YmfBaseNode& node, const std::string& name, const T* values, hid_t type, int rank,
                         const hsize_t* dims)
{
    const bool writable = !node.isReadOnly();
    node.writeDataset(name, values, type, sizeof(T), rank, dims);
    if (!writable)
        return false;
    node.clearDatatypeTags(name);
    if (!node.setFlags(name, 1))
        return false;
    hsize_t count = 1;
    for (int i = 0; i < rank; ++i)
        count *= dims[i];
    std::vector<T> stored(static_cast<std::size_t>(count));
    return node.readDataset(name, stored.data(), count, type) &&
           std::memcmp(stored.data(), values, stored.size() * sizeof(T)) == 0;
}

} // namespace

YmfResponseCurveEnumerationNode* YmfCameraNode::getResponseCurves(bool create)
{
    return detail::typedChild<YmfResponseCurveEnumerationNode>(*this, "com.vemko.ResponseCurves", create);
}

YmfSpectrumArrayNode* YmfCameraNode::getSpectralResponse(bool create)
{
    return detail::typedChild<YmfSpectrumArrayNode>(*this, scannerSpectralResponseName, create);
}

bool YmfCameraNode::setColorMatrices(const ColorMatrices& matrices)
{
    YmfRegularNode* container = detail::typedChild<YmfRegularNode>(*this, scannerColorMatricesName, true);
    if (!container)
        return false;
    container->removeAllDatasets();
    bool allStored = container->numDatasets() == 0;
    const hsize_t dims[2] = {3, 3};
    // The names come from measurement headers: escaped, each names one
    // dataset of the container and never a path elsewhere in the file.
    for (const auto& [name, values] : matrices) {
        const std::string datasetName = escapeNodeName(KELMIRO::utils::latin1ToWString(name));
        allStored = !datasetName.empty()
            && writeFlaggedNumbers(*container, datasetName, values.data(), H5T_NATIVE_FLOAT, 2, dims) && allStored;
    }
    return allStored;
}

bool YmfCameraNode::setRoi(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max();
    if (right == largest || bottom == largest)
        return false;
    const std::int32_t values[4] = {left, top, right + 1, bottom + 1};
    const hsize_t count = 4;
    return writeFlaggedNumbers(*this, roiName, values, H5T_NATIVE_INT32, 1, &count);
}

YmfSpectrumArrayNode* findSpectralResponse(YmfBaseNode* node)
{
    return node ? detail::findTypedChild<YmfSpectrumArrayNode>(*node, scannerSpectralResponseName) : nullptr;
}

} // namespace ymf
