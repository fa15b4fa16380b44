#pragma once

#include "postprocessing/FilesystemAccessStep.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

namespace vk::measurement {
class Measurement;
}

namespace Libraries::Devices::Postprocessing {

// Adds the job's measurements to one material of an existing Ymf file.
//
// Writing into Ymf files needs the Ymf material library, which this build
// does not hold yet: checkPreconditions and execute refuse the step with a
// PostprocessingException (step could not be started).
class AddMeasurementsToYmfFileStep : public FilesystemAccessStep
{
public:
    AddMeasurementsToYmfFileStep() = default;
    AddMeasurementsToYmfFileStep(const AddMeasurementsToYmfFileStep&) = default;

    // "Store measurement data".
    vk::LocalizableString name() const override;
    // One per measurement.
    std::uint64_t progressWeight() const override;
    void execute(const KELMIRO::utils::Progress& progress) const override;
    void checkPreconditions() const override;
    void logParameters(vk::logging::LoggingHandler& handler) const override;
    // The clone shares the measurement objects.
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;

    static constexpr std::int32_t archiveVersion = 2;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    // Empty: the file's first material.
    std::wstring materialName;
    boost::filesystem::path ymfFilePath;
    // Shared with the job parameters and never changed.
    std::vector<std::shared_ptr<vk::measurement::Measurement>> measurements;
};

} // namespace Libraries::Devices::Postprocessing
