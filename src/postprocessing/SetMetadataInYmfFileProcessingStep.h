#pragma once

#include "postprocessing/FilesystemAccessStep.h"
#include "postprocessing/MetaDataPropertyTree.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

namespace ymf {
class YmfDocument;
}

namespace Libraries::Materials::MetaData {
class YmfMetaDataDefinitions;
}

namespace Libraries::Devices::Postprocessing {

// Completes the job's metadata document (time stamp, encoder version,
// statistics of the material), writes it into the first material of a Ymf
// file and gives that material its final name. Values go by standard key into
// every property that one of the definition sets dedicates to that key.
class SetMetadataInYmfFileProcessingStep : public FilesystemAccessStep
{
public:
    // An empty document, as unarchiving makes one.
    SetMetadataInYmfFileProcessingStep();
    // The copy has a document of its own; the definition sets are shared.
    SetMetadataInYmfFileProcessingStep(const SetMetadataInYmfFileProcessingStep& other);
    SetMetadataInYmfFileProcessingStep& operator=(const SetMetadataInYmfFileProcessingStep&) = delete;
    ~SetMetadataInYmfFileProcessingStep() override;

    // "Save meta data".
    vk::LocalizableString name() const override;
    std::uint64_t progressWeight() const override;
    // Changes the step's document in place before it writes it. Throws
    // YmfException code 4 (naming the material) for a file without material,
    // codes 6 and 8 when the material cannot be renamed; the metadata written
    // before stays in the file then.
    void execute(const KELMIRO::utils::Progress& progress) const override;
    // FilesystemException code 1 when the encoder program does not exist in
    // the application folder; a path leaving that folder is refused.
    void checkPreconditions() const override;
    void logParameters(vk::logging::LoggingHandler& handler) const override;
    // The clone has its own copy of the metadata document.
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;

    // After the encoder program: the document as a MetaDataPropertyTree, then
    // the definition sets as their XML texts (the process-wide sets when the
    // step has none). Reading rebuilds each set with the validating reader;
    // a refused text fails the read, empty entries are dropped.
    static constexpr std::int32_t archiveVersion = 2;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    boost::filesystem::path ymfFilePath;
    // The material's new name.
    std::wstring materialName;
    // The tool under the application folder whose version is recorded as
    // the encoder's; empty for this program itself.
    std::wstring encoderProgram;
    // Null counts as an empty document.
    std::shared_ptr<ymf::YmfDocument> metaData;
    // Empty: the process-wide definition sets.
    std::vector<std::shared_ptr<Materials::MetaData::YmfMetaDataDefinitions>> metaDataDefinitions;
};

} // namespace Libraries::Devices::Postprocessing
