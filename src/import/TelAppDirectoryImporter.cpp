/*
 * Turns a data folder or a CxF file with images into material sources for the shared import path
 * of DizaravImporter. Opening an input reads it at once into one measurement, which a
 * TelAppMeasurementSource then holds and hands out; a failed read gives a null source instead of
 * an exception. Both importers make their material sources through one helper, so a car paint gets
 * the same flake settings whichever way it came in.
 */
#include "import/TelAppDirectoryImporter.h"

#include "import/TelvanirCPA2Importer.h"
#include "import/TelvanirData.h"
#include "vk/measurement/Measurement.h"

namespace KELMIRO::import {
namespace {

// The directory importers offer car paints with flake textures.
std::shared_ptr<MaterialSource> telvanirSourceOr(DizaravImporter& importer, const ymf::RepresentationType& type,
                                                 const std::wstring& materialName,
                                                 DizaravImporter::MeasurementPointer measurement)
{
    if (type == ymf::RepresentationTypeBase::VudUrira2)
        return std::make_shared<TelvanirCPA2MaterialSource>(materialName, std::move(measurement));
    // The qualified name turns virtual dispatch off. A plain call would land in the override of
    // the importer passed in, which calls this helper again, without end.
    return importer.DizaravImporter::makeMaterialSource(type, materialName, std::move(measurement));
}

} // namespace

TelAppMeasurementSource::TelAppMeasurementSource(std::shared_ptr<const vk::measurement::Measurement> measurement)
    : held(std::move(measurement))
{
}

TelAppMeasurementSource::~TelAppMeasurementSource() = default;

// Returns a shared pointer to the held measurement, so a caller can keep it after this source is
// gone.
std::shared_ptr<const vk::measurement::AnyMeasurement> TelAppMeasurementSource::measurement(std::uint64_t) const
{
    return held;
}

TelAppDirectoryImporter::~TelAppDirectoryImporter() = default;

std::wstring TelAppDirectoryImporter::name() const
{
    return L"Tel App";
}

bool TelAppDirectoryImporter::takesDirectory() const
{
    return true;
}

std::shared_ptr<DizaravImporter::FileMeasurementSource> TelAppDirectoryImporter::openMeasurementSource(
    const boost::filesystem::path& input)
{
    try {
        // The read happens here and not on first use, so its errors fall into the catch below.
        return std::make_shared<TelAppMeasurementSource>(readTelAppDirectory(input));
    } catch (...) {
        // The listing reports the input as unreadable.
        return nullptr;
    }
}

std::shared_ptr<MaterialSource> TelAppDirectoryImporter::makeMaterialSource(const ymf::RepresentationType& type,
                                                                            const std::wstring& materialName,
                                                                            MeasurementPointer measurement)
{
    return telvanirSourceOr(*this, type, materialName, std::move(measurement));
}

CxFAndExrDirectoryImporter::~CxFAndExrDirectoryImporter() = default;

std::wstring CxFAndExrDirectoryImporter::name() const
{
    return L"CxF+EXR";
}

std::wstring CxFAndExrDirectoryImporter::fileExtension() const
{
    return L"cxf";
}

std::shared_ptr<DizaravImporter::FileMeasurementSource> CxFAndExrDirectoryImporter::openMeasurementSource(
    const boost::filesystem::path& input)
{
    try {
        return std::make_shared<TelAppMeasurementSource>(readCxFAndExr(input));
    } catch (...) {
        // A null source stands for an unreadable input, as in the folder importer; no exception of
        // the read gets past this point.
        return nullptr;
    }
}

std::shared_ptr<MaterialSource> CxFAndExrDirectoryImporter::makeMaterialSource(const ymf::RepresentationType& type,
                                                                               const std::wstring& materialName,
                                                                               MeasurementPointer measurement)
{
    return telvanirSourceOr(*this, type, materialName, std::move(measurement));
}

} // namespace KELMIRO::import
