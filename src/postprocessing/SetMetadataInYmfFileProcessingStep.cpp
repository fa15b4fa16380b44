#include "postprocessing/SetMetadataInYmfFileProcessingStep.h"

#include "postprocessing/detail/NotAvailable.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/BoostPath.h"
#include "vk/serialization/Values.h"

#include <boost/format.hpp>

#include <locale>

namespace Libraries::Devices::Postprocessing {
namespace {

constexpr const wchar_t* writingMetadataToYmf = L"Writing metadata into appearance files";

} // namespace

vk::LocalizableString SetMetadataInYmfFileProcessingStep::name() const
{
    return vk::LocalizableString("Save meta data", "Libraries::Devices::Postprocessing::SetMetadataInYmfFileProcessingStep");
}

std::uint64_t SetMetadataInYmfFileProcessingStep::progressWeight() const
{
    return 1;
}

void SetMetadataInYmfFileProcessingStep::execute(const KELMIRO::utils::Progress&) const
{
    detail::throwNotAvailable(*this, writingMetadataToYmf);
}

void SetMetadataInYmfFileProcessingStep::checkPreconditions() const
{
    detail::throwNotAvailable(*this, writingMetadataToYmf);
}

void SetMetadataInYmfFileProcessingStep::logParameters(vk::logging::LoggingHandler& handler) const
{
    handler.log((boost::wformat(L"%s: apply meta data to \"%s\"", std::locale::classic()) % name().untranslated()
                 % ymfFilePath.generic_wstring())
                    .str());
}

std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> SetMetadataInYmfFileProcessingStep::clone() const
{
    return std::make_shared<SetMetadataInYmfFileProcessingStep>(*this);
}

void SetMetadataInYmfFileProcessingStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const FilesystemAccessStep&>(*this));
    vk::serialization::write(archiver, ymfFilePath);
    vk::serialization::write(archiver, materialName);
    vk::serialization::write(archiver, encoderProgram);
    vk::serialization::write(archiver, metaData);
    vk::serialization::write(archiver, metaDataDefinitions);
}

void SetMetadataInYmfFileProcessingStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    vk::serialization::read(unarchiver, static_cast<FilesystemAccessStep&>(*this));
    if (version == 1)
        vk::serialization::read<std::wstring>(unarchiver); // the step name of older writers
    vk::serialization::read(unarchiver, ymfFilePath);
    vk::serialization::read(unarchiver, materialName);
    vk::serialization::read(unarchiver, encoderProgram);
    vk::serialization::read(unarchiver, metaData);
    vk::serialization::read(unarchiver, metaDataDefinitions);
}

} // namespace Libraries::Devices::Postprocessing
