/*
 * Loads spectra from a node's float datasets, checking the declared sizes before allocating
 * buffers for them. Any failed check or read yields an empty result, so callers test for
 * emptiness.
 */
#include "ymf/resource/StoredSpectra.h"

#include "ymf/core/YmfBaseNode.h"

#include <limits>
#include <vector>

namespace ymf::resource {

namespace {

// HDF5 sizes are unsigned and Eigen indices signed, so a larger size could turn negative in the
// cast.
constexpr hsize_t largestIndex = static_cast<hsize_t>(std::numeric_limits<Eigen::Index>::max());

} // namespace

vk::Spectrum readSpectrumData(const YmfBaseNode* node)
{
    if (node == nullptr)
        return {};
    const hsize_t n = node->datasetSize("Data");
    // Must precede the allocations below, since n is only what the file declares.
    if (n == 0 || n > largestIndex || !node->isDeclaredSizeStored("Data"))
        return {};
    Eigen::VectorXf values(static_cast<Eigen::Index>(n));
    Eigen::VectorXf wavelengths(static_cast<Eigen::Index>(n));
    // Wavelengths that do not match the values in count leave no spectrum
    // rather than one on made-up wavelengths.
    if (!node->readFloatData("Data", values.data(), n) || !node->readFloatData("Wavelengths", wavelengths.data(), n))
        return {};
    return vk::Spectrum(std::move(wavelengths), std::move(values));
}

vk::SpectrumArray readSpectrumArray(const YmfBaseNode* node)
{
    vk::SpectrumArray result;
    result.resize(0, 0);
    if (node == nullptr || node->datasetRank("Data") != 2)
        return result;
    std::vector<hsize_t> shape;
    if (!node->readDatasetShape("Data", shape) || shape.size() != 2)
        return result;
    const hsize_t spectra = shape[0];
    const hsize_t wavelengths = shape[1];
    // Dividing keeps the product check itself from overflowing; the zero test guards the division.
    if (spectra > largestIndex || wavelengths > largestIndex
        || (wavelengths != 0 && spectra > largestIndex / wavelengths) || !node->isDeclaredSizeStored("Data"))
        return result;

    // Filled separately, so a failed second read cannot return values without wavelengths.
    vk::SpectrumArray read;
    // Wavelengths come first here, spectra first in the dataset.
    read.resize(static_cast<Eigen::Index>(wavelengths), static_cast<Eigen::Index>(spectra));
    if (!node->readFloatData("Data", read.values().data(), spectra * wavelengths)
        || !node->readFloatData("Wavelengths", read.wavelengths().data(), wavelengths))
        return result;
    return read;
}

} // namespace ymf::resource
