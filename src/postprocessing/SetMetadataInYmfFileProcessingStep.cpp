/*
 * Stamps a finished YMF material file with its metadata: creation time, encoder version,
 * statistics from decoding the material, and the material name. The values are gathered in one
 * document, which `execute` fills through a writer and then hands to the file handler, so the
 * order of calls there matters. `checkPreconditions` vets the encoder program that `execute` later
 * reads the version from. The step can also travel: `archive` and `unarchive` mirror each other
 * field by field, and definition sets go as XML text that is parsed again on arrival.
 */
#include "postprocessing/SetMetadataInYmfFileProcessingStep.h"

#include "basics/FileVersion.h"
#include "basics/FilesystemException.h"
#include "basics/InstallationFolders.h"
#include "basics/RelativePaths.h"
#include "basics/YmfException.h"
#include "materials/DecodedStatisticsComputation.h"
#include "materials/YmfMaterialHandler.h"
#include "metadata/DecodedStatistics.h"
#include "metadata/MetaDataWriter.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfMetaDataDefinitionSets.h"
#include "metadata/YmfMetaDataDefinitionsReader.h"
#include "postprocessing/PostprocessingException.h"
#include "utils/Paths.h"
#include "utils/Progress.h"
#include "vk/base/LocalizableString.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/logging/LogMessage.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/BoostPath.h"
#include "vk/serialization/Values.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>

#include <locale>

namespace Libraries::Devices::Postprocessing {
namespace {

constexpr const char* metadataStepContext = "Libraries::Devices::Postprocessing::SetMetadataInYmfFileProcessingStep";

using Materials::MetaData::MetaDataKey;
using Materials::MetaData::MetaDataKeyBase;
using Materials::MetaData::YmfMetaDataDefinitions;

// Each call makes a new document, so two steps that fall back to it never write into the same one.
std::shared_ptr<ymf::YmfDocument> emptyDocument()
{
    return std::make_shared<ymf::YmfDocument>("", "");
}

} // namespace

SetMetadataInYmfFileProcessingStep::SetMetadataInYmfFileProcessingStep()
    : metaData(emptyDocument())
{
}

// The document is cloned because `execute` writes into it through the pointer; a shared one would
// carry the values of one copy's run into the other. The definition sets stay shared, as only the
// list of pointers is copied. A new field has to be added here by hand, or copies and clones
// silently lose it.
SetMetadataInYmfFileProcessingStep::SetMetadataInYmfFileProcessingStep(const SetMetadataInYmfFileProcessingStep& other)
    : FilesystemAccessStep(other)
    , ymfFilePath(other.ymfFilePath)
    , materialName(other.materialName)
    , encoderProgram(other.encoderProgram)
    , metaData(other.metaData ? std::shared_ptr<ymf::YmfDocument>(other.metaData->clone()) : emptyDocument())
    , metaDataDefinitions(other.metaDataDefinitions)
{
}

SetMetadataInYmfFileProcessingStep::~SetMetadataInYmfFileProcessingStep() = default;

vk::LocalizableString SetMetadataInYmfFileProcessingStep::name() const
{
    return vk::LocalizableString("Save meta data", metadataStepContext);
}

std::uint64_t SetMetadataInYmfFileProcessingStep::progressWeight() const
{
    return 1;
}

// An empty program name skips the check, since `execute` then takes the version from its own
// module.
void SetMetadataInYmfFileProcessingStep::checkPreconditions() const
{
    if (!encoderProgram.empty()) {
        const boost::filesystem::path program = vk::utf8BoostPath(encoderProgram);
        // The name comes from the master; it may only name a file of ours.
        if (!Basics::staysInsideFolder(program))
            throw PostprocessingException(PostprocessingExceptionCode::StepNotStarted, name().untranslated(),
                                          L"The program \"" + vk::displayPath(program)
                                              + L"\" is not inside the application folder");
        const boost::filesystem::path encoder = Basics::applicationFolder() / program;
        boost::system::error_code error;
        // The error code overload reports a failed lookup instead of throwing, and only a plain
        // "not found" stops the step here. A link is looked at itself, not its target.
        if (boost::filesystem::symlink_status(encoder, error).type() == boost::filesystem::file_not_found)
            throw Basics::Exceptions::FilesystemException(Basics::Exceptions::FilesystemExceptionCode::FileNotFound,
                                                          encoder);
    }
    FilesystemAccessStep::checkPreconditions();
}

// Date and version are settled before the material file is opened, so a failure in either leaves
// that file untouched. Although the method is const, it changes the document behind `metaData`, so
// a second run starts from the values of the first.
void SetMetadataInYmfFileProcessingStep::execute(const KELMIRO::utils::Progress& progress) const
{
    vk::LocalizableString action("Saving meta data to \"%1%\"", metadataStepContext);
    action % vk::displayPath(ymfFilePath.filename());
    progress.setActionText(action);

    // An empty list stands for the application-wide sets; `archive` makes the same choice.
    const std::vector<std::shared_ptr<YmfMetaDataDefinitions>> sets = metaDataDefinitions.empty()
        ? Materials::MetaData::YmfMetaDataDefinitionSets::getInstance()->sets
        : metaDataDefinitions;
    const std::shared_ptr<ymf::YmfDocument> document = metaData ? metaData : emptyDocument();
    Materials::MetaData::MetaDataWriter writer(document, sets);
    // The slot holds `progress` by reference, which works because the writer lives no longer than
    // this call.
    writer.logMessages.connect([&progress](const std::shared_ptr<vk::logging::LogMessage>& message) {
        if (message)
            progress.log(message->getMessage());
    });

    // Throws std::runtime_error "could not convert calendar time to local
    // time" when the conversion fails.
    writer.setDateTime(MetaDataKey(MetaDataKeyBase::CreationTimeStamp), boost::posix_time::second_clock::local_time(),
                       true);

    // The join has to match the one in `checkPreconditions`, or the file checked and the file read
    // would differ.
    const boost::filesystem::path encoder
        = (encoderProgram.empty() ? KELMIRO::utils::modulePath()
                                  : Basics::applicationFolder() / vk::utf8BoostPath(encoderProgram))
              .generic_path();
    const std::wstring version = Basics::readFileVersion(vk::widePath(encoder)).toString();
    progress.log((boost::wformat(L"setting encoder version to %s, taken from \"%s\"", std::locale::classic()) % version
                  % vk::displayPath(encoder))
                     .str());
    writer.setString(MetaDataKey(MetaDataKeyBase::EncoderVersion), version, true);

    Materials::Files::YmfMaterialHandler handler(ymfFilePath, false, false);
    // A material without a usable representation is selected all the same:
    // its metadata and name can be written, so only a file without material
    // stops the step.
    handler.selectFirstMaterial(false);
    // This has to come before the decoding and the writes below, which all need a selected
    // material.
    if (handler.selectedMaterial() == nullptr)
        throw Basics::Exceptions::YmfException(Basics::Exceptions::YmfExceptionCode::MaterialNotFound, ymfFilePath,
                                               materialName, L"", L"");

    // Size, map sizes, depth range and dominant colour come from decoding the
    // material; a material without a decodable representation gives only
    // its name.
    const Materials::Descriptor::DecodedStatistics statistics
        = Materials::Descriptor::computeDecodedStatistics(materialName, handler.createMaterialItem(false));
    // The statistics go into the document, so they must be set before it is handed to the handler.
    writer.setDescriptorValues(statistics);

    handler.writeMetaData(document);
    handler.setMaterialName(materialName);
    handler.close();
    // Full progress is reported only once closing has succeeded; an exception above leaves it
    // short of 1.0.
    progress.setProgress(1.0);
}

void SetMetadataInYmfFileProcessingStep::logParameters(vk::logging::LoggingHandler& handler) const
{
    // The untranslated name keeps this log line the same in every user language.
    handler.log((boost::wformat(L"%s: apply meta data to \"%s\"", std::locale::classic()) % name().untranslated()
                 % vk::displayPath(ymfFilePath))
                    .str());
}

// The copy constructor does the work, so the clone has its own document.
std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> SetMetadataInYmfFileProcessingStep::clone() const
{
    return std::make_shared<SetMetadataInYmfFileProcessingStep>(*this);
}

// The order of the writes is the format: a change here needs the same change in `unarchive`, and a
// version check there if older archives are to stay readable.
void SetMetadataInYmfFileProcessingStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const FilesystemAccessStep&>(*this));
    vk::serialization::write(archiver, ymfFilePath);
    vk::serialization::write(archiver, materialName);
    vk::serialization::write(archiver, encoderProgram);
    // The whole tree is built before any of it is written, so a value that
    // cannot travel fails the step's archiving without a partial document.
    vk::serialization::write(archiver, MetaDataPropertyTree(metaData ? metaData->getRoot() : nullptr));

    // With no sets of its own, the step sends the application-wide ones, so the receiver works
    // with the sender's definitions and not with its own defaults.
    const std::vector<std::shared_ptr<YmfMetaDataDefinitions>>& sets = metaDataDefinitions.empty()
        ? Materials::MetaData::YmfMetaDataDefinitionSets::getInstance()->sets
        : metaDataDefinitions;
    // A null set keeps its place as a null entry, which `unarchive` drops: three sets with a null
    // in the middle are written as three entries and come back as two.
    ArchivedMetaDataDefinitionList texts;
    for (const auto& set : sets)
        texts.push_back(
            set ? std::make_shared<const ArchivedMetaDataDefinitionSet>(ArchivedMetaDataDefinitionSet{set->xmlText})
                : nullptr);
    vk::serialization::write(archiver, texts);
}

void SetMetadataInYmfFileProcessingStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    vk::serialization::read(unarchiver, static_cast<FilesystemAccessStep&>(*this));
    // The value is thrown away, but it must be read, or the path below would be filled from the
    // old name.
    if (version == 1)
        vk::serialization::read<std::wstring>(unarchiver); // the step name of older writers
    vk::serialization::read(unarchiver, ymfFilePath);
    vk::serialization::read(unarchiver, materialName);
    vk::serialization::read(unarchiver, encoderProgram);

    MetaDataPropertyTree tree;
    vk::serialization::read(unarchiver, tree);
    // A new document replaces the old one only after the tree was read, so no earlier values mix
    // with the archived ones.
    metaData = emptyDocument();
    tree.applyTo(*metaData->getRoot());

    ArchivedMetaDataDefinitionList texts;
    vk::serialization::read(unarchiver, texts);
    // Without this, a step that is read into twice would keep both lists. If no entry yields a
    // set, the list stays empty and `execute` uses the application-wide sets.
    metaDataDefinitions.clear();
    for (const auto& text : texts)
        if (text)
            metaDataDefinitions.push_back(Materials::MetaData::readDefinitionsFromText(text->xmlText));
}

} // namespace Libraries::Devices::Postprocessing
