#pragma once

#include "postprocessing/ExternalProgramProcessingStep.h"

#include <string>

namespace Libraries::Devices::Postprocessing {

// The generic tool step: display name, tool, weight and arguments all come
// with the job.
class ExpertExternalProgramProcessingStep : public ExternalProgramProcessingStep
{
public:
    ExpertExternalProgramProcessingStep() = default;
    ExpertExternalProgramProcessingStep(const ExpertExternalProgramProcessingStep&) = default;

    // The stored display name, without translation context.
    vk::LocalizableString name() const override;
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;
    std::wstring programFileName() const override;

    static constexpr std::int32_t archiveVersion = 2;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    std::wstring displayName;
    // Relative to the application folder, e.g. "decode_patterns.exe".
    std::wstring programFile;
};

} // namespace Libraries::Devices::Postprocessing
