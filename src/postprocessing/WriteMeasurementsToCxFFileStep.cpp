#include "postprocessing/WriteMeasurementsToCxFFileStep.h"

#include "postprocessing/detail/MeasurementList.h"
#include "postprocessing/detail/NotAvailable.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/BoostPath.h"
#include "vk/serialization/Values.h"

#include <boost/format.hpp>

#include <locale>

namespace Libraries::Devices::Postprocessing {
namespace {

constexpr const wchar_t* writingMeasurementsToCxF = L"Writing measurements to CxF files";

} // namespace

vk::LocalizableString WriteMeasurementsToCxFFileStep::name() const
{
    return vk::LocalizableString("Save measurements", "Libraries::Devices::Postprocessing::WriteMeasurementsToCxFFileStep");
}

std::uint64_t WriteMeasurementsToCxFFileStep::progressWeight() const
{
    return 1;
}

void WriteMeasurementsToCxFFileStep::execute(const KELMIRO::utils::Progress&) const
{
    detail::throwNotAvailable(*this, writingMeasurementsToCxF);
}

void WriteMeasurementsToCxFFileStep::checkPreconditions() const
{
    detail::throwNotAvailable(*this, writingMeasurementsToCxF);
}

void WriteMeasurementsToCxFFileStep::logParameters(vk::logging::LoggingHandler& handler) const
{
    handler.log((boost::wformat(L"%s: save \"%s\" with %d measurements to \"%s\"", std::locale::classic())
                 % name().untranslated() % description % measurements.size() % cxfFilePath.generic_wstring())
                    .str());
}

std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> WriteMeasurementsToCxFFileStep::clone() const
{
    return std::make_shared<WriteMeasurementsToCxFFileStep>(*this);
}

void WriteMeasurementsToCxFFileStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const FilesystemAccessStep&>(*this));
    vk::serialization::write(archiver, description);
    vk::serialization::write(archiver, cxfFilePath);
    detail::writeMeasurements(archiver, measurements);
    vk::serialization::write(archiver, tags);
}

void WriteMeasurementsToCxFFileStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    vk::serialization::read(unarchiver, static_cast<FilesystemAccessStep&>(*this));
    if (version == 1)
        vk::serialization::read<std::wstring>(unarchiver); // the step name of older writers
    vk::serialization::read(unarchiver, description);
    vk::serialization::read(unarchiver, cxfFilePath);
    detail::readMeasurements(unarchiver, measurements);
    vk::serialization::read(unarchiver, tags);
}

} // namespace Libraries::Devices::Postprocessing
