#pragma once

#include "import/DizaravImporter.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vk::measurement {
class AnyMeasurement;
class FixedGeometryDeviceDescription;
} // namespace vk::measurement

namespace KELMIRO::import {

// Reads a CSV table of multi-angle reflectance spectra: a header line that
// begins with "SampleName" (any case), a "MeasurementGeometry" column and
// spectral columns whose headers end in "nm"; then one row per sample and
// geometry, values in percent. Bytes are characters (Latin-1); fields are
// cut at every ',' and ';'. The rows of a sample become one measurement of
// the file's instrument; the measurements come out in sample-name order.
class CSVReader : public DizaravImporter::FileMeasurementSource
{
public:
    using Instrument = std::shared_ptr<vk::measurement::FixedGeometryDeviceDescription>;
    // Makes the instrument of one file, whose geometries the rows name.
    using InstrumentFactory = std::function<Instrument()>;

    // Files are read as measured by a DV61 made with the text "CSVImported".
    CSVReader();
    explicit CSVReader(InstrumentFactory makeInstrument);
    ~CSVReader() override;

    // Throws vk::FileReadError, saying what it is, where the path names no
    // file (a FIFO, a device, a socket, a folder); never waits for one.
    // False when the file cannot be opened, its header does not begin with
    // "SampleName" or it has no geometry column. A wavelength or value that
    // is no number throws std::invalid_argument or std::out_of_range ("failed
    // to interpret ..."), as do a row too short for the geometry column or
    // the spectral block and a line beyond the size limits. Whatever fails
    // leaves the reader without measurements. A row whose geometry the
    // instrument lacks or is no spot geometry turns its sample into an
    // unsupported measurement ("Geometry <g> is not supported by device
    // <instrument>"), logged as an error.
    bool read(const boost::filesystem::path& path);

    std::uint64_t measurementCount() const override { return measurements.size(); }
    // Throws std::out_of_range "invalid measurement index" at or beyond the
    // count.
    std::shared_ptr<const vk::measurement::AnyMeasurement> measurement(std::uint64_t index) const override;

    // Longer lines and lines of more fields fail the file: they cannot come
    // from a spectrophotometer and would only cost memory.
    static constexpr std::size_t maxLineLength = 1 << 20;
    static constexpr std::size_t maxFields = 4096;

private:
    InstrumentFactory makeInstrument;
    std::map<std::wstring, std::shared_ptr<const vk::measurement::AnyMeasurement>> measurements;
};

} // namespace KELMIRO::import
