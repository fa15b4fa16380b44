#pragma once

#include "postprocessing/CopyFileStep.h"

#include <string>

namespace Libraries::Devices::Postprocessing {

// Stands in for a processing result: copies a prepared Ymf file to the job's
// output and gives the material in the copy the name the job asks for.
//
// Renaming the material needs the Ymf material library, which this build
// does not hold yet: checkPreconditions and execute refuse the step with a
// PostprocessingException (step could not be started) instead of leaving a
// copy with the wrong material name.
class CopyYmfSimulationDataStep : public CopyFileStep
{
public:
    CopyYmfSimulationDataStep() = default;
    CopyYmfSimulationDataStep(const CopyYmfSimulationDataStep&) = default;

    // The stored display name, without translation context.
    vk::LocalizableString name() const override;
    std::uint64_t progressWeight() const override;
    void execute(const KELMIRO::utils::Progress& progress) const override;
    void checkPreconditions() const override;
    // The copy line, then the material name line.
    void logParameters(vk::logging::LoggingHandler& handler) const override;
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;

    static constexpr std::int32_t archiveVersion = 2;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    std::wstring displayName;
    std::wstring materialName;
};

} // namespace Libraries::Devices::Postprocessing
