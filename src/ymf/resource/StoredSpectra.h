#pragma once

#include "vk/color/Spectrum.h"
#include "vk/color/SpectrumArray.h"

namespace ymf {
class YmfBaseNode;
} // namespace ymf

namespace ymf::resource {

// A node's spectrum: the float datasets "Data" (n values) and "Wavelengths"
// (n wavelengths, nm). Empty for no node, no or empty "Data", or datasets
// that cannot be read as n floats each.
vk::Spectrum readSpectrumData(const YmfBaseNode* node);

// A node's spectra: "Data" of shape spectra x wavelengths (row-major floats)
// and "Wavelengths" (one per column). Empty (0 x 0) for no node, a "Data" of
// another rank, or datasets that cannot be read as that many floats.
vk::SpectrumArray readSpectrumArray(const YmfBaseNode* node);

} // namespace ymf::resource
