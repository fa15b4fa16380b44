#pragma once

#include <memory>

namespace vk::measurement {
class Measurement;
}

namespace ymf {
class YmfBaseNode;
class YmfResourceCollectionNode;
} // namespace ymf

namespace KELMIRO::fitting::brdffitting {

// Keeps the measured spectra beside a fitted material: a resource collection
// named after the measurement (made unique with "_1", "_2" ... among the
// parent's children) holding one "com.vemko.Spectrum" node per sample with
// wavelengths, named after the sample; its float datasets "Wavelengths" and
// "Data" (the first pixel's values; absent for a sample without values)
// carry no datatype tags. Samples without wavelengths, and samples whose
// escaped name was stored already, are skipped. Null when a node cannot be
// made; nodes written before stay. HDF5 errors throw.
ymf::YmfResourceCollectionNode* storeMeasurementSpectra(
    const std::shared_ptr<const vk::measurement::Measurement>& measurement, ymf::YmfBaseNode& parent);

} // namespace KELMIRO::fitting::brdffitting
