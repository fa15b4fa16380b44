#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace vk::measurement {
class DeviceDescription;
class Measurement;
} // namespace vk::measurement

// Readers of the imaging multi-angle spectrophotometer's data: Telvanir data
// folders ("spectra.csv" and OpenEXR flake images, beside it or in
// "images_0") and CxF files with the flake images beside them. They throw
// std::runtime_error for malformed input and let errors of the file system,
// OpenEXR and the measuring library pass.
namespace KELMIRO::import {

// The flake images first, then the spectral samples.
std::shared_ptr<vk::measurement::Measurement> readTelAppDirectory(const boost::filesystem::path& folder);

// "spectra.csv": a header of at least four ";"-separated fields whose third
// onward are wavelengths, then one line per spectral geometry (name, unused
// field, reflectance factors) up to an empty line. A last wavelength of 710
// may be missing from the data lines. The measurement of a DVT44 is named
// after the folder of the file; samples come in byte order of their names.
std::shared_ptr<vk::measurement::Measurement> readTelvanirSpectra(const boost::filesystem::path& file);

// The ".exr" images of the folder (in any letter case); with a prefix only
// those named prefix, one separator that is no letter or digit, the geometry
// name and ".exr" (the prefix in any letter case). The instrument follows
// from the first image's size; every image must be its geometry's size with
// three channels, checked on the file header before pixels are read. Empty
// when no file counts.
std::shared_ptr<vk::measurement::Measurement> readExrImages(const std::wstring& measurementName,
                                                            const boost::filesystem::path& folder,
                                                            const std::wstring& prefix);

// The first measurement of the CxF file, after the flake images named after
// the file.
std::shared_ptr<vk::measurement::Measurement> readCxFAndExr(const boost::filesystem::path& cxfFile);

// DVT44 for 480 x 360 pixels, HGT Colvane for 400 x 320, HGT Orvanox for
// its valid resolutions; std::runtime_error "Unsupported image resolution:
// <w> x <h>" otherwise.
std::shared_ptr<vk::measurement::DeviceDescription> makeImageDeviceDescription(std::uint64_t width,
                                                                               std::uint64_t height,
                                                                               const std::wstring& serialNumber);

} // namespace KELMIRO::import
