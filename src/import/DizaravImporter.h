#pragma once

#include "import/Importer.h"
#include "utils/YmfEnumerations.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vk::measurement {
class AnyMeasurement;
class Measurement;
} // namespace vk::measurement

namespace KELMIRO::import {

// The base of the importers of spectro measurement files and folders: lists
// one material source per measurement (split by illumination) and
// representation type the measurement can hold.
class DizaravImporter : public Importer
{
public:
    // The measurements of one input.
    class FileMeasurementSource
    {
    public:
        virtual ~FileMeasurementSource();
        virtual std::uint64_t measurementCount() const = 0;
        // A measurement, or an unsupported one carrying why it could not be
        // read; index below the count.
        virtual std::shared_ptr<const vk::measurement::AnyMeasurement> measurement(std::uint64_t index) const = 0;
    };

    using MeasurementPointer = std::shared_ptr<const vk::measurement::Measurement>;

    ~DizaravImporter() override;

    // Unreadable inputs give an empty list and unusable measurements are
    // left out, each with a warning; names are made unique within the input
    // ("M", "M_2", "M_3", ...).
    SourceList import(const boost::filesystem::path& input, std::uint64_t* count) override;

    // Empty when the input cannot be read.
    virtual std::shared_ptr<FileMeasurementSource> openMeasurementSource(const boost::filesystem::path& input) = 0;
    // Empty when no source is made for the type.
    virtual std::shared_ptr<MaterialSource> makeMaterialSource(const ymf::RepresentationType& type,
                                                               const std::wstring& materialName,
                                                               MeasurementPointer measurement);

    // One measurement per standard illumination of the samples' geometries
    // (a spectral illumination counts as "Custom"), named "<name>
    // <illumination>", each followed by all gloss samples; the measurement
    // itself when its samples share one illumination.
    static std::vector<MeasurementPointer> splitByIllumination(const MeasurementPointer& measurement);
};

} // namespace KELMIRO::import
