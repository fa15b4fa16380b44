#include "postprocessing/AddMeasurementsToYmfFileStep.h"

#include "postprocessing/detail/MeasurementList.h"
#include "postprocessing/detail/NotAvailable.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/BoostPath.h"
#include "vk/serialization/Values.h"

#include <boost/format.hpp>

#include <locale>

namespace Libraries::Devices::Postprocessing {
namespace {

constexpr const wchar_t* addingMeasurementsToYmf = L"Adding measurements to Ymf files";

} // namespace

vk::LocalizableString AddMeasurementsToYmfFileStep::name() const
{
    return vk::LocalizableString("Store measurement data",
                                 "Libraries::Devices::Postprocessing::AddMeasurementsToYmfFileStep");
}

std::uint64_t AddMeasurementsToYmfFileStep::progressWeight() const
{
    return measurements.size();
}

void AddMeasurementsToYmfFileStep::execute(const KELMIRO::utils::Progress&) const
{
    detail::throwNotAvailable(*this, addingMeasurementsToYmf);
}

void AddMeasurementsToYmfFileStep::checkPreconditions() const
{
    detail::throwNotAvailable(*this, addingMeasurementsToYmf);
}

void AddMeasurementsToYmfFileStep::logParameters(vk::logging::LoggingHandler& handler) const
{
    handler.log((boost::wformat(L"%s: adding %d measurements for material \"%s\" to \"%s\"", std::locale::classic())
                 % name().untranslated() % measurements.size() % materialName % ymfFilePath.generic_wstring())
                    .str());
}

std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> AddMeasurementsToYmfFileStep::clone() const
{
    return std::make_shared<AddMeasurementsToYmfFileStep>(*this);
}

void AddMeasurementsToYmfFileStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const FilesystemAccessStep&>(*this));
    vk::serialization::write(archiver, materialName);
    vk::serialization::write(archiver, ymfFilePath);
    detail::writeMeasurements(archiver, measurements);
}

void AddMeasurementsToYmfFileStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    vk::serialization::read(unarchiver, static_cast<FilesystemAccessStep&>(*this));
    if (version == 1)
        vk::serialization::read<std::wstring>(unarchiver); // the step name of older writers
    vk::serialization::read(unarchiver, materialName);
    vk::serialization::read(unarchiver, ymfFilePath);
    detail::readMeasurements(unarchiver, measurements);
}

} // namespace Libraries::Devices::Postprocessing
