/*
 * Takes the name and program of a tool step from stored strings and leaves running the tool to the
 * base class. The archive holds the base part, then the display name, then the program, and
 * unarchive() must read in that same order.
 */
#include "postprocessing/ExpertExternalProgramProcessingStep.h"

#include "vk/serialization/Values.h"

namespace Libraries::Devices::Postprocessing {

vk::LocalizableString ExpertExternalProgramProcessingStep::name() const
{
    return vk::LocalizableString(displayName);
}

std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> ExpertExternalProgramProcessingStep::clone() const
{
    return std::make_shared<ExpertExternalProgramProcessingStep>(*this);
}

std::wstring ExpertExternalProgramProcessingStep::programFileName() const
{
    return programFile;
}

void ExpertExternalProgramProcessingStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const ExternalProgramProcessingStep&>(*this));
    vk::serialization::write(archiver, displayName);
    vk::serialization::write(archiver, programFile);
}

void ExpertExternalProgramProcessingStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    vk::serialization::read(unarchiver, static_cast<ExternalProgramProcessingStep&>(*this));
    // Only version 2 has the name at this place; with another version displayName keeps its value
    // and the program is read next.
    if (version == 2)
        vk::serialization::read(unarchiver, displayName);
    vk::serialization::read(unarchiver, programFile);
}

} // namespace Libraries::Devices::Postprocessing
