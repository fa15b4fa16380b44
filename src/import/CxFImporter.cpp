#include "import/CxFImporter.h"

#include "measurement/CxFAdaptors.h"
#include "vk/base/Utf8.h"
#include "vk/measurement/AnyMeasurement.h"

#include <optional>
#include <stdexcept>

namespace KELMIRO::import {

CxFMeasurementSource::CxFMeasurementSource(std::unique_ptr<cxf::CxFReadAdaptor> adaptor)
    : adaptor(std::move(adaptor))
{
}

CxFMeasurementSource::~CxFMeasurementSource() = default;

std::uint64_t CxFMeasurementSource::measurementCount() const
{
    return adaptor->getMeasurementCount();
}

std::shared_ptr<const vk::measurement::AnyMeasurement> CxFMeasurementSource::measurement(std::uint64_t index) const
{
    // Checked here as well, so that an index beyond size_t cannot wrap.
    if (index >= adaptor->getMeasurementCount())
        throw std::out_of_range("invalid measurement index");
    return adaptor->readMeasurement(static_cast<std::size_t>(index));
}

CxF_importer::~CxF_importer() = default;

std::shared_ptr<DizaravImporter::FileMeasurementSource>
CxF_importer::openMeasurementSource(const boost::filesystem::path& input)
{
    // The wide form from the name's UTF-8 bytes, not through the locale.
    const std::optional<std::wstring> path = vk::tryFromUtf8(input.native());
    if (!path)
        return nullptr;
    std::unique_ptr<cxf::CxFReadAdaptor> adaptor = cxf::CxFReadAdaptor::create(*path);
    if (!adaptor)
        return nullptr;
    return std::make_shared<CxFMeasurementSource>(std::move(adaptor));
}

} // namespace KELMIRO::import
