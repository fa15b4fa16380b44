#pragma once

#include "postprocessing/FilesystemAccessStep.h"
#include "postprocessing/MetaDataPropertyTree.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Libraries::Devices::Postprocessing {

// Completes the job's metadata document (time stamp, encoder version,
// statistics of the material), writes it into the first material of a Ymf
// file and gives that material its final name.
//
// Writing metadata into Ymf files needs the metadata and Ymf material
// libraries, which this build does not hold yet: checkPreconditions and
// execute refuse the step with a PostprocessingException (step could not be
// started).
class SetMetadataInYmfFileProcessingStep : public FilesystemAccessStep
{
public:
    SetMetadataInYmfFileProcessingStep() = default;
    SetMetadataInYmfFileProcessingStep(const SetMetadataInYmfFileProcessingStep&) = default;

    // "Save meta data".
    vk::LocalizableString name() const override;
    std::uint64_t progressWeight() const override;
    void execute(const KELMIRO::utils::Progress& progress) const override;
    void checkPreconditions() const override;
    void logParameters(vk::logging::LoggingHandler& handler) const override;
    // The clone has its own copy of the metadata document.
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;

    static constexpr std::int32_t archiveVersion = 2;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    boost::filesystem::path ymfFilePath;
    // The material's new name.
    std::wstring materialName;
    // The tool under the application folder whose version is recorded as
    // the encoder's; empty for this program itself.
    std::wstring encoderProgram;
    MetaDataPropertyTree metaData;
    // Empty: the process-wide definition sets.
    ArchivedMetaDataDefinitionList metaDataDefinitions;
};

} // namespace Libraries::Devices::Postprocessing
