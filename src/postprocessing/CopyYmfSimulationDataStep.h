#pragma once

#include "postprocessing/CopyFileStep.h"

#include <string>

namespace Libraries::Devices::Postprocessing {

// Stands in for a processing result: copies a prepared Ymf file to the job's
// output and gives the material in the copy the name the job asks for.
class CopyYmfSimulationDataStep : public CopyFileStep
{
public:
    CopyYmfSimulationDataStep() = default;
    CopyYmfSimulationDataStep(const CopyYmfSimulationDataStep&) = default;

    // The stored display name, without translation context.
    vk::LocalizableString name() const override;
    std::uint64_t progressWeight() const override;
    // The copy fills the first half of the progress. Then the first material
    // of the copy is renamed: YmfException code 4 when the copy holds none,
    // code 6 when another material has the name, code 8 when the rename
    // fails; the copy stays in place. A stopped copy ends the step: nothing
    // is renamed.
    void execute(const KELMIRO::utils::Progress& progress) const override;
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
