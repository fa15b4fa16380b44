#pragma once

#include "import/DizaravImporter.h"

#include <memory>
#include <string>

namespace KELMIRO::import {

// The one measurement read from a folder or a CxF file with its images.
class TelAppMeasurementSource : public DizaravImporter::FileMeasurementSource
{
public:
    explicit TelAppMeasurementSource(std::shared_ptr<const vk::measurement::Measurement> measurement);
    ~TelAppMeasurementSource() override;

    std::uint64_t measurementCount() const override { return 1; }
    // The measurement, whatever the index.
    std::shared_ptr<const vk::measurement::AnyMeasurement> measurement(std::uint64_t index) const override;

private:
    std::shared_ptr<const vk::measurement::Measurement> held;
};

// "Tel App": a Telvanir data folder, "spectra.csv" with the flake images
// beside it or in "images_0". Car paints are offered as Telvanir car paints
// with flake textures.
class TelAppDirectoryImporter : public DizaravImporter
{
public:
    ~TelAppDirectoryImporter() override;

    std::wstring name() const override;
    bool takesDirectory() const override;
    // Empty when the folder cannot be read, for whatever reason.
    std::shared_ptr<FileMeasurementSource> openMeasurementSource(const boost::filesystem::path& input) override;
    std::shared_ptr<MaterialSource> makeMaterialSource(const ymf::RepresentationType& type,
                                                       const std::wstring& materialName,
                                                       MeasurementPointer measurement) override;
};

// "CxF+EXR": a CxF file whose flake images lie beside it, named after it.
class CxFAndExrDirectoryImporter : public DizaravImporter
{
public:
    ~CxFAndExrDirectoryImporter() override;

    std::wstring name() const override;
    std::wstring fileExtension() const override;
    // Empty when the file or its images cannot be read, for whatever reason.
    std::shared_ptr<FileMeasurementSource> openMeasurementSource(const boost::filesystem::path& input) override;
    std::shared_ptr<MaterialSource> makeMaterialSource(const ymf::RepresentationType& type,
                                                       const std::wstring& materialName,
                                                       MeasurementPointer measurement) override;
};

} // namespace KELMIRO::import
